// The selected activity of a scratch project under its chart: its record
// (id, name, WBS node, kind, duration, department, not-before day, notes),
// its dates, its links and, for writers, saving and deleting; and the
// dialog that adds an activity. EDIT(run) runs one change through the
// screen (scratch.js).
import { call, showError } from '../../lib/call.js';
import { format } from '../../lib/days.js';
import { fill, h } from '../../lib/dom.js';
import {
  button,
  confirmDialog,
  dateInput,
  datesOf,
  field,
  form,
  input,
  openDialog,
  select,
  textOrNull,
} from '../../lib/ui.js';
import { block, facts, linkList, panelShows, relationForm } from '../schedule/panel.js';
import { ACT_TYPES, nextActivityId, typeLabel } from './model.js';
import { nodeLabel } from './tree.js';

const nodeOptions = (nodes) => nodes.map((n) => ({ value: n.id, label: nodeLabel(n, { indentBy: '\u00a0\u00a0' }) }));

// The fields of an activity's record, filled from A (a ScratchActivityRow
// or the defaults of a new one).
function recordFields(a, nodes) {
  const type = select('act_type', ACT_TYPES, a.act_type);
  const dur = input('dur', { type: 'number', min: 0, max: 3650, step: 1, value: a.dur, class: 'dur-field' });
  const milestone = () => (dur.disabled = type.value !== 'task');
  type.addEventListener('change', milestone);
  milestone();
  return [
    field('رقم النشاط', input('act_id', { value: a.act_id, required: true, maxlength: 20, dir: 'ltr' })),
    field('الاسم', input('name', { value: a.name, required: true })),
    field('عنصر WBS', select('wbs_node', nodeOptions(nodes), a.wbs_node)),
    field('النوع', type),
    field('المدة (يوم عمل)', dur),
    field('القسم', input('department', { value: a.department ?? '' })),
    field('لا يبدأ قبل', dateInput('cons_start', a.cons_start)),
    field('ملاحظات', input('notes', { value: a.notes ?? '' })),
  ];
}

// The record the form's DATA describe; undefined, with the error shown,
// when a field cannot be read.
function recordOf(data) {
  const dates = datesOf(data, ['cons_start']);
  if (!dates) return undefined;
  const dur = data.act_type === 'task' ? Number(data.dur) : 0;
  if (!Number.isInteger(dur)) {
    showError('المدة يجب أن تكون عدداً صحيحاً من أيام العمل');
    return undefined;
  }
  return {
    act_id: data.act_id,
    name: data.name,
    wbs_node: Number(data.wbs_node),
    dur,
    act_type: data.act_type,
    department: textOrNull(data.department),
    notes: textOrNull(data.notes),
    cons_start: dates.cons_start,
  };
}

// A new activity under NODE (or the first node). AFTER: an activity the new
// one follows finish-to-start, when one is selected.
export function openActivityDialog({ projectId, view, node, edit, after }) {
  if (view.wbs.length === 0) {
    showError('أضف عنصر WBS أولاً: كل نشاط يتبع عنصراً من الهيكل');
    return;
  }
  const fresh = {
    act_id: nextActivityId(view.activities.map((a) => a.act_id)),
    name: '',
    wbs_node: node ?? view.wbs[0].id,
    dur: 1,
    act_type: 'task',
  };
  const follow = after
    ? h('label', { class: 'field check' }, h('input', { type: 'checkbox', name: 'follow', checked: true }), [
        'يلي النشاط المحدد ',
        h('span', { class: 'code' }, after),
      ])
    : null;
  const body = form(
    { id: 'scratch-activity-form' },
    [
      h('div', { class: 'record-grid' }, recordFields(fresh, view.wbs)),
      follow,
      h(
        'div',
        { class: 'actions' },
        h('button', { class: 'btn primary', type: 'submit' }, 'إضافة'),
        button('رجوع', () => d.leave()),
      ),
    ],
    async (data) => {
      const activity = recordOf(data);
      if (!activity) return;
      const ok = await edit(() => call('scratch_add_activity', { projectId, activity }));
      if (!ok) return;
      d.close();
      if (after && data.follow) {
        const id = activity.act_id.trim();
        await edit(() => call('set_relation', { projectId, pred: after, succ: id, kind: 'FS', lag: 0 }));
      }
    },
  );
  const d = openDialog('نشاط جديد', body, { id: 'scratch-activity-dialog', wide: true });
  return d;
}

