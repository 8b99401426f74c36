// What an owner report says, worked out in the page: its key figures, the
// snapshot of the activities it shows, its default period and the short
// text shared by chat. Nothing here touches the page or the program; the
// report screen stores what these functions give, so that a report prints
// again exactly as issued.
import { format, monthStart } from '../../lib/days.js';

export const KINDS = [
  { value: 'monthly', label: 'شهري' },
  { value: 'weekly', label: 'أسبوعي' },
];
export const kindLabel = (kind) => KINDS.find((k) => k.value === kind)?.label ?? kind;

// How far ahead the report looks for the next period's work, in days.
export const LOOK_AHEAD = 30;
// Lines kept in a snapshot, so that a report stays a few pages long.
export const MAX_PERIOD_LINES = 150;
export const MAX_NEXT_LINES = 30;

const clamp01 = (x) => Math.min(1, Math.max(0, x));
// A share (0 to 1) as a percentage with one decimal.
const percent = (share) => Math.round(share * 1000) / 10;

// The activities of a project in one shape, from the tracking view when the
// program has it, else from the schedule, where only the plan is known: the
// share planned by the data date counts the calendar days passed.
export function reportLines({ tracking, schedule }, dataDate) {
  if (tracking) {
    return tracking.lines.map((l) => ({
      id: l.id,
      name: l.name,
      dur: l.dur,
      start: l.actual_start ?? l.planned_start,
      finish: l.actual_finish ?? l.planned_finish,
      actual: l.actual,
      expected: l.expected,
      done: l.actual >= 1 || l.actual_finish != null || l.implied_done,
      started: l.started || l.implied_done,
      late: l.late,
      status: l.status,
      critical: l.critical,
    }));
  }
  return schedule.rows.map((r) => ({
    id: r.act_id,
    name: r.name,
    dur: r.dur,
    start: r.start,
    finish: r.finish,
    actual: null,
    expected: clamp01((dataDate - r.start + 1) / Math.max(1, r.finish - r.start + 1)),
    done: null,
    started: null,
    late: false,
    status: '',
    critical: r.critical,
  }));
}

// The key figures at the data date, weighted by duration; PREV is the
// figures of the report before (kept for comparison), or null.
export function reportKpi(lines, project, prev) {
  const tasks = lines.filter((l) => l.dur > 0);
  const weight = tasks.reduce((s, l) => s + l.dur, 0);
  const share = (key) => (weight ? tasks.reduce((s, l) => s + l.dur * l[key], 0) / weight : 0);
  const known = tasks.length > 0 && tasks.every((l) => l.actual != null);
  const plannedPct = percent(share('expected'));
  const actualPct = known ? percent(share('actual')) : null;
  const count = (test) => (known ? tasks.filter(test).length : null);
  const finish = project.finish ?? null;
  const target = project.target_date ?? null;
  return {
    planned_pct: plannedPct,
    actual_pct: actualPct,
    variance: actualPct == null ? null : Math.round((actualPct - plannedPct) * 10) / 10,
    activities: tasks.length,
    finished: count((l) => l.done),
    in_progress: count((l) => l.started && !l.done),
    not_started: count((l) => !l.started && !l.done),
    late: count((l) => l.late),
    start: project.start ?? null,
    finish,
    target,
    days_to_target: finish != null && target != null ? target - finish : null,
    prev: prev
      ? { code: prev.code, planned_pct: prev.kpi?.planned_pct ?? null, actual_pct: prev.kpi?.actual_pct ?? null }
      : null,
  };
}

const snapshotLine = (l) => ({
  id: l.id,
  name: l.name,
  start: l.start,
  finish: l.finish,
  actual: l.actual,
  expected: Math.round(l.expected * 1000) / 1000,
  status: l.status,
  late: l.late,
  critical: l.critical,
});

// The activities the report shows: those worked in the period (or late at
// its end) and those due to start in the days after the data date.
export function reportSnapshot(project, lines, period, dataDate) {
  const tasks = lines.filter((l) => l.dur > 0);
  const inPeriod = tasks.filter((l) => (l.start <= period.to && l.finish >= period.from) || (l.late && !l.done));
  const next = tasks
    .filter((l) => l.start > dataDate && l.start <= dataDate + LOOK_AHEAD && !l.started)
    .sort((a, b) => a.start - b.start);
  return {
    project: {
      code: project.code,
      name: project.name,
      client: project.client ?? null,
      model: project.model_name ?? null,
      start: project.start ?? null,
      finish: project.finish ?? null,
      target: project.target_date ?? null,
    },
    period_lines: inPeriod.slice(0, MAX_PERIOD_LINES).map(snapshotLine),
    period_more: Math.max(0, inPeriod.length - MAX_PERIOD_LINES),
    next_lines: next.slice(0, MAX_NEXT_LINES).map(snapshotLine),
    next_more: Math.max(0, next.length - MAX_NEXT_LINES),
  };
}

// The period a new report proposes: from the day after the last report of
// the kind (a weekly report: the last seven days; a first monthly report:
// the month so far) to TODAY.
export function defaultPeriod(kind, last, today) {
  if (kind === 'weekly') return { from: today - 6, to: today };
  const from = last && last.period_to < today ? last.period_to + 1 : monthStart(today);
  return { from: Math.max(from, today - 400), to: today };
}

// A percentage as shown: "42.5%"; "—" when not known.
export const pctText = (v) => (v == null ? '—' : `${v}%`);
// A share (0 to 1) as a whole percentage: "40%".
export const shareText = (v) => (v == null ? '—' : `${Math.round(v * 100)}%`);

// The text sent by chat: what the report is and its main figures.
export function chatText(report, project) {
  const k = report.kpi ?? {};
  const lines = [
    `${report.code} — ${project.code} ${project.name}`,
    `الفترة: ${format(report.period_from)} – ${format(report.period_to)}`,
    `الإنجاز المخطط: ${pctText(k.planned_pct)}`,
  ];
  if (k.actual_pct != null) lines.push(`الإنجاز الفعلي: ${pctText(k.actual_pct)}`);
  if (k.finish != null) lines.push(`النهاية المتوقعة: ${format(k.finish)}`);
  return lines.join('\n');
}
