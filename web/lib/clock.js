// Times as the office reads them: day/month/year hours:minutes on this
// computer's clock. The program keeps its times in three forms, and each is
// converted here, on display only:
//   'utc'    the database's UTC texts (users, sign-ins, template versions,
//            projects): "2026-12-14 17:53:02"
//   'local'  the local-time texts of the later tables (baselines, reports,
//            villa models, phones, site updates, inspections), shown as they are
//   'utc+3'  the office network's device times, written at UTC+3: "2026-12-14 20:53"
// and whole seconds since 1970 (backup files), with epochTime().
//
// A time placed among Arabic words goes in as timeNode() / epochNode(): an
// element of its own that reads left to right, else the sentence's direction
// would put the hours before the day ("21:43 15/12/2026").
import { h } from './dom.js';

const STAMP = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?/;
const OFFSETS = { utc: 0, 'utc+3': 3 * 3600 * 1000 };
const two = (n) => String(n).padStart(2, '0');

function localText(date) {
  return `${two(date.getDate())}/${two(date.getMonth() + 1)}/${date.getFullYear()} ${two(date.getHours())}:${two(date.getMinutes())}`;
}

// TEXT ("YYYY-MM-DD HH:MM[:SS]") written in ZONE, shown in local time; any
// other text is shown as it is, and nothing as the empty text.
export function shownTime(text, zone = 'local') {
  if (text == null) return '';
  const m = STAMP.exec(String(text));
  if (!m) return String(text);
  const [y, mo, d, hh, mm] = m.slice(1, 6).map(Number);
  if (zone === 'local') return `${m[3]}/${m[2]}/${m[1]} ${m[4]}:${m[5]}`;
  const at = Date.UTC(y, mo - 1, d, hh, mm, Number(m[6] ?? 0)) - (OFFSETS[zone] ?? 0);
  return localText(new Date(at));
}

// Whole SECONDS since 1970-01-01 UTC in local time; '—' for 0 (no time).
export function epochTime(seconds) {
  const s = Number(seconds);
  if (!Number.isFinite(s) || s <= 0) return '—';
  return localText(new Date(s * 1000));
}

// The same as elements that keep the day before the hours in any sentence.
export const timeNode = (text, zone = 'local') => h('span', { class: 'when', dir: 'ltr' }, shownTime(text, zone));
export const epochNode = (seconds) => h('span', { class: 'when', dir: 'ltr' }, epochTime(seconds));
