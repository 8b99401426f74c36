// What the exchange screens share: short label–value lists, file paths and
// the dialog that tells where an export was written.
import { h, loadStyle } from '../../lib/dom.js';
import { withGlyphs } from '../../lib/glyphs.js';
import { button, openDialog } from '../../lib/ui.js';

loadStyle(new URL('./exchange.css', import.meta.url));

// PAIRS: [label, value] (null entries are skipped); a value is a text or an element.
export function facts(pairs, attrs = {}) {
  return h(
    'dl',
    { class: 'x-facts', ...attrs },
    pairs.filter(Boolean).map(([label, value]) => [h('dt', {}, label), h('dd', {}, value)]),
  );
}

// A path as it is written, left to right, and selectable for copying.
export const pathText = (path) => h('span', { class: 'x-path' }, path);

// A time or a number run that reads left to right (2025-03-01 14:05:09).
export const ltrText = (text) => h('span', { class: 'x-ltr' }, text);

// The same inside a plain text, such as a notice: a left-to-right isolate.
export { ltrRun } from '../../lib/bidi.js';

// A notice that names where a file went: SENTENCE, then PATH on a line of
// its own that reads left to right. Inside the Arabic line a long path
// would break, and its Arabic file name would stand next to the sentence
// ahead of its folders.
export const pathNotice = (sentence, path) => [
  withGlyphs(`${sentence} `),
  h('bdi', { class: 'notice-path', dir: 'ltr' }, path),
];

// Where an export was written. ROWS: further [label, value] pairs.
export function writtenDialog(title, path, rows = []) {
  const done = button('تم', () => d.close(), { kind: 'primary', id: 'export-done' });
  done.autofocus = true;
  const body = h(
    'div',
    { class: 'dialog-body' },
    facts([['الملف', pathText(path)], ...rows], { id: 'export-result' }),
    h('div', { class: 'actions' }, done),
  );
  const d = openDialog(title, body, { id: 'export-dialog', wide: true });
  return d;
}
