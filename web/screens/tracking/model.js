// What the site screens compute from the program's answers: the grade of a
// tracking status, the delay causes, progress as the form reads it, the
// crews each executor needs week by week, and the words of a catch-up
// option. No DOM here.
import { weekday } from '../../lib/days.js';

// The colour grade of a tracking status, from the mark it begins with.
export function gradeOf(line) {
  const s = String(line.status ?? '');
  if (line.late) return 'late';
  if (s.startsWith('✔')) return 'done';
  if (s.startsWith('✖')) return 'wrong';
  if (s.startsWith('⚠')) return 'implied';
  if (s.startsWith('● متقدم')) return 'ahead';
  if (s.startsWith('● شغال')) return 'onplan';
  if (s.startsWith('○')) return 'waiting';
  return 'other';
}

// The seven delay causes the program keeps, by their keys, in Arabic.
export const CAUSES = [
  ['owner', 'المالك'],
  ['contractor', 'المقاول'],
  ['consultant', 'الاستشاري'],
  ['authority', 'الجهات الحكومية'],
  ['supply', 'التوريد'],
  ['weather', 'الطقس'],
  ['other', 'سبب آخر'],
];
export const causeName = (key) => (key == null ? '' : (CAUSES.find(([k]) => k === key)?.[1] ?? key));

export const NOTE_MAX = 300;

// Progress as typed in percent ("45", "12.5"), as the fraction the program
// takes: null for an empty field, NaN for anything that is not a number.
export function pctOf(text) {
  const t = String(text ?? '').trim();
  if (t === '') return null;
  const n = Number(t.replace('٫', '.').replace('%', ''));
  return t.length && Number.isFinite(n) ? n / 100 : NaN;
}

// The recorded progress as the form shows it in percent ("" when none).
export function percentText(pct) {
  if (pct == null) return '';
  return String(Math.round(pct * 1000) / 10);
}

// Lines kept by the late-only filter.
export const keepLines = (lines, lateOnly) => (lateOnly ? lines.filter((l) => l.late) : lines);

// How many lines fall in each grade.
export function gradeCounts(lines) {
  const counts = {};
  for (const l of lines) {
    const g = gradeOf(l);
    counts[g] = (counts[g] ?? 0) + 1;
  }
  return counts;
}

// --- crews ------------------------------------------------------------------

// The week (its Sunday) that DAY falls in.
export const weekOf = (day) => day - weekday(day);

// For every executor of ROWS (schedule rows with start, finish, executor),
// the number of its activities running at once, at its busiest day, week
// by week: [{ executor, activities, weeks: Map(sunday → peak), peak }],
// by executor name.
export function crewLoad(rows) {
  const byExecutor = new Map();
  for (const r of rows) {
    const who = String(r.executor ?? '').trim();
    if (!who || r.dur === 0 || r.finish < r.start) continue;
    if (!byExecutor.has(who)) byExecutor.set(who, []);
    byExecutor.get(who).push(r);
  }
  const out = [];
  for (const [executor, list] of byExecutor) {
    // Running counts by day from the starts and the days after the finishes.
    const changes = new Map();
    for (const r of list) {
      changes.set(r.start, (changes.get(r.start) ?? 0) + 1);
      changes.set(r.finish + 1, (changes.get(r.finish + 1) ?? 0) - 1);
    }
    const days = [...changes.keys()].sort((a, b) => a - b);
    const weeks = new Map();
    let running = 0;
    for (let i = 0; i < days.length; i++) {
      running += changes.get(days[i]);
      if (running <= 0) continue;
      const end = i + 1 < days.length ? days[i + 1] : days[i] + 1;
      // The level holds from days[i] to end - 1: every week it touches sees it.
      for (let w = weekOf(days[i]); w < end; w += 7) weeks.set(w, Math.max(weeks.get(w) ?? 0, running));
    }
    const peak = Math.max(0, ...weeks.values());
    out.push({ executor, activities: list.length, weeks, peak });
  }
  return out.sort((a, b) => (a.executor < b.executor ? -1 : a.executor > b.executor ? 1 : 0));
}

// The weeks (their Sundays, ascending) in which LOAD needs more than CAP crews.
export function weeksOver(load, cap) {
  if (!cap) return [];
  return [...load.weeks.entries()]
    .filter(([, n]) => n > cap)
    .map(([w]) => w)
    .sort((a, b) => a - b);
}

// A capacity as typed: a whole number from 1 to 50; null for an empty
// field; NaN for anything else.
export function capOf(text) {
  const t = String(text ?? '').trim();
  if (t === '') return null;
  const n = Number(t);
  return Number.isInteger(n) && n >= 1 && n <= 50 ? n : NaN;
}

// The capacities to store: OLD (every executor's, this project's and
// others') with this project's fields CHANGES (executor → number or null)
// laid over them; null removes an executor's capacity.
export function mergeCaps(old, changes) {
  const out = { ...(old ?? {}) };
  for (const [k, v] of Object.entries(changes)) {
    if (v == null) delete out[k];
    else out[k] = v;
  }
  return out;
}

// --- catch-up -----------------------------------------------------------------

export const TARGET_KINDS = { contract: 'تاريخ العقد', baseline: 'خط الأساس' };

// What one catch-up option proposes, in words.
export function optionText(o) {
  if (o.kind === 'crash') return `تقليل مدة ${o.act} من ${o.old_dur} إلى ${o.new_dur} يوم (فرق إضافية)`;
  return `بدء ${o.succ} بعد ${o.lag} يوم من بداية ${o.act} بدل انتظار نهايته`;
}

// The command and arguments that apply option O to project PROJECTID.
export function applyCall(projectId, o) {
  if (o.kind === 'crash') return ['set_duration', { projectId, actId: o.act, dur: o.new_dur }];
  return ['set_relation', { projectId, pred: o.act, succ: o.succ, kind: 'SS', lag: o.lag }];
}

// --- scenarios ----------------------------------------------------------------

// How scenario schedule S differs from base schedule B (both from
// project_schedule): finishes, lengths in days, critical counts and the
// activities whose finish moved, the largest shift first.
export function compareSchedules(b, s) {
  const length = (p) => (p.start != null && p.finish != null ? p.finish - p.start + 1 : null);
  const baseRows = new Map(b.rows.map((r) => [r.act_id, r]));
  const shifts = [];
  for (const r of s.rows) {
    const o = baseRows.get(r.act_id);
    if (!o) {
      shifts.push({ act_id: r.act_id, name: r.name, base: null, scenario: r.finish, shift: null });
      continue;
    }
    if (o.start !== r.start || o.finish !== r.finish)
      shifts.push({ act_id: r.act_id, name: r.name, base: o.finish, scenario: r.finish, shift: r.finish - o.finish });
  }
  const scenarioIds = new Set(s.rows.map((r) => r.act_id));
  for (const o of b.rows)
    if (!scenarioIds.has(o.act_id))
      shifts.push({ act_id: o.act_id, name: o.name, base: o.finish, scenario: null, shift: null });
  // The largest shift first; added or dropped activities last.
  const size = (x) => (x.shift == null ? -1 : Math.abs(x.shift));
  shifts.sort((x, y) => size(y) - size(x) || (x.act_id < y.act_id ? -1 : x.act_id > y.act_id ? 1 : 0));
  return {
    finish: [b.project.finish, s.project.finish],
    length: [length(b.project), length(s.project)],
    critical: [b.project.critical, s.project.critical],
    shifts,
  };
}

// A signed count of days: "+3", "-2", "0".
export const signed = (n) => (n == null ? '—' : n > 0 ? `+${n}` : String(n));
