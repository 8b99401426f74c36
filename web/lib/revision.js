// The change notice's rules: whether the shared change revision, as
// `sync_rev` answers it, tells of a change that another page made since this
// page last took the data in. No imports: the page's tests run this under Node.
//
// The answer names only the last changer, and one user may work on two
// computers at once: what is this page's own is told by counting, not by
// name. Every change this page makes moves the revision by exactly one step
// (a linked computer's write is counted by the main device before it
// answers; elsewhere the page's `sync_touch` counts it before it answers),
// so the steps beyond this page's own are other pages' changes.

// The bar's text for the changer's name BY.
export const changedBy = (by) => `🔄 فيه تعديلات جديدة من «${by || 'جهاز تاني'}»`;

// This page's writes, for every watch of the revision: BUSY writes not yet
// answered, MOVES (one more each time one begins or ends) and STEPS, the
// revision steps the answered ones made.
export const newWrites = () => ({ busy: 0, moves: 0, steps: 0 });

export function writeBegan(writes) {
  writes.busy += 1;
  writes.moves += 1;
}

// STEPPED: the write is done and has moved the revision by its step.
export function writeEnded(writes, stepped) {
  writes.busy -= 1;
  writes.moves += 1;
  if (stepped) writes.steps += 1;
}

// Taken as a question of `sync_rev` goes; its answer is weighed against it.
export const ticket = (writes) => ({ moves: writes.moves, steps: writes.steps });

// Whether an answer asked with SENT counts exactly the steps of this page's
// writes: none was on its way while the question was. Every write that
// ended before it had made its step by then, and no other has been made.
const settled = (writes, sent) => writes.busy === 0 && writes.moves === sent.moves;

// A watch of the revision: BASE is the revision this page's data stands on
// (null before the first answer) and OWN the steps of this page's writes it
// holds; LATEST and LATEST_OWN the same for the latest answer taken in.
export const newWatch = () => ({ base: null, own: 0, latest: null, latestOwn: 0 });

// Takes one answer of `sync_rev` in, asked with ticket SENT while WRITES is
// this page's record now. Null when the answer cannot be weighed (a write of
// this page crossed it; the next poll asks again); else { bar, moved }: the
// bar's text when the bar should show (else null), and MOVED when the
// revision moved in a way this page did not make (another page's change, a
// main device started again) or this is the watch's first answer.
export function takeRevision(watch, answer, { linked, sent, writes }) {
  if (!settled(writes, sent)) return null;
  const rev = Number(answer.rev);
  const first = watch.latest == null;
  // What the latest answer plus this page's steps since would give.
  const expected = first ? rev : watch.latest + sent.steps - watch.latestOwn;
  watch.latest = rev;
  watch.latestOwn = sent.steps;
  const moved = first || rev !== expected;
  // Nobody else changes data here: a stand-alone computer, or a main device
  // whose server is off.
  const takeIn = () => {
    watch.base = rev;
    watch.own = sent.steps;
    return { bar: null, moved };
  };
  if (!answer.live && !linked) return takeIn();
  if (watch.base == null) return takeIn();
  // The steps beyond the base that are not this page's: fewer than none
  // when the main device started again (its count starts at 0).
  const others = rev - watch.base - (sent.steps - watch.own);
  if (others <= 0) return takeIn();
  return { bar: changedBy(answer.by), moved };
}

// The user took the fresh data in: it stands on the latest revision now.
export function catchUp(watch) {
  watch.base = watch.latest;
  watch.own = watch.latestOwn;
}

// A screen read its data after ANSWER of `sync_rev`, asked with ticket SENT,
// came: every change that answer counts is on the screen, so none of them is
// told of again. A newer change brings the bar up at the next poll. False,
// and nothing taken, when a write of this page crossed the question.
export function takeScreenRevision(watch, answer, { sent, writes }) {
  if (!settled(writes, sent)) return false;
  watch.base = watch.latest = Number(answer.rev);
  watch.own = watch.latestOwn = sent.steps;
  return true;
}
