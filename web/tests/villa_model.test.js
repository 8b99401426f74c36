// A consultant's drawing, as the program's DXF reader hands it to the page,
// turned into a villa-model drawing by the layers' roles; the first view of
// a drawing around everything it draws.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { drawnBox, mapOf, rolesFrom } from '../screens/drawings/plan.js';
import { villaModelFrom } from '../screens/drawings/villa_model.js';
import { columnAt, planLayout } from '../screens/villa/plan.js';

// One office's drawing in millimetres: axes A–C upright and 1–3 level on
// S-GRID with their bubbles' texts (A at both ends), nine columns on the
// crossings and one off the axes on S-COLS, the villa's outline on A-WALL,
// a door on A-DOOR, and a note on A-TEXT that no role takes. SHIFT moves
// everything (a second drawing of the office, placed elsewhere).
function officeDrawing({ shift = [0, 0], scale = 1, units = 4 } = {}) {
  const [sx, sy] = shift;
  const X = (x) => x * scale + sx;
  const Y = (y) => y * scale + sy;
  const layers = ['S-GRID', 'S-COLS', 'A-WALL', 'A-DOOR', 'A-TEXT'];
  const lines = [];
  const polys = [];
  const texts = [];
  const xs = { A: 1000, B: 5000, C: 9000 };
  const ys = { 1: 0, 2: 6000, 3: 12000 };
  for (const [label, x] of Object.entries(xs)) {
    lines.push(0, X(x), Y(-1000), X(x), Y(13000));
    texts.push({ l: 0, x: X(x), y: Y(13600), h: 400 * scale, s: label });
  }
  texts.push({ l: 0, x: X(1000), y: Y(-1600), h: 400 * scale, s: 'A' });
  for (const [label, y] of Object.entries(ys)) {
    // A level axis drawn as a two-point polyline, as some offices do.
    polys.push({ l: 0, c: false, p: [X(-1000), Y(y), X(11000), Y(y)] });
    texts.push({ l: 0, x: X(-1700), y: Y(y), h: 400 * scale, s: label });
  }
  const square = (cx, cy, half) => [
    X(cx - half),
    Y(cy - half),
    X(cx + half),
    Y(cy - half),
    X(cx + half),
    Y(cy + half),
    X(cx - half),
    Y(cy + half),
  ];
  for (const x of Object.values(xs))
    for (const y of Object.values(ys)) polys.push({ l: 1, c: true, p: square(x, y, 150) });
  polys.push({ l: 1, c: true, p: square(3000, 3000, 200) });
  polys.push({ l: 2, c: true, p: [X(500), Y(-500), X(9500), Y(-500), X(9500), Y(12500), X(500), Y(12500)] });
  lines.push(3, X(4000), Y(-500), X(5000), Y(-500));
  texts.push({ l: 4, x: X(2000), y: Y(2000), h: 250 * scale, s: 'غرفة نوم 1' });
  return {
    file: 'plan.dxf',
    units,
    layers,
    lines,
    polys,
    texts,
    circles: [],
    inserts: [],
    bbox: [0, 0, 1, 1],
    skipped: 0,
  };
}

const ROLES = { 'S-GRID': 'axes', 'S-COLS': 'columns', 'A-WALL': 'outlines', 'A-DOOR': 'openings' };

