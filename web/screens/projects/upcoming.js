// The milestones coming up across every project, from a day on (today at
// first), the nearest first.
import { call } from '../../lib/call.js';
import { format, readDate, relative, today } from '../../lib/days.js';
import { fill, h } from '../../lib/dom.js';
import { dateInput, empty, field, select, table } from '../../lib/ui.js';
import { navigate } from '../../router.js';

export async function mount(root) {
  const from = dateInput('from', today(), { id: 'milestones-from' });
  const limit = select(
    'limit',
    [10, 20, 50].map((n) => ({ value: n, label: String(n) })),
    20,
    { id: 'milestones-limit' },
  );
  const holder = h('div', { id: 'upcoming-milestones' });
  const load = async () => {
    const typed = readDate(from.value);
    const day = typed == null || Number.isNaN(typed) ? today() : typed;
    const list = await call('upcoming_milestones', { from: day, limit: Number(limit.value) });
    if (!list) return;
    fill(
      holder,
      list.length
        ? table(
            [
              { label: 'المشروع' },
              { label: 'النشاط' },
              { label: 'الاسم' },
              { label: 'التاريخ', className: 'num' },
              { label: 'الموعد', className: 'num' },
              { label: '' },
            ],
            list.map((m) => ({
              attrs: {
                class: 'clickable milestone-row',
                onclick: () => navigate(`/projects/${m.project_id}/schedule`),
              },
              cells: [
                h('span', { class: 'code' }, m.project_code),
                h('span', { class: 'code' }, m.act_id),
                m.name,
                format(m.date),
                relative(m.date),
                m.critical ? h('span', { class: 'tag critical' }, 'حرج') : null,
              ],
            })),
          )
        : empty('لا توجد معالم قادمة من هذا التاريخ'),
    );
  };
  from.addEventListener('change', load);
  limit.addEventListener('change', load);
  fill(
    root,
    h(
      'div',
      { class: 'toolbar' },
      h('h1', {}, 'المعالم القادمة'),
      h('div', { class: 'inline-fields' }, field('من تاريخ', from), field('العدد', limit)),
    ),
    holder,
  );
  await load();
}
