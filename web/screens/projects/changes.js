// How a project made from the template differs from it: activities added,
// cancelled and renamed, and relations added, changed or removed. Each
// difference can be taken back from here.
import { call, clearError, showNotice } from '../../lib/call.js';
import { fill, h } from '../../lib/dom.js';
import { canWrite } from '../../lib/session.js';
import { button, confirmDialog, empty, section, table } from '../../lib/ui.js';
import { refresh, signPainted } from '../../router.js';
import { loadProject, projectHeader } from './project.js';

const CHANGE_NAMES = { added: 'مضافة', changed: 'معدّلة', removed: 'محذوفة' };

export async function mount(root, params) {
  const project = await loadProject(params.id);
  if (!project) return;
  root.classList.add('fill');
  const body = h('div', { class: 'project-body', id: 'project-changes' });
  fill(root, projectHeader(project, '/projects/:id/changes'), body);
  const changes = await call('project_changes', { projectId: project.id });
  if (!changes) return;
  // A long list of changes holds the page's thread a while as its tables
  // are laid out: the loading sign is drawn first.
  const total = changes.added.length + changes.cancelled.length + changes.edited.length + changes.relations.length;
  if (total > 40) await signPainted();

  const projectId = project.id;
  const writer = canWrite();
  // Runs one edit and shows the screen again with its message.
  const edit = async (run) => {
    const r = await run();
    if (r === undefined) return;
    clearError();
    await refresh();
    showNotice(r.message);
  };
  const activityColumns = [
    { label: 'النشاط' },
    { label: 'الاسم' },
    { label: 'المرحلة' },
    { label: 'المدة', className: 'num' },
  ];
  const activityRows = (list, action) =>
    list.map((a) => ({
      attrs: { 'data-act': a.act_id },
      cells: [h('span', { class: 'code' }, a.act_id), a.name, a.wbs, String(a.dur), writer ? action(a) : null],
    }));
  const withAction = (columns) => (writer ? [...columns, { label: '', className: 'row-actions' }] : columns);
  const block = (title, list, columns, rows) =>
    section(`${title} (${list.length})`, list.length ? table(withAction(columns), rows) : empty('لا شيء'));

  fill(
    body,
    total === 0
      ? h('p', { class: 'empty', id: 'no-changes' }, 'المشروع مطابق للقالب: لا أنشطة ولا علاقات تغيّرت.')
      : null,
    block(
      'أنشطة مضافة',
      changes.added,
      activityColumns,
      activityRows(changes.added, (a) =>
        button(
          'حذف',
          async () => {
            if (!(await confirmDialog('حذف النشاط', `هل تريد حذف النشاط ${a.act_id} «${a.name}» وعلاقاته؟`, 'حذف')))
              return;
            await edit(() => call('remove_activity', { projectId, actId: a.act_id }));
          },
          { iconName: 'trash', kind: 'danger' },
        ),
      ),
    ),
    block(
      'أنشطة ملغاة',
      changes.cancelled,
      activityColumns,
      activityRows(changes.cancelled, (a) =>
        button('استعادة', () => edit(() => call('cancel_activity', { projectId, actId: a.act_id, cancelled: false })), {
          iconName: 'restore',
        }),
      ),
    ),
    block(
      'أنشطة معدّلة عن القالب',
      changes.edited,
      activityColumns,
      activityRows(changes.edited, (a) =>
        button(
          'إرجاع لبيانات القالب',
          () =>
            edit(() =>
              call('edit_activity', {
                projectId,
                actId: a.act_id,
                name: null,
                department: null,
                executor: null,
                reset: true,
              }),
            ),
          { iconName: 'restore' },
        ),
      ),
    ),
    block(
      'علاقات متغيّرة',
      changes.relations,
      [
        { label: 'السابق' },
        { label: 'اللاحق' },
        { label: 'النوع', className: 'num' },
        { label: 'الفارق', className: 'num' },
        { label: 'التغيير' },
      ],
      changes.relations.map((r) => ({
        attrs: { 'data-seq': r.seq },
        cells: [
          h('span', { class: 'code' }, r.pred),
          h('span', { class: 'code' }, r.succ),
          r.kind,
          String(r.lag),
          h('span', { class: `tag change-${r.change}` }, CHANGE_NAMES[r.change] ?? r.change),
          writer
            ? button('إرجاع كما في القالب', () => edit(() => call('revert_relation', { projectId, seq: r.seq })), {
                iconName: 'restore',
              })
            : null,
        ],
      })),
    ),
  );
}
