// The selected activity under the chart: its data, its duration and dates,
// its links, and for writers the tools that change them. EDIT(run, done)
// runs one change through the schedule screen (see gantt.js).
import { call } from '../../lib/call.js';
import { format } from '../../lib/days.js';
import { fill, h } from '../../lib/dom.js';
import { icon } from '../../lib/icons.js';
import { button, confirmDialog, field, form, input, select, textOrNull } from '../../lib/ui.js';
import { shownId } from './model.js';

const KINDS = ['FS', 'SS', 'FF', 'SF'].map((k) => ({ value: k, label: k }));

export function createPanel({ projectId, writer, edit, rows, rowById, links, onClose }) {
  const element = h('section', { class: 'act-panel', id: 'activity-panel', hidden: true });
  const ids = h('datalist', { id: 'activity-ids' });
  let idsOf = null;

  function show(row) {
    if (!row) {
      element.hidden = true;
      element.replaceChildren();
      return;
    }
    element.hidden = false;
    element.dataset.act = row.act_id;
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
    const { preds, succs } = links();
    const item = (label, link, pred, succ) =>
      h(
        'li',
        { 'data-pred': pred, 'data-succ': succ },
        h('span', { class: 'link-dir' }, label),
        h('span', { class: 'code' }, rowById(link.id) ? shownId(rowById(link.id)) : link.id),
        h('span', { class: 'link-kind' }, `${link.kind}${link.lag ? ` ${link.lag > 0 ? '+' : ''}${link.lag}` : ''}`),
        h('span', { class: 'link-name' }, rowById(link.id)?.name ?? ''),
        writer
          ? button('حذف العلاقة', () => edit(() => call('delete_relation', { projectId, pred, succ })), {
              iconName: 'close',
              iconOnly: true,
              kind: 'ghost delete-link',
            })
          : null,
      );
    const mine = [
      ...(preds.get(row.act_id) ?? []).map((p) => item('بعد', p, p.id, row.act_id)),
      ...(succs.get(row.act_id) ?? []).map((s) => item('قبل', s, row.act_id, s.id)),
    ];
    return block(
      'العلاقات',
      mine.length ? h('ul', { class: 'link-list', id: 'link-list' }, mine) : h('p', { class: 'empty' }, 'لا علاقات'),
      writer ? relationForm(row) : null,
    );
  }

  // A link to or from the selected activity; an existing link between the
  // same two activities is changed.
  function relationForm(row) {
    fillIds();
    return form(
      { id: 'relation-form', class: 'compact inline' },
      [
        select('side', [
          { value: 'pred', label: 'سابق له' },
          { value: 'succ', label: 'لاحق له' },
        ]),
        input('other', { list: 'activity-ids', placeholder: 'رقم النشاط', required: true, class: 'other-act' }),
        select('kind', KINDS),
        input('lag', { type: 'number', value: 0, class: 'lag', title: 'الفارق بأيام العمل' }),
        h(
          'button',
          { class: 'btn', type: 'submit', title: 'حفظ العلاقة', id: 'save-relation' },
          icon('link'),
          h('span', {}, 'حفظ'),
        ),
      ],
      (data) => {
        const other = data.other.trim();
        const [pred, succ] = data.side === 'pred' ? [other, row.act_id] : [row.act_id, other];
        return edit(() => call('set_relation', { projectId, pred, succ, kind: data.kind, lag: Number(data.lag || 0) }));
      },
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

  return { element, show };
}

function block(title, ...children) {
  return h('div', { class: 'act-block' }, h('h3', {}, title), children);
}

function facts(pairs) {
  return h(
    'dl',
    { class: 'facts' },
    pairs.filter(Boolean).map(([k, v]) => [h('dt', {}, k), h('dd', {}, v)]),
  );
}