test('axes, columns and outline of a drawing become the villa model', () => {
  const { model, counts, error } = villaModelFrom(officeDrawing(), ROLES);
  assert.equal(error, undefined);
  assert.deepEqual(model.plot, { w: 9, d: 13 });
  assert.deepEqual(model.axesX, { A: 0.5, B: 4.5, C: 8.5 });
  assert.deepEqual(model.axesY, { 1: 0.5, 2: 6.5, 3: 12.5 });
  assert.deepEqual(model.levels, [0, 3.5]);
  assert.deepEqual(model.floors, [{ name: 'الأرضي', rects: [[0, 0, 9, 13]] }]);
  assert.equal(model.columns.length, 10);
  assert.deepEqual(model.columns[0], { x: 'A', y: '1', w: 0.3, d: 0.3 });
  assert.deepEqual(model.columns.at(-1), { x: 2.5, y: 3.5, w: 0.4, d: 0.4 }, 'off the axes: in metres');
  assert.deepEqual(model.openings, [{ x: 3.5, y: 0, w: 1, d: 0 }]);
  assert.deepEqual(counts, { axes: 6, columns: 10, leftOut: 0, outlines: 1, openings: 1 });
  // Every column is placed by the villa tab's own rules.
  assert.ok(model.columns.every((c) => columnAt(c, model)));
  assert.equal(planLayout(model, 0, { width: 640, height: 430 }).unplaced, 0);
});

test("an office's saved map applied to its next drawing gives the same model", () => {
  const map = JSON.parse(JSON.stringify(mapOf(ROLES)));
  // Placed elsewhere and drawn in centimetres.
  const second = officeDrawing({ shift: [250000, -40000], scale: 0.1, units: 5 });
  const roles = rolesFrom(map, second.layers);
  assert.deepEqual(roles, ROLES);
  assert.deepEqual(villaModelFrom(second, roles).model, villaModelFrom(officeDrawing(), ROLES).model);
});

test('a drawing without a unit is read by its size; floors share the outline', () => {
  const { model } = villaModelFrom(officeDrawing({ units: 0 }), ROLES, { floors: 3, height: 3.2 });
  assert.deepEqual(model.plot, { w: 9, d: 13 }, 'thousands of units across: millimetres');
  assert.deepEqual(model.levels, [0, 3.2, 6.4, 9.6]);
  assert.deepEqual(
    model.floors.map((f) => f.name),
    ['الأرضي', 'الأول', 'الثاني'],
  );
});

test('axes without a text get the next free letter or number; a plot layer sets the plot', () => {
  const d = officeDrawing();
  d.texts = d.texts.filter((t) => t.s !== 'B' && t.s !== '2');
  d.layers.push('C-PLOT');
  d.polys.push({ l: 5, c: true, p: [0, -1000, 12000, -1000, 12000, 14000, 0, 14000] });
  const { model } = villaModelFrom(d, { ...ROLES, 'C-PLOT': 'plot' });
  assert.deepEqual(model.axesX, { A: 1, B: 5, C: 9 });
  assert.deepEqual(model.axesY, { 1: 1, 2: 7, 3: 13 });
  assert.deepEqual(model.plot, { w: 12, d: 15 });
  assert.deepEqual(mapOf({ ...ROLES, 'C-PLOT': 'plot' }).plot, ['C-PLOT']);
  assert.equal(mapOf(ROLES).plot, undefined, 'a map without a plot layer keeps its four roles');
});

test('what is missing is said in Arabic', () => {
  const cases = [
    [{ 'S-GRID': 'axes', 'S-COLS': 'columns' }, 'لا توجد حدود مغلقة على طبقة حدود الأدوار'],
    [{ 'S-GRID': 'axes', 'A-WALL': 'outlines' }, 'لا توجد أعمدة على طبقة الأعمدة'],
  ];
  for (const [roles, start] of cases) assert.ok(villaModelFrom(officeDrawing(), roles).error.startsWith(start), start);
  // Metres read as millimetres: a plot of 9 mm is no plot.
  const tiny = villaModelFrom(officeDrawing({ scale: 0.001, units: 4 }), ROLES).error;
  assert.ok(tiny.startsWith('أبعاد القسيمة من اللوحة غير منطقية'), tiny);
});

