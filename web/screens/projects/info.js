// A project's data: name, owner and plot; its dates; the phases its scope
// covers; its working calendar; and copying, recalculating or deleting it.
// Every change but the copy and the deletion can be undone.
import { call, clearError, optional, showNotice } from '../../lib/call.js';
import { format } from '../../lib/days.js';
import { fill, h } from '../../lib/dom.js';
import { canWrite, isAdmin } from '../../lib/session.js';
import { button, dateInput, datesOf, field, form, input, section, select, textOrNull } from '../../lib/ui.js';
import { navigate } from '../../router.js';
import { formLists, modelName, phaseOptions, plotFields, readPlot } from './fields.js';
import { deleteProject, loadProject, openCopyDialog, projectHeader, projectTitle, refreshUndo } from './project.js';

export async function mount(root, params) {
  const [project, lists] = await Promise.all([loadProject(params.id), formLists()]);
  if (!project) return;
  const writer = canWrite();
  const saved = (text) => {
    clearError();
    showNotice(text);
    refreshUndo(project.id);
  };
  const submit = (label) =>
    writer ? h('div', { class: 'actions' }, h('button', { class: 'btn primary', type: 'submit' }, label)) : null;

  const info = form(
    { id: 'info-form' },
    [
      h(
        'div',
        { class: 'form-grid' },
        field('رقم المشروع', input('code', { value: project.code, disabled: true })),
        field('اسم المشروع', input('name', { value: project.name, required: true })),
        field('المالك', input('client', { value: project.client ?? '' })),
        field('نموذج الفيلا', input('model', { value: modelName(project), disabled: true })),
        plotFields(project.plot, lists),
      ),
      submit('حفظ البيانات'),
    ],
    async (data) => {
      const r = await call('set_project_info', {
        projectId: project.id,
        name: data.name,
        client: textOrNull(data.client),
        plot: readPlot(data),
      });
      if (r === undefined) return;
      saved('✔ حُفظت بيانات المشروع');
      // Only what this save changed is drawn again (the stored texts come
      // back trimmed): what is typed in the other forms stays as it is.
      const stored = await loadProject(project.id);
      if (!stored) return;
      Object.assign(project, stored);
      showInfo();
    },
  );
  const showInfo = () => {
    info.elements.name.value = project.name;
    info.elements.client.value = project.client ?? '';
    for (const [key, value] of Object.entries(project.plot ?? {}))
      if (info.elements[`plot_${key}`]) info.elements[`plot_${key}`].value = value ?? '';
    const title = root.querySelector('#project-title');
    if (title) title.textContent = projectTitle(project);
  };

  const dates = form(
    { id: 'dates-form' },
    [
      h(
        'div',
        { class: 'form-grid' },
        field('تاريخ البداية', dateInput('start', project.start_date)),
        field('النهاية التعاقدية', dateInput('target', project.target_date)),
        project.kind === 'template' ? field('تاريخ بداية القواعد', dateInput('footing', project.footing_date)) : null,
        field('النهاية المحسوبة', input('finish', { value: format(project.finish), disabled: true })),
      ),
      submit('حفظ التواريخ'),
    ],
    async (data) => {
      const days = datesOf(data, ['start', 'target', 'footing']);
      if (!days) return;
      const calc = await call('set_project_dates', { projectId: project.id, ...days });
      if (calc === undefined) return;
      saved(`✔ حُفظت تواريخ المشروع — النهاية ${format(calc.finish)}`);
      dates.elements.finish.value = format(calc.finish);
    },
  );

  root.classList.add('fill');
  const body = h(
    'div',
    { class: 'project-body', id: 'project-info' },
    section('بيانات المشروع', info),
    section('تواريخ المشروع', dates),
    project.kind === 'template' ? section('نطاق المراحل', await scopeForm(project, saved, submit)) : null,
    section('تقويم المشروع', await calendarForm(project, saved, submit)),
    writer ? section('إجراءات', actions(project)) : null,
  );
  if (!writer) for (const el of body.querySelectorAll('input, select')) el.disabled = true;
  fill(root, projectHeader(project, '/projects/:id/info'), body);
}

async function scopeForm(project, saved, submit) {
  const phases = (await call('phase_choices', { modelIdx: project.model_idx })) ?? [];
  const f = form(
    { id: 'scope-form' },
    [
      h(
        'div',
        { class: 'form-grid' },
        field('مرحلة البداية', h('select', { name: 'startPhase' }, phaseOptions(phases, false, project.start_phase))),
        field('حتى مرحلة', h('select', { name: 'endPhase' }, phaseOptions(phases, true, project.end_phase))),
      ),
      submit('حفظ النطاق'),
    ],
    async (data) => {
      const calc = await call('set_project_scope', {
        projectId: project.id,
        startPhase: Number(data.startPhase),
        endPhase: data.endPhase === '' ? null : Number(data.endPhase),
      });
      if (calc === undefined) return;
      saved(`✔ حُفظ نطاق المراحل — ${calc.activities} نشاط، النهاية ${format(calc.finish)}`);
    },
  );
  return f;
}

// The calendars to choose from; a program without the calendar list offers
// the project's own calendar.
async function calendarForm(project, saved, submit) {
  const calendars = (await optional('list_calendars')) ?? [{ id: project.calendar_id, name: 'التقويم الافتراضي' }];
  return form(
    { id: 'calendar-form' },
    [
      h(
        'div',
        { class: 'form-grid' },
        field(
          'التقويم',
          select(
            'calendarId',
            calendars.map((c) => ({ value: c.id, label: c.name })),
            project.calendar_id,
          ),
        ),
      ),
      submit('تطبيق التقويم'),
    ],
    async (data) => {
      const change = await call('set_project_calendar', { projectId: project.id, calendarId: Number(data.calendarId) });
      if (change === undefined) return;
      saved(
        `✔ تغيّر تقويم المشروع ${change.code} — النهاية ${format(change.old_finish)} ← ${format(change.new_finish)}`,
      );
    },
  );
}

function actions(project) {
  return h(
    'div',
    { class: 'actions' },
    button('نسخ المشروع', () => openCopyDialog(project, (calc) => navigate(`/projects/${calc.project_id}/info`)), {
      iconName: 'copy',
      id: 'copy-project',
    }),
    button(
      'إعادة الحساب',
      async () => {
        const calc = await call('calculate_project', { projectId: project.id });
        if (calc === undefined) return;
        showNotice(
          `✔ أُعيد حساب المشروع — ${calc.activities} نشاط، ${calc.critical} حرج، النهاية ${format(calc.finish)}`,
        );
      },
      { iconName: 'calc', id: 'calculate-project' },
    ),
    isAdmin()
      ? button('حذف المشروع', () => deleteProject(project, () => navigate('/projects')), {
          iconName: 'trash',
          kind: 'danger',
          id: 'delete-project',
        })
      : null,
  );
}
