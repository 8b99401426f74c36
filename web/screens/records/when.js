// A time the program wrote ("2026-12-14 12:53:02", local) as the office
// reads it: 14/12/2026 12:53. Any other text is shown as it is.
import { shownTime } from '../../lib/clock.js';

export const timeOf = (text) => shownTime(text ?? '', 'local');
