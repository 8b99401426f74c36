// One project's schedule as a Gantt chart grouped by phase, with the
// project's tabs above it and, below it, the selected activity with its
// editing tools. Every change recalculates the project and redraws the
// chart where it was; undo and redo take changes back.
import { call, clearError, optional, showNotice } from '../../lib/call.js';
import { format, today } from '../../lib/days.js';
import { fill, h, loadStyle } from '../../lib/dom.js';
import { icon } from '../../lib/icons.js';
import { canWrite, session } from '../../lib/session.js';
import { button, input, select } from '../../lib/ui.js';
import { refresh, signPainted } from '../../router.js';
import { exportMenu } from '../exchange/export_menu.js';
import { projectHeader, projectHome, refreshUndo } from '../projects/project.js';
import { openAddActivity } from './add.js';
import { openBaselines } from './baselines.js';
import { createChart } from './chart.js';
import { applyCodes, chartLines, findRows, linksOf } from './model.js';
import { createPanel } from './panel.js';
import { DEFAULT_ZOOM, ZOOMS, spanOf } from './scale.js';

export async function mount(root, params) {
  await loadStyle(new URL('./gantt.css', import.meta.url));
  const projectId = Number(params.id);
  let schedule = await call('project_schedule', { projectId });
  if (!schedule) return undefined;
  // The chart's first layout holds the page's thread a while: the loading
  // sign is drawn first, while the rest is read.
  const painted = signPainted();
  // A project built from scratch is edited on its own screen (a link to the
  // schedule, from the coming milestones say, leads there).
  if (schedule.project.kind === 'scratch') {
    history.replaceState(null, '', `#${projectHome(schedule.project)}`);
    return refresh();
  }
  // Display codes stand in for the ids wherever the schedule shows them.
  let codes = (await call('act_codes', { projectId })) ?? {};
  applyCodes(schedule.rows, codes);
  const writer = canWrite();
  let calendar = await calendarOf(schedule.project);
  const calendars = (await optional('list_calendars')) ?? [];
  const folded = new Set();
  let criticalOnly = false;

  const summary = h('span', { class: 'summary', id: 'sched-summary' });
  const baseNote = h('span', { class: 'base-note', id: 'baseline-note' });
  const chart = createChart({
    writer,
    // Kept on the panel's activity when the user keeps what is typed there.
    onSelect: async (id) => {
      if (!(await panel.open(rowById(id)))) chart.select(panel.shown(), { quiet: true });
    },
    onResize: (id, finish) =>
      edit(() => call('resize_activity', { projectId, actId: id, finish }), `تغيّرت نهاية ${id}`),
    onEdit: (id, field, value) => {
      if (field === 'dur')
        edit(
          () => call('set_duration', { projectId, actId: id, dur: value === '' ? null : Number(value) }),
          `تغيّرت مدة ${id}`,
        );
      else
        edit(() =>
          call('edit_activity', { projectId, actId: id, name: value, department: null, executor: null, reset: false }),
        );
    },
    onFold: (wbs) => {
      if (folded.has(wbs)) folded.delete(wbs);
      else folded.add(wbs);
      draw();
    },
  });
  let links = linksOf(schedule.rows);
  const panel = createPanel({
    projectId,
    writer,
    edit,
    rows: () => schedule.rows,
    rowById,
    links: () => links,
    onClose: () => chart.select(null),
  });

  function rowById(id) {
    return schedule.rows.find((r) => r.act_id === id) ?? null;
  }

  function draw() {
    const p = schedule.project;
    summary.textContent = `${p.activities} نشاط، ${p.critical} حرج، النهاية ${format(p.finish)}`;
    const base = schedule.baseline;
    fill(baseNote, base && base.finish != null && p.finish != null ? baselineNote(base, p.finish) : '');
    chart.element.classList.toggle('with-base', Boolean(base));
    section.dataset.rows = String(schedule.rows.length);
    section.dataset.baseline = base ? String(base.id) : '';
    const lines = chartLines(schedule, { folded, keep: criticalOnly ? (r) => r.critical : null });
    chart.setData(lines, links, calendar, spanOf(schedule.rows) ?? { from: today() - 30, to: today() + 30 });
  }

  // Runs one change; on success reads the schedule again and redraws it
  // where it was. The change's message shows as a notice; for a change that
  // answers with the new dates alone, DONE names it.
  async function edit(run, done = 'أُعيد حساب المشروع') {
    const r = await run();
    if (r === undefined) return false;
    clearError();
    if (!(await drawAgain())) return false;
    showNotice(r && r.message ? r.message : `✔ ${done} — النهاية ${format(schedule.project.finish)}`);
    return true;
  }

  // Reads the schedule again and draws it where it was; the panel shows the
  // same activity and keeps what is typed in it. False when it cannot be read.
  async function drawAgain() {
    const again = await call('project_schedule', { projectId });
    if (!again) return false;
    const where = chart.position();
    schedule = again;
    applyCodes(schedule.rows, codes);
    links = linksOf(schedule.rows);
    section.dataset.version = String(Number(section.dataset.version) + 1);
    draw();
    chart.restore(where);
    panel.show(chart.selected ? rowById(chart.selected) : null);
    refreshUndo(projectId);
    return true;
  }

  // New display codes: shown in place, as a change is.
  async function renumbered() {
    const fresh = await call('act_codes', { projectId });
    if (!fresh) return;
    codes = fresh;
    await drawAgain();
  }

  const search = input('find', { type: 'search', placeholder: 'بحث عن نشاط (رقم أو اسم)', id: 'activity-search' });
  search.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    const found = findRows(schedule.rows, search.value);
    if (found.length === 0) return showNotice('لا يوجد نشاط بهذا البحث');
    const i = found.findIndex((r) => r.act_id === chart.selected);
    const next = found[(i + 1) % found.length];
    folded.delete(next.wbs);
    if (criticalOnly && !next.critical) criticalOnly = critical.checked = false;
    draw();
    chart.reveal(next.act_id);
  });
  const critical = h('input', {
    type: 'checkbox',
    id: 'critical-only',
    onchange: () => {
      criticalOnly = critical.checked;
      draw();
    },
  });
  const zoom = zoomTools(chart, () => schedule.project);
  const allLinks = h('input', {
    type: 'checkbox',
    id: 'all-links',
    onchange: () => chart.setAllLinks(allLinks.checked),
  });
  const allFolded = () => schedule.phases.every((p) => folded.has(p.wbs));

  // The project's calendar: moving it reschedules the project; the notice
  // gives the finish before and after.
  const calendarName = () => calendars.find((c) => c.id === schedule.project.calendar_id)?.name ?? '';
  const calendarPick =
    writer && calendars.length
      ? select(
          'calendar',
          calendars.map((c) => ({ value: c.id, label: c.name })),
          schedule.project.calendar_id,
          {
            id: 'schedule-calendar',
            title: 'تقويم المشروع',
            onchange: async () => {
              const calendarId = Number(calendarPick.value);
              const done = await edit(async () => {
                const c = await call('set_project_calendar', { projectId, calendarId });
                return (
                  c && {
                    message: `✔ تغيّر تقويم المشروع ${c.code} — النهاية ${format(c.old_finish)} ← ${format(c.new_finish)}`,
                  }
                );
              });
              if (!done) calendarPick.value = String(schedule.project.calendar_id);
              calendar = await calendarOf(schedule.project);
              draw();
            },
          },
        )
      : null;

  const toolbar = h(
    'div',
    { class: 'sched-toolbar' },
    summary,
    baseNote,
    h('span', { class: 'spacer' }),
    calendarPick
      ? h('label', { class: 'check-inline' }, icon('calendar'), calendarPick)
      : h('span', { class: 'check-inline muted', title: 'تقويم المشروع' }, icon('calendar'), calendarName()),
    button('خطوط الأساس', () => openBaselines({ projectId, writer, edit }), { iconName: 'flag', id: 'baselines' }),
    writer
      ? button('نشاط جديد', () => openAddActivity(projectId, schedule, chart.selected, edit), {
          iconName: 'plus',
          id: 'add-activity',
        })
      : null,
    writer
      ? button('إعادة الحساب', () => edit(() => call('calculate_project', { projectId })), {
          iconName: 'calc',
          id: 'calculate',
        })
      : null,
    button(
      'طي المراحل',
      () => {
        if (allFolded()) folded.clear();
        else for (const p of schedule.phases) folded.add(p.wbs);
        draw();
      },
      { iconName: 'fold', id: 'fold-all', title: 'طي كل المراحل أو فتحها', iconOnly: true },
    ),
    h('label', { class: 'check-inline' }, critical, 'الحرجة فقط'),
    h('label', { class: 'check-inline' }, allLinks, 'كل العلاقات'),
    search,
    exportMenu({
      project: schedule.project,
      writer,
      rows: () => schedule.rows,
      codes: () => codes,
      onRenumbered: renumbered,
    }),
    zoom.element,
  );

  const section = h(
    'section',
    { class: 'schedule', id: 'schedule', 'data-project': projectId, 'data-version': '0' },
    toolbar,
    chart.element,
    panel.element,
  );
  await painted;
  root.classList.add('fill');
  fill(root, projectHeader(schedule.project, '/projects/:id/schedule'), section);
  draw();
  zoom.set(zoom.saved());
  chart.scrollToDay(Math.max(schedule.project.start ?? today(), Math.min(today(), schedule.project.finish ?? today())));
  // Page-wide keys of the schedule: Escape clears the selection. The key
  // goes no further: the question the panel may ask before it closes is not
  // to take it as its own Escape.
  const keys = (e) => {
    if (e.key !== 'Escape' || e.target.closest('input, dialog')) return;
    e.preventDefault();
    chart.select(null);
  };
  document.addEventListener('keydown', keys);
  return () => document.removeEventListener('keydown', keys);
}

