// A project built from scratch: its WBS tree at the start side, and beside
// it the Gantt chart of its activities grouped by WBS node, with the
// selected activity and its links under the chart. Every change reads the
// project again and redraws it where it was; undo and redo take changes
// back (the project's header).
import { call, clearError, showNotice } from '../../lib/call.js';
import { format, today } from '../../lib/days.js';
import { fill, h, loadStyle } from '../../lib/dom.js';
import { canWrite } from '../../lib/session.js';
import { button } from '../../lib/ui.js';
import { projectHeader, refreshUndo } from '../projects/project.js';
import { createChart } from '../schedule/chart.js';
import { calendarOf, zoomTools } from '../schedule/gantt.js';
import { chartLines, linksOf } from '../schedule/model.js';
import { spanOf } from '../schedule/scale.js';
import { activityInput } from './model.js';
import { createActivityPanel, openActivityDialog } from './panel.js';
import { createTree } from './wbs.js';

export async function mount(root, params) {
  await loadStyle(new URL('../schedule/gantt.css', import.meta.url));
  await loadStyle(new URL('./scratch.css', import.meta.url));
  const projectId = Number(params.id);
  let view = await call('scratch_view', { projectId });
  if (!view) return;
  let schedule = await call('project_schedule', { projectId });
  if (!schedule) return;
  const writer = canWrite();
  const calendar = await calendarOf(schedule.project);
  const folded = new Set();
  let criticalOnly = false;
  let links = linksOf(schedule.rows);

  const activityOf = (id) => view.activities.find((a) => a.act_id === id) ?? null;
  const rowOf = (id) => schedule.rows.find((r) => r.act_id === id) ?? null;

  const chart = createChart({
    writer,
    // Kept on the panel's activity when the user keeps what is typed there.
    onSelect: async (id) => {
      if (!(await panel.open(id))) chart.select(panel.shown(), { quiet: true });
    },
    onResize: (id, finish) => edit(() => call('scratch_resize', { projectId, actId: id, finish })),
    onEdit: (id, key, value) => {
      const a = activityOf(id);
      if (!a) return;
      if (value === '') return;
      const changes = key === 'dur' ? { dur: Number(value) } : { name: value };
      edit(() => call('scratch_update_activity', { projectId, actId: id, activity: activityInput(a, changes) }));
    },
    onFold: (wbs) => {
      if (folded.has(wbs)) folded.delete(wbs);
      else folded.add(wbs);
      draw();
    },
  });
  const tree = createTree({ projectId, writer, edit, reload, nodes: () => view.wbs });
  const panel = createActivityPanel({
    projectId,
    writer,
    edit,
    view: () => view,
    activityOf,
    links: () => links,
    onClose: () => chart.select(null),
  });

  const summary = h('span', { class: 'summary', id: 'scratch-summary' });
  const emptyNote = h('p', { class: 'empty scratch-empty', id: 'scratch-empty' });

  function draw() {
    const acts = view.activities.length;
    const critical = schedule.rows.filter((r) => r.critical).length;
    fill(
      summary,
      acts
        ? `${acts} نشاط، ${critical} حرج، النهاية ${format(view.finish)}`
        : `لا أنشطة بعد — البداية ${format(view.start)}`,
    );
    section.dataset.rows = String(schedule.rows.length);
    section.dataset.nodes = String(view.wbs.length);
    const lines = chartLines(schedule, { folded, keep: criticalOnly ? (r) => r.critical : null });
    const span = spanOf(schedule.rows) ?? { from: view.start - 15, to: view.start + 60 };
    chart.setData(lines, links, calendar, span);
    emptyNote.hidden = acts > 0;
    fill(
      emptyNote,
      view.wbs.length
        ? 'لا أنشطة بعد: اختر عنصر WBS ثم «نشاط جديد».'
        : 'ابدأ بهيكل WBS: «عنصر جديد» في الشجرة، ثم أضف أنشطته.',
    );
    tree.draw();
  }

  async function readAgain() {
    const v = await call('scratch_view', { projectId });
    if (!v) return false;
    const s = await call('project_schedule', { projectId });
    if (!s) return false;
    view = v;
    schedule = s;
    links = linksOf(schedule.rows);
    return true;
  }

  // Reads the project again and redraws it where it was.
  async function reload() {
    const where = chart.position();
    if (!(await readAgain())) return false;
    section.dataset.version = String(Number(section.dataset.version) + 1);
    draw();
    chart.restore(where);
    panel.show(chart.selected && rowOf(chart.selected) ? chart.selected : null);
    return true;
  }

  // Runs one change; its message (or DONE) shows once the project is read
  // again.
  async function edit(run, done = 'أُعيد حساب المشروع') {
    const r = await run();
    if (r === undefined) return false;
    clearError();
    if (!(await reload())) return false;
    showNotice(r && r.message ? r.message : `✔ ${done}`);
    refreshUndo(projectId);
    return true;
  }

  const critical = h('input', {
    type: 'checkbox',
    id: 'scratch-critical-only',
    onchange: () => {
      criticalOnly = critical.checked;
      draw();
    },
  });
  const zoom = zoomTools(chart, () => ({ start: view.start, finish: view.finish }));

  const toolbar = h(
    'div',
    { class: 'sched-toolbar' },
    summary,
    h('span', { class: 'spacer' }),
    writer
      ? button(
          'نشاط جديد',
          () => openActivityDialog({ projectId, view, node: tree.selected, edit, after: chart.selected }),
          { iconName: 'plus', id: 'scratch-add-activity' },
        )
      : null,
    writer
      ? button('إعادة الحساب', () => edit(() => call('calculate_project', { projectId })), {
          iconName: 'calc',
          id: 'scratch-calculate',
        })
      : null,
    h('label', { class: 'check-inline' }, critical, 'الحرجة فقط'),
    zoom.element,
  );

  const section = h(
    'section',
    { class: 'schedule scratch', id: 'scratch', 'data-project': projectId, 'data-version': '0' },
    toolbar,
    h('div', { class: 'scratch-body' }, tree.element, h('div', { class: 'scratch-chart' }, chart.element, emptyNote)),
    panel.element,
  );
  root.classList.add('fill');
  fill(root, projectHeader(schedule.project, '/projects/:id/scratch'), section);
  draw();
  zoom.set(zoom.saved());
  chart.scrollToDay(Math.max(view.start, Math.min(today(), view.finish)));
  // Escape clears the selection. The key goes no further: the question the
  // panel may ask before it closes is not to take it as its own Escape.
  const keys = (e) => {
    if (e.key !== 'Escape' || e.target.closest('input, dialog')) return;
    e.preventDefault();
    chart.select(null);
  };
  document.addEventListener('keydown', keys);
  return () => document.removeEventListener('keydown', keys);
}
