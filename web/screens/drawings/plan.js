// The plan of an imported drawing as SVG geometry, and the layer roles that
// a saved mapping of a consulting office gives. Pure functions: the screen
// (drawings.js) builds the elements.
//
// The drawing's y axis points up, the screen's down: every y is negated, so
// the plan is flipped while texts stay upright.

export const ROLES = [
  { value: 'axes', label: 'محاور' },
  { value: 'columns', label: 'أعمدة' },
  { value: 'outlines', label: 'حدود الأدوار' },
  { value: 'openings', label: 'فتحات' },
  { value: 'plot', label: 'حدود القسيمة' },
  { value: 'axisLabels', label: 'أسماء المحاور' },
];
// Roles a saved map names only when some layer has them.
const OPTIONAL_ROLES = new Set(['plot', 'axisLabels']);

const ok = (...v) => v.every((n) => typeof n === 'number' && Number.isFinite(n));
// Short numbers keep the path texts small; 7 significant digits are well
// below what a screen shows.
const num = (v) => String(Number(v.toPrecision(7)));
const pt = (x, y) => `${num(x)} ${num(-y)}`;

// Per layer index: { d: path data of its lines, polylines and circles,
// texts: [{ x, y, h, s }] } with y already flipped.
export function layerShapes(drawing) {
  const shapes = drawing.layers.map(() => ({ d: [], texts: [] }));
  const at = (l) => shapes[l] ?? (shapes[l] = { d: [], texts: [] });
  const lines = drawing.lines ?? [];
  for (let i = 0; i + 4 < lines.length; i += 5) {
    const [l, x1, y1, x2, y2] = lines.slice(i, i + 5);
    if (ok(x1, y1, x2, y2)) at(l).d.push(`M${pt(x1, y1)}L${pt(x2, y2)}`);
  }
  for (const poly of drawing.polys ?? []) {
    const p = poly.p;
    const parts = [];
    for (let i = 0; i + 1 < p.length; i += 2) if (ok(p[i], p[i + 1])) parts.push(pt(p[i], p[i + 1]));
    if (parts.length >= 2) at(poly.l).d.push(`M${parts.join('L')}${poly.c ? 'Z' : ''}`);
  }
  const circles = drawing.circles ?? [];
  for (let i = 0; i + 3 < circles.length; i += 4) {
    const [l, cx, cy, r] = circles.slice(i, i + 4);
    if (!ok(cx, cy, r) || r <= 0) continue;
    at(l).d.push(
      `M${pt(cx - r, cy)}a${num(r)} ${num(r)} 0 1 0 ${num(2 * r)} 0a${num(r)} ${num(r)} 0 1 0 ${num(-2 * r)} 0`,
    );
  }
  for (const t of drawing.texts ?? []) {
    if (ok(t.x, t.y, t.h) && t.s) at(t.l).texts.push({ x: t.x, y: -t.y, h: t.h > 0 ? t.h : 1, s: t.s });
  }
  return shapes.map((s) => ({ d: s.d.join(''), texts: s.texts }));
}

// The view box around the drawing's box, with a margin, y flipped.
export function viewBoxOf(bbox) {
  const [x0, y0, x1, y1] = Array.isArray(bbox) && bbox.length === 4 && ok(...bbox) ? bbox : [0, 0, 1, 1];
  const w = Math.max(x1 - x0, 1e-9);
  const h = Math.max(y1 - y0, 1e-9);
  const m = Math.max(w, h) * 0.03;
  return [x0 - m, -y1 - m, w + 2 * m, h + 2 * m];
}

// The box around everything the drawing draws, texts included (the reader's
// own box leaves texts out, so labels beyond the last line fell outside the
// first view): [min x, min y, max x, max y], or the reader's box when
// nothing is drawn.
export function drawnBox(drawing) {
  const b = [Infinity, Infinity, -Infinity, -Infinity];
  const add = (x, y) => {
    if (!ok(x, y) || Math.abs(x) > 1e9 || Math.abs(y) > 1e9) return;
    b[0] = Math.min(b[0], x);
    b[1] = Math.min(b[1], y);
    b[2] = Math.max(b[2], x);
    b[3] = Math.max(b[3], y);
  };
  const lines = drawing.lines ?? [];
  for (let i = 0; i + 4 < lines.length; i += 5) {
    add(lines[i + 1], lines[i + 2]);
    add(lines[i + 3], lines[i + 4]);
  }
  for (const poly of drawing.polys ?? []) for (let i = 0; i + 1 < poly.p.length; i += 2) add(poly.p[i], poly.p[i + 1]);
  const circles = drawing.circles ?? [];
  for (let i = 0; i + 3 < circles.length; i += 4) {
    const [, cx, cy, r] = circles.slice(i, i + 4);
    if (!ok(r)) continue;
    add(cx - r, cy - r);
    add(cx + r, cy + r);
  }
  for (const t of drawing.texts ?? []) {
    if (!ok(t.x, t.y, t.h) || !t.s) continue;
    const h = t.h > 0 ? t.h : 1;
    // Drawn from its point up and to the right; a centred text reaches as
    // far the other way.
    const w = [...t.s].length * h * 0.7;
    add(t.x - w, t.y - h);
    add(t.x + w, t.y + h);
  }
  for (const ins of drawing.inserts ?? [])
    if (Array.isArray(ins.bb)) (add(ins.bb[0], ins.bb[1]), add(ins.bb[2], ins.bb[3]));
  return b[0] <= b[2] ? b : drawing.bbox;
}

// The view box zoomed by FACTOR (below 1: nearer) about the point (px, py) of
// the box, given as fractions of its width and height from its top left.
export function zoomBox([x, y, w, h], factor, px = 0.5, py = 0.5) {
  const nw = w * factor;
  const nh = h * factor;
  return [x + (w - nw) * px, y + (h - nh) * py, nw, nh];
}

// The mapping saved for an office: for each role the names of its layers.
export function mapOf(roles) {
  const map = {};
  for (const { value } of ROLES) {
    const names = Object.keys(roles)
      .filter((name) => roles[name] === value)
      .sort();
    if (names.length || !OPTIONAL_ROLES.has(value)) map[value] = names;
  }
  return map;
}

// The roles that MAP gives the layers of a drawing (a layer it does not name
// keeps no role). A map of another shape gives none.
export function rolesFrom(map, layers) {
  const roles = {};
  if (!map || typeof map !== 'object' || Array.isArray(map)) return roles;
  const names = new Set(layers);
  for (const { value } of ROLES) {
    const list = Array.isArray(map[value]) ? map[value] : [];
    for (const name of list) if (typeof name === 'string' && names.has(name)) roles[name] = value;
  }
  return roles;
}
