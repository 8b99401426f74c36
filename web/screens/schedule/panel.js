// The selected activity under the chart: its data, its duration and dates,
// its links, and for writers the tools that change them. EDIT(run, done)
// runs one change through the schedule screen (see gantt.js).
import { call } from '../../lib/call.js';
import { format } from '../../lib/days.js';
import { fill, h } from '../../lib/dom.js';
import { icon } from '../../lib/icons.js';
import { askToDrop, button, confirmDialog, field, form, input, select, textOrNull } from '../../lib/ui.js';
import { forgetInput, typedIn } from '../../lib/unsaved.js';
import { shownId } from './model.js';

const KINDS = ['FS', 'SS', 'FF', 'SF'].map((k) => ({ value: k, label: k }));

export function createPanel({ projectId, writer, edit, rows, rowById, links, onClose }) {
  const element = h('section', { class: 'act-panel docked', id: 'activity-panel', hidden: true });
  const ids = h('datalist', { id: 'activity-ids' });
  let idsOf = null;
  const shows = panelShows(element);

  // Draws ROW (none: hides the panel), as a change redraws it; open(row) is
  // the user's way there (panelShows).
  const show = (row) => shows.show(row?.act_id, () => draw(row));
  const open = (row) => shows.open(row?.act_id, () => draw(row));

  function draw(row) {
    fill(
      element,
      h(
        'header',
        { class: 'act-head' },
        h('span', { class: 'code act-id' }, shownId(row)),
        h('strong', { class: 'act-name' }, row.name),
        row.critical ? h('span', { class: 'tag critical' }, 'حرج') : null,
        row.manual != null ? h('span', { class: 'tag' }, 'مدة يدوية') : null,
        h('span', { class: 'spacer' }),
        button('إغلاق', onClose, { iconName: 'close', iconOnly: true, kind: 'ghost', id: 'close-panel' }),
      ),
      h(
        'div',
        { class: 'act-blocks' },
        dataBlock(row),
        datesBlock(row),
        linksBlock(row),
        writer ? actionsBlock(row) : null,
      ),
      ids,
    );
  }

  function dataBlock(row) {
    if (!writer) {
      return block(
        'بيانات النشاط',
        facts([
          ['القسم', row.department || '—'],
          ['المنفذ', row.executor || '—'],
          ['الدور', row.floor || '—'],
          ['المرحلة', row.wbs || '—'],
        ]),
      );
    }
    return block(
      'بيانات النشاط',
      form(
        { id: 'activity-form', class: 'compact' },
        [
          field('الاسم', input('name', { value: row.name })),
          h(
            'div',
            { class: 'pair' },
            field('القسم', input('department', { value: row.department })),
            field('المنفذ', input('executor', { value: row.executor })),
          ),
          h(
            'div',
            { class: 'actions' },
            h('button', { class: 'btn primary', type: 'submit' }, 'حفظ'),
            button('إرجاع لبيانات القالب', () =>
              edit(() =>
                call('edit_activity', {
                  projectId,
                  actId: row.act_id,
                  name: null,
                  department: null,
                  executor: null,
                  reset: true,
                }),
              ),
            ),
          ),
        ],
        (data) => {
          const changed = (key) => (String(data[key]).trim() !== row[key] ? textOrNull(data[key]) : null);
          return edit(() =>
            call('edit_activity', {
              projectId,
              actId: row.act_id,
              name: changed('name'),
              department: changed('department'),
              executor: changed('executor'),
              reset: false,
            }),
          );
        },
      ),
    );
  }

  function datesBlock(row) {
    const dates = facts([
      ['البداية', format(row.start)],
      ['النهاية', format(row.finish)],
      ['الفائض الكلي', `${row.tf} يوم`],
      row.bl_start != null ? ['خط الأساس', `${format(row.bl_start)} ← ${format(row.bl_finish)}`] : null,
    ]);
    if (!writer) return block('المدة والتواريخ', facts([['المدة', `${row.dur} يوم`]]), dates);
    return block(
      'المدة والتواريخ',
      form(
        { id: 'duration-form', class: 'compact inline' },
        [
          field('المدة (يوم عمل)', input('dur', { type: 'number', min: 0, max: 3650, value: row.dur, id: 'act-dur' })),
          h('button', { class: 'btn primary', type: 'submit' }, 'تطبيق'),
          row.manual != null
            ? button('المدة المحسوبة', () =>
                edit(
                  () => call('set_duration', { projectId, actId: row.act_id, dur: null }),
                  `عادت مدة ${row.act_id} كما في القالب`,
                ),
              )
            : null,
        ],
        (data) =>
          edit(
            () =>
              call('set_duration', { projectId, actId: row.act_id, dur: data.dur === '' ? null : Number(data.dur) }),
            `تغيّرت مدة ${row.act_id}`,
          ),
      ),
      dates,
    );
  }

  function linksBlock(row) {
    fillIds();
    return block(
      'العلاقات',
      linkList(row.act_id, links(), {
        listId: 'link-list',
        nameOf: (id) => rowById(id)?.name,
        codeOf: (id) => (rowById(id) ? shownId(rowById(id)) : id),
        onDelete: writer ? (pred, succ) => edit(() => call('delete_relation', { projectId, pred, succ })) : null,
      }),
      writer
        ? relationForm(row.act_id, {
            formId: 'relation-form',
            idsList: 'activity-ids',
            onSave: (r) => edit(() => call('set_relation', { projectId, ...r })),
          })
        : null,
    );
  }

  // The ids to pick the other activity from, read again after each change.
  function fillIds() {
    if (idsOf === rows()) return;
    idsOf = rows();
    fill(ids, ...idsOf.map((r) => h('option', { value: r.act_id }, r.name)));
  }

  function actionsBlock(row) {
    return block(
      'إجراءات',
      h(
        'div',
        { class: 'actions column' },
        button(
          'إلغاء النشاط',
          async () => {
            const yes = await confirmDialog(
              'إلغاء النشاط',
              `يُلغى ${row.act_id} «${row.name}» من الجدول ويُربط ما قبله بما بعده. يمكن استعادته من «التغييرات عن القالب».`,
              'إلغاء النشاط',
            );
            if (yes) await edit(() => call('cancel_activity', { projectId, actId: row.act_id, cancelled: true }));
          },
          { iconName: 'ban', id: 'cancel-activity' },
        ),
        button(
          'حذف النشاط',
          async () => {
            const yes = await confirmDialog(
              'حذف النشاط',
              `هل تريد حذف النشاط ${row.act_id} «${row.name}» وعلاقاته؟`,
              'حذف',
            );
            if (yes) await edit(() => call('remove_activity', { projectId, actId: row.act_id }));
          },
          { iconName: 'trash', kind: 'danger', id: 'remove-activity' },
        ),
      ),
    );
  }

  return { element, show, open, shown: shows.shown };
}

