// A project's milestones: its activities without duration, by date, with
// the days left until each.
import { call } from '../../lib/call.js';
import { format, relative, today } from '../../lib/days.js';
import { fill, h } from '../../lib/dom.js';
import { empty, section, table } from '../../lib/ui.js';
import { projectHeader } from './project.js';

export async function mount(root, params) {
  const schedule = await call('project_schedule', { projectId: Number(params.id) });
  if (!schedule) return;
  const now = today();
  const milestones = schedule.rows.filter((r) => r.dur === 0);
  root.classList.add('fill');
  fill(
    root,
    projectHeader(schedule.project, '/projects/:id/milestones'),
    h(
      'div',
      { class: 'project-body', id: 'project-milestones' },
      section(
        `معالم المشروع (${milestones.length})`,
        milestones.length
          ? table(
              [
                { label: 'النشاط' },
                { label: 'الاسم' },
                { label: 'التاريخ', className: 'num' },
                { label: 'الموعد', className: 'num' },
                { label: '' },
              ],
              milestones.map((m) => ({
                attrs: { class: m.start < now ? 'past' : '', 'data-act': m.act_id },
                cells: [
                  h('span', { class: 'code' }, m.act_id),
                  m.name,
                  format(m.start),
                  relative(m.start, now),
                  m.critical ? h('span', { class: 'tag critical' }, 'حرج') : null,
                ],
              })),
            )
          : empty('لا توجد معالم في هذا المشروع'),
      ),
    ),
  );
}
