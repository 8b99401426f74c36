// The chart's time scale: whole months around the schedule, and tiers that
// tile the span without gaps.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { dayOf, partsOf, weekday } from '../lib/days.js';
import { finishAt, months, spanOf, weeks, years } from '../screens/schedule/scale.js';

const tiles = (items, from, to) => {
  assert.equal(items[0].start, from);
  assert.equal(items.at(-1).end, to);
  for (let i = 1; i < items.length; i++) assert.equal(items[i].start, items[i - 1].end);
};

test('the span runs from the month before the first start to the month after the last finish', () => {
  const rows = [
    { start: dayOf(2027, 1, 3), finish: dayOf(2027, 1, 5) },
    { start: dayOf(2027, 3, 10), finish: dayOf(2028, 2, 7) },
  ];
  assert.deepEqual(spanOf(rows), { from: dayOf(2026, 12, 1), to: dayOf(2028, 4, 1) });
  assert.equal(spanOf([]), null);
});

test('years, months and weeks tile the span', () => {
  const from = dayOf(2026, 11, 17);
  const to = dayOf(2028, 2, 1);
  const y = years(from, to);
  assert.deepEqual(
    y.map((t) => t.label),
    ['2026', '2027', '2028'],
  );
  tiles(y, from, to);
  const m = months(from, to);
  assert.equal(m.length, 15);
  assert.equal(m[0].label, 'نوفمبر');
  assert.equal(m[1].label, 'ديسمبر');
  assert.equal(m[1].short, '12');
  tiles(m, from, to);
  const w = weeks(from, to);
  tiles(w, from, to);
  for (const t of w.slice(1)) assert.equal(weekday(t.start), 0, 'weeks begin on Sunday');
  assert.equal(w[1].label, String(partsOf(w[1].start).date));
});

test('a dragged bar end gives the day whose end is nearest, never before the start', () => {
  const at = { from: 100, px: 8, start: 110 };
  const cases = [
    [8 * 15, 114], // the end of day 114 is 15 days from the first
    [8 * 15 + 3, 114],
    [8 * 15 + 5, 115],
    [0, 110], // dragged before the start
  ];
  for (const [offset, want] of cases) assert.equal(finishAt(offset, at), want, String(offset));
});
