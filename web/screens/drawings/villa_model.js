// A consultant's drawing turned into a villa-model drawing: the layers given
// a role (by hand or by an office's saved map) say where the plot, the axes,
// the columns, the floor outlines and the openings are. No DOM here.
//
// Everything is measured in metres from the plot's lower left corner, y
// upwards as on the drawing:
//   axes      lines of the axes layers, upright ones along x, level ones along
//             y, each named by the nearest short text of those layers or of
//             the axis-label layers, else by a text that looks like an axis
//             name (A, B2, 3, ب) standing at one of its ends, on any layer
//   columns   closed outlines, circles and block references of the columns
//             layers, placed on the axes they sit on
//   floors    the closed outlines of the outline layers: rectangles as
//             rectangles, the largest other shape as the floor's polygon
//   openings  what the openings layers draw, as boxes
//   plot      the largest closed outline of a plot layer; without one, the
//             box around the floor outlines and the columns

// Metres per drawing unit by the drawing's $INSUNITS.
const UNIT_METRES = { 1: 0.0254, 2: 0.3048, 4: 0.001, 5: 0.01, 6: 1 };
export const FLOOR_NAMES = ['الأرضي', 'الأول', 'الثاني', 'الثالث', 'الرابع', 'الخامس'];
const LABEL_MAX_CHARS = 6;
const LABEL_REACH = 3; // metres from its axis a label may stand
const SAME_AXIS = 0.05; // metres: two lines this close are one axis
const ON_AXIS = 0.2; // metres: a column centre this near an axis sits on it

const finite = (...v) => v.every((n) => typeof n === 'number' && Number.isFinite(n) && Math.abs(n) <= 1e9);
const round = (v) => Math.round(v * 1000) / 1000;

// The drawing's unit in metres: the one it names, else a guess from the
// size of what the roles cover (a villa is tens of metres across).
export function unitMetres(drawing, span) {
  if (UNIT_METRES[drawing.units]) return UNIT_METRES[drawing.units];
  if (span > 2000) return 0.001;
  if (span > 250) return 0.01;
  return 1;
}

// Every shape of the layers whose role is ROLE (or passes the test ROLE):
// { polys: [{ pts, closed }], circles: [{ x, y, r }], texts: [{ x, y, s }],
// boxes: [[x0, y0, x1, y1]] }.
function shapesOf(drawing, roles, role) {
  const take = typeof role === 'function' ? role : (r) => r === role;
  const on = new Set();
  (drawing.layers ?? []).forEach((name, i) => {
    if (take(roles[name])) on.add(i);
  });
  const out = { polys: [], circles: [], texts: [], boxes: [] };
  const lines = drawing.lines ?? [];
  for (let i = 0; i + 4 < lines.length; i += 5) {
    const [l, x1, y1, x2, y2] = lines.slice(i, i + 5);
    if (on.has(l) && finite(x1, y1, x2, y2))
      out.polys.push({
        pts: [
          [x1, y1],
          [x2, y2],
        ],
        closed: false,
      });
  }
  for (const poly of drawing.polys ?? []) {
    if (!on.has(poly.l)) continue;
    const pts = [];
    for (let i = 0; i + 1 < (poly.p ?? []).length; i += 2)
      if (finite(poly.p[i], poly.p[i + 1])) pts.push([poly.p[i], poly.p[i + 1]]);
    if (pts.length < 2) continue;
    const first = pts[0];
    const last = pts.at(-1);
    const shut = pts.length > 3 && Math.hypot(first[0] - last[0], first[1] - last[1]) < 1e-9;
    if (shut) pts.pop();
    out.polys.push({ pts, closed: Boolean(poly.c) || shut });
  }
  const circles = drawing.circles ?? [];
  for (let i = 0; i + 3 < circles.length; i += 4) {
    const [l, x, y, r] = circles.slice(i, i + 4);
    if (on.has(l) && finite(x, y, r) && r > 0) out.circles.push({ x, y, r });
  }
  for (const t of drawing.texts ?? []) if (on.has(t.l) && finite(t.x, t.y) && t.s) out.texts.push(t);
  for (const ins of drawing.inserts ?? [])
    if (on.has(ins.l) && Array.isArray(ins.bb) && finite(...ins.bb)) out.boxes.push(ins.bb);
  return out;
}

