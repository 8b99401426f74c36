// What many screens share: fields, forms, buttons, tables and
// dialogs, all built with lib/dom.js.
import {
  BUSY_AFTER_MS,
  OUTCOME_TOLD,
  addToNotice,
  clearFormError,
  popErrorPlace,
  pushErrorPlace,
  showError,
} from './call.js';
import { fieldMessage, onlyBlanks } from './checks.js';
import { format, readDate } from './days.js';
import { h } from './dom.js';
import { icon } from './icons.js';
import {
  DROP_QUESTION,
  SENT_QUESTION,
  forgetInput,
  formSaved,
  newerInput,
  saves,
  sendingForm,
  shownValue,
  typedIn,
  watchInput,
} from './unsaved.js';

// A labelled control: field('اسم المشروع', input('name')).
export function field(label, control, hint) {
  return h(
    'label',
    { class: 'field' },
    h('span', { class: 'field-label' }, label),
    control,
    hint ? h('small', {}, hint) : null,
  );
}

export function input(name, attrs = {}) {
  return h('input', { name, type: 'text', autocomplete: 'off', ...attrs });
}

// How a date is written, in the words the error about a date uses.
export const DATE_ORDER = 'يوم/شهر/سنة';

// A date field: day/month/year as the office writes it, whatever the
// computer's language. Its example text stands where the digits go, the
// day at the left: Arabic words with slashes between them run right to
// left as one, in a field of either direction and whatever marks an engine
// heeds in an example, so the words are given year first.
export function dateInput(name, day, attrs = {}) {
  return input(name, {
    class: 'date',
    dir: 'ltr',
    placeholder: DATE_ORDER.split('/').reverse().join('/'),
    inputmode: 'numeric',
    value: day == null ? '' : format(day),
    ...attrs,
  });
}

// The day numbers of a form's date fields NAMES (null for an empty one);
// undefined, with the error shown, when one cannot be read: the refusal of
// that field, in the form whose save reads it.
export function datesOf(data, names) {
  const out = {};
  for (const name of names) {
    const day = readDate(data[name]);
    if (Number.isNaN(day)) {
      const f = saves.owner()?.form;
      showError(`تاريخ غير صحيح: ${data[name]} — اكتبه ${DATE_ORDER}`, f, [f?.elements.namedItem(name)]);
      return undefined;
    }
    out[name] = day;
  }
  return out;
}

// OPTIONS: [{ value, label }]; VALUE: the chosen one.
export function select(name, options, value, attrs = {}) {
  return h(
    'select',
    { name, ...attrs, value: value == null ? undefined : String(value) },
    options.map((o) => h('option', { value: String(o.value) }, o.label)),
  );
}

// A button with an optional icon; KIND: 'primary', 'danger', 'ghost' or none.
export function button(
  label,
  onclick,
  { kind = '', iconName = '', title = '', id, type = 'button', iconOnly = false } = {},
) {
  return h(
    'button',
    {
      type,
      id,
      class: ['btn', kind, iconOnly ? 'icon-only' : ''].filter(Boolean).join(' '),
      title: title || (iconOnly ? label : null),
      'aria-label': iconOnly ? label : null,
      onclick,
    },
    iconName ? icon(iconName) : null,
    iconOnly ? null : h('span', {}, label),
  );
}

// The name a field goes by on its form: its label, else what it says of itself.
function labelOf(control) {
  const label = control.closest('.field')?.querySelector('.field-label')?.textContent;
  return (
    label ||
    control.getAttribute('aria-label') ||
    [...(control.labels ?? [])].map(labelWords).find(Boolean) ||
    control.title ||
    control.placeholder ||
    ''
  ).trim();
}

// The words of LABEL, without those of the fields it holds (a list's
// choices): a check box's label is the text beside it.
function labelWords(label) {
  const isField = (n) => n instanceof Element && (n.matches(FIELDS) || n.querySelector(FIELDS));
  return [...label.childNodes]
    .filter((n) => !isField(n))
    .map((n) => n.textContent)
    .join('')
    .replace(/\s+/g, ' ')
    .trim();
}
const FIELDS = 'input, select, textarea';

