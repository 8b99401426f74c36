// The records the scratch screen sends for its activities.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { activityInput, nextActivityId, typeLabel } from '../screens/scratch/model.js';

test('an activity row becomes the record the commands take, with the changes over it', () => {
  const row = {
    act_id: 'A1',
    name: 'حفر',
    wbs_node: 4,
    wbs_code: '1.1',
    dur: 5,
    act_type: 'task',
    department: null,
    notes: 'ملاحظة',
    cons_start: null,
    start: 46390,
    finish: 46394,
    total_float: 0,
    critical: true,
  };
  assert.deepEqual(activityInput(row), {
    act_id: 'A1',
    name: 'حفر',
    wbs_node: 4,
    dur: 5,
    act_type: 'task',
    department: null,
    notes: 'ملاحظة',
    cons_start: null,
  });
  assert.equal(activityInput(row, { dur: 8 }).dur, 8);
  assert.equal(activityInput({ ...row, department: undefined }).department, null);
  assert.equal(typeLabel('finish_ms'), 'معلم نهاية');
});

test('the id offered for a new activity', () => {
  const cases = [
    [[], 'A1'],
    [['A1', 'A2'], 'A3'],
    [['A9', 'A10', 'B3'], 'A11'],
    [['X-007', 'X-008'], 'X-009'],
    [['حفر', 'B'], 'A1'],
    [['A99999999999999999999'], 'A1'],
  ];
  for (const [ids, want] of cases) assert.equal(nextActivityId(ids), want, ids.join(','));
});
