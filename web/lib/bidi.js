// Left-to-right runs inside right-to-left text. A code, a path, a file name,
// a date or a key hint placed in an Arabic sentence is laid out by the
// sentence's direction unless it is isolated: "/tmp/v101.cvproj/" shows as
// "tmp/v101.cvproj//" and "V-101-2 — 884" swaps its parts. lib/dom.js puts
// every such run of a text it appends into a <bdi dir="ltr">.

const RTL = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc]/;
// A word: what lies between blanks and right-to-left letters ("لـ{BF}" holds "{BF}").
const WORD = /[^\s\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc]+/g;
// A word that reads left to right: a Latin letter, or a digit with a sign or
// separator (a date, a time, a negative or decimal number). A bare whole
// number reads the same either way and stays in the sentence.
const LATIN = /[A-Za-z\u00c0-\u024f]/;
const NUMBER_RUN = /\d[^\s\d]|[^\s\d]\d/;
// Quotes, brackets and sentence marks at a word's edges belong to the
// sentence: they mirror and order with it ("(XER)…" isolates "XER" alone).
const LEAD = /^[«"'“‘([{]+/;
const TRAIL = /[»"'”’)\]},;:!?،؛.…]+$/;

const readsLtr = (word) => LATIN.test(word) || NUMBER_RUN.test(word);
const hasLatin = (word) => LATIN.test(word);
// Between two words of a Latin run: a bare number ("Task 1") or an arrow
// ("A1 → A2") reads with the run.
const BARE_NUMBER = /^\d+$/;
const ARROW = /^[→←⟶⟵⇒⇐>-]+$/u;
// What may lie between two words of one run: the closing brackets of what
// the run opened, blanks, and the opening bracket of the next word
// ("MS Project (XML)", "A2 (FS)", "MS Project (XML) Task 1").
const GAP = /^([)\]]*) +[([]?$/;
// Text the program already put between isolate marks (U+2066–U+2069 …
// U+2069): one run, as it is.
const ISOLATED = /[\u2066-\u2068][^\u2069]*\u2069/g;

const OPEN = { ')': '(', ']': '[' };

// END moved over closing brackets whose opening ones lie inside S[START, END).
function closeBrackets(s, start, end) {
  const open = [];
  for (const c of s.slice(start, end)) {
    if (c === '(' || c === '[') open.push(c);
    else if (OPEN[c] && open.at(-1) === OPEN[c]) open.pop();
  }
  while (open.length && OPEN[s[end]] === open.at(-1)) {
    open.pop();
    end++;
  }
  return end;
}

// The words of S from FROM to TO: { start, end, kind } with kind 'latin',
// 'ltr' (a number that reads left to right), 'number' or 'arrow'; other
// words are left out.
function wordsOf(s, from, to) {
  const words = [];
  for (const m of s.slice(from, to).matchAll(WORD)) {
    let start = from + m.index;
    let word = m[0];
    const lead = LEAD.exec(word);
    if (lead) {
      start += lead[0].length;
      word = word.slice(lead[0].length);
    }
    const trail = TRAIL.exec(word);
    if (trail) word = word.slice(0, word.length - trail[0].length);
    if (!word) continue;
    let kind = null;
    if (hasLatin(word)) kind = 'latin';
    else if (readsLtr(word)) kind = 'ltr';
    else if (BARE_NUMBER.test(word)) kind = 'number';
    else if (ARROW.test(m[0])) kind = 'arrow';
    if (kind) words.push({ start, end: start + word.length, kind });
  }
  return words;
}

// The left-to-right runs of S from FROM to TO. Words that read left to right
// with only blanks between them are one run when one of them is Latin
// ("ODA File Converter", "Duration 0%", "Task 1", "A1 → A2 (FS)"); a run
// neither begins nor ends with an arrow, and takes in the closing brackets
// its words opened.
function runsOf(s, from, to) {
  const groups = [];
  // Whether W goes on the run of GROUP: only blanks and a bracket lie
  // between, and any closing bracket closes one the run opened.
  const joins = (group, w) => {
    const end = group.at(-1).end;
    const gap = GAP.exec(s.slice(end, w.start));
    return Boolean(gap) && closeBrackets(s, group[0].start, end) === end + gap[1].length;
  };
  for (const w of wordsOf(s, from, to)) {
    const last = groups.at(-1);
    if (last && joins(last, w)) last.push(w);
    else groups.push([w]);
  }
  const runs = [];
  for (const group of groups) {
    const latin = group.some((w) => w.kind === 'latin');
    // Without a Latin word each number stands alone; with one the group is
    // one run, cut at its ends to words that read left to right.
    const parts = latin ? [group] : group.map((w) => [w]);
    for (const part of parts) {
      let first = 0;
      let last = part.length - 1;
      while (first <= last && part[first].kind === 'arrow') first++;
      while (last >= first && part[last].kind === 'arrow') last--;
      if (first > last) continue;
      const words = part.slice(first, last + 1);
      if (!words.some((w) => w.kind === 'latin' || w.kind === 'ltr')) continue;
      const start = words[0].start;
      runs.push({ start, end: closeBrackets(s, start, words.at(-1).end) });
    }
  }
  return runs;
}

// TEXT cut into pieces: [{ text, ltr }], the left-to-right runs marked.
// Null when nothing in TEXT needs isolating.
export function ltrRuns(text) {
  const s = String(text);
  if (!LATIN.test(s) && !/\d/.test(s)) return null;
  const runs = [];
  let at = 0;
  for (const m of s.matchAll(ISOLATED)) {
    runs.push(...runsOf(s, at, m.index), { start: m.index, end: m.index + m[0].length });
    at = m.index + m[0].length;
  }
  runs.push(...runsOf(s, at, s.length));
  if (runs.length === 0) return null;
  const pieces = [];
  at = 0;
  for (const r of runs) {
    if (r.start > at) pieces.push({ text: s.slice(at, r.start), ltr: false });
    pieces.push({ text: s.slice(r.start, r.end), ltr: true });
    at = r.end;
  }
  if (at < s.length) pieces.push({ text: s.slice(at), ltr: false });
  return pieces;
}

// TEXT between LEFT-TO-RIGHT ISOLATE and POP DIRECTIONAL ISOLATE: one run
// that reads left to right inside a plain text (a notice, a picture's
// lines), Arabic inside it and all.
export const ltrRun = (text) => `\u2066${text}\u2069`;

// Whether TEXT holds right-to-left letters.
export const hasRtl = (text) => RTL.test(String(text));

// TEXT with its left-to-right runs between FIRST STRONG ISOLATE and POP
// DIRECTIONAL ISOLATE, for places that take plain text only (a select's
// options, a tooltip). A text without Arabic is left as it is.
export function isolateText(text) {
  const pieces = hasRtl(text) ? ltrRuns(text) : null;
  if (!pieces) return String(text);
  return pieces.map((p) => (p.ltr ? `\u2068${p.text}\u2069` : p.text)).join('');
}
