// The change notice's rules over a run of `sync_rev` answers and this
// page's own writes.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { WRITE_NAMES, newOutcomes, sameArgs, writeName } from '../lib/outcomes.js';
import { RECORDING_COMMANDS, WRITING_COMMANDS } from '../lib/route.js';
import {
  catchUp,
  changedBy,
  newWatch,
  newWrites,
  stepOf,
  takeRevision,
  takeScreenRevision,
  ticket,
  UNSURE,
  writeBegan,
  writeEnded,
} from '../lib/revision.js';

const answer = (rev, uid = 0, by = '', live = true) => ({ by, live, rev, uid });
// A write of this page that made its step (a failed one: STEPPED false;
// one whose reply was lost and whose outcome stayed unknown: LOST).
const OWN = 'own';
const REFUSED = 'refused';
const LOST = 'lost';

// Feeds EVENTS in order: answers of `sync_rev`, each asked with nothing of
// this page's on its way, and this page's writes between them. Gives what
// each answer showed (its bar's text, null: nothing) and which answers
// told of a move this page did not make.
function run(events, { linked = false } = {}) {
  const watch = newWatch();
  const writes = newWrites();
  const shown = [];
  const moved = [];
  for (const e of events) {
    if (e === OWN || e === REFUSED || e === LOST) {
      writeBegan(writes);
      writeEnded(writes, e === LOST ? UNSURE : e === OWN);
      continue;
    }
    const taken = takeRevision(watch, e, { linked, sent: ticket(writes), writes, user: 7 });
    shown.push(taken.bar);
    moved.push(taken.moved);
  }
  return { shown, moved, watch };
}

test('the bar names who changed data', () => {
  assert.equal(changedBy('سارة'), '🔄 فيه تعديلات جديدة من «سارة»');
  assert.equal(changedBy(''), '🔄 فيه تعديلات جديدة من «جهاز تاني»');
});

// The signed-in user is 7, «أنا», throughout.
test('runs of answers', () => {
  const bar = changedBy;
  const cases = [
    ['the first answer is the base', [answer(5, 3, 'سارة')], [null], [true], 5],
    ['somebody else changed data', [answer(5), answer(6, 3, 'سارة')], [null, bar('سارة')], [true, true], 5],
    ['a phone update names no one', [answer(0), answer(1, 0, '')], [null, bar('')], [true, true], 0],
    [
      "this page's own changes move the base silently",
      [answer(5), OWN, OWN, answer(7, 7, 'أنا'), OWN, answer(8, 7, 'أنا'), answer(9, 3, 'سارة')],
      [null, null, null, bar('سارة')],
      [true, false, false, true],
      8,
    ],
    [
      'the same user on another computer is somebody else',
      [answer(5), answer(6, 7, 'أنا')],
      [null, bar('أنا')],
      [true, true],
      5,
    ],
    [
      "another computer's change of the same user among this page's",
      [answer(5), answer(6, 7, 'أنا'), OWN, answer(7, 7, 'أنا')],
      [null, bar('أنا'), bar('أنا')],
      [true, true, false],
      5,
    ],
    [
      "another computer's change, then this page's, before one poll",
      [answer(1), OWN, answer(3, 7, 'أنا')],
      [null, bar('أنا')],
      [true, true],
      1,
    ],
    ['a refused write makes no step', [answer(4), REFUSED, answer(5, 7, 'أنا')], [null, bar('أنا')], [true, true], 4],
    [
      "a write of unknown outcome that landed is this page's own",
      [answer(5), LOST, answer(6, 7, 'أنا')],
      [null, null],
      [true, true],
      6,
    ],
    [
      'one that did not land leaves a later change of the same user elsewhere told',
      [answer(5), LOST, answer(5), answer(6, 7, 'أنا')],
      [null, null, bar('أنا')],
      [true, false, true],
      5,
    ],
    [
      "it stands for no other user's change",
      [answer(5), LOST, answer(6, 3, 'سارة')],
      [null, bar('سارة')],
      [true, true],
      5,
    ],
    ['nor for more steps than its own', [answer(5), LOST, answer(7, 7, 'أنا')], [null, bar('أنا')], [true, true], 5],
    ['nothing new', [answer(5), answer(5)], [null, null], [true, false], 5],
    [
      'a restarted main device counts from 0 again',
      [answer(9), answer(1, 3, 'سارة'), answer(2, 3, 'سارة')],
      [null, null, bar('سارة')],
      [true, true, true],
      1,
    ],
    [
      "a restart is seen under this page's steps too",
      [answer(9), OWN, answer(9, 7, 'أنا'), answer(10, 3, 'سارة')],
      [null, null, bar('سارة')],
      [true, true, true],
      9,
    ],
    [
      'a computer that serves nobody takes every revision in',
      [answer(0, 0, '', false), answer(4, 3, 'سارة', false)],
      [null, null],
      [true, true],
      4,
    ],
  ];
  for (const [what, events, shown, moved, base] of cases) {
    const r = run(events);
    assert.deepEqual(r.shown, shown, what);
    assert.deepEqual(r.moved, moved, what);
    assert.equal(r.watch.base, base, what);
    assert.equal(r.watch.latest, events.filter((e) => typeof e === 'object').at(-1).rev, what);
  }
});