// The first field of F that lacks something, told in Arabic where the form
// shows its errors and focused; true when every field is fine.
export function checkFields(f) {
  for (const marked of f.querySelectorAll('[aria-invalid]')) marked.removeAttribute('aria-invalid');
  for (const control of f.elements) {
    if (!control.willValidate) continue;
    const blanks = control.required && onlyBlanks(control.value);
    const problem = fieldMessage(blanks ? { valueMissing: true } : control.validity, labelOf(control), control);
    if (!problem) continue;
    showError(problem, f, [control]);
    control.setAttribute('aria-invalid', 'true');
    control.addEventListener('input', () => control.removeAttribute('aria-invalid'), { once: true });
    // The field comes into sight with its label (in a dialog, below the error
    // just shown; on a screen the error stands at its foot).
    control.focus({ preventScroll: true });
    (control.closest('.field') ?? control).scrollIntoView({ block: 'nearest' });
    return false;
  }
  return true;
}

// A form whose submit handler runs once at a time, its submit button
// disabled meanwhile and, past a moment, marked busy. The fields are checked
// first, by the page (checkFields), never by the browser. ONSUBMIT receives
// the form's values as an object. What the user typed in the form stays
// guarded against being dropped unasked (lib/unsaved.js) until its save
// went through, judged by the handler's own calls (lib/unsaved.js saves):
// the program answered the call the handler made at once, before it first
// waited for anything, and refused nothing of the handler's. A save stopped
// by a check, refused, or that sent nothing leaves it guarded; so does one
// whose handler starts its call only after waiting for something else.
// A refusal of the form, the page's or the program's, stands until the form
// is changed or saved again (lib/call.js). A save whose call waits for its
// outcome (its reply was lost) frees the form meanwhile: the user may send
// it again. What the user types in the form after its press is the user's:
// the save's answer takes none of it (lib/unsaved.js), and once the save
// went through the user is told what was stored of such a field, which
// stays unsaved. A save that made something and would move on to it moves
// nowhere while the form holds such input; pressed again, the form makes
// nothing again (holdMove).
export function form(attrs, children, onSubmit) {
  const f = h('form', { ...attrs, novalidate: true }, children);
  f.addEventListener('submit', async (e) => {
    e.preventDefault();
    // Its submit buttons, also those that stand outside it (a table row's).
    const submits = [...f.elements].filter((b) => b.matches('button[type=submit]'));
    if (submits.some((b) => b.disabled)) return;
    if (heldMoves.has(f)) {
      moveOn(f);
      return;
    }
    clearFormError(f);
    if (!checkFields(f)) return;
    submits.forEach((b) => (b.disabled = true));
    const busy = setTimeout(() => {
      f.setAttribute('aria-busy', 'true');
      submits.forEach((b) => b.classList.add('working'));
    }, BUSY_AFTER_MS);
    const press = sendingForm(f);
    const save = saves.judge(() => onSubmit(Object.fromEntries(new FormData(f)), f), f);
    let free = false;
    const release = () => {
      if (free) return;
      free = true;
      clearTimeout(busy);
      f.removeAttribute('aria-busy');
      submits.forEach((b) => {
        b.disabled = false;
        b.classList.remove('working');
      });
    };
    save.waits.then(release);
    let ended = false;
    try {
      await save.ran;
      ended = true;
    } finally {
      const kept = formSaved(f, press, save.end() && ended);
      if (kept.length) addToNotice(storedBefore(kept, heldMoves.has(f) ? submits[0]?.textContent : null));
      release();
      document.dispatchEvent(new Event(SAVE_ENDED));
    }
  });
  return f;
}

// What a save stored of the fields KEPT ([{ field, sent }]) that the user
// changed again while it was on its way: what the press sent, each field by
// its label and an empty one said as such, and that what the fields show
// now is not saved. MOVEON, the label of the form's button, when the save
// would have moved on to what it made (holdMove): pressed again, the
// button goes there and makes nothing again.
function storedBefore(kept, moveOn = null) {
  const what = kept
    .map(({ field, sent }) => {
      const shown = shownValue(field, sent);
      return `${labelOf(field)}: ${shown === '' ? 'فارغ' : `«${shown}»`}`;
    })
    .join('، ');
  const after = moveOn
    ? `ما كتبته بعده باقٍ في مكانه ولم يُحفظ، و«${moveOn}» ينقلك إلى ما حُفظ.`
    : 'ما كتبته بعده باقٍ في مكانه ولم يُحفظ بعد.';
  return `حُفظ ما كان مكتوبًا عند الضغط — ${what}. ${after}`;
}

