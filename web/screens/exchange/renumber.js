// The dialog «ترقيم الأنشطة»: display codes for every activity of the
// schedule, in its order, shown in the page and written into every export
// in place of the ids, which the program keeps. While the project has codes
// it can go back to the original ids.
import { call, errorNodes, showError, showNotice } from '../../lib/call.js';
import { fill, h } from '../../lib/dom.js';
import { button, field, form, input, openDialog, table } from '../../lib/ui.js';
import { DEFAULTS, readOptions, renumber } from './numbering.js';

const SHOWN = 6; // codes shown as an example

// ROWS: the schedule's rows in order; CODES: the display codes now (id →
// code); ONDONE() after the codes changed.
export function openRenumberDialog({ projectId, rows, codes, onDone }) {
  const ids = rows.map((r) => r.act_id);
  const example = h('div', { class: 'x-example', id: 'renumber-example' });
  const hasCodes = Object.keys(codes).length > 0;

  const body = form(
    { id: 'renumber-form' },
    [
      h(
        'p',
        { class: 'notice warn' },
        'تنبيه: ملف بريمافيرا أُرسل للاستشاري قبل الترقيم سيصله بعده بأرقام أنشطة جديدة، كأن أنشطته جديدة.',
      ),
      h(
        'div',
        { class: 'x-three' },
        field('البادئة', input('prefix', { value: DEFAULTS.prefix, maxlength: 4, dir: 'ltr', class: 'code' })),
        field('أول رقم', input('start', { type: 'number', min: 0, value: DEFAULTS.start })),
        field('الخطوة', input('step', { type: 'number', min: 1, max: 1000, value: DEFAULTS.step })),
      ),
      h(
        'label',
        { class: 'field check' },
        h('input', { type: 'checkbox', name: 'admin', checked: DEFAULTS.admin }),
        'الأنشطة الإدارية تتبع نشاطها، مثل ',
        h('span', { class: 'code' }, 'CP1230-1 → CP1000-1'),
      ),
      example,
      h(
        'div',
        { class: 'actions' },
        h('button', { class: 'btn primary', type: 'submit', id: 'renumber-save' }, `ترقيم ${ids.length} نشاط`),
        hasCodes ? button('رجوع للأرقام الأصلية', clear, { id: 'renumber-clear' }) : null,
        button('رجوع', () => d.leave()),
      ),
    ],
    async (data) => {
      const read = readOptions(data);
      if (read.error) return showError(read.error);
      const n = await call('set_act_codes', { projectId, codes: renumber(ids, read.options) });
      if (n === undefined) return;
      d.close();
      showNotice(`✔ رُقّم ${n} نشاط`);
      onDone();
    },
  );

  function drawExample() {
    const read = readOptions(Object.fromEntries(new FormData(body)));
    if (read.error) return fill(example, h('p', { class: 'dialog-note' }, errorNodes(read.error)));
    const sample = renumber(ids, read.options).slice(0, SHOWN);
    const shownNow = (id) => codes[id] ?? id;
    fill(
      example,
      table(
        [{ label: 'الرقم الحالي' }, { label: 'الرقم الجديد' }],
        sample.map(([id, code]) => [h('span', { class: 'code' }, shownNow(id)), h('span', { class: 'code' }, code)]),
        { class: 'grid x-small' },
      ),
      ids.length > SHOWN ? h('p', { class: 'dialog-note' }, `… و${ids.length - SHOWN} نشاط آخر`) : null,
    );
  }

  async function clear() {
    const n = await call('clear_act_codes', { projectId });
    if (n === undefined) return;
    d.close();
    showNotice(`✔ رجعت الأنشطة لأرقامها الأصلية (${n} نشاط)`);
    onDone();
  }

  body.addEventListener('input', drawExample);
  const d = openDialog('ترقيم الأنشطة', body, { id: 'renumber-dialog', wide: true });
  drawExample();
  return d;
}