test('a linked computer heeds the main device even when it says it is not live', () => {
  const r = run([answer(2, 0, '', false), answer(3, 3, 'سارة', false)], { linked: true });
  assert.deepEqual(r.shown, [null, changedBy('سارة')]);
});

test('an answer that a write of this page crossed is not weighed', () => {
  const watch = newWatch();
  const writes = newWrites();
  const take = (a, sent) => takeRevision(watch, a, { linked: false, sent, writes });
  take(answer(5), ticket(writes));
  // Asked while a write was on its way: its step may or may not be counted.
  writeBegan(writes);
  let sent = ticket(writes);
  assert.equal(take(answer(6, 7, 'أنا'), sent), null);
  writeEnded(writes, true);
  assert.equal(take(answer(6, 7, 'أنا'), sent), null);
  // Asked before a write that began and ended before the answer came.
  sent = ticket(writes);
  writeBegan(writes);
  writeEnded(writes, true);
  assert.equal(take(answer(6, 7, 'أنا'), sent), null);
  assert.deepEqual([watch.base, watch.latest], [5, 5], 'nothing taken in');
  // Asked with both steps made and nothing on its way.
  assert.deepEqual(take(answer(7, 7, 'أنا'), ticket(writes)), { bar: null, moved: false });
  assert.deepEqual(take(answer(8, 7, 'أنا'), ticket(writes)), { bar: changedBy('أنا'), moved: true });
});

test('the refresh takes the latest revision as the base, with the steps made since', () => {
  const watch = newWatch();
  const writes = newWrites();
  const take = (a) => takeRevision(watch, a, { linked: false, sent: ticket(writes), writes });
  const own = () => (writeBegan(writes), writeEnded(writes, true));
  take(answer(1));
  own();
  assert.equal(take(answer(3, 2, 'علي')).bar, changedBy('علي'));
  // A change of this page while the bar shows, then the refresh.
  own();
  catchUp(watch);
  assert.deepEqual([watch.base, watch.latest], [3, 3]);
  assert.deepEqual(take(answer(4, 7, 'أنا')), { bar: null, moved: false });
  // This page's change and somebody else's before one poll; after the
  // refresh, somebody else's again.
  own();
  assert.equal(take(answer(6, 2, 'علي')).bar, changedBy('علي'));
  catchUp(watch);
  assert.equal(take(answer(7, 2, 'علي')).bar, changedBy('علي'));
});

test('changes a screen read in when it opened are not told of; later ones are', () => {
  const watch = newWatch();
  const writes = newWrites();
  const opts = () => ({ linked: false, sent: ticket(writes), writes });
  takeRevision(watch, answer(1), opts());
  // Somebody changed data twice; a screen opens and reads the revision
  // before its data, whether or not a poll saw the changes first.
  assert.equal(takeScreenRevision(watch, answer(3, 2, 'علي'), opts()), true);
  assert.equal(takeRevision(watch, answer(3, 2, 'علي'), opts()).bar, null);
  assert.equal(takeRevision(watch, answer(4, 2, 'علي'), opts()).bar, changedBy('علي'));
  takeScreenRevision(watch, answer(4, 2, 'علي'), opts());
  assert.deepEqual(takeRevision(watch, answer(4, 2, 'علي'), opts()), { bar: null, moved: false });
  // A restarted main device counts from 0 again.
  takeScreenRevision(watch, answer(0), opts());
  assert.equal(takeRevision(watch, answer(1, 2, 'علي'), opts()).bar, changedBy('علي'));
  // A write of this page crossed the screen's question: nothing is taken.
  const sent = ticket(writes);
  writeBegan(writes);
  assert.equal(takeScreenRevision(watch, answer(2, 2, 'علي'), { sent, writes }), false);
  assert.equal(watch.base, 0);
});

// --- writes whose reply was lost, and their outcome told later --------------

