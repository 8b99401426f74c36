// The page's icons: small line drawings on a 24 × 24 grid, drawn as inline
// SVG in the text colour, so they need no font and no file.
import { svg } from './dom.js';

const C = (cx, cy, r) => ({ circle: { cx, cy, r } });
const R = (x, y, width, height, rx = 2) => ({ rect: { x, y, width, height, rx } });

const SHAPES = {
  projects: ['M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z'],
  schedule: ['M4 5h7', 'M8 10h10', 'M6 15h7', 'M12 20h8'],
  flag: ['M5 21V4', 'M5 4h12l-2.5 4 2.5 4H5'],
  users: [C(9, 8, 3.5), 'M2.5 20a6.5 6.5 0 0 1 13 0', 'M16 4.6a3.5 3.5 0 0 1 0 6.8', 'M18 14.3a6.5 6.5 0 0 1 3.5 5.7'],
  user: [C(12, 8, 4), 'M4 21a8 8 0 0 1 16 0'],
  phone: [R(7, 2, 10, 20, 2), 'M11 18h2'],
  key: [C(8, 15, 4), 'M11 12l9-9', 'M17 6l3 3', 'M14.5 8.5l2 2'],
  signout: ['M14 4h4a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2h-4', 'M9 8l-4 4 4 4', 'M5 12h11'],
  copy: [R(8, 8, 12, 12), 'M16 8V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v8a2 2 0 0 0 2 2h2'],
  trash: ['M4 7h16', 'M10 11v6', 'M14 11v6', 'M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12', 'M9 7V4h6v3'],
  undo: ['M9 14L4 9l5-5', 'M4 9h10.5a5.5 5.5 0 0 1 0 11H11'],
  redo: ['M15 14l5-5-5-5', 'M20 9H9.5a5.5 5.5 0 0 0 0 11H13'],
  plus: ['M12 5v14', 'M5 12h14'],
  minus: ['M5 12h14'],
  zoomIn: [C(11, 11, 7), 'M21 21l-5-5', 'M8 11h6', 'M11 8v6'],
  zoomOut: [C(11, 11, 7), 'M21 21l-5-5', 'M8 11h6'],
  today: [R(3, 5, 18, 16), 'M3 10h18', 'M8 3v4', 'M16 3v4', 'M12 14v3'],
  calendar: [R(3, 5, 18, 16), 'M3 10h18', 'M8 3v4', 'M16 3v4'],
  calc: ['M20 12a8 8 0 1 1-2.3-5.7', 'M20 4v5h-5'],
  restore: ['M4 12a8 8 0 1 0 2.3-5.7', 'M4 4v5h5'],
  edit: ['M4 20h4L19 9l-4-4L4 16z', 'M13 7l4 4'],
  close: ['M6 6l12 12', 'M18 6L6 18'],
  search: [C(11, 11, 7), 'M21 21l-5-5'],
  info: [C(12, 12, 9), 'M12 11v6', 'M12 7.5v.5'],
  changes: ['M8 6h12', 'M8 12h12', 'M8 18h12', 'M4 6h.01', 'M4 12h.01', 'M4 18h.01'],
  link: ['M10 14a4 4 0 0 0 5.7 0l3-3A4 4 0 0 0 13 5.3l-1 1', 'M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1'],
  ban: [C(12, 12, 9), 'M5.6 5.6l12.8 12.8'],
  chevron: ['M15 6l-6 6 6 6'],
  fold: ['M6 9l6 6 6-6'],
  menu: ['M4 6h16', 'M4 12h16', 'M4 18h16'],
  minimize: ['M5 12h14'],
  maximize: [R(5, 5, 14, 14, 1)],
  layers: ['M12 3l9 5-9 5-9-5z', 'M3 12.5l9 5 9-5', 'M3 17l9 5 9-5'],
  up: ['M12 19V5', 'M6 11l6-6 6 6'],
  down: ['M12 5v14', 'M6 13l6 6 6-6'],
  indent: ['M20 6H10', 'M20 18H10', 'M20 12H4', 'M8 9l-4 3 4 3'],
  outdent: ['M14 6H4', 'M14 18H4', 'M20 12H4', 'M16 9l4 3-4 3'],
  tree: [R(3, 3, 7, 5, 1), R(10, 10, 7, 5, 1), R(10, 17, 7, 5, 1), 'M6.5 8v11.5H10', 'M6.5 12.5H10'],
  check: ['M5 12.5l4.5 4.5L19 7'],
  warning: ['M12 3.5l9 16H3z', 'M12 10v4.5', 'M12 17.2v.3'],
  download: ['M12 4v11', 'M7 10l5 5 5-5', 'M5 20h14'],
  upload: ['M12 16V5', 'M7 10l5-5 5 5', 'M5 20h14'],
  file: ['M6 3h8l4 4v14H6z', 'M14 3v4h4'],
  // Site records and administration.
  report: ['M6 3h9l4 4v14H6z', 'M14 3v5h5', 'M9 12h7', 'M9 16h7'],
  inspect: [R(5, 4, 14, 17), 'M9 4V3h6v1', 'M9 13l2 2 4-4'],
  money: [R(3, 6, 18, 12), C(12, 12, 2.5), 'M6 9v.01', 'M18 15v.01'],
  settings: [
    C(12, 12, 3),
    'M12 3v3',
    'M12 18v3',
    'M3 12h3',
    'M18 12h3',
    'M5.6 5.6l2.1 2.1',
    'M16.3 16.3l2.1 2.1',
    'M5.6 18.4l2.1-2.1',
    'M16.3 7.7l2.1-2.1',
  ],
  database: [
    'M4 6c0-1.7 3.6-3 8-3s8 1.3 8 3-3.6 3-8 3-8-1.3-8-3z',
    'M4 6v12c0 1.7 3.6 3 8 3s8-1.3 8-3V6',
    'M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3',
  ],
  print: ['M7 9V3h10v6', R(3, 9, 18, 8), 'M7 14h10v7H7z'],
  image: [R(3, 4, 18, 16), C(9, 10, 2), 'M21 16l-5-5-9 9'],
  share: [C(6, 12, 2.5), C(18, 6, 2.5), C(18, 18, 2.5), 'M8.2 10.8l7.6-3.6', 'M8.2 13.2l7.6 3.6'],
  folder: ['M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z', 'M3 10h18'],
  camera: ['M4 8h3l2-3h6l2 3h3v11H4z', C(12, 13, 3.5)],
  save: ['M5 4h11l3 3v13H5z', 'M8 4v5h7V4', 'M8 20v-6h8v6'],
  eye: ['M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z', C(12, 12, 3)],
  drawing: [R(3, 3, 18, 18), 'M3 12h9V3', 'M12 12v9', 'M16 7h2', 'M7 16h2'],
  chat: ['M4 5h16v11H9l-5 4z', 'M8 9h8', 'M8 12h5'],
  update: ['M12 3v12', 'M7 10l5 5 5-5', 'M4 19h16'],
  attach: ['M20 11l-8.5 8.5a5 5 0 0 1-7-7L13 4a3.5 3.5 0 0 1 5 5l-8.5 8.5a2 2 0 0 1-3-3L14 7'],
};

// An icon element; NAME is one of the keys above.
export function icon(name, label) {
  const shapes = SHAPES[name] ?? SHAPES.info;
  const parts = shapes.map((s) => {
    if (typeof s === 'string') return svg('path', { d: s });
    const [tag, attrs] = Object.entries(s)[0];
    return svg(tag, attrs);
  });
  return svg(
    'svg',
    {
      class: `icon icon-${name}`,
      viewBox: '0 0 24 24',
      width: 18,
      height: 18,
      fill: 'none',
      stroke: 'currentColor',
      'stroke-width': 1.8,
      'stroke-linecap': 'round',
      'stroke-linejoin': 'round',
      'aria-hidden': label ? null : 'true',
      role: label ? 'img' : null,
      'aria-label': label ?? null,
    },
    parts,
  );
}
