// The chart's time scale: the span of days it covers and its three tiers
// (years, months and weeks beginning on Sunday). No DOM here.
import { MONTHS, dayOf, monthStart, nextMonth, partsOf, weekday } from '../../lib/days.js';

// Pixels per day at each zoom step, narrowest first.
export const ZOOMS = [1.5, 3, 5, 8, 14, 24];
export const DEFAULT_ZOOM = 2;

// Whole months around the schedule: from the first of the month before its
// first start to the end of the month after its last finish.
export function spanOf(rows) {
  if (rows.length === 0) return null;
  let first = Infinity;
  let last = -Infinity;
  for (const r of rows) {
    if (r.start < first) first = r.start;
    if (r.finish > last) last = r.finish;
  }
  return { from: monthStart(monthStart(first) - 1), to: nextMonth(nextMonth(last)) };
}

// The finish a bar's end dragged to OFFSET pixels from the chart's start
// edge gives: the day whose end is nearest, never before the bar's START.
// FROM is the chart's first day and PX its pixels per day.
export function finishAt(offset, { from, px, start }) {
  return Math.max(start, from + Math.round(offset / px) - 1);
}

function clip(items, from, to) {
  return items
    .map((t) => ({ ...t, start: Math.max(t.start, from), end: Math.min(t.end, to) }))
    .filter((t) => t.end > t.start);
}

// Each tier is a list of { start, end, label } with END the day after it.
export function years(from, to) {
  const out = [];
  for (let y = partsOf(from).year; dayOf(y, 1, 1) < to; y++)
    out.push({ start: dayOf(y, 1, 1), end: dayOf(y + 1, 1, 1), label: String(y) });
  return clip(out, from, to);
}

export function months(from, to) {
  const out = [];
  for (let d = monthStart(from); d < to; d = nextMonth(d)) {
    const p = partsOf(d);
    out.push({ start: d, end: nextMonth(d), label: MONTHS[p.month - 1], short: String(p.month), month: p.month });
  }
  return clip(out, from, to);
}

export function weeks(from, to) {
  const out = [];
  for (let d = from - weekday(from); d < to; d += 7) out.push({ start: d, end: d + 7, label: String(partsOf(d).date) });
  return clip(out, from, to);
}