// Where the landed save of a form would have moved on to (the screen of
// what it made), held while the form holds what the user typed after the
// press: the form stays with it, and a press again never makes that thing
// a second time (moveOn).
const heldMoves = new WeakMap();

// A screen's own move on to PATH (router.js navigate), made as the answer
// of a form's save comes: while that form holds input the user typed since
// its press, the move waits, and the form stays with the input, as a
// dialog holding such input does not close. True when it waits.
export function holdMove(path) {
  const form = saves.answering()?.form;
  if (!form?.isConnected || !newerInput(form)) return false;
  heldMoves.set(form, path);
  return true;
}

// What a press again of a form whose move waits asks: what it made exists.
export const MADE_QUESTION = [
  'حُفظ من قبل',
  'ما كان مكتوبًا عند الضغط حُفظ، والضغط مرة ثانية لا يحفظه مرة أخرى. ما كتبته بعد الضغط لم يُحفظ. هل تريد تركه بدون حفظ والانتقال إلى ما حُفظ؟',
  'ترك بدون حفظ',
];

// The press again of form F whose move waits (holdMove): it makes nothing
// again, and goes where the move would have gone once the user lets go of
// what was typed since, closing the dialog it stands in.
async function moveOn(f) {
  if (typedIn(f) && !(await confirmDialog(...MADE_QUESTION))) return;
  const path = heldMoves.get(f);
  heldMoves.delete(f);
  forgetInput(f);
  f.closest('dialog')?.close();
  location.hash = `#${path}`;
}

export { textOrNull } from './text.js';

// A screen's own way back to PATH, taken as a link is: a screen whose forms
// hold typed input asks first (router.js), as a menu click would.
export const backTo = (path) => () => {
  location.hash = `#${path}`;
};

// A table: COLUMNS [{ label, className }], ROWS: arrays of cells (or
// { cells, attrs } for a row with attributes).
export function table(columns, rows, attrs = {}) {
  return h(
    'table',
    { class: 'grid', ...attrs },
    h(
      'thead',
      {},
      h(
        'tr',
        {},
        columns.map((c) => h('th', { class: c.className ?? null }, c.label)),
      ),
    ),
    h(
      'tbody',
      {},
      rows.map((r) => {
        const cells = Array.isArray(r) ? r : r.cells;
        return h(
          'tr',
          Array.isArray(r) ? {} : r.attrs,
          cells.map((c, i) => h('td', { class: columns[i]?.className ?? null }, c)),
        );
      }),
    ),
  );
}

export function empty(text) {
  return h('p', { class: 'empty' }, text);
}

export function section(title, ...children) {
  return h('section', { class: 'card-section' }, h('h2', {}, title), children);
}

export { entered } from './unsaved.js';

// What a way out asks once all the input it asked about was sent and has
// been saved since (told landed while the question was up): nothing of it
// would be lost.
export const SAVED_QUESTION = ['إغلاق', 'اللي بعته من هنا اتسجل على الجهاز الرئيسي. تقفل؟', 'إغلاق'];

// A form's save has ended (form()): what a form holds unsaved may be other
// than it was.
const SAVE_ENDED = 'orvel:save-ended';

// Asks about input that would be lost; true to go on without it. INPUT:
// the watch of what would be lost (lib/unsaved.js watchInput: its question
// is asked), or a function that gives it as it is now, or none for the
// question every dialog and form asks. The question follows the input
// while it is up: as a save ends, it says what is true then. Input sent
// whose outcome was unknown, told meanwhile (lib/call.js OUTCOME_TOLD), is
// saved when every such write landed and nothing else is left unsaved, and
// else not saved. One question at a time: another way out asked meanwhile
// (a second Escape, the window's close) waits for its answer and does
// nothing.
let asking = false;
export async function askToDrop(input = null) {
  if (asking) return false;
  asking = true;
  const watch = () => (typeof input === 'function' ? input() : input);
  const first = watch()?.question ?? DROP_QUESTION;
  let sent = first === SENT_QUESTION;
  let lost = false;
  const told = (e) => (lost ||= !e.detail.landed);
  const now = () => {
    const w = watch();
    if (w?.unsaved()) {
      sent ||= w.question === SENT_QUESTION;
      return w.question;
    }
    if (!sent) return null;
    return lost ? DROP_QUESTION : SAVED_QUESTION;
  };
  document.addEventListener(OUTCOME_TOLD, told);
  try {
    return await confirmDialog(...first, { follow: input ? now : null });
  } finally {
    document.removeEventListener(OUTCOME_TOLD, told);
    asking = false;
  }
}

