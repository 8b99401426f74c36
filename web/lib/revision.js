// The change notice's rules: whether the shared change revision, as
// `sync_rev` answers it, tells of a change that another page made since this
// page last took the data in. No imports: the page's tests run this under Node.
//
// The answer names only the last changer, and one user may work on two
// computers at once: what is this page's own is told by counting, not by
// name. Every change this page makes moves the revision by exactly one step
// (a linked computer's write is counted by the main device before it
// answers; elsewhere the page's `sync_touch` counts it before it answers),
// so the steps beyond this page's own are other pages' changes. A write of
// this page whose reply was lost, and whose outcome the main device could
// not be asked about, may have made its step or not: the next answer takes
// as many steps of this page's own user as such writes as theirs. A write
// whose reply was lost is on its way until the main device tells its
// outcome; only one whose outcome it can no longer tell stays unsure.

// The bar's text for the changer's name BY.
export const changedBy = (by) => `🔄 فيه تعديلات جديدة من «${by || 'جهاز تاني'}»`;

// This page's writes, for every watch of the revision: BUSY writes not yet
// answered, MOVES (one more each time one begins or ends), STEPS, the
// revision steps the answered ones made, and UNSURE, those whose outcome
// stayed unknown.
export const newWrites = () => ({ busy: 0, moves: 0, steps: 0, unsure: 0 });

export function writeBegan(writes) {
  writes.busy += 1;
  writes.moves += 1;
}

// What became of a write whose outcome is unknown (writeEnded's STEPPED).
export const UNSURE = 'unsure';

// What became of a write whose reply was lost, once the main device has
// told its OUTCOME (lib/outcomes.js): until then it is still on its way.
// Landed, it made its step; not run, refused, or sent again (the send
// again counts the step), it made none; unknown, it may have.
export const stepOf = (outcome) => (outcome === 'landed' ? true : outcome === 'unknown' ? UNSURE : false);

// STEPPED: the write is done and has moved the revision by its step; UNSURE
// when it may have.
export function writeEnded(writes, stepped) {
  writes.busy -= 1;
  writes.moves += 1;
  if (stepped === UNSURE) writes.unsure += 1;
  else if (stepped) writes.steps += 1;
}

// Taken as a question of `sync_rev` goes; its answer is weighed against it.
export const ticket = (writes) => ({ moves: writes.moves, steps: writes.steps, unsure: writes.unsure });

// Whether an answer asked with SENT counts exactly the steps of this page's
// writes: none was on its way while the question was. Every write that
// ended before it had made its step by then, and no other has been made.
const settled = (writes, sent) => writes.busy === 0 && writes.moves === sent.moves;

// A watch of the revision: BASE is the revision this page's data stands on
// (null before the first answer) and OWN the steps of this page's writes it
// holds; LATEST and LATEST_OWN the same for the latest answer taken in;
// UNSURE the writes of unknown outcome already weighed.
export const newWatch = () => ({ base: null, own: 0, latest: null, latestOwn: 0, unsure: 0 });

// Takes one answer of `sync_rev` in, asked with ticket SENT while WRITES is
// this page's record now and USER (the signed-in user's id) is signed in.
// Null when the answer cannot be weighed (a write of this page crossed it;
// the next poll asks again); else { bar, moved }: the bar's text when the
// bar should show (else null), and MOVED when the revision moved in a way
// this page did not make (another page's change, a write of this page whose
// outcome was unknown, a main device started again) or this is the watch's
// first answer.
export function takeRevision(watch, answer, { linked, sent, writes, user }) {
  if (!settled(writes, sent)) return null;
  // This page's writes of unknown outcome since the last answer weighed:
  // each landed before its outcome was given up on, so this answer counts
  // it if it landed. They are weighed here once.
  const unsure = sent.unsure - watch.unsure;
  watch.unsure = sent.unsure;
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
  // Steps of this page's own user that its unsure writes may have made.
  if (others <= unsure && user != null && Number(answer.uid) === user) return takeIn();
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
  watch.unsure = sent.unsure;
  return true;
}
