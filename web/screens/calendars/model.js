// A working calendar as the year view draws it: month grids that start on
// Sunday, and for every day what makes it a day off. No DOM here.
import { MONTHS, dayOf, nextMonth, partsOf, weekday } from '../../lib/days.js';

// The weeks of one month, Sunday first: arrays of seven day numbers or
// null for the days of the months around it.
export function monthGrid(year, month) {
  const first = dayOf(year, month, 1);
  const end = nextMonth(first);
  const weeks = [];
  let week = new Array(weekday(first)).fill(null);
  for (let d = first; d < end; d++) {
    week.push(d);
    if (week.length === 7) {
      weeks.push(week);
      week = [];
    }
  }
  if (week.length) weeks.push([...week, ...new Array(7 - week.length).fill(null)]);
  return weeks;
}

export const monthName = (month) => MONTHS[month - 1];

// The weekdays off (0 = Sunday): Friday, and Saturday too when FRI_SAT.
export const weekendDays = (friSat) => (friSat ? [5, 6] : [5]);

// Summer thinning applies from 1 June to 31 August.
export const inSummer = (day) => {
  const m = partsOf(day).month;
  return m >= 6 && m <= 8;
};

// Lookups of a calendar view (calendar_view's answer) by day.
export function marksOf(view) {
  const kindNames = new Map(view.kinds.map((k) => [k.key, k.name ?? k.key]));
  const enabled = new Set(view.kinds.filter((k) => k.enabled).map((k) => k.key));
  const official = new Map();
  for (const o of view.official) {
    if (!official.has(o.date)) official.set(o.date, []);
    official.get(o.date).push(o);
  }
  const ramadan = new Map(); // day → the period it belongs to
  for (const p of view.ramadan) for (let d = p.start; d < p.start + p.days; d++) ramadan.set(d, p);
  return {
    weekend: new Set(weekendDays(view.fri_sat)),
    kindNames,
    enabled,
    official,
    fixed: new Set(view.fixed),
    emergency: new Map(view.emergency.map((e) => [e.date, e])),
    ramadan,
    built: new Set(view.built),
  };
}

// What DAY is in the calendar: { classes, notes } — the classes that
// colour its cell and the lines of its tooltip.
//   weekend, official (a kind that is on), official-off (a kind that is
//   off: struck), fixed, emergency, ramadan (inside a Ramadan period),
//   ramadan-off and summer-off (days the thinning takes off), off (any
//   holiday the calendar builds).
export function dayState(day, marks) {
  const classes = [];
  const notes = [];
  if (marks.weekend.has(weekday(day))) classes.push('weekend');
  let named = false;
  for (const o of marks.official.get(day) ?? []) {
    const on = marks.enabled.has(o.key);
    classes.push(on ? 'official' : 'official-off');
    notes.push(`${o.name ?? marks.kindNames.get(o.key) ?? o.key}${on ? '' : ' (نوع معطّل)'}`);
    if (on) named = true;
  }
  if (marks.fixed.has(day)) {
    classes.push('fixed');
    if (!named) notes.push('عطلة رسمية');
    named = true;
  }
  const e = marks.emergency.get(day);
  if (e) {
    classes.push('emergency');
    notes.push(`عطلة طارئة${e.name ? `: ${e.name}` : ''}`);
    named = true;
  }
  const off = marks.built.has(day);
  const inRamadan = marks.ramadan.has(day);
  if (inRamadan) classes.push('ramadan');
  if (off && !named) {
    if (inRamadan) {
      classes.push('ramadan-off');
      notes.push('إجازة تخفيف رمضان');
    } else if (inSummer(day)) {
      classes.push('summer-off');
      notes.push('إجازة حظر الظهيرة');
    }
  }
  if (off) classes.push('off');
  return { classes, notes };
}

// The days an official holiday on DATE may move to (a week either way),
// and a Ramadan start (three days either way).
export const around = (date, reach) => Array.from({ length: 2 * reach + 1 }, (_, i) => date - reach + i);

// The reduction modes of Ramadan and summer.
export const MODES = [
  { value: 0, label: 'عادي' },
  { value: 1, label: '25% — كل رابع يوم عمل إجازة' },
  { value: 2, label: '50% — كل ثاني يوم عمل إجازة' },
];

// The first day and the day after the last of YEAR.
export const yearSpan = (year) => [dayOf(year, 1, 1), dayOf(year + 1, 1, 1)];

// The entries of LIST (with a date or a start) that fall in YEAR.
export function inYear(list, year, key = 'date') {
  const [from, to] = yearSpan(year);
  return list.filter((x) => x[key] >= from && x[key] < to);
}

// Whether a holiday's kind (KIND, "عيد الفطر (3 أيام)") tells more than the
// holiday's own name (NAME, "عيد الفطر (اليوم 1)"): not when the name already
// begins with the kind's words before its bracket.
export function saysMore(kind, name) {
  if (!kind || kind === name) return false;
  const words = kind.split(' (')[0].trim();
  return !String(name ?? '').startsWith(words);
}
