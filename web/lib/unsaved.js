// Input the user typed and has not saved yet, wherever it lives: an open
// dialog, or the forms of the screen shown. Every way out that would drop it
// (Escape, a dialog's ✕, a menu click, the window's close) asks first; no
// dialog or form has to say that it holds input, the user's own keys and
// presses tell.

// What a dialog or form asks when it says nothing of its own.
export const DROP_QUESTION = ['إغلاق بدون حفظ', 'ما أدخلته هنا لم يُحفظ بعد. هل تريد تركه بدون حفظ؟', 'ترك بدون حفظ'];

// What the user entered in the fields of F, as one text to compare with an
// earlier one; EXTRA adds what lives outside the fields (photos, say).
export function entered(f, extra = () => null) {
  const values = [...f.elements]
    .filter((e) => e.type !== 'file')
    .map((e) => (e.type === 'checkbox' || e.type === 'radio' ? e.checked : e.value));
  return JSON.stringify([values, extra()]);
}

const valueOf = (field) => (field.type === 'checkbox' || field.type === 'radio' ? field.checked : field.value);

// The fields under ROOT the user changes, each with what it held before the
// user's first key or press on it (or on its label): what the program filled
// in before is no change, and a field typed back to what it held is none
// either. A field the program has since taken away (a panel drawn for
// another row) holds nothing any more. KEEPS(field) tells the fields that
// count. { changed(), sent(form) }: sent forgets a form's fields, whose
// input has gone to be saved.
export function typingIn(root, keeps = () => true) {
  const before = new Map();
  const touch = (e) => {
    if (!e.isTrusted || !(e.target instanceof Element)) return;
    const fields = 'input, select, textarea';
    const target = e.target.matches(fields) ? e.target : e.target.closest('label')?.control;
    if (!target?.matches(fields) || !keeps(target) || before.has(target)) return;
    before.set(target, valueOf(target));
  };
  root.addEventListener('keydown', touch, true);
  root.addEventListener('mousedown', touch, true);
  return {
    changed: () => [...before].some(([field, was]) => field.isConnected && valueOf(field) !== was),
    sent: (form) => {
      for (const field of form.elements ?? []) before.delete(field);
    },
  };
}

// The fields of a screen that hold what it would save: those of its forms
// (a search box keeps nothing).
const savedField = (field) => Boolean(field.form) && field.type !== 'search';

// What is watched now: { element, unsaved, question }.
const watched = new Set();

// Watches ELEMENT (a dialog, or a screen's root) while it is shown; UNSAVED
// tells whether it holds input not saved yet (by default: whether the user
// changed its fields, a screen's form fields only), QUESTION ([title, text,
// yes]) what to ask before dropping it. Returns the watch: { unsaved,
// question, stop }.
export function watchInput(element, { unsaved, question, screen = false } = {}) {
  const typing = typingIn(element, screen ? savedField : undefined);
  // A screen's form that is sent stays on the screen, drawn again with what
  // was saved (a dialog that saves closes).
  if (screen) element.addEventListener('submit', (e) => typing.sent(e.target), true);
  const entry = {
    element,
    unsaved: unsaved ?? typing.changed,
    question: question ?? DROP_QUESTION,
    stop: () => watched.delete(entry),
  };
  watched.add(entry);
  return entry;
}

const shown = (element) => element.isConnected && element.open !== false;

// The shown dialogs and screens whose input is not saved, the latest first:
// [{ element, unsaved, question }].
export const unsavedInput = () => [...watched].filter((w) => shown(w.element) && w.unsaved()).reverse();
