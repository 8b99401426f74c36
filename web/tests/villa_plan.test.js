// A villa-model drawing laid out as a plan: axis references, columns, the
// floor's shapes and the plot fitted into the drawing area with y upwards.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { COLUMN_SIZE, columnAt, coordinate, floorChoices, planLayout } from '../screens/villa/plan.js';

const model = {
  plot: { w: 20, d: 10 },
  axesX: { B: 8, A: 2 },
  axesY: { 1: 1, 2: 9 },
  levels: [0, 3.5, 7],
  floors: [
    { name: 'الأرضي', rects: [[2, 1, 8, 9]] },
    {
      name: 'الأول',
      polygon: [
        [2, 1],
        [8, 1],
        [8, 9],
      ],
    },
  ],
  columns: [['A', '1'], { x: 'B', y: 9, w: 0.4, d: 0.6 }, ['C', '1'], 'A1'],
};

test('coordinates by axis label or by metres', () => {
  const cases = [
    ['A', 2],
    ['B', 8],
    [4.5, 4.5],
    ['a', null], // labels compare exactly
    ['toString', null], // not an own label
    [null, null],
    [Infinity, null],
  ];
  for (const [ref, want] of cases) assert.equal(coordinate(ref, model.axesX), want, String(ref));
});

test('columns placed through the axes, with their size or the usual one', () => {
  assert.deepEqual(columnAt(['A', '1'], model), { x: 2, y: 1, w: COLUMN_SIZE, d: COLUMN_SIZE });
  assert.deepEqual(columnAt({ x: 'B', y: 9, w: 0.4, d: 0.6 }, model), { x: 8, y: 9, w: 0.4, d: 0.6 });
  for (const bad of [['C', '1'], ['A'], 'A1', null, 7]) assert.equal(columnAt(bad, model), null, JSON.stringify(bad));
});

test('the plot fits the area with its 2 m band, y upwards', () => {
  // 24 × 14 m with the band; 520 × 320 px less 20 px margins: 20 px a metre.
  const p = planLayout(model, 0, { width: 520, height: 320, margin: 20 });
  assert.equal(p.scale, 20);
  assert.deepEqual(p.plot, { x: 60, y: 60, w: 400, h: 200 });
  // Metre (2, 1)–(8, 9): x from 60 + 40, the top edge at y = 9 m.
  assert.deepEqual(p.rects, [{ x: 100, y: 80, w: 120, h: 160 }]);
  assert.deepEqual(
    p.axesX.map((a) => [a.label, a.x]),
    [
      ['A', 100],
      ['B', 220],
    ],
  );
  assert.deepEqual(
    p.axesY.map((a) => [a.label, a.y]),
    [
      ['1', 240],
      ['2', 80],
    ],
  );
  assert.equal(p.axesX[0].y0, 20);
  assert.equal(p.axesY[0].x0, 20);
  assert.equal(p.columns.length, 2);
  assert.equal(p.unplaced, 2);
  // A 0.3 m column centred on A/1.
  const round = (o) => Object.fromEntries(Object.entries(o).map(([k, v]) => [k, Math.round(v * 1e6) / 1e6]));
  assert.deepEqual(round(p.columns[0]), { x: 97, y: 237, w: 6, h: 6 });
  assert.deepEqual(p.polygon, []);
});

test('the floor picked gives its shapes; the levels name each floor', () => {
  const p = planLayout(model, 1, { width: 520, height: 320, margin: 20 });
  assert.deepEqual(p.rects, []);
  assert.deepEqual(p.polygon, [
    [100, 240],
    [220, 240],
    [220, 80],
  ]);
  assert.deepEqual(floorChoices(model), [
    { index: 0, name: 'الأرضي', level: 0 },
    { index: 1, name: 'الأول', level: 3.5 },
  ]);
  // A tall plot is fitted by its depth.
  const tall = planLayout({ ...model, plot: { w: 5, d: 46 } }, 0, { width: 520, height: 320, margin: 20 });
  assert.equal(tall.scale, 5.6);
});
