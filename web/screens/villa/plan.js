// A villa-model drawing as a plan: where the plot, the axes, one floor's
// rectangles and polygon and the columns fall on a drawing area of a given
// size. Plot metres run x to the right and y upwards, as on the drawings;
// the area's pixels run y downwards. No DOM here.

export const COLUMN_SIZE = 0.3; // metres, for a column that gives no size

// A coordinate reference: an axis label of AXES, or a number of metres;
// null when it is neither.
export function coordinate(ref, axes) {
  if (typeof ref === 'number') return Number.isFinite(ref) ? ref : null;
  if (typeof ref === 'string' && axes && Object.hasOwn(axes, ref)) {
    const v = axes[ref];
    return typeof v === 'number' && Number.isFinite(v) ? v : null;
  }
  return null;
}

// A column entry ([x, y] or { x, y, w?, d? }) as its centre and size in
// metres; null when it cannot be placed.
export function columnAt(entry, model) {
  let refX;
  let refY;
  let w = COLUMN_SIZE;
  let d = COLUMN_SIZE;
  if (Array.isArray(entry)) {
    if (entry.length !== 2) return null;
    [refX, refY] = entry;
  } else if (entry && typeof entry === 'object') {
    refX = entry.x;
    refY = entry.y;
    if (typeof entry.w === 'number') w = entry.w;
    if (typeof entry.d === 'number') d = entry.d;
  } else return null;
  const x = coordinate(refX, model.axesX);
  const y = coordinate(refY, model.axesY);
  if (x === null || y === null) return null;
  return { x, y, w, d };
}

// The floors to pick from: { index, name, level } with the floor's level in
// metres (null where the levels list is short).
export function floorChoices(model) {
  const levels = Array.isArray(model.levels) ? model.levels : [];
  return (model.floors ?? []).map((f, index) => ({
    index,
    name: f.name,
    level: typeof levels[index] === 'number' ? levels[index] : null,
  }));
}

// Everything of floor FLOOR drawn on a WIDTH × HEIGHT area with MARGIN
// pixels kept free on every side (for the axis labels). Lengths in pixels:
//   scale   pixels per metre
//   plot    { x, y, w, h }
//   axesX   [{ label, x, y0, y1 }]  vertical lines, labels at y0 (top)
//   axesY   [{ label, y, x0, x1 }]  horizontal lines, labels at x0 (left)
//   rects   [{ x, y, w, h }]
//   polygon [[x, y], …] (empty when the floor has none)
//   columns [{ x, y, w, h }] placed columns, corner first
//   unplaced  the number of column entries that could not be placed
export function planLayout(model, floor, { width, height, margin = 28 }) {
  const pw = model.plot.w;
  const pd = model.plot.d;
  // Rectangles may reach 2 m beyond the plot: keep that band in view.
  const spanW = pw + 4;
  const spanD = pd + 4;
  const scale = Math.max(0, Math.min((width - 2 * margin) / spanW, (height - 2 * margin) / spanD));
  const left = (width - spanW * scale) / 2 + 2 * scale;
  const top = (height - spanD * scale) / 2 + 2 * scale;
  const px = (mx) => left + mx * scale;
  const py = (my) => top + (pd - my) * scale;
  const box = (x0, y0, x1, y1) => ({
    x: px(Math.min(x0, x1)),
    y: py(Math.max(y0, y1)),
    w: Math.abs(x1 - x0) * scale,
    h: Math.abs(y1 - y0) * scale,
  });
  const f = (model.floors ?? [])[floor] ?? { rects: [], polygon: [] };
  const byPosition = (axes) =>
    Object.entries(axes ?? {})
      .filter(([, v]) => typeof v === 'number' && Number.isFinite(v))
      .sort((a, b) => a[1] - b[1]);
  const y0 = top - 2 * scale;
  const y1 = top + (pd + 2) * scale;
  const x0 = left - 2 * scale;
  const x1 = left + (pw + 2) * scale;
  const columns = [];
  let unplaced = 0;
  for (const entry of model.columns ?? []) {
    const c = columnAt(entry, model);
    if (!c) unplaced++;
    else columns.push(box(c.x - c.w / 2, c.y - c.d / 2, c.x + c.w / 2, c.y + c.d / 2));
  }
  return {
    scale,
    plot: box(0, 0, pw, pd),
    axesX: byPosition(model.axesX).map(([label, v]) => ({ label, x: px(v), y0, y1 })),
    axesY: byPosition(model.axesY).map(([label, v]) => ({ label, y: py(v), x0, x1 })),
    rects: (f.rects ?? []).map(([a, b, c, d]) => box(a, b, c, d)),
    polygon: (f.polygon ?? []).map(([a, b]) => [px(a), py(b)]),
    columns,
    unplaced,
  };
}

// A short account of a drawing: "2 أدوار، 12 عمود، قسيمة 20 × 30 م".
export function modelFacts(model) {
  const n = (x) => String(Math.round(x * 100) / 100);
  return {
    floors: (model.floors ?? []).length,
    columns: (model.columns ?? []).length,
    plot: `${n(model.plot.w)} × ${n(model.plot.d)} م`,
    axes: Object.keys(model.axesX ?? {}).length + Object.keys(model.axesY ?? {}).length,
  };
}
