// Display codes proposed by the renumbering dialog, and the consultant's
// programme paired with the schedule.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEFAULTS, readOptions, renumber } from '../screens/exchange/numbering.js';
import { compareProgrammes, nameKey, signedDays } from '../screens/consultant/compare.js';
import { applyCodes, findRows, shownId } from '../screens/schedule/model.js';
import { localStamp } from '../screens/exchange/stamp.js';

test('renumbering: plain ids in order, administrative ids after their activity', () => {
  const cases = [
    [['CP1230', 'CP1230-1', 'CP1240'], DEFAULTS, ['A1000', 'CP1000-1', 'A1010']],
    // Switched off, an administrative id is numbered like any other.
    [['CP1230', 'CP1230-1', 'CP1240'], { ...DEFAULTS, admin: false }, ['A1000', 'A1010', 'A1020']],
    // Without a plain id of the same digits it is numbered in its place.
    [['CP1230-1', 'X5', 'CP1240'], DEFAULTS, ['A1000', 'A1010', 'A1020']],
    // The first plain id of those digits counts, whatever its letters.
    [['B77', 'CP77', 'CP77-2', 'Z9-1'], { prefix: 'K', start: 0, step: 5, admin: true }, ['K0', 'K5', 'CP0-2', 'K10']],
    // The administrative id before its plain id in the list still follows it.
    [['CP12-3', 'CP12'], DEFAULTS, ['CP1000-3', 'A1000']],
    // Ids of other forms are numbered in order; no prefix gives numbers alone.
    [['N 7', 'A1010', 'moved-1'], { prefix: '', start: 7, step: 1, admin: true }, ['7', '8', '9']],
    [[], DEFAULTS, []],
  ];
  for (const [ids, options, codes] of cases)
    assert.deepEqual(
      renumber(ids, options),
      ids.map((id, i) => [id, codes[i]]),
      ids.join(' '),
    );
});

test('renumbering options as typed', () => {
  const ok = (prefix, start, step, admin = 'on') => readOptions({ prefix, start, step, admin });
  assert.deepEqual(ok(' cp ', '1000', '10'), { options: { prefix: 'CP', start: 1000, step: 10, admin: true } });
  assert.deepEqual(ok('', '0', '1000', null).options, { prefix: '', start: 0, step: 1000, admin: false });
  assert.match(ok('ABCDE', '1', '1').error, /البادئة/);
  assert.match(ok('A1', '1', '1').error, /البادئة/);
  assert.match(ok('ب', '1', '1').error, /البادئة/);
  for (const start of ['-1', '1.5', '', 'x']) assert.match(ok('A', start, '1').error, /أول رقم/, start);
  for (const step of ['0', '1001', '2.5', '']) assert.match(ok('A', '1', step).error, /الخطوة/, step);
});

const row = (act_id, name, start, finish, code) => ({ act_id, name, start, finish, code });
const act = (code, name, start, finish) => ({ code, name, start, finish });

test('the consultant programme pairs by code, then by name', () => {
  const rows = [
    row('A1000', 'بداية المشروع', 100, 100),
    row('A1010', 'حفر الموقع', 101, 110, 'P-10'),
    row('A1020', 'صب القواعد', 111, 120),
    row('A1030', 'عزل  القواعد', 121, 125),
    row('A1040', 'ردم', 126, 130),
  ];
  const acts = [
    act('a1000', 'Start', 100, 100), // the id, letter case aside
    act('P-10', 'حفر', 99, 112), // the display code
    act('A1010', 'something', 1, 2), // the id of a row that shows a code: not paired by it
    act('X-1', ' عزل القواعد ', 120, 126), // the name, spaces aside
    act('A1000', 'بداية المشروع', 0, 0), // a row already paired
    act('', 'تشطيب', 200, 210),
  ];
  const { pairs, oursOnly, theirsOnly } = compareProgrammes(rows, acts);
  assert.deepEqual(
    pairs.map((p) => [p.ours.act_id, p.theirs.code, p.by, p.startDiff, p.finishDiff]),
    [
      ['A1000', 'a1000', 'code', 0, 0],
      ['A1010', 'P-10', 'code', -2, 2],
      ['A1030', 'X-1', 'name', -1, 1],
    ],
  );
  assert.deepEqual(
    oursOnly.map((r) => r.act_id),
    ['A1020', 'A1040'],
  );
  assert.deepEqual(
    theirsOnly.map((a) => a.name),
    ['something', 'بداية المشروع', 'تشطيب'],
  );
});

test('names of the same text pair in order; empty names never pair', () => {
  const rows = [row('A1', 'لياسة', 1, 2), row('A2', 'لياسة', 3, 4), row('A3', '', 5, 6)];
  const acts = [act('', 'لياسة', 1, 2), act('', 'لياسة', 3, 5), act('', 'لياسة', 9, 9), act('', ' ', 5, 6)];
  const { pairs, oursOnly, theirsOnly } = compareProgrammes(rows, acts);
  assert.deepEqual(
    pairs.map((p) => [p.ours.act_id, p.finishDiff]),
    [
      ['A1', 0],
      ['A2', 1],
    ],
  );
  assert.deepEqual(
    oursOnly.map((r) => r.act_id),
    ['A3'],
  );
  assert.equal(theirsOnly.length, 2);
  assert.equal(nameKey(' A \t B\n'), 'a b');
  assert.deepEqual([3, 0, -2].map(signedDays), ['+3', '0', '−2']);
});

test('display codes on the schedule rows: shown, and found by the search', () => {
  const rows = [
    { act_id: 'A1000', name: 'بداية' },
    { act_id: 'A1010', name: 'حفر' },
  ];
  applyCodes(rows, { A1010: 'P-20' });
  assert.deepEqual(rows.map(shownId), ['A1000', 'P-20']);
  assert.deepEqual(
    findRows(rows, 'p-2').map((r) => r.act_id),
    ['A1010'],
  );
  assert.deepEqual(
    findRows(rows, 'a10').map((r) => r.act_id),
    ['A1000', 'A1010'],
    'the ids still find their activities',
  );
  applyCodes(rows, {});
  assert.deepEqual(rows.map(shownId), ['A1000', 'A1010']);
});

test('the take-off file records the local time to the minute', () => {
  assert.equal(localStamp(new Date(2025, 2, 1, 14, 5, 59)), '2025-03-01T14:05:00');
  assert.equal(localStamp(new Date(2027, 11, 31, 0, 0, 0)), '2027-12-31T00:00:00');
});
