// The planner's screens: the project list with copying, the create-project form, and one
// project's schedule with its critical activities, a bar per row, editing in
// place and undo/redo. Error texts are shown exactly as the backend wrote them.
import { call, clearError, showError, state } from '../main.js';

const DAY0 = Date.UTC(1899, 11, 30); // day numbers count from 1899-12-30
const MS_DAY = 86400000;

const dayToIso = (d) => new Date(DAY0 + d * MS_DAY).toISOString().slice(0, 10);
const isoToDay = (s) => (s ? Math.round((Date.parse(`${s}T00:00:00Z`) - DAY0) / MS_DAY) : null);
const canWrite = () => state.user && state.user.role !== 'viewer';

function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k.startsWith('on')) node.addEventListener(k.slice(2), v);
    else if (v !== false && v != null) node.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children) if (c != null) node.append(c);
  return node;
}

const screen = () => document.getElementById('screen');

// --- project list ----------------------------------------------------------

export async function showProjects() {
  const projects = (await call('list_projects', {})) || [];
  const rows = projects.map((p) =>
    el('tr', { class: 'project-row', 'data-id': p.id, onclick: () => showSchedule(p.id) },
      el('td', {}, p.code), el('td', {}, p.name), el('td', {}, p.model_name),
      el('td', {}, p.start != null ? dayToIso(p.start) : '—'),
      el('td', {}, p.finish != null ? dayToIso(p.finish) : '—'),
      el('td', {}, String(p.activities)), el('td', {}, String(p.critical)),
      canWrite() ? el('td', {}, el('button', { type: 'button', class: 'copy-project', title: 'نسخ المشروع', 'aria-label': 'نسخ المشروع', onclick: (e) => { e.stopPropagation(); showCopyForm(p); } }, '⧉')) : null));
  screen().replaceChildren(
    el('section', { class: 'projects', id: 'projects' },
      el('div', { class: 'toolbar' },
        el('h1', {}, 'المشاريع'),
        canWrite() ? el('button', { class: 'primary', type: 'button', id: 'new-project', onclick: showCreateForm }, 'مشروع جديد') : null),
      el('table', { class: 'grid', id: 'project-table' },
        el('thead', {}, el('tr', {}, ...['الرقم', 'الاسم', 'النموذج', 'البداية', 'النهاية', 'الأنشطة', 'الحرجة'].map((h) => el('th', {}, h)), canWrite() ? el('th', {}) : null)),
        el('tbody', {}, ...rows)),
      el('div', { id: 'copy-slot' })));
}

// A copy of one project under a new code and name; the list is read again after it.
function showCopyForm(project) {
  const f = el('form', { class: 'link-form', id: 'copy-form', 'data-id': project.id },
    el('strong', {}, `${project.code} ⧉`),
    el('input', { name: 'code', placeholder: 'رقم المشروع' }),
    el('input', { name: 'name', placeholder: 'اسم المشروع', value: project.name }),
    el('button', { class: 'primary', type: 'submit' }, 'نسخ'),
    el('button', { type: 'button', 'aria-label': 'إغلاق', onclick: () => f.remove() }, '×'));
  f.addEventListener('submit', async (e) => {
    e.preventDefault();
    const d = new FormData(f);
    const calc = await call('duplicate_project', { projectId: project.id, code: String(d.get('code') || ''), name: String(d.get('name') || '') });
    if (calc === undefined) return;
    clearError();
    await showProjects();
  });
  document.getElementById('copy-slot').replaceChildren(f);
  f.elements.code.focus();
}

// --- create project --------------------------------------------------------

async function showCreateForm() {
  const models = (await call('list_models', {})) || [];
  const input = (label, name, type = 'text', extra = {}) =>
    el('label', { class: 'field' }, el('span', {}, label), el('input', { name, type, ...extra }));
  const modelSelect = el('select', { name: 'model' }, ...models.map((m) => el('option', { value: m.index }, m.name)));
  const phaseSelect = el('select', { name: 'startPhase' });
  const loadPhases = async () => {
    const phases = (await call('phase_choices', { modelIdx: Number(modelSelect.value) })) || [];
    phaseSelect.replaceChildren(...phases.map((p) => el('option', { value: p.order }, p.name)));
  };
  modelSelect.addEventListener('change', loadPhases);
  const f = el('form', { class: 'card', id: 'create-project-form' },
    el('h1', {}, 'مشروع جديد'),
    input('رقم المشروع', 'code'), input('اسم المشروع', 'name'), input('المالك', 'client'),
    el('label', { class: 'field' }, el('span', {}, 'نموذج الفيلا'), modelSelect),
    el('label', { class: 'field' }, el('span', {}, 'القالب'), el('input', { value: 'أحدث قالب منشور', disabled: true })),
    el('label', { class: 'field' }, el('span', {}, 'التقويم'), el('input', { value: 'التقويم الافتراضي', disabled: true })),
    el('label', { class: 'field' }, el('span', {}, 'مرحلة البداية'), phaseSelect),
    input('تاريخ البداية', 'start', 'date'), input('تاريخ القواعد', 'footing', 'date'),
    input('النهاية التعاقدية', 'target', 'date'),
    el('div', { class: 'actions' },
      el('button', { class: 'primary', type: 'submit' }, 'إنشاء'),
      el('button', { type: 'button', onclick: showProjects }, 'رجوع')));
  f.addEventListener('submit', async (e) => {
    e.preventDefault();
    const d = new FormData(f);
    const text = (k) => (d.get(k) || '').toString();
    const calc = await call('create_project', {
      input: {
        code: text('code'), name: text('name'), client: text('client') || null,
        model_idx: Number(modelSelect.value),
        start: isoToDay(text('start')), target: isoToDay(text('target')), footing: isoToDay(text('footing')),
        start_phase: phaseSelect.value ? Number(phaseSelect.value) : null, end_phase: null,
        plot: { company: null, area: null, suburb: null, block: null, plot_no: null },
      },
    });
    if (calc) showSchedule(calc.project_id);
  });
  screen().replaceChildren(f);
  if (models.length) loadPhases();
}

