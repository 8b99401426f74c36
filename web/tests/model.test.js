// The chart's lines and links, read from a schedule view.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { chartLines, findRows, linksOf, parsePred } from '../screens/schedule/model.js';

test('predecessor texts', () => {
  const cases = [
    ['A1010 FS', { id: 'A1010', kind: 'FS', lag: 0 }],
    ['A1020 SS+3', { id: 'A1020', kind: 'SS', lag: 3 }],
    ['A1030 FF-1', { id: 'A1030', kind: 'FF', lag: -1 }],
    ['N 7 SF+12', { id: 'N 7', kind: 'SF', lag: 12 }],
    ['A1010', null],
    ['A1010 XX', null],
  ];
  for (const [text, want] of cases) assert.deepEqual(parsePred(text), want, text);
});

const row = (act_id, wbs, start, finish, preds = [], critical = false) => ({
  act_id,
  name: `نشاط ${act_id}`,
  wbs,
  start,
  finish,
  preds,
  critical,
});
const schedule = {
  phases: [
    { wbs: '2', order: 2, name: 'المرحلة الثانية' },
    { wbs: '1', order: 1, name: 'المرحلة الأولى' },
  ],
  rows: [
    row('A1', '1', 10, 12, [], true),
    row('B1', '2', 13, 20, ['A1 FS'], true),
    row('A2', '1', 11, 30, ['A1 SS+1']),
    row('X1', '9', 31, 31, ['B1 FS', 'A2 FF-2']),
  ],
};

test('links both ways', () => {
  const { preds, succs } = linksOf(schedule.rows);
  assert.deepEqual(preds.get('X1'), [
    { id: 'B1', kind: 'FS', lag: 0 },
    { id: 'A2', kind: 'FF', lag: -2 },
  ]);
  assert.deepEqual(
    succs.get('A1').map((s) => s.id),
    ['B1', 'A2'],
  );
  assert.equal(succs.get('X1'), undefined);
});

test('lines by phase, folded bands and kept rows', () => {
  const kinds = (lines) => lines.map((l) => (l.kind === 'phase' ? `[${l.wbs}]` : l.row.act_id));
  assert.deepEqual(kinds(chartLines(schedule)), ['[1]', 'A1', 'A2', '[2]', 'B1', '[9]', 'X1']);
  const first = chartLines(schedule)[0];
  assert.deepEqual([first.start, first.finish, first.count, first.critical], [10, 30, 2, true]);
  assert.deepEqual(kinds(chartLines(schedule, { folded: new Set(['1']) })), ['[1]', '[2]', 'B1', '[9]', 'X1']);
  const critical = chartLines(schedule, { keep: (r) => r.critical });
  assert.deepEqual(kinds(critical), ['[1]', 'A1', '[2]', 'B1']);
  assert.equal(critical[0].finish, 30, "a band spans all of its phase's activities");
  assert.equal(critical[0].count, 1);
});

test('finding activities by id or name', () => {
  assert.deepEqual(
    findRows(schedule.rows, 'a').map((r) => r.act_id),
    ['A1', 'A2'],
  );
  assert.deepEqual(
    findRows(schedule.rows, 'b1').map((r) => r.act_id),
    ['B1'],
  );
  assert.deepEqual(findRows(schedule.rows, '   '), []);
});
