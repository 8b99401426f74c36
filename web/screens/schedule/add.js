// A new activity of the project's own, filed under a phase and linked
// finish-to-start after one activity and before another. AFTER is the
// selected activity, offered as the one it follows.
import { call } from '../../lib/call.js';
import { h } from '../../lib/dom.js';
import { button, field, form, input, openDialog, select, textOrNull } from '../../lib/ui.js';

export function openAddActivity(projectId, schedule, after, edit) {
  const phases = [...schedule.phases].sort((a, b) => a.order - b.order);
  const chosen = after ? schedule.rows.find((r) => r.act_id === after) : null;
  const body = form(
    { id: 'add-activity-form' },
    [
      field('اسم النشاط', input('name', { required: true })),
      h(
        'div',
        { class: 'pair' },
        field(
          'المرحلة',
          select(
            'wbs',
            phases.map((p) => ({ value: p.wbs, label: `${p.wbs} — ${p.name}` })),
            chosen ? chosen.wbs : phases[0]?.wbs,
          ),
        ),
        field('المدة (يوم عمل)', input('dur', { type: 'number', min: 0, max: 3650, value: 1, required: true })),
      ),
      h('div', { class: 'pair' }, field('القسم', input('department')), field('المنفذ', input('executor'))),
      field('الدور', input('floor')),
      h(
        'div',
        { class: 'pair' },
        field('يأتي بعد النشاط', input('after', { list: 'new-activity-ids', value: after ?? '' })),
        field('ويأتي قبل النشاط', input('before', { list: 'new-activity-ids' })),
      ),
      h(
        'div',
        { class: 'actions' },
        h('button', { class: 'btn primary', type: 'submit' }, 'إضافة'),
        button('رجوع', () => d.leave()),
      ),
      h(
        'datalist',
        { id: 'new-activity-ids' },
        schedule.rows.map((r) => h('option', { value: r.act_id }, r.name)),
      ),
    ],
    async (data) => {
      const done = await edit(() =>
        call('add_activity', {
          projectId,
          activity: {
            name: data.name,
            wbs: data.wbs,
            department: textOrNull(data.department),
            executor: textOrNull(data.executor),
            floor: textOrNull(data.floor),
            dur: Number(data.dur),
            mask: null,
            after: textOrNull(data.after),
            before: textOrNull(data.before),
          },
        }),
      );
      if (done) d.close();
    },
  );
  const d = openDialog('نشاط جديد', body, { id: 'add-activity-dialog', wide: true });
}