// What every dialog carries besides its content, made afresh for each: the
// frame's stand-in for the title bar (frame.js).
let dialogExtras = () => null;
export const addToDialogs = (make) => {
  dialogExtras = make;
};

// The dialogs open (openDialog), the latest last. The latest is modal by
// the page's own means: the user's presses outside it go nowhere, Escape
// leaves it, Tab goes round its own fields, and the keyboard never rests
// outside it. (The engine's own modal dialog makes the rest of the page
// inert, which restyles all of it as the dialog opens and again as it
// closes: over a villa's thousand rows that holds the page's thread a second
// and more, with the dialog drawn and deaf.)
const openDialogs = [];
let pressing = null;
let escapedAt = -Infinity;
const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type=hidden]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';
const focusablesIn = (element) =>
  [...element.querySelectorAll(FOCUSABLE)].filter((el) => el.getClientRects().length > 0);
if (typeof document !== 'undefined') {
  const outside = (e) => {
    const top = openDialogs.at(-1);
    if (!top || !e.isTrusted || top.element.contains(e.target)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
  };
  for (const type of [
    'pointerdown',
    'mousedown',
    'pointerup',
    'mouseup',
    'click',
    'dblclick',
    'auxclick',
    'contextmenu',
  ])
    document.addEventListener(type, outside, true);
  // A press of the mouse, from its down until its click has been handled,
  // and the latest Escape heard while no dialog was open, each at the time
  // the user made it (the events' own times). The window hands the page a
  // key as it comes but holds a press back until the page has answered
  // the pointer's move, and its release until the page has answered the
  // press: on a busy page an Escape pressed just after a click is heard
  // before the click opens its dialog. Such an Escape is for that dialog.
  window.addEventListener(
    'mousedown',
    (e) => {
      if (e.isTrusted) pressing = { at: e.timeStamp };
    },
    true,
  );
  window.addEventListener(
    'mouseup',
    (e) => {
      const press = pressing;
      if (e.isTrusted && press) setTimeout(() => pressing === press && (pressing = null));
    },
    true,
  );
  document.addEventListener(
    'keydown',
    (e) => {
      const top = openDialogs.at(-1);
      if (!top && e.isTrusted && e.key === 'Escape') escapedAt = e.timeStamp;
      if (!top || !e.isTrusted) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopImmediatePropagation();
        top.leave();
      } else if (e.key === 'Tab') {
        const items = focusablesIn(top.element);
        const at = items.indexOf(document.activeElement);
        const next = e.shiftKey ? (at <= 0 ? items.at(-1) : null) : at < 0 || at === items.length - 1 ? items[0] : null;
        if (!items.length || next) e.preventDefault();
        next?.focus();
      }
    },
    true,
  );
  // The keyboard sent outside the latest dialog (a click's focus, a
  // screen's own focus call) comes back to it.
  document.addEventListener('focusin', (e) => {
    const top = openDialogs.at(-1);
    if (!top || top.element.contains(e.target)) return;
    (focusablesIn(top.element)[0] ?? top.element).focus({ preventScroll: true });
  });
}

