// The site screens' logic: grades, progress fields, crews, catch-up and
// scenario comparison.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { dayOf, weekday } from '../lib/days.js';
import {
  applyCall,
  capOf,
  causeName,
  compareSchedules,
  crewLoad,
  gradeOf,
  keepLines,
  mergeCaps,
  pctOf,
  percentText,
  weekOf,
  weeksOver,
} from '../screens/tracking/model.js';

test('every status text has its grade', () => {
  const cases = [
    ['✖ النهاية قبل البداية', false, 'wrong'],
    ['✔ خلص متأخر', false, 'done'],
    ['✔ خلص بدري', false, 'done'],
    ['✔ خلص', false, 'done'],
    ['✔ خلص (اكتب تاريخ النهاية)', false, 'done'],
    ['● متأخر — كان مفروض يخلص', true, 'late'],
    ['● متأخر عن الخطة', true, 'late'],
    ['● متقدم عن الخطة', false, 'ahead'],
    ['● شغال في الموعد', false, 'onplan'],
    ['⚠ مش متسجل (اتحسب خلص)', false, 'implied'],
    ['● متأخر — ما بدأش', true, 'late'],
    ['○ لسه', false, 'waiting'],
    ['○ يبدأ قريب', false, 'waiting'],
  ];
  for (const [status, late, grade] of cases) assert.equal(gradeOf({ status, late }), grade, status);
  const lines = cases.map(([status, late]) => ({ status, late }));
  assert.equal(keepLines(lines, true).length, 3);
  assert.equal(keepLines(lines, false).length, 13);
});

test('progress typed in percent is sent as a fraction', () => {
  assert.equal(pctOf(''), null);
  assert.equal(pctOf(' 50 '), 0.5);
  assert.equal(pctOf('100'), 1);
  assert.equal(pctOf('12.5%'), 0.125);
  assert.ok(Number.isNaN(pctOf('نصف')));
  // Out of range goes to the program, which refuses it with its own text.
  assert.equal(pctOf('150'), 1.5);
  assert.equal(percentText(null), '');
  assert.equal(percentText(0.125), '12.5');
  assert.equal(percentText(1 / 3), '33.3');
  assert.equal(causeName('weather'), 'الطقس');
  assert.equal(causeName(null), '');
  assert.equal(causeName('unknown'), 'unknown');
});

test('crews: the busiest day of each week, per executor', () => {
  const sun = dayOf(2027, 1, 3);
  assert.equal(weekday(sun), 0);
  assert.equal(weekOf(sun + 6), sun);
  assert.equal(weekOf(sun + 7), sun + 7);
  const rows = [
    { executor: 'نجار', start: sun + 1, finish: sun + 3, dur: 3 },
    { executor: 'نجار', start: sun + 3, finish: sun + 9, dur: 6 },
    { executor: 'نجار', start: sun + 5, finish: sun + 5, dur: 1 },
    { executor: 'حداد', start: sun, finish: sun + 20, dur: 15 },
    { executor: '', start: sun, finish: sun + 2, dur: 2 },
    { executor: 'نجار', start: sun + 2, finish: sun + 2, dur: 0 },
  ];
  const load = crewLoad(rows);
  assert.deepEqual(
    load.map((l) => l.executor),
    ['حداد', 'نجار'],
  );
  const carpenter = load[1];
  assert.equal(carpenter.activities, 3);
  assert.equal(carpenter.weeks.get(sun), 2, 'two on day 3 and on day 5');
  assert.equal(carpenter.weeks.get(sun + 7), 1);
  assert.equal(carpenter.peak, 2);
  assert.deepEqual(weeksOver(carpenter, 1), [sun]);
  assert.deepEqual(weeksOver(carpenter, 2), []);
  assert.deepEqual(weeksOver(carpenter, null), []);
  assert.deepEqual([...load[0].weeks.keys()], [sun, sun + 7, sun + 14]);
});

test('crew capacities: 1 to 50, merged over the other executors', () => {
  assert.equal(capOf(''), null);
  assert.equal(capOf('3'), 3);
  assert.equal(capOf('50'), 50);
  for (const bad of ['0', '51', '2.5', 'x', '-1']) assert.ok(Number.isNaN(capOf(bad)), bad);
  assert.deepEqual(mergeCaps({ a: 1, b: 2 }, { b: null, c: 4 }), { a: 1, c: 4 });
  assert.deepEqual(mergeCaps(undefined, { c: 4 }), { c: 4 });
});

test('a catch-up option applies as a duration or a start-to-start link', () => {
  assert.deepEqual(applyCall(7, { kind: 'crash', act: 'A1', old_dur: 8, new_dur: 6 }), [
    'set_duration',
    { projectId: 7, actId: 'A1', dur: 6 },
  ]);
  assert.deepEqual(applyCall(7, { kind: 'parallel', act: 'A1', succ: 'A2', old_dur: 5, lag: 3 }), [
    'set_relation',
    { projectId: 7, pred: 'A1', succ: 'A2', kind: 'SS', lag: 3 },
  ]);
});

test('a scenario compared with its project', () => {
  const row = (act_id, start, finish) => ({ act_id, name: act_id, start, finish });
  const base = {
    project: { start: 100, finish: 150, critical: 10 },
    rows: [row('A', 100, 110), row('B', 111, 150), row('C', 120, 121), row('D', 100, 100)],
  };
  const scenario = {
    project: { start: 100, finish: 145, critical: 8 },
    rows: [row('A', 100, 107), row('B', 108, 145), row('C', 120, 121), row('E', 101, 102)],
  };
  const c = compareSchedules(base, scenario);
  assert.deepEqual(c.finish, [150, 145]);
  assert.deepEqual(c.length, [51, 46]);
  assert.deepEqual(c.critical, [10, 8]);
  assert.deepEqual(
    c.shifts.map((s) => [s.act_id, s.shift]),
    [
      ['B', -5],
      ['A', -3],
      ['D', null],
      ['E', null],
    ],
  );
});
