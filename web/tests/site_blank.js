// The phone page's rule for a blank note, as the page itself writes it, and
// the table of notes that the office's tests judge as well.
import fs from 'node:fs';

// The page's BLANK expression, read from its own text.
export function pageBlankRule() {
  const page = fs.readFileSync(new URL('../site/index.html', import.meta.url), 'utf8');
  const m = /const BLANK = \/(.+)\/([a-z]*);/.exec(page);
  if (!m) throw new Error('the phone page has no BLANK rule');
  return { source: m[1], flags: m[2] };
}

// [{what, note, blank}], the cases both sides are held to.
export function blankNotes() {
  const file = new URL('../../tests/fixtures/blank_notes.json', import.meta.url);
  return JSON.parse(fs.readFileSync(file, 'utf8')).cases;
}