const boxOf = (pts) => {
  const xs = pts.map((p) => p[0]);
  const ys = pts.map((p) => p[1]);
  return [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)];
};
const areaOf = ([x0, y0, x1, y1]) => (x1 - x0) * (y1 - y0);
const joinBoxes = (boxes) =>
  boxes.length
    ? [
        Math.min(...boxes.map((b) => b[0])),
        Math.min(...boxes.map((b) => b[1])),
        Math.max(...boxes.map((b) => b[2])),
        Math.max(...boxes.map((b) => b[3])),
      ]
    : null;

// Whether the closed outline PTS is a rectangle with sides along the axes.
function isUprightRect(pts) {
  if (pts.length !== 4) return false;
  const [x0, y0, x1, y1] = boxOf(pts);
  const tol = Math.max(x1 - x0, y1 - y0) * 1e-6;
  return pts.every(
    ([x, y]) =>
      (Math.abs(x - x0) <= tol || Math.abs(x - x1) <= tol) && (Math.abs(y - y0) <= tol || Math.abs(y - y1) <= tol),
  );
}

function segmentDistance([px, py], [[ax, ay], [bx, by]]) {
  const dx = bx - ax;
  const dy = by - ay;
  const len2 = dx * dx + dy * dy;
  const t = len2 > 0 ? Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / len2)) : 0;
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// The axes of the drawing (in drawing units): { along: 'x' | 'y', at, seg }
// for every straight line of the axes layers that stands upright or lies
// level; lines on one position are one axis.
function axisLines(shapes, tolerance) {
  const found = [];
  for (const poly of shapes.polys) {
    for (let i = 0; i + 1 < poly.pts.length; i++) {
      const [[x1, y1], [x2, y2]] = [poly.pts[i], poly.pts[i + 1]];
      const dx = Math.abs(x2 - x1);
      const dy = Math.abs(y2 - y1);
      if (dx === 0 && dy === 0) continue;
      const upright = dx <= dy * 0.01;
      const level = dy <= dx * 0.01;
      if (!upright && !level) continue;
      const along = upright ? 'x' : 'y';
      const at = upright ? (x1 + x2) / 2 : (y1 + y2) / 2;
      const seg = [
        [x1, y1],
        [x2, y2],
      ];
      const same = found.find((a) => a.along === along && Math.abs(a.at - at) <= tolerance);
      if (same) same.segs.push(seg);
      else found.push({ along, at, segs: [seg] });
    }
  }
  return found;
}