test('the first view holds every drawn thing, the texts above the last line too', () => {
  const d = officeDrawing();
  const [x0, y0, x1, y1] = drawnBox(d);
  assert.ok(y1 >= 13600 + 400, `top ${y1}: the axis bubbles' texts`);
  assert.ok(x0 <= -1700, `left ${x0}`);
  assert.ok(y0 <= -1600, `bottom ${y0}`);
  assert.ok(x1 >= 11000);
  assert.deepEqual(drawnBox({ layers: [], bbox: [0, 0, 1, 1] }), [0, 0, 1, 1]);
});

// An office that writes its axis names on a layer of their own, at the axis
// lines' ends: upright axes 1–5, level ones A–D. LABELS_ROLE: the role that
// layer has (none: the names are found at the axes' ends all the same).
function labelledDrawing() {
  const layers = ['GRID', 'GRID-TXT', 'COLS', 'WALL', 'NOTES'];
  const lines = [];
  const polys = [];
  const texts = [];
  const xs = [0, 4000, 8000, 12000, 16000];
  const ys = { A: 0, B: 5000, C: 10000, D: 15000 };
  xs.forEach((x, i) => {
    lines.push(0, x, -1000, x, 16000);
    texts.push({ l: 1, x: x - 150, y: 16500, h: 400, s: String(i + 1) });
  });
  for (const [label, y] of Object.entries(ys)) {
    lines.push(0, -1000, y, 17000, y);
    texts.push({ l: 1, x: -1700, y: y - 150, h: 400, s: label });
    texts.push({ l: 1, x: 17500, y: y - 150, h: 400, s: label });
  }
  const square = (cx, cy) => [cx - 150, cy - 150, cx + 150, cy - 150, cx + 150, cy + 150, cx - 150, cy + 150];
  for (const x of xs) for (const y of Object.values(ys)) polys.push({ l: 2, c: true, p: square(x, y) });
  texts.push({ l: 2, x: 4200, y: 10200, h: 200, s: 'C3' });
  polys.push({ l: 3, c: true, p: [-300, -300, 16300, -300, 16300, 15300, -300, 15300] });
  // A room's name and a dimension on the notes layer name no axis.
  texts.push({ l: 4, x: 2000, y: 2000, h: 250, s: 'صالة' }, { l: 4, x: 4000, y: -1400, h: 250, s: '4.00' });
  return { file: 'labelled.dxf', units: 4, layers, lines, polys, texts, circles: [], inserts: [], bbox: [0, 0, 1, 1] };
}

test('axes take the names the drawing writes at their ends, on any layer or on a layer of axis names', () => {
  const base = { GRID: 'axes', COLS: 'columns', WALL: 'outlines' };
  for (const roles of [base, { ...base, 'GRID-TXT': 'axisLabels' }]) {
    const { model, error } = villaModelFrom(labelledDrawing(), roles);
    assert.equal(error, undefined);
    assert.deepEqual(Object.keys(model.axesX), ['1', '2', '3', '4', '5'], JSON.stringify(roles));
    assert.deepEqual(Object.keys(model.axesY), ['A', 'B', 'C', 'D'], JSON.stringify(roles));
    // The consultant's column C3 is the program's column on axes 3 and C.
    const c3 = model.columns.find((c) => c.x === '3' && c.y === 'C');
    assert.ok(c3, JSON.stringify(model.columns));
    assert.equal(model.columns.length, 20);
  }
  // A saved map without the axis-label role reads as before; with it, it keeps it.
  assert.deepEqual(rolesFrom({ axes: ['GRID'] }, ['GRID']), { GRID: 'axes' });
  assert.deepEqual(mapOf({ GRID: 'axes', COLS: 'columns', WALL: 'outlines' }), {
    axes: ['GRID'],
    columns: ['COLS'],
    outlines: ['WALL'],
    openings: [],
  });
  assert.deepEqual(rolesFrom(mapOf({ GRID: 'axes', 'GRID-TXT': 'axisLabels' }), ['GRID', 'GRID-TXT']), {
    GRID: 'axes',
    'GRID-TXT': 'axisLabels',
  });
});
