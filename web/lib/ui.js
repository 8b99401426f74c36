// What many screens share: fields, forms, buttons, tables and
// dialogs, all built with lib/dom.js.
import { popErrorPlace, pushErrorPlace, showError } from './call.js';
import { format, readDate } from './days.js';
import { h } from './dom.js';
import { icon } from './icons.js';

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

// A date field: day/month/year as the office writes it, whatever the
// computer's language.
export function dateInput(name, day, attrs = {}) {
  return input(name, {
    class: 'date',
    dir: 'ltr',
    placeholder: 'dd/mm/yyyy',
    inputmode: 'numeric',
    value: day == null ? '' : format(day),
    ...attrs,
  });
}

// The day numbers of a form's date fields NAMES (null for an empty one);
// undefined, with the error shown, when one cannot be read.
export function datesOf(data, names) {
  const out = {};
  for (const name of names) {
    const day = readDate(data[name]);
    if (Number.isNaN(day)) {
      showError(`تاريخ غير صحيح: ${data[name]} — اكتبه يوم/شهر/سنة`);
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

// A form whose submit handler runs once at a time, its submit button
// disabled meanwhile. ONSUBMIT receives the form's values as an object.
export function form(attrs, children, onSubmit) {
  const f = h('form', attrs, children);
  f.addEventListener('submit', async (e) => {
    e.preventDefault();
    const submits = [...f.querySelectorAll('button[type=submit]')];
    if (submits.some((b) => b.disabled)) return;
    submits.forEach((b) => (b.disabled = true));
    try {
      await onSubmit(Object.fromEntries(new FormData(f)), f);
    } finally {
      submits.forEach((b) => (b.disabled = false));
    }
  });
  return f;
}

export { textOrNull } from './text.js';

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

// A modal dialog. BODY: the dialog's content (usually a form built with
// form() whose buttons include a submit). Errors of calls made while it is
// open show inside it. MAYCLOSE, where given, is asked (it may ask the user)
// before Escape or the close button closes the dialog. Returns { close,
// leave, element }: leave() closes it as Escape does.
export function openDialog(title, body, { id, wide = false, mayClose } = {}) {
  const errors = h('div', { class: 'dialog-error', role: 'alert', hidden: true });
  const dialog = h(
    'dialog',
    { class: wide ? 'dialog wide' : 'dialog', id },
    h(
      'header',
      { class: 'dialog-head' },
      h('h2', {}, title),
      button('إغلاق', () => leave(), { iconName: 'close', iconOnly: true, kind: 'ghost' }),
    ),
    errors,
    body,
  );
  let open = true;
  const close = () => {
    if (!open) return;
    open = false;
    popErrorPlace(errors);
    dialog.close();
    dialog.remove();
  };
  const leave = async () => {
    if (!mayClose || (await mayClose())) close();
  };
  dialog.addEventListener('close', close);
  dialog.addEventListener('cancel', (e) => {
    if (!mayClose) return;
    e.preventDefault();
    leave();
  });
  document.body.append(dialog);
  pushErrorPlace(errors);
  dialog.showModal();
  const first = dialog.querySelector('input:not([type=hidden]):not([disabled]), select, textarea');
  if (first) first.focus();
  return { close, leave, element: dialog };
}

// Asks before something that cannot be taken back; resolves true for yes.
// The way back is a plain text button; BACKFIRST puts it first, for a yes
// whose words come close to its own ("رجّع التحديث" beside "رجوع").
export function confirmDialog(title, text, yesLabel, { danger = true, backFirst = false } = {}) {
  return new Promise((resolve) => {
    let answered = false;
    const answer = (yes) => {
      answered = true;
      d.close();
      resolve(yes);
    };
    const yes = button(yesLabel, () => answer(true), { kind: danger ? 'danger' : 'primary', id: 'confirm-yes' });
    const back = button('رجوع', () => answer(false), { kind: 'ghost', id: 'confirm-back' });
    const body = h(
      'div',
      { class: 'dialog-body' },
      h('p', {}, text),
      h('div', { class: 'actions' }, backFirst ? [back, yes] : [yes, back]),
    );
    const d = openDialog(title, body, { id: 'confirm-dialog' });
    d.element.addEventListener('close', () => {
      if (!answered) resolve(false);
    });
  });
}
