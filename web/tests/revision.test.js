// The change notice's rules over a run of `sync_rev` answers.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { catchUp, changedBy, takeRevision, takeScreenRevision } from '../lib/revision.js';

const answer = (rev, uid = 0, by = '', live = true) => ({ by, live, rev, uid });

// Feeds ANSWERS in order; gives what each one showed (null: nothing).
function run(answers, { linked = false, userId = 7 } = {}) {
  const watch = { base: null, latest: null };
  return { shown: answers.map((a) => takeRevision(watch, a, { linked, userId })), watch };
}

test('the bar names who changed data', () => {
  assert.equal(changedBy('سارة'), '🔄 فيه تعديلات جديدة من «سارة»');
  assert.equal(changedBy(''), '🔄 فيه تعديلات جديدة من «جهاز تاني»');
});

test('runs of answers', () => {
  const cases = [
    ['the first answer is the base', [answer(5, 3, 'سارة')], [null], 5],
    ['somebody else changed data', [answer(5), answer(6, 3, 'سارة')], [null, changedBy('سارة')], 5],
    ['a phone update names no one', [answer(0), answer(1, 0, '')], [null, changedBy('')], 0],
    [
      'own changes move the base silently',
      [answer(5), answer(8, 7, 'أنا'), answer(9, 3, 'سارة')],
      [null, null, changedBy('سارة')],
      8,
    ],
    ['nothing new', [answer(5), answer(5)], [null, null], 5],
    [
      'a restarted main device counts from 0 again',
      [answer(9), answer(1, 3, 'سارة'), answer(2, 3, 'سارة')],
      [null, null, changedBy('سارة')],
      1,
    ],
    [
      'a computer that serves nobody takes every revision in',
      [answer(0, 0, '', false), answer(4, 3, 'سارة', false)],
      [null, null],
      4,
    ],
  ];
  for (const [what, answers, shown, base] of cases) {
    const r = run(answers);
    assert.deepEqual(r.shown, shown, what);
    assert.equal(r.watch.base, base, what);
    assert.equal(r.watch.latest, answers.at(-1).rev, what);
  }
});

test('a linked computer heeds the main device even when it says it is not live', () => {
  const r = run([answer(2, 0, '', false), answer(3, 3, 'سارة', false)], { linked: true });
  assert.deepEqual(r.shown, [null, changedBy('سارة')]);
});

test('the refresh takes the latest revision as the base', () => {
  const watch = { base: null, latest: null };
  const opts = { linked: false, userId: 7 };
  takeRevision(watch, answer(1), opts);
  assert.equal(takeRevision(watch, answer(3, 2, 'علي'), opts), changedBy('علي'));
  catchUp(watch);
  assert.equal(watch.base, 3);
  assert.equal(takeRevision(watch, answer(3, 2, 'علي'), opts), null);
  assert.equal(takeRevision(watch, answer(4, 2, 'علي'), opts), changedBy('علي'));
});

test('changes a screen read in when it opened are not told of; later ones are', () => {
  const watch = { base: null, latest: null };
  const opts = { linked: false, userId: 7 };
  takeRevision(watch, answer(1), opts);
  // Somebody changed data twice; a screen opens and reads the revision
  // before its data, whether or not a poll saw the changes first.
  takeScreenRevision(watch, answer(3, 2, 'علي'));
  assert.equal(takeRevision(watch, answer(3, 2, 'علي'), opts), null);
  assert.equal(takeRevision(watch, answer(4, 2, 'علي'), opts), changedBy('علي'));
  takeScreenRevision(watch, answer(4, 2, 'علي'));
  assert.equal(takeRevision(watch, answer(4, 2, 'علي'), opts), null);
  // A restarted main device counts from 0 again.
  takeScreenRevision(watch, answer(0));
  assert.equal(takeRevision(watch, answer(1, 2, 'علي'), opts), changedBy('علي'));
});
