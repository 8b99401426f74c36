// The project list: every live project, the most recently changed first.
// A row opens the project's schedule; writers create and copy projects,
// administrators delete them.
import { call } from '../../lib/call.js';
import { format } from '../../lib/days.js';
import { fill, h } from '../../lib/dom.js';
import { canWrite, isAdmin } from '../../lib/session.js';
import { button, empty, input, table } from '../../lib/ui.js';
import { navigate } from '../../router.js';
import { openProjectFile } from '../exchange/project_file.js';
import { openTakeOffFile } from '../exchange/takeoff.js';
import { modelName } from './fields.js';
import { deleteProject, openCopyDialog, projectHome } from './project.js';

export async function mount(root) {
  const projects = await call('list_projects');
  if (!projects) return;
  const search = input('search', {
    type: 'search',
    placeholder: 'بحث بالرقم أو الاسم أو المالك',
    id: 'project-search',
  });
  const holder = h('div', { class: 'table-holder' });
  const count = h('span', { class: 'count', id: 'project-count' });

  const matches = (p, q) => [p.code, p.name, p.client ?? '', modelName(p)].some((t) => t.toLowerCase().includes(q));
  let shown = projects;
  const draw = () => {
    const q = search.value.trim().toLowerCase();
    shown = q ? projects.filter((p) => matches(p, q)) : projects;
    // The count follows the search: the projects it leaves, of all.
    count.textContent = q ? `${shown.length} من ${projects.length} مشروع` : `${projects.length} مشروع`;
    fill(
      holder,
      shown.length ? projectTable(shown) : empty(projects.length ? 'لا يوجد مشروع بهذا البحث' : 'لا توجد مشاريع بعد'),
    );
  };
  search.addEventListener('input', draw);
  // Enter in the search opens the project it found, or the first of those it found.
  search.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing || !shown.length) return;
    e.preventDefault();
    navigate(projectHome(shown[0]));
  });

  fill(
    root,
    h(
      'section',
      { class: 'projects', id: 'projects' },
      h(
        'div',
        { class: 'toolbar' },
        h('h1', {}, 'المشاريع'),
        count,
        search,
        canWrite()
          ? [
              button('مشروع جديد من الصفر', () => navigate('/projects/new-scratch'), {
                iconName: 'plus',
                id: 'new-scratch-project',
              }),
              button('مشروع جديد', () => navigate('/projects/new'), {
                kind: 'primary',
                iconName: 'plus',
                id: 'new-project',
              }),
            ]
          : null,
        canWrite() ? button('مشروع جديد من حصر', openTakeOffFile, { iconName: 'upload', id: 'new-from-hasr' }) : null,
        canWrite() ? button('فتح ملف مشروع', openProjectFile, { iconName: 'file', id: 'open-project-file' }) : null,
      ),
      holder,
    ),
  );
  draw();
}

function projectTable(projects) {
  const reload = () => navigate('/projects');
  const actions = (p) => [
    canWrite()
      ? button(
          'نسخ المشروع',
          (e) => {
            e.stopPropagation();
            openCopyDialog(p, reload);
          },
          {
            iconName: 'copy',
            iconOnly: true,
            kind: 'ghost copy-project',
          },
        )
      : null,
    isAdmin()
      ? button(
          'حذف المشروع',
          (e) => {
            e.stopPropagation();
            deleteProject(p, reload);
          },
          {
            iconName: 'trash',
            iconOnly: true,
            kind: 'ghost danger delete-project',
          },
        )
      : null,
  ];
  return table(
    [
      { label: 'الرقم' },
      { label: 'الاسم' },
      { label: 'المالك' },
      { label: 'النموذج' },
      { label: 'البداية', className: 'num' },
      { label: 'النهاية', className: 'num' },
      { label: 'الأنشطة', className: 'num' },
      { label: 'الحرجة', className: 'num' },
      { label: '', className: 'row-actions' },
    ],
    projects.map((p) => ({
      attrs: {
        class: 'project-row clickable',
        'data-id': p.id,
        'data-code': p.code,
        // A row takes focus from the keyboard and opens with Enter.
        tabindex: 0,
        onclick: () => navigate(projectHome(p)),
        onkeydown: (e) => {
          if (e.target !== e.currentTarget || (e.key !== 'Enter' && e.key !== ' ')) return;
          e.preventDefault();
          navigate(projectHome(p));
        },
      },
      cells: [
        h('span', { class: 'code' }, p.code),
        [
          p.name,
          p.scenario_of != null ? h('span', { class: 'tag' }, ' سيناريو') : null,
          p.kind === 'scratch' ? h('span', { class: 'tag' }, ' من الصفر') : null,
        ],
        p.client ?? '—',
        modelName(p),
        format(p.start),
        format(p.finish),
        String(p.activities),
        String(p.critical),
        actions(p),
      ],
    })),
    { id: 'project-table' },
  );
}
