// Day numbers: every date the program sends or takes is a whole number of
// days counted from 1899-12-30 (day 1 is 1899-12-31); weekday 0 is Sunday.
// Dates are shown day/month/year with Western digits, the way the office
// writes them; date fields use the ISO form year-month-day.

const DAY0 = Date.UTC(1899, 11, 30);
const MS_PER_DAY = 86400000;

export const MONTHS = [
  'يناير',
  'فبراير',
  'مارس',
  'أبريل',
  'مايو',
  'يونيو',
  'يوليو',
  'أغسطس',
  'سبتمبر',
  'أكتوبر',
  'نوفمبر',
  'ديسمبر',
];
export const WEEKDAYS = ['الأحد', 'الإثنين', 'الثلاثاء', 'الأربعاء', 'الخميس', 'الجمعة', 'السبت'];

const two = (n) => String(n).padStart(2, '0');

// The day number of a calendar date (month 1 to 12).
export function dayOf(year, month, date) {
  const utc = new Date(0);
  utc.setUTCFullYear(year, month - 1, date);
  return Math.round((utc.getTime() - DAY0) / MS_PER_DAY);
}

// { year, month (1 to 12), date, weekday (0 = Sunday) } of a day number.
export function partsOf(day) {
  const d = new Date(DAY0 + day * MS_PER_DAY);
  return { year: d.getUTCFullYear(), month: d.getUTCMonth() + 1, date: d.getUTCDate(), weekday: d.getUTCDay() };
}

export function weekday(day) {
  return (((day + 6) % 7) + 7) % 7;
}

// Today on this computer's clock.
export function today(now = new Date()) {
  return dayOf(now.getFullYear(), now.getMonth() + 1, now.getDate());
}

// "2027-01-03", for date fields and for commands that take a day as text.
export function toIso(day) {
  if (day == null) return '';
  const p = partsOf(day);
  return `${String(p.year).padStart(4, '0')}-${two(p.month)}-${two(p.date)}`;
}

// The day number of "YYYY-MM-DD", or null for an empty or malformed text.
export function fromIso(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text ?? '').trim());
  if (!m) return null;
  const [year, month, date] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const day = dayOf(year, month, date);
  const back = partsOf(day);
  return back.month === month && back.date === date ? day : null;
}

// "03/01/2027"; "—" for no day.
export function format(day) {
  if (day == null) return '—';
  const p = partsOf(day);
  return `${two(p.date)}/${two(p.month)}/${p.year}`;
}

// "3 يناير 2027"
export function formatLong(day) {
  if (day == null) return '—';
  const p = partsOf(day);
  return `${p.date} ${MONTHS[p.month - 1]} ${p.year}`;
}

// The first day of the month that DAY falls in, and of the month after it.
export function monthStart(day) {
  const p = partsOf(day);
  return dayOf(p.year, p.month, 1);
}
export function nextMonth(day) {
  const p = partsOf(day);
  return p.month === 12 ? dayOf(p.year + 1, 1, 1) : dayOf(p.year, p.month + 1, 1);
}

// "اليوم", "بعد 5 يوم" or "قبل 3 يوم", seen from NOW.
export function relative(day, now = today()) {
  if (day === now) return 'اليوم';
  return day > now ? `بعد ${day - now} يوم` : `قبل ${now - day} يوم`;
}

// A date as typed: "3/1/2027" or "03/01/2027" (day/month/year), or the ISO
// "2027-01-03". Empty: null. Anything else, or a date that does not exist: NaN.
export function readDate(text) {
  const t = String(text ?? '').trim();
  if (t === '') return null;
  const iso = fromIso(t);
  if (iso != null) return iso;
  const m = /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/.exec(t);
  if (!m) return NaN;
  return fromIso(`${m[3]}-${m[2].padStart(2, '0')}-${m[1].padStart(2, '0')}`) ?? NaN;
}
