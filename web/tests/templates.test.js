// The template screen's records and texts.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  activityEdit,
  changeText,
  durText,
  filterActivities,
  filterRelations,
  relationText,
} from '../screens/templates/model.js';

const typed = (over) => ({
  name: ' صب القواعد ',
  department: 'الإنشاءات',
  executor: 'مقاول',
  dur_default: '12',
  basement0: '',
  basement1: '',
  basement2: '',
  roof0: '',
  roof1: '',
  roof2: '',
  ...over,
});

test('a row as typed becomes the ActivityEdit the draft takes', () => {
  assert.deepEqual(activityEdit(typed()), {
    edit: {
      name: ' صب القواعد ',
      department: 'الإنشاءات',
      executor: 'مقاول',
      dur_default: 12,
      dur_basement: null,
      dur_roof: [null, null, null],
    },
  });
  const full = activityEdit(typed({ dur_default: '2.5', basement0: '3', basement1: '4', basement2: '5', roof1: '2' }));
  assert.deepEqual(full.edit.dur_basement, [3, 4, 5]);
  assert.deepEqual(full.edit.dur_roof, [null, 2, null]);
  assert.equal(full.edit.dur_default, 2.5);
  // The basement durations go together.
  assert.ok(activityEdit(typed({ basement0: '3' })).error);
  assert.ok(activityEdit(typed({ dur_default: ' ' })).error);
  // Not a number: passed on for the program to refuse in its own words.
  assert.ok(Number.isNaN(activityEdit(typed({ dur_default: 'x' })).edit.dur_default));
});

test('texts of durations, relations and changes', () => {
  assert.equal(durText(null), '—');
  assert.equal(durText(2.5), '2.5');
  const cases = [
    [{ kind: 'FS', lag: 0, disabled: false }, 'FS'],
    [{ kind: 'SS', lag: 3, disabled: false }, 'SS +3'],
    [{ kind: 'FF', lag: -1, disabled: true }, 'FF -1 (معطّلة)'],
  ];
  for (const [r, want] of cases) assert.equal(relationText(r), want);
  assert.equal(changeText({ current_days: 300, draft_days: 303 }), '+3');
  assert.equal(changeText({ current_days: 300, draft_days: 298 }), '−2');
  assert.equal(changeText({ current_days: 300, draft_days: 300 }), '0');
});

test('searching the activities and relations', () => {
  const acts = [
    { act_id: 'A1010', name: 'حفر', phase: 'الحفر', wbs: '1', department: 'الموقع', executor: '' },
    { act_id: 'A2020', name: 'صب', phase: 'الهيكل', wbs: '2', department: null, executor: 'مقاول' },
  ];
  assert.deepEqual(
    filterActivities(acts, 'a20').map((a) => a.act_id),
    ['A2020'],
  );
  assert.deepEqual(
    filterActivities(acts, 'مقاول').map((a) => a.act_id),
    ['A2020'],
  );
  assert.equal(filterActivities(acts, '  ').length, 2);
  const rels = [
    { pred: 'A1010', succ: 'A2020' },
    { pred: 'A2020', succ: 'A3030' },
  ];
  assert.equal(filterRelations(rels, 'a30').length, 1);
});