// How an activity panel ELEMENT changes the activity it shows (its id in
// data-act):
//   show(id, draw)  DRAW() fills it for activity ID (none hides it); the
//                   same activity drawn again after a change keeps what is
//                   typed in the forms the change did not save (as every
//                   form drawn again does, lib/unsaved.js), another one
//                   starts from what the program holds, at its top;
//   open(id, draw)  the user's way to another activity (a row's click, a
//                   search) or out of the panel (its ✕, Escape): what is
//                   typed in the panel's forms is not dropped unasked;
//                   whether ID is shown now;
//   shown()         the id shown, or null.
export function panelShows(element) {
  const shown = () => (element.hidden ? null : (element.dataset.act ?? null));
  function show(id, draw) {
    const same = id != null && id === shown();
    if (!same) forgetInput(element);
    element.replaceChildren();
    element.hidden = id == null;
    if (id == null) return;
    element.dataset.act = id;
    draw();
    // Another activity is read from its title down.
    if (!same) element.scrollTop = 0;
  }
  async function open(id, draw) {
    if ((id ?? null) !== shown() && typedIn(element) && !(await askToDrop())) return false;
    show(id, draw);
    return true;
  }
  return { show, open, shown };
}

export function block(title, ...children) {
  return h('div', { class: 'act-block' }, h('h3', {}, title), children);
}

export function facts(pairs) {
  return h(
    'dl',
    { class: 'facts' },
    pairs.filter(Boolean).map(([k, v]) => [h('dt', {}, k), h('dd', {}, v)]),
  );
}

// The links of ACT_ID both ways (LINKS from linksOf()), each with the other
// activity's id as CODEOF(id) shows it, the kind and lag and NAMEOF(id);
// ONDELETE(pred, succ) gives each a delete button.
export function linkList(actId, { preds, succs }, { listId, nameOf, codeOf = (id) => id, onDelete }) {
  const item = (label, link, pred, succ) =>
    h(
      'li',
      { 'data-pred': pred, 'data-succ': succ },
      h('span', { class: 'link-dir' }, label),
      h('span', { class: 'code' }, codeOf(link.id)),
      h('span', { class: 'link-kind' }, `${link.kind}${link.lag ? ` ${link.lag > 0 ? '+' : ''}${link.lag}` : ''}`),
      h('span', { class: 'link-name' }, nameOf(link.id) ?? ''),
      onDelete
        ? button('حذف العلاقة', () => onDelete(pred, succ), {
            iconName: 'close',
            iconOnly: true,
            kind: 'ghost delete-link',
          })
        : null,
    );
  const mine = [
    ...(preds.get(actId) ?? []).map((p) => item('بعد', p, p.id, actId)),
    ...(succs.get(actId) ?? []).map((s) => item('قبل', s, actId, s.id)),
  ];
  return mine.length ? h('ul', { class: 'link-list', id: listId }, mine) : h('p', { class: 'empty' }, 'لا علاقات');
}

// A link to or from ACT_ID, the other activity picked from the datalist
// IDSLIST; ONSAVE({ pred, succ, kind, lag }). An existing link between the
// same two activities is changed.
export function relationForm(actId, { formId, idsList, onSave }) {
  return form(
    { id: formId, class: 'compact inline relation-form' },
    [
      select('side', [
        { value: 'pred', label: 'سابق له' },
        { value: 'succ', label: 'لاحق له' },
      ]),
      input('other', { list: idsList, placeholder: 'رقم النشاط', required: true, class: 'other-act' }),
      select('kind', KINDS),
      input('lag', { type: 'number', value: 0, class: 'lag', title: 'الفارق بأيام العمل' }),
      h(
        'button',
        { class: 'btn', type: 'submit', title: 'حفظ العلاقة', id: `${formId}-save` },
        icon('link'),
        h('span', {}, 'حفظ'),
      ),
    ],
    (data) => {
      const other = data.other.trim();
      const [pred, succ] = data.side === 'pred' ? [other, actId] : [actId, other];
      return onSave({ pred, succ, kind: data.kind, lag: Number(data.lag || 0) });
    },
  );
}
