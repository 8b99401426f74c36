// The change notice's rules: whether the shared change revision, as
// `sync_rev` answers it, tells of a change that somebody else made since this
// page last took the data in. No imports: the page's tests run this under Node.

// The bar's text for the changer's name BY.
export const changedBy = (by) => `🔄 فيه تعديلات جديدة من «${by || 'جهاز تاني'}»`;

// WATCH holds { base, latest }: the revision this page's data stands on (null
// before the first answer) and the latest one seen. Takes one answer of
// `sync_rev` in; returns the bar's text when the bar should show, else null.
export function takeRevision(watch, answer, { linked, userId }) {
  const rev = Number(answer.rev);
  watch.latest = rev;
  // Nobody else changes data here: a stand-alone computer, or a main device
  // whose server is off.
  if (!answer.live && !linked) {
    watch.base = rev;
    return null;
  }
  // The first answer, or a main device started again (its count starts at 0).
  if (watch.base == null || rev < watch.base) {
    watch.base = rev;
    return null;
  }
  if (rev === watch.base) return null;
  // This user's own change, made from this page or another.
  if (answer.uid === userId) {
    watch.base = rev;
    return null;
  }
  return changedBy(answer.by);
}

// The user took the fresh data in: it stands on the latest revision now.
export function catchUp(watch) {
  watch.base = watch.latest;
}

// A screen read its data after ANSWER of \`sync_rev\` came: every change that
// answer counts is on the screen, so none of them is told of again. A newer
// change brings the bar up at the next poll.
export function takeScreenRevision(watch, answer) {
  watch.base = Number(answer.rev);
  watch.latest = watch.base;
}