test('a write is known by its command and arguments, not by their spelling', () => {
  const cases = [
    [
      'members in another order',
      { projectId: 4, actId: 'A1030', dur: 11 },
      { dur: 11, actId: 'A1030', projectId: 4 },
      true,
    ],
    ['a number spelled as a float', { dur: 11 }, JSON.parse('{"dur": 11.0}'), true],
    [
      'an undefined member is none',
      { projectId: 4, redo: false, step: undefined },
      { redo: false, projectId: 4 },
      true,
    ],
    [
      'nested, in order',
      { plot: { block: '3', plot_no: null }, list: [1, 2] },
      { list: [1, 2], plot: { plot_no: null, block: '3' } },
      true,
    ],
    ['another value', { dur: 11 }, { dur: 12 }, false],
    ['a number is no text', { dur: 11 }, { dur: '11' }, false],
    ['null is no missing member', { client: null }, {}, false],
    ['a list in another order', { list: [1, 2] }, { list: [2, 1] }, false],
    ['a list is no object', { list: [] }, { list: {} }, false],
    ['one more member', { dur: 11 }, { dur: 11, actId: 'A1030' }, false],
  ];
  for (const [what, a, b, same] of cases) {
    assert.equal(sameArgs(a, b), same, what);
    assert.equal(sameArgs(b, a), same, `${what}, the other way`);
  }
});

test('each send of a lost write settles once, by what the main device tells of its press', async () => {
  const outcomes = newOutcomes();
  const ended = [];
  const wait = (press, cmd, args) => outcomes.wait(press, cmd, args, (told) => ended.push(told.outcome));
  const duration = { projectId: 4, actId: 'A1030', dur: 11 };
  const relation = { projectId: 4, pred: 'A1', succ: 'A2', kind: 'FS', lag: 0 };
  const first = wait('p1', 'set_duration', duration);
  const second = wait('p2', 'set_relation', relation);
  assert.equal(outcomes.has('set_duration'), true);
  // The same values under another press, or under none, are another write.
  for (const press of ['p3', undefined])
    assert.equal(
      outcomes.take({ cmd: 'set_duration', args: duration, press, outcome: 'landed' }),
      'earlier',
      `told of ${press}`,
    );
  // Two writes of unknown outcome in a row: each is told apart.
  assert.equal(outcomes.take({ cmd: 'set_relation', args: relation, press: 'p2', outcome: 'not_run' }), 'settled');
  assert.equal(
    outcomes.take({
      cmd: 'set_duration',
      args: { dur: 11, actId: 'A1030', projectId: 4 },
      press: 'p1',
      outcome: 'landed',
      ok: { rows: 9 },
    }),
    'settled',
  );
  assert.deepEqual((await first).ok, { rows: 9 });
  assert.equal((await second).outcome, 'not_run');
  assert.deepEqual(ended, ['not_run', 'landed']);
  assert.equal(outcomes.has('set_duration'), false);
  // Told again (a send of it again was answered too): nothing new, once.
  const again = { cmd: 'set_duration', args: duration, press: 'p1', outcome: 'landed', ok: {} };
  assert.equal(outcomes.take(again), 'seen');
  // A write no send of this page waits for: a page's before this one.
  assert.equal(outcomes.take(again), 'earlier');
});

test('a press sent again while its first send waits: the first settles with nothing to tell', async () => {
  const args = { projectId: 4, name: 'عزل السطح' };
  const told = { cmd: 'add_activity', args, press: 'p1', outcome: 'landed', ok: { act_id: 'N002' } };
  // How the send again ends: answered, its outcome told before its own
  // reply, or never having reached the main device.
  const cases = [
    ['answered', (again) => again.answered(), 'resent', ['seen']],
    ['told before its own answer', (again, o) => [o.take(told), again.answered()][0], 'resent', ['settled', 'seen']],
  ];
  for (const [what, end, outcome, takes] of cases) {
    const outcomes = newOutcomes();
    const ended = [];
    const first = outcomes.wait('p1', 'add_activity', args, (t) => ended.push(t.outcome));
    const again = outcomes.resend('p1');
    const took = [end(again, outcomes)];
    assert.equal((await first).outcome, outcome, what);
    assert.deepEqual(ended, [outcome], what);
    // The main device tells of the write after the send again: nothing new.
    if (took[0] === undefined) took.shift();
    took.push(outcomes.take(told));
    assert.deepEqual(took, takes, what);
  }
  // The send again never reached the main device: the first waits on, and
  // is told its outcome.
  const outcomes = newOutcomes();
  const first = outcomes.wait('p1', 'add_activity', args);
  outcomes.resend('p1').failed();
  assert.equal(outcomes.take(told), 'settled');
  assert.deepEqual((await first).ok, { act_id: 'N002' });
});

