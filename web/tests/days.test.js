// Day numbers of the page: counted from 1899-12-30, shown day/month/year.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { dayOf, format, formatLong, fromIso, partsOf, readDate, relative, toIso, weekday } from '../lib/days.js';

test('calendar dates and day numbers agree', () => {
  const cases = [
    [1899, 12, 30, 0, 6], // a Saturday
    [1900, 3, 1, 61, 4],
    [2024, 2, 29, 45351, 4],
    [2025, 12, 9, 46000, 2],
    [2027, 1, 3, 46390, 0], // a Sunday
  ];
  for (const [y, m, d, day, wd] of cases) {
    assert.equal(dayOf(y, m, d), day, `${y}-${m}-${d}`);
    assert.deepEqual(partsOf(day), { year: y, month: m, date: d, weekday: wd });
    assert.equal(weekday(day), wd);
  }
  assert.equal(weekday(-1), 5, 'days before the first count too');
});

test('ISO texts for date fields', () => {
  assert.equal(toIso(46390), '2027-01-03');
  assert.equal(toIso(null), '');
  assert.equal(fromIso('2027-01-03'), 46390);
  for (const bad of ['', '2027-1-3', '2027-02-30', '03/01/2027', null]) assert.equal(fromIso(bad), null, String(bad));
});

test('dates as shown and as typed', () => {
  assert.equal(format(46390), '03/01/2027');
  assert.equal(format(null), '—');
  assert.equal(formatLong(46390), '3 يناير 2027');
  for (const typed of ['3/1/2027', '03/01/2027', ' 2027-01-03 ']) assert.equal(readDate(typed), 46390, typed);
  assert.equal(readDate(''), null);
  assert.equal(readDate(undefined), null);
  for (const bad of ['31/02/2027', '1/13/2027', '3-1-2027', 'غدا']) assert.ok(Number.isNaN(readDate(bad)), bad);
});

test('days from now', () => {
  assert.equal(relative(10, 10), 'اليوم');
  assert.equal(relative(15, 10), 'بعد 5 يوم');
  assert.equal(relative(7, 10), 'قبل 3 يوم');
});