// How an axis is named on a drawing: a letter or two, a number, or both
// (A, AA, B2, 12, 3'), in Latin or Arabic letters.
const AXIS_NAME = /^(?:\p{L}{1,2}\d{0,2}|\d{1,3}\p{L}?)['′]?$/u;

// The two ends of axis A: the farthest points of its lines along it.
function axisEnds(a) {
  const k = a.along === 'x' ? 1 : 0;
  const pts = a.segs.flat();
  const lo = pts.reduce((p, q) => (q[k] < p[k] ? q : p));
  const hi = pts.reduce((p, q) => (q[k] > p[k] ? q : p));
  return [lo, hi];
}

// Labels for AXES from LABELS (the texts of the axes and axis-label layers:
// any short text near an axis) and OTHERS (the texts of other layers: an
// axis name near an axis's end). Each text names at most one axis, the
// labels' texts first, nearest pairs first; an axis no text names gets the
// next free letter (along x) or number (along y).
function labelAxes(axes, labels, others, reach) {
  const pairs = [];
  const consider = (texts, tier, distance) =>
    texts.forEach((t, i) => {
      const s = String(t.s).trim();
      if (!s || [...s].length > LABEL_MAX_CHARS || (tier > 0 && !AXIS_NAME.test(s))) return;
      axes.forEach((a, ai) => {
        const d = distance([t.x, t.y], a);
        if (d <= reach) pairs.push({ tier, d, ti: `${tier}:${i}`, ai, s });
      });
    });
  consider(labels, 0, (pt, a) => Math.min(...a.segs.map((seg) => segmentDistance(pt, seg))));
  consider(others, 1, (pt, a) => Math.min(...axisEnds(a).map(([x, y]) => Math.hypot(pt[0] - x, pt[1] - y))));
  pairs.sort((p, q) => p.tier - q.tier || p.d - q.d);
  const usedText = new Set();
  const taken = { x: new Set(), y: new Set() };
  for (const p of pairs) {
    const a = axes[p.ai];
    if (a.label !== undefined || usedText.has(p.ti) || taken[a.along].has(p.s)) continue;
    a.label = p.s;
    usedText.add(p.ti);
    taken[a.along].add(p.s);
  }
  for (const along of ['x', 'y']) {
    let n = 0;
    const next = () => {
      for (;;) {
        n++;
        const label = along === 'x' ? letters(n) : String(n);
        if (!taken[along].has(label)) return label;
      }
    };
    for (const a of axes.filter((x) => x.along === along).sort((p, q) => p.at - q.at)) {
      if (a.label === undefined) {
        a.label = next();
        taken[along].add(a.label);
      }
    }
  }
}

// 1 → A, 26 → Z, 27 → AA.
function letters(n) {
  let s = '';
  for (let k = n; k > 0; k = Math.floor((k - 1) / 26)) s = String.fromCharCode(65 + ((k - 1) % 26)) + s;
  return s;
}

// The villa-model drawing of DRAWING with the layer ROLES ({ layer: role }).
// FLOORS: how many floors share the outline; HEIGHT: metres between levels.
// { model, counts } or { error } (an Arabic sentence).
export function villaModelFrom(drawing, roles, { floors = 1, height = 3.5 } = {}) {
  const axesShapes = shapesOf(drawing, roles, 'axes');
  // Axis names: the texts of the axes and axis-label layers, and those of
  // the other layers but the columns' (whose texts name columns).
  const labelling = new Set(['axes', 'axisLabels']);
  const labelShapes = shapesOf(drawing, roles, (r) => labelling.has(r));
  const otherShapes = shapesOf(drawing, roles, (r) => !labelling.has(r) && r !== 'columns');
  const colShapes = shapesOf(drawing, roles, 'columns');
  const outShapes = shapesOf(drawing, roles, 'outlines');
  const openShapes = shapesOf(drawing, roles, 'openings');
  const plotShapes = shapesOf(drawing, roles, 'plot');

  const outlines = outShapes.polys.filter((p) => p.closed && p.pts.length >= 3);
  if (outlines.length === 0)
    return { error: 'لا توجد حدود مغلقة على طبقة حدود الأدوار — حدّد الطبقة التي تحمل مسقط الفيلا.' };
  const columnBoxes = [
    ...colShapes.polys.filter((p) => p.closed && p.pts.length >= 3).map((p) => boxOf(p.pts)),
    ...colShapes.circles.map((c) => [c.x - c.r, c.y - c.r, c.x + c.r, c.y + c.r]),
    ...colShapes.boxes,
  ];
  if (columnBoxes.length === 0)
    return { error: 'لا توجد أعمدة على طبقة الأعمدة — حدّد الطبقة التي تحمل قطاعات الأعمدة.' };

  const plotOutlines = plotShapes.polys.filter((p) => p.closed && p.pts.length >= 3).map((p) => boxOf(p.pts));
  const plotBox = plotOutlines.length
    ? plotOutlines.reduce((a, b) => (areaOf(b) > areaOf(a) ? b : a))
    : joinBoxes([...outlines.map((p) => boxOf(p.pts)), ...columnBoxes]);
  const unit = unitMetres(drawing, Math.max(plotBox[2] - plotBox[0], plotBox[3] - plotBox[1]));
  const [ox, oy] = plotBox;
  const mx = (x) => round((x - ox) * unit);
  const my = (y) => round((y - oy) * unit);
  const plot = { w: round((plotBox[2] - plotBox[0]) * unit), d: round((plotBox[3] - plotBox[1]) * unit) };
  if (!(plot.w >= 5 && plot.w <= 200 && plot.d >= 5 && plot.d <= 200))
    return {
      error: `أبعاد القسيمة من اللوحة غير منطقية (${plot.w} × ${plot.d} م) — راجع وحدة اللوحة والطبقات المحددة.`,
    };

  // Axes, labelled, in metres.
  const axes = axisLines(axesShapes, SAME_AXIS / unit);
  labelAxes(axes, labelShapes.texts, otherShapes.texts, LABEL_REACH / unit);
  const axesX = {};
  const axesY = {};
  for (const a of axes.sort((p, q) => p.at - q.at)) {
    if (a.along === 'x') axesX[a.label] = mx(a.at);
    else axesY[a.label] = my(a.at);
  }
  const onAxis = (v, map) => {
    let best = null;
    for (const [label, at] of Object.entries(map))
      if (Math.abs(at - v) <= ON_AXIS && (!best || Math.abs(at - v) < Math.abs(map[best] - v))) best = label;
    return best ?? round(v);
  };

  // Columns on their axes; a size outside what a column can be is left out.
  const columns = [];
  let leftOut = 0;
  for (const [x0, y0, x1, y1] of columnBoxes) {
    const w = round((x1 - x0) * unit);
    const d = round((y1 - y0) * unit);
    if (!(w > 0.05 && w < 5 && d > 0.05 && d < 5)) {
      leftOut++;
      continue;
    }
    columns.push({ x: onAxis(mx((x0 + x1) / 2), axesX), y: onAxis(my((y0 + y1) / 2), axesY), w, d });
  }
  if (columns.length === 0) return { error: 'مقاسات الأعمدة في اللوحة غير منطقية — راجع وحدة اللوحة وطبقة الأعمدة.' };

  // The floor: rectangles, and the largest other outline as its polygon.
  const rects = [];
  const others = [];
  for (const o of outlines) {
    if (isUprightRect(o.pts)) {
      const [x0, y0, x1, y1] = boxOf(o.pts);
      rects.push([mx(x0), my(y0), mx(x1), my(y1)]);
    } else others.push(o);
  }
  const largest = others.length ? others.reduce((a, b) => (areaOf(boxOf(b.pts)) > areaOf(boxOf(a.pts)) ? b : a)) : null;
  const polygon = largest ? largest.pts.map(([x, y]) => [mx(x), my(y)]) : [];
  for (const o of others) {
    if (o === largest) continue;
    const [x0, y0, x1, y1] = boxOf(o.pts);
    rects.push([mx(x0), my(y0), mx(x1), my(y1)]);
  }

  const openings = [
    ...openShapes.polys.map((p) => boxOf(p.pts)),
    ...openShapes.circles.map((c) => [c.x - c.r, c.y - c.r, c.x + c.r, c.y + c.r]),
    ...openShapes.boxes,
  ].map(([x0, y0, x1, y1]) => ({ x: mx(x0), y: my(y0), w: round((x1 - x0) * unit), d: round((y1 - y0) * unit) }));

  const count = Math.max(1, Math.min(FLOOR_NAMES.length, Math.floor(floors)));
  const step = height > 0 && height < 10 ? height : 3.5;
  const floor = (name) => (polygon.length ? { name, rects, polygon } : { name, rects });
  const model = {
    plot,
    axesX,
    axesY,
    levels: Array.from({ length: count + 1 }, (_, i) => round(i * step)),
    floors: FLOOR_NAMES.slice(0, count).map(floor),
    columns,
  };
  if (openings.length) model.openings = openings;
  return {
    model,
    counts: {
      axes: axes.length,
      columns: columns.length,
      leftOut,
      outlines: outlines.length,
      openings: openings.length,
    },
  };
}
