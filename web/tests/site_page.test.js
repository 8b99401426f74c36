// The phone page's judgement of a blank note, against the table the office
// is held to: a note that shows no character is no note on either side.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { blankNotes, pageBlankCheck } from './site_blank.js';

test('the phone form finds blank exactly the notes the office finds blank', () => {
  const blank = pageBlankCheck();
  const cases = blankNotes();
  assert.ok(cases.some((c) => c.blank) && cases.some((c) => !c.blank));
  for (const c of cases) assert.equal(blank(c.note), c.blank, c.what);
});