// A modal dialog. BODY: the dialog's content (usually a form built with
// form() whose buttons include a submit), or a function DRAW(again) that
// draws it from the state it shows (AGAIN: drawn again, below). Errors of
// calls made while it is open show inside it. Input the user typed in it is not dropped unasked:
// Escape, the close button and leave() ask QUESTION ([title, text, yes])
// first, and so does every other road that would close it (lib/unsaved.js);
// UNSAVED, where given, tells in place of the typing whether it holds such
// input. Returns { close, leave, element }: leave() closes it as Escape does;
// close() leaves it open while a form in it whose save is under way holds
// what the user typed since its press (lib/unsaved.js newerInput): that
// save's success closes nothing the user is still typing in. A dialog drawn
// by a function is then drawn again, from the state that save left, with
// what the user typed in its place (lib/unsaved.js): it offers what can
// still be done with the newer input, never the action already done.
export function openDialog(title, body, { id, wide = false, unsaved, question } = {}) {
  const draw = typeof body === 'function' ? body : null;
  let content = draw ? draw() : body;
  const errors = h('div', { class: 'dialog-error', role: 'alert', hidden: true });
  const dialog = h(
    'dialog',
    { class: wide ? 'dialog wide' : 'dialog', id, tabindex: '-1', 'aria-modal': 'true' },
    h(
      'header',
      { class: 'dialog-head' },
      h('h2', {}, title),
      button('إغلاق', () => leave(), { iconName: 'close', iconOnly: true, kind: 'ghost' }),
    ),
    errors,
    content,
    dialogExtras(),
  );
  const input = watchInput(dialog, { unsaved, question });
  const entry = { element: dialog, leave: () => leave() };
  let open = true;
  const close = () => {
    if (!open) return;
    open = false;
    const at = openDialogs.indexOf(entry);
    if (at >= 0) openDialogs.splice(at, 1);
    input.stop();
    popErrorPlace(errors);
    dialog.close();
    dialog.remove();
  };
  const leave = async () => {
    if (!input.unsaved() || (await askToDrop(input))) close();
  };
  const saveClose = () => {
    if (!newerInput(dialog)) return close();
    if (!draw || !open) return undefined;
    const next = draw(true);
    // The keyboard stays in the field the user was typing in, drawn anew.
    const at = content.contains(document.activeElement) ? document.activeElement : null;
    content.replaceWith(next);
    content = next;
    const form = at?.form?.id && next.querySelector(`form[id="${at.form.id}"]`);
    const twin = form && at.name ? form.elements.namedItem(at.name) : null;
    if (twin?.focus) twin.focus();
    else if (at) (focusablesIn(dialog)[0] ?? dialog).focus();
    return undefined;
  };
  dialog.addEventListener('close', close);
  openDialogs.push(entry);
  document.body.append(dialog);
  pushErrorPlace(errors);
  dialog.show();
  const first = dialog.querySelector('input:not([type=hidden]):not([disabled]), select, textarea');
  if (first) first.focus();
  else if (!dialog.contains(document.activeElement)) dialog.focus();
  // Opened by a press the user pressed Escape after: it goes before it is
  // drawn, once its opener has it in hand.
  if (pressing && escapedAt > pressing.at) {
    escapedAt = -Infinity;
    queueMicrotask(leave);
  }
  return { close: saveClose, leave, element: dialog };
}

// Asks before something that cannot be taken back; resolves true for yes.
// The way back is a plain text button; BACKFIRST puts it first, for a yes
// whose words come close to its own ("رجّع التحديث" beside "رجوع").
// FOLLOW, where given, gives [title, text] afresh as each save ends (or
// null: nothing new to say): the question's words change in place, its
// buttons stay where they are.
export function confirmDialog(title, text, yesLabel, { danger = true, backFirst = false, follow = null } = {}) {
  return new Promise((resolve) => {
    let answered = false;
    const answer = (yes) => {
      answered = true;
      d.close();
      resolve(yes);
    };
    const yes = button(yesLabel, () => answer(true), { kind: danger ? 'danger' : 'primary', id: 'confirm-yes' });
    const back = button('رجوع', () => answer(false), { kind: 'ghost', id: 'confirm-back' });
    const said = h('p', {}, text);
    const body = h(
      'div',
      { class: 'dialog-body' },
      said,
      h('div', { class: 'actions' }, backFirst ? [back, yes] : [yes, back]),
    );
    const d = openDialog(title, body, { id: 'confirm-dialog' });
    const reask = () => {
      const [newTitle, newText] = follow() ?? [];
      if (newText === undefined || newText === said.textContent) return;
      // A shorter text leaves the buttons below it where they were.
      said.style.minHeight = `${said.getBoundingClientRect().height}px`;
      said.textContent = newText;
      d.element.querySelector('.dialog-head h2').textContent = newTitle;
    };
    if (follow) document.addEventListener(SAVE_ENDED, reask);
    d.element.addEventListener('close', () => {
      document.removeEventListener(SAVE_ENDED, reask);
      if (!answered) resolve(false);
    });
  });
}
