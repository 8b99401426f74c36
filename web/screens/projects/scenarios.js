// A project's scenarios: full copies on which changes are tried without
// touching the project. Each is compared with its project (finish, length,
// critical activities, the activities whose dates moved), opened to be
// changed, promoted to a project of its own, or deleted.
import { call, clearError, showNotice } from '../../lib/call.js';
import { format } from '../../lib/days.js';
import { fill, h, loadStyle } from '../../lib/dom.js';
import { canWrite, isAdmin } from '../../lib/session.js';
import { button, confirmDialog, empty, field, form, input, section } from '../../lib/ui.js';
import { mayRedraw, navigate, refresh } from '../../router.js';
import { compareSchedules, signed } from '../tracking/model.js';
import { deleteProject, loadProject, projectHeader, projectTitle } from './project.js';

const SHIFTS_SHOWN = 40;

export async function mount(root, params) {
  await loadStyle(new URL('../tracking/tracking.css', import.meta.url));
  const project = await loadProject(params.id);
  if (!project) return;
  const writer = canWrite();
  const body = h('div', { class: 'project-body', id: 'project-scenarios' });
  root.classList.add('fill');
  fill(root, projectHeader(project, '/projects/:id/scenarios'), body);
  const all = (await call('list_projects')) ?? [];
  const comparison = h('div', { id: 'scenario-compare' });

  if (project.scenario_of != null) {
    const source = all.find((p) => p.id === project.scenario_of);
    fill(
      body,
      section(
        'سيناريو',
        h(
          'p',
          {},
          'هذا سيناريو من المشروع ',
          source
            ? h('a', { href: `#/projects/${source.id}/schedule` }, projectTitle(source))
            : String(project.scenario_of),
          '. ما يتغيّر فيه لا يمس المشروع الأصلي.',
        ),
        h(
          'div',
          { class: 'actions' },
          source
            ? button('مقارنة بالمشروع', () => compare(source, project), { iconName: 'changes', id: 'compare-source' })
            : null,
          scenarioActions(project),
        ),
      ),
      comparison,
    );
    if (source) await compare(source, project);
    return;
  }

  const mine = all.filter((p) => p.scenario_of === project.id);
  fill(
    body,
    writer ? createForm() : null,
    section(
      `سيناريوهات المشروع (${mine.length})`,
      mine.length
        ? h(
            'table',
            { class: 'grid', id: 'scenario-table' },
            h(
              'thead',
              {},
              h(
                'tr',
                {},
                ['الرقم', 'الاسم', 'النهاية', 'الفرق عن المشروع', ''].map((t) => h('th', {}, t)),
              ),
            ),
            h(
              'tbody',
              {},
              mine.map((s) =>
                h(
                  'tr',
                  { class: 'scenario-row', 'data-code': s.code, 'data-id': s.id },
                  h('td', {}, h('a', { class: 'code', href: `#/projects/${s.id}/schedule` }, s.code)),
                  h('td', {}, s.name),
                  h('td', { class: 'num' }, format(s.finish)),
                  h(
                    'td',
                    { class: 'num' },
                    s.finish != null && project.finish != null
                      ? [h('span', { dir: 'ltr' }, signed(s.finish - project.finish)), ' يوم']
                      : '—',
                  ),
                  h(
                    'td',
                    { class: 'row-actions' },
                    h(
                      'div',
                      { class: 'scenario-actions' },
                      button('مقارنة', () => compare(project, s), { iconName: 'changes', kind: 'compare-scenario' }),
                      scenarioActions(s),
                    ),
                  ),
                ),
              ),
            ),
          )
        : empty('لا سيناريوهات لهذا المشروع بعد'),
    ),
    comparison,
  );

  function createForm() {
    return section(
      'سيناريو جديد',
      form(
        { id: 'scenario-form', class: 'compact inline' },
        [
          field('اسم السيناريو', input('name', { placeholder: 'مثال: زيادة فرقة النجارة', required: true })),
          h('button', { class: 'btn primary', type: 'submit' }, 'إنشاء السيناريو'),
        ],
        async (data) => {
          const calc = await call('create_scenario', { projectId: project.id, name: data.name });
          if (calc === undefined) return;
          clearError();
          await refresh();
          showNotice(`✔ أُنشئ السيناريو — ${calc.activities} نشاط، النهاية ${format(calc.finish)}`);
        },
      ),
    );
  }

  function scenarioActions(s) {
    return [
      writer
        ? button(
            'اعتماد كمشروع',
            async () => {
              const yes = await confirmDialog(
                'اعتماد السيناريو',
                `يصبح ${projectTitle(s)} مشروعاً قائماً بذاته بجانب المشروع الأصلي، ولا يتغيّر المشروع الأصلي.`,
                'اعتماد',
                { danger: false },
              );
              if (!yes || !(await mayRedraw())) return;
              if ((await call('promote_scenario', { projectId: s.id })) === undefined) return;
              clearError();
              await refresh();
              showNotice(`✔ اعتُمد ${s.code} مشروعاً`);
            },
            { kind: 'promote-scenario' },
          )
        : null,
      isAdmin()
        ? button(
            'حذف',
            async () =>
              (await mayRedraw()) &&
              deleteProject(s, () =>
                s.id === project.id ? navigate(`/projects/${s.scenario_of}/scenarios`) : refresh(),
              ),
            { iconName: 'trash', kind: 'danger delete-scenario' },
          )
        : null,
    ];
  }

  // The scenario S beside its project B, both read afresh.
  async function compare(b, s) {
    const [base, scenario] = [
      await call('project_schedule', { projectId: b.id }),
      await call('project_schedule', { projectId: s.id }),
    ];
    if (!base || !scenario) return;
    const c = compareSchedules(base, scenario);
    const cls = (x, y) => (y == null || x == null || x === y ? '' : y < x ? 'better' : 'worse');
    const line = (label, [x, y], show) =>
      h(
        'tr',
        {},
        h('th', {}, label),
        h('td', { class: 'num' }, show(x)),
        h('td', { class: `num ${cls(x, y)}` }, show(y)),
        h('td', { class: 'num', dir: 'ltr' }, x != null && y != null ? signed(y - x) : '—'),
      );
    fill(
      comparison,
      section(
        `مقارنة ${s.code} بـ ${b.code}`,
        h(
          'table',
          { class: 'grid compare-grid', id: 'compare-table' },
          h('thead', {}, h('tr', {}, h('th', {}, ''), h('th', {}, b.code), h('th', {}, s.code), h('th', {}, 'الفرق'))),
          h(
            'tbody',
            {},
            line('النهاية', c.finish, format),
            line('المدة (يوم)', c.length, (v) => (v == null ? '—' : String(v))),
            line('الأنشطة الحرجة', c.critical, (v) => String(v)),
          ),
        ),
        h('h3', {}, `أنشطة تغيّرت مواعيدها (${c.shifts.length})`),
        c.shifts.length
          ? h(
              'table',
              { class: 'grid', id: 'shift-table' },
              h(
                'thead',
                {},
                h(
                  'tr',
                  {},
                  ['النشاط', 'الاسم', `النهاية في ${b.code}`, `النهاية في ${s.code}`, 'الفرق'].map((t) =>
                    h('th', {}, t),
                  ),
                ),
              ),
              h(
                'tbody',
                {},
                c.shifts
                  .slice(0, SHIFTS_SHOWN)
                  .map((x) =>
                    h(
                      'tr',
                      { 'data-act': x.act_id },
                      h('td', {}, h('span', { class: 'code' }, x.act_id)),
                      h('td', {}, x.name),
                      h('td', { class: 'num' }, format(x.base)),
                      h('td', { class: 'num' }, format(x.scenario)),
                      h(
                        'td',
                        { class: `num ${cls(x.base, x.scenario)}` },
                        x.shift == null
                          ? x.base == null
                            ? 'مضاف'
                            : 'غير موجود'
                          : h('span', { dir: 'ltr' }, signed(x.shift)),
                      ),
                    ),
                  ),
              ),
            )
          : empty('المواعيد متطابقة'),
        c.shifts.length > SHIFTS_SHOWN
          ? h('p', { class: 'dialog-note' }, `وأنشطة أخرى: ${c.shifts.length - SHIFTS_SHOWN}`)
          : null,
      ),
    );
  }
}
