// A time the program wrote ("2026-12-14 12:53:02", local) as the office
// reads it: 14/12/2026 12:53, one run that reads left to right, so that a
// sentence around it (a label, the report picture's line) never puts the
// hours before the day. Any other text is shown as it is.
import { ltrRun } from '../../lib/bidi.js';
import { shownTime } from '../../lib/clock.js';

export const timeOf = (text) => {
  const shown = shownTime(text ?? '', 'local');
  return /^\d/.test(shown) ? ltrRun(shown) : shown;
};