// --- schedule --------------------------------------------------------------

async function refreshUndo(projectId, undoBtn, redoBtn) {
  const s = await call('undo_state', { projectId });
  if (!s) return;
  undoBtn.disabled = !s.undo || !canWrite();
  undoBtn.title = s.undo || '';
  redoBtn.disabled = !s.redo || !canWrite();
  redoBtn.title = s.redo || '';
}

// Runs one editing command and redraws the schedule when it succeeds.
async function edit(projectId, cmd, args) {
  const r = await call(cmd, { projectId, ...args });
  if (r === undefined) return;
  clearError();
  await showSchedule(projectId, r && r.message);
}

function editable(value, onCommit, attrs = {}) {
  if (!canWrite()) return el('span', {}, String(value ?? ''));
  const input = el('input', { value: value ?? '', class: 'cell-edit', ...attrs });
  input.addEventListener('change', () => onCommit(input.value));
  return input;
}

export async function showSchedule(projectId, message) {
  const schedule = await call('project_schedule', { projectId });
  if (!schedule) return;
  const rows = schedule.rows;
  const first = Math.min(...rows.map((r) => r.start));
  const last = Math.max(...rows.map((r) => r.finish), first + 1);
  const span = last - first + 1;
  const bar = (r) => {
    const left = ((r.start - first) / span) * 100;
    const width = Math.max(((r.finish - r.start + 1) / span) * 100, 0.5);
    return el('div', { class: 'gantt-cell' },
      el('div', { class: `gantt-bar${r.critical ? ' critical' : ''}`, style: `inset-inline-start:${left}%;width:${width}%` }));
  };
  const body = rows.map((r) =>
    el('tr', { class: `sched-row${r.critical ? ' critical' : ''}`, 'data-act': r.act_id },
      el('td', {}, r.act_id),
      el('td', {}, editable(r.name, (v) => edit(projectId, 'edit_activity', { actId: r.act_id, name: v, department: null, executor: null, reset: false }))),
      el('td', {}, editable(r.dur, (v) => edit(projectId, 'set_duration', { actId: r.act_id, dur: v === '' ? null : Number(v) }), { type: 'number', min: 0, max: 3650, class: 'cell-edit dur-edit' })),
      el('td', {}, dayToIso(r.start)), el('td', {}, dayToIso(r.finish)),
      el('td', {}, String(r.tf)), el('td', {}, r.critical ? 'حرج' : ''), bar(r)));
  const undoBtn = el('button', { type: 'button', id: 'undo', disabled: true, onclick: () => edit(projectId, 'undo_redo', { redo: false }) }, '↶ تراجع');
  const redoBtn = el('button', { type: 'button', id: 'redo', disabled: true, onclick: () => edit(projectId, 'undo_redo', { redo: true }) }, '↷ إعادة');
  const link = el('form', { class: 'link-form', id: 'link-form' },
    el('input', { name: 'pred', placeholder: 'النشاط السابق' }), el('input', { name: 'succ', placeholder: 'النشاط اللاحق' }),
    el('select', { name: 'kind' }, ...['FS', 'SS', 'FF', 'SF'].map((k) => el('option', { value: k }, k))),
    el('input', { name: 'lag', type: 'number', value: 0 }),
    el('button', { type: 'submit' }, 'حفظ العلاقة'),
    el('button', { type: 'button', onclick: () => { const d = new FormData(link); edit(projectId, 'delete_relation', { pred: d.get('pred'), succ: d.get('succ') }); } }, 'حذف العلاقة'));
  link.addEventListener('submit', (e) => {
    e.preventDefault();
    const d = new FormData(link);
    edit(projectId, 'set_relation', { pred: d.get('pred'), succ: d.get('succ'), kind: d.get('kind'), lag: Number(d.get('lag')) });
  });
  const p = schedule.project;
  screen().replaceChildren(
    el('section', { class: 'schedule', id: 'schedule', 'data-project': projectId },
      el('div', { class: 'toolbar' },
        el('h1', {}, `${p.code} — ${p.name}`),
        el('span', { class: 'summary', id: 'sched-summary' }, `${p.activities} نشاط، ${p.critical} حرج، النهاية ${p.finish != null ? dayToIso(p.finish) : '—'}`),
        undoBtn, redoBtn,
        el('button', { type: 'button', onclick: showProjects }, 'المشاريع')),
      message ? el('div', { class: 'notice', id: 'notice' }, message) : null,
      canWrite() ? link : null,
      el('table', { class: 'grid', id: 'schedule-table' },
        el('thead', {}, el('tr', {}, ...['النشاط', 'الاسم', 'المدة', 'البداية', 'النهاية', 'الفائض', '', 'المخطط'].map((h) => el('th', {}, h)))),
        el('tbody', {}, ...body))));
  refreshUndo(projectId, undoBtn, redoBtn);
}

document.addEventListener('orvel:signed-in', () => showProjects().catch(showError));