export function createActivityPanel({ projectId, writer, edit, view, activityOf, links, onClose }) {
  const element = h('section', { class: 'act-panel scratch-panel docked', id: 'scratch-panel', hidden: true });
  const ids = h('datalist', { id: 'scratch-activity-ids' });

  const shows = panelShows(element);

  // Draws activity ID (none: hides the panel), as a change redraws it;
  // open(id) is the user's way there (panelShows).
  const show = (id) => {
    const a = id ? activityOf(id) : null;
    shows.show(a?.act_id, () => draw(a));
  };
  const open = (id) => {
    const a = id ? activityOf(id) : null;
    return shows.open(a?.act_id, () => draw(a));
  };

  function draw(a) {
    fill(
      element,
      h(
        'header',
        { class: 'act-head' },
        h('span', { class: 'code act-id' }, a.act_id),
        h('strong', { class: 'act-name' }, a.name),
        h('span', { class: 'tag' }, `${a.wbs_code} · ${typeLabel(a.act_type)}`),
        a.critical ? h('span', { class: 'tag critical' }, 'حرج') : null,
        h('span', { class: 'spacer' }),
        button('إغلاق', onClose, { iconName: 'close', iconOnly: true, kind: 'ghost' }),
      ),
      h('div', { class: 'act-blocks' }, dataBlock(a), datesBlock(a), linksBlock(a), writer ? actionsBlock(a) : null),
      ids,
    );
  }

  function dataBlock(a) {
    if (!writer) {
      return block(
        'بيانات النشاط',
        facts([
          ['عنصر WBS', a.wbs_code],
          ['النوع', typeLabel(a.act_type)],
          ['المدة', `${a.dur} يوم عمل`],
          ['القسم', a.department ?? '—'],
          ['لا يبدأ قبل', format(a.cons_start)],
          ['ملاحظات', a.notes ?? '—'],
        ]),
      );
    }
    return block(
      'بيانات النشاط',
      form(
        { id: 'scratch-record-form', class: 'compact' },
        [
          h('div', { class: 'record-grid' }, recordFields(a, view().wbs)),
          h('div', { class: 'actions' }, h('button', { class: 'btn primary', type: 'submit' }, 'حفظ')),
        ],
        (data) => {
          const activity = recordOf(data);
          if (!activity) return undefined;
          return edit(() => call('scratch_update_activity', { projectId, actId: a.act_id, activity }));
        },
      ),
    );
  }

  function datesBlock(a) {
    return block(
      'التواريخ',
      facts([
        ['البداية', format(a.start)],
        ['النهاية', format(a.finish)],
        ['الفائض الكلي', a.total_float == null ? '—' : `${a.total_float} يوم`],
        ['المدة', `${a.dur} يوم عمل`],
      ]),
      writer && a.act_type === 'task'
        ? form(
            { id: 'scratch-finish-form', class: 'compact inline' },
            [
              field('نهاية جديدة', dateInput('finish', a.finish, { id: 'scratch-finish' })),
              h('button', { class: 'btn', type: 'submit' }, 'تطبيق'),
            ],
            (data) => {
              const dates = datesOf(data, ['finish']);
              if (!dates || dates.finish == null) return undefined;
              return edit(() => call('scratch_resize', { projectId, actId: a.act_id, finish: dates.finish }));
            },
          )
        : null,
    );
  }

  function linksBlock(a) {
    if (writer) fill(ids, ...view().activities.map((o) => h('option', { value: o.act_id }, o.name)));
    return block(
      'العلاقات',
      linkList(a.act_id, links(), {
        listId: 'scratch-link-list',
        nameOf: (id) => activityOf(id)?.name,
        onDelete: writer ? (pred, succ) => edit(() => call('delete_relation', { projectId, pred, succ })) : null,
      }),
      writer
        ? relationForm(a.act_id, {
            formId: 'scratch-relation-form',
            idsList: 'scratch-activity-ids',
            onSave: (r) => edit(() => call('set_relation', { projectId, ...r })),
          })
        : null,
    );
  }

  function actionsBlock(a) {
    return block(
      'إجراءات',
      h(
        'div',
        { class: 'actions column' },
        button(
          'حذف النشاط',
          async () => {
            const yes = await confirmDialog(
              'حذف النشاط',
              `هل تريد حذف النشاط ${a.act_id} «${a.name}» وعلاقاته؟`,
              'حذف',
            );
            if (yes) await edit(() => call('scratch_delete_activity', { projectId, actId: a.act_id }));
          },
          { iconName: 'trash', kind: 'danger', id: 'scratch-delete-activity' },
        ),
      ),
    );
  }

  return { element, show, open, shown: shows.shown };
}