test('a switch turned on, off and on again, every reply lost: each click is told by its own outcome', async () => {
  // The third click's values are the first's, but it is a press of its own:
  // answered, it answers for no other; lost, the first's outcome is not its.
  const on = { on: true };
  const off = { on: false };
  for (const third of ['answered', 'lost']) {
    const outcomes = newOutcomes();
    const first = outcomes.wait('p1', 'qa_gate_set', on);
    const second = outcomes.wait('p2', 'qa_gate_set', off);
    const again = outcomes.resend('p3');
    let last = null;
    if (third === 'answered') again.answered();
    else last = outcomes.wait('p3', 'qa_gate_set', on);
    const took = [
      outcomes.take({ cmd: 'qa_gate_set', args: on, press: 'p1', outcome: 'landed', ok: null }),
      outcomes.take({ cmd: 'qa_gate_set', args: off, press: 'p2', outcome: 'landed', ok: null }),
    ];
    assert.deepEqual(took, ['settled', 'settled'], third);
    assert.equal((await first).outcome, 'landed', third);
    assert.equal((await second).outcome, 'landed', third);
    if (!last) continue;
    assert.equal(outcomes.has('qa_gate_set'), true, 'the third click waits for its own outcome');
    assert.equal(outcomes.take({ cmd: 'qa_gate_set', args: on, press: 'p3', outcome: 'not_run' }), 'settled');
    assert.equal((await last).outcome, 'not_run');
  }
});

// A page's writes whose reply was lost, their outcome told after polls of
// the revision: the signed-in user is 7, «أنا»; the main device counts each
// write that ran as a step of its user.
test('a lost write is on its way until its outcome is told, then counts as the step it made', () => {
  const cases = [
    // [what, outcome, the revision after it, the bar then]
    ["landed: this page's own step", 'landed', 6, null],
    ['not run: no step, so a step of the same user elsewhere is told', 'not_run', 6, changedBy('أنا')],
    ['refused: no step', 'refused', 6, changedBy('أنا')],
    ['sent again: the send again counts the step', 'resent', 6, changedBy('أنا')],
    ["the record cannot say: the same user's step may be it", 'unknown', 6, null],
  ];
  for (const [what, outcome, rev, bar] of cases) {
    const watch = newWatch();
    const writes = newWrites();
    const take = (a, sent = ticket(writes)) => takeRevision(watch, a, { linked: true, sent, writes, user: 7 });
    take(answer(5));
    writeBegan(writes);
    // The reply lost; polls answered meanwhile are not weighed, whatever they say.
    assert.equal(take(answer(rev, 7, 'أنا')), null, what);
    const crossed = ticket(writes);
    writeEnded(writes, stepOf(outcome));
    assert.equal(take(answer(rev, 7, 'أنا'), crossed), null, `${what}: the answer crossed by the outcome`);
    assert.equal(take(answer(rev, 7, 'أنا')).bar, bar, what);
  }
});

test("a write a page before this one had on its way counts as this page's own", () => {
  // The page came while its save was on its way; the first poll saw the
  // revision before the save landed, the next after.
  const watch = newWatch();
  const writes = newWrites();
  const take = (a) => takeRevision(watch, a, { linked: true, sent: ticket(writes), writes, user: 7 });
  writeBegan(writes);
  assert.equal(take(answer(5)), null);
  writeEnded(writes, true);
  assert.equal(take(answer(6, 7, 'أنا')).bar, null);
  assert.equal(take(answer(7, 7, 'أنا')).bar, changedBy('أنا'), 'a later step of the same user elsewhere is told');
});

test('a press is told by its own name: the same values pressed in another form are another write', async () => {
  const outcomes = newOutcomes();
  const args = { projectId: 4, actId: 'A1030', dur: 5 };
  const first = outcomes.wait('p1', 'set_duration', args);
  const second = outcomes.wait('p3', 'set_duration', args);
  // Told of the second press alone; then of a send with no press, which is neither.
  assert.equal(outcomes.take({ cmd: 'set_duration', args, press: 'p3', outcome: 'not_run' }), 'settled');
  assert.equal((await second).outcome, 'not_run');
  assert.equal(outcomes.take({ cmd: 'set_duration', args, outcome: 'landed' }), 'earlier');
  assert.equal(outcomes.take({ cmd: 'set_duration', args, press: 'p1', outcome: 'landed' }), 'settled');
  assert.equal((await first).outcome, 'landed');
});

test('every write and every press that leaves a record has a name to be told by', () => {
  const named = new Set(Object.keys(WRITE_NAMES));
  assert.deepEqual([...named].sort(), [...WRITING_COMMANDS, ...RECORDING_COMMANDS].sort());
  assert.equal(writeName('wbs_add', { projectId: 3, parent: null, name: 'البلوك أ' }), 'إضافة بند للهيكل «البلوك أ»');
  assert.equal(writeName('undo_redo', { projectId: 3, redo: true }), 'الإعادة');
  assert.equal(writeName('export_xer', { projectId: 3 }), 'تصدير بريمافيرا (XER)');
});
