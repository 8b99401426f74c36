// The phone page's judgement of a blank note, against the table the office
// is held to: a note that shows no character is no note on either side.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { blankNotes, pageBlankRule } from './site_blank.js';

test('the phone page finds blank exactly the notes the office finds blank', () => {
  const { source, flags } = pageBlankRule();
  const rule = new RegExp(source, flags);
  const cases = blankNotes();
  assert.ok(cases.some((c) => c.blank) && cases.some((c) => !c.blank));
  for (const c of cases) assert.equal(rule.test(c.note), c.blank, c.what);
});
