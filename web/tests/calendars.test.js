// The calendar year view's logic: month grids and what each day is.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { dayOf } from '../lib/days.js';
import { around, dayState, inYear, marksOf, monthGrid, saysMore } from '../screens/calendars/model.js';

test('month grids start on Sunday', () => {
  // 1 January 2027 is a Friday; February 2026 starts on a Sunday and fills four weeks.
  const jan = monthGrid(2027, 1);
  assert.deepEqual(jan[0].slice(0, 5), [null, null, null, null, null]);
  assert.equal(jan[0][5], dayOf(2027, 1, 1));
  assert.equal(jan.flat().filter((d) => d != null).length, 31);
  assert.ok(jan.every((w) => w.length === 7));
  const feb = monthGrid(2026, 2);
  assert.equal(feb.length, 4);
  assert.equal(feb[0][0], dayOf(2026, 2, 1));
  assert.equal(
    monthGrid(2024, 2)
      .flat()
      .filter((d) => d != null).length,
    29,
  );
});

const d = (m, day) => dayOf(2027, m, day);
const view = {
  fri_sat: true,
  kinds: [
    { key: 'national', name: 'الأعياد الوطنية', enabled: true, count: 1 },
    { key: 'bank', name: null, enabled: false, count: 1 },
  ],
  official: [
    { date: d(2, 25), name: 'العيد الوطني', key: 'national' },
    { date: d(3, 18), name: null, key: 'bank' },
  ],
  fixed: [d(1, 1)],
  ramadan: [{ start: d(2, 8), days: 30 }],
  emergency: [{ date: d(1, 12), name: 'غبار', key: null }],
  built: [d(1, 1), d(1, 12), d(2, 10), d(2, 25), d(7, 13)],
};

test('each day says why it is off', () => {
  const marks = marksOf(view);
  const cases = [
    [d(1, 1), ['weekend', 'fixed', 'off'], ['عطلة رسمية']],
    [d(1, 12), ['emergency', 'off'], ['عطلة طارئة: غبار']],
    [d(1, 13), [], []],
    [d(1, 16), ['weekend'], []],
    [d(2, 9), ['ramadan'], []],
    [d(2, 10), ['ramadan', 'ramadan-off', 'off'], ['إجازة تخفيف رمضان']],
    [d(2, 25), ['official', 'ramadan', 'off'], ['العيد الوطني']],
    [d(3, 18), ['official-off'], ['bank (نوع معطّل)']],
    [d(7, 13), ['summer-off', 'off'], ['إجازة حظر الظهيرة']],
  ];
  for (const [day, classes, notes] of cases) assert.deepEqual(dayState(day, marks), { classes, notes }, String(day));
  assert.equal(marksOf({ ...view, fri_sat: false }).weekend.has(6), false);
});

test('move choices and the year filter', () => {
  assert.deepEqual(around(100, 3), [97, 98, 99, 100, 101, 102, 103]);
  assert.equal(around(100, 7).length, 15);
  assert.equal(inYear(view.official, 2027).length, 2);
  assert.equal(inYear(view.official, 2026).length, 0);
  assert.equal(inYear(view.ramadan, 2027, 'start').length, 1);
});

test('a holiday shows its kind only where the kind tells more than its name', () => {
  const cases = [
    // A day of a feast of several days: the name says it already.
    ['عيد الفطر (3 أيام)', 'عيد الفطر (اليوم 1)', false],
    ['عيد الأضحى (3 أيام)', 'عيد الأضحى (اليوم 3)', false],
    ['يوم عرفة', 'يوم عرفة', false],
    // A holiday named otherwise than its kind.
    ['العيد الوطني', 'يوم الاستقلال', true],
    ['عيد الفطر (3 أيام)', 'إجازة العيد', true],
    ['', 'يوم عرفة', false],
  ];
  for (const [kind, name, more] of cases) assert.equal(saysMore(kind, name), more, `${kind} / ${name}`);
});
