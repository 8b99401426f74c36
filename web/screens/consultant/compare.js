// The consultant's programme beside the project's own schedule: activities
// paired by code, then by name, with the differences of their dates. No DOM
// here.

// A code as compared: trimmed, ASCII letters in upper case.
const codeKey = (text) =>
  String(text ?? '')
    .trim()
    .toUpperCase();

// A name as compared: white space runs made one space, trimmed, lower case.
export const nameKey = (text) =>
  String(text ?? '')
    .replace(/\s+/gu, ' ')
    .trim()
    .toLowerCase();

// ROWS: the schedule's rows ({ act_id, code?, name, start, finish, … }), a
// row's code being its display code when it has one. ACTS: the consultant's
// activities ({ code, name, start, finish, … }).
//
// Each side pairs at most once. An activity of the consultant first finds
// the row with its code; those left over then find a row of the same name,
// in order. Answers { pairs, oursOnly, theirsOnly }: pairs in the schedule's
// order, each { ours, theirs, by: 'code' | 'name', startDiff, finishDiff }
// where a difference is the consultant's date less ours, in days.
export function compareProgrammes(rows, acts) {
  const byCode = new Map();
  for (const row of rows) {
    const key = codeKey(row.code || row.act_id);
    if (key && !byCode.has(key)) byCode.set(key, row);
  }
  const match = new Map(); // our row → { theirs, by }
  const leftOver = [];
  for (const act of acts) {
    const row = byCode.get(codeKey(act.code));
    if (row && !match.has(row)) match.set(row, { theirs: act, by: 'code' });
    else leftOver.push(act);
  }

  const byName = new Map();
  for (const row of rows) {
    if (match.has(row)) continue;
    const key = nameKey(row.name);
    if (!key) continue;
    if (!byName.has(key)) byName.set(key, []);
    byName.get(key).push(row);
  }
  const theirsOnly = [];
  for (const act of leftOver) {
    const free = byName.get(nameKey(act.name));
    const row = free?.shift();
    if (row) match.set(row, { theirs: act, by: 'name' });
    else theirsOnly.push(act);
  }

  const pairs = [];
  const oursOnly = [];
  for (const row of rows) {
    const m = match.get(row);
    if (!m) {
      oursOnly.push(row);
      continue;
    }
    pairs.push({
      ours: row,
      theirs: m.theirs,
      by: m.by,
      startDiff: m.theirs.start - row.start,
      finishDiff: m.theirs.finish - row.finish,
    });
  }
  return { pairs, oursOnly, theirsOnly };
}

// "+3", "−2" or "0": a difference of days as the table shows it.
export function signedDays(n) {
  if (n === 0) return '0';
  return n > 0 ? `+${n}` : `−${-n}`;
}
