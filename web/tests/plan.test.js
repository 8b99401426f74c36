// The drawing's plan: flipped geometry per layer, the view box, and layer
// roles saved and applied as an office's mapping.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { layerShapes, mapOf, rolesFrom, viewBoxOf, zoomBox } from '../screens/drawings/plan.js';

const drawing = {
  layers: ['WALLS', 'TEXT', 'COLS'],
  lines: [0, 0, 0, 10, 5, 0, 1, 2, null, 3],
  polys: [
    { l: 0, c: true, p: [0, 0, 4, 0, 4, 3] },
    { l: 2, c: false, p: [1, 1] },
  ],
  texts: [{ l: 1, x: 1, y: 2, h: 0.25, s: 'Ø20' }],
  circles: [2, 5, 5, 0.5],
  bbox: [0, 0, 10, 5],
};

test('shapes are drawn per layer with y flipped, broken numbers left out', () => {
  const s = layerShapes(drawing);
  assert.equal(s.length, 3);
  assert.equal(s[0].d, 'M0 0L10 -5M0 0L4 0L4 -3Z');
  assert.equal(s[1].d, '');
  assert.deepEqual(s[1].texts, [{ x: 1, y: -2, h: 0.25, s: 'Ø20' }]);
  assert.equal(s[2].d, 'M4.5 -5a0.5 0.5 0 1 0 1 0a0.5 0.5 0 1 0 -1 0', 'a one-point polyline draws nothing');
});

test('the view box holds the drawing with a margin, y flipped', () => {
  const [x, y, w, h] = viewBoxOf([0, 0, 10, 5]);
  assert.ok(x < 0 && y < -5 && x + w > 10 && y + h > 0);
  assert.deepEqual(viewBoxOf(null), viewBoxOf([0, 0, 1, 1]));
  assert.deepEqual(zoomBox([0, 0, 10, 10], 0.5, 0, 1), [0, 5, 5, 5]);
});

test('roles become a mapping and come back on another drawing of the office', () => {
  const map = mapOf({ 'A-AXIS': 'axes', COLS: 'columns', 'C-COL2': 'columns', WALLS: 'outlines' });
  assert.deepEqual(map, { axes: ['A-AXIS'], columns: ['C-COL2', 'COLS'], outlines: ['WALLS'], openings: [] });
  assert.deepEqual(rolesFrom(map, ['COLS', 'WALLS', 'DOORS']), { COLS: 'columns', WALLS: 'outlines' });
  assert.deepEqual(rolesFrom(null, ['COLS']), {});
  assert.deepEqual(rolesFrom([1, 2], ['COLS']), {});
  assert.deepEqual(rolesFrom({ axes: 'COLS' }, ['COLS']), {});
});