// The chart's zoom buttons and «اليوم»; set(step) zooms to a step and keeps
// it as the signed-in user's zoom on this computer, saved() gives it back.
// PROJECT() gives the shown project's start and finish: «اليوم» outside
// them goes to the project's start, with a word why.
export function zoomTools(chart, project) {
  const key = () => `orvel.gantt-zoom.${session.user?.id ?? 0}`;
  const saved = () => {
    const step = Number(localStorage.getItem(key()));
    return localStorage.getItem(key()) !== null && Number.isInteger(step) && step >= 0 && step < ZOOMS.length
      ? step
      : DEFAULT_ZOOM;
  };
  const set = (step) => {
    chart.setZoom(step);
    localStorage.setItem(key(), String(chart.zoom));
    zoomOut.disabled = chart.zoom === 0;
    zoomIn.disabled = chart.zoom === ZOOMS.length - 1;
  };
  const goToday = () => {
    const { start, finish } = project();
    const day = today();
    if (start != null && finish != null && (day < start || day > finish)) {
      chart.scrollToDay(start);
      showNotice(`اليوم خارج مدة المشروع (${format(start)} – ${format(finish)}): عُرضت بداية المشروع`);
      return;
    }
    chart.scrollToDay(day);
  };
  const zoomOut = button('تصغير المخطط', () => set(chart.zoom - 1), {
    iconName: 'zoomOut',
    iconOnly: true,
    id: 'zoom-out',
  });
  const zoomIn = button('تكبير المخطط', () => set(chart.zoom + 1), {
    iconName: 'zoomIn',
    iconOnly: true,
    id: 'zoom-in',
  });
  const element = h(
    'div',
    { class: 'zoom' },
    zoomOut,
    zoomIn,
    button('اليوم', goToday, { iconName: 'today', id: 'go-today' }),
  );
  return { element, set, saved };
}

// The overall finish variance against the active baseline.
function baselineNote(base, finish) {
  const d = finish - base.finish;
  const text = d === 0 ? 'في موعده' : d > 0 ? `متأخر ${d} يوم` : `متقدم ${-d} يوم`;
  return h(
    'span',
    { class: d > 0 ? 'var-late' : 'var-ok', title: `نهاية خط الأساس ${format(base.finish)}` },
    `عن «${base.name}»: ${text}`,
  );
}

// The days off that shade the chart: the project's calendar when the
// program can show calendars, else the default week's Friday.
export async function calendarOf(project) {
  const view = await optional('calendar_view', { calendarId: project.calendar_id });
  return {
    weekend: view && view.fri_sat ? [5, 6] : [5],
    holidays: view ? view.built : [],
    today: today(),
  };
}
