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

// TEXT cut into pieces: [{ text, ltr }], the left-to-right runs marked. Two
// Latin words with only blanks between them ("ODA File Converter", "Villa
// plan.dxf") are one run. Null when nothing in TEXT needs isolating.
export function ltrRuns(text) {
  const s = String(text);
  if (!LATIN.test(s) && !/\d/.test(s)) return null;
  const words = [];
  for (const m of s.matchAll(WORD)) {
    let start = m.index;
    let word = m[0];
    const lead = LEAD.exec(word);
    if (lead) {
      start += lead[0].length;
      word = word.slice(lead[0].length);
    }
    const trail = TRAIL.exec(word);
    if (trail) word = word.slice(0, word.length - trail[0].length);
    if (word && readsLtr(word)) words.push({ start, end: start + word.length, latin: hasLatin(word) });
  }
  if (words.length === 0) return null;
  const runs = [];
  for (const w of words) {
    const last = runs.at(-1);
    if (last && last.latin && w.latin && /^ +$/.test(s.slice(last.end, w.start))) last.end = w.end;
    else runs.push({ ...w });
  }
  const pieces = [];
  let at = 0;
  for (const r of runs) {
    if (r.start > at) pieces.push({ text: s.slice(at, r.start), ltr: false });
    pieces.push({ text: s.slice(r.start, r.end), ltr: true });
    at = r.end;
  }
  if (at < s.length) pieces.push({ text: s.slice(at), ltr: false });
  return pieces;
}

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
