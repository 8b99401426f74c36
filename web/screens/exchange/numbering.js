// Renumbering a project's activities for the outside world: the display
// codes that the dialog «ترقيم الأنشطة» proposes. No DOM here.
//
// Ids are numbered in the order given: PREFIX + a number that starts at
// START and grows by STEP. With ADMIN on, an administrative id (letters,
// digits, "-", digits, such as CP1230-1) follows the plain id with the same
// digits (CP1230): it keeps its letters and its own last digits around the
// number of that id's new code (CP1000-1).

export const DEFAULTS = { prefix: 'A', start: 1000, step: 10, admin: true };

const PLAIN = /^([A-Za-z]+)(\d+)$/;
const ADMIN = /^([A-Za-z]+)(\d+)-(\d+)$/;

// The options as typed in the dialog, checked: { options } or { error }.
export function readOptions({ prefix, start, step, admin }) {
  const p = String(prefix ?? '').trim();
  if (!/^[A-Za-z]{0,4}$/.test(p)) return { error: 'البادئة من 0 إلى 4 حروف إنجليزية' };
  const whole = (v) => (/^\d+$/.test(String(v ?? '').trim()) ? Number(String(v).trim()) : NaN);
  const first = whole(start);
  if (!Number.isSafeInteger(first)) return { error: 'أول رقم عدد صحيح من 0 فأكثر' };
  const by = whole(step);
  if (!(by >= 1 && by <= 1000)) return { error: 'الخطوة عدد صحيح من 1 إلى 1000' };
  return { options: { prefix: p.toUpperCase(), start: first, step: by, admin: Boolean(admin) } };
}

// The [id, code] pairs of IDS, in their order.
export function renumber(ids, { prefix, start, step, admin } = DEFAULTS) {
  const codes = new Map();
  // The first plain id of each run of digits, for the administrative ids.
  const plainByDigits = new Map();
  for (const id of ids) {
    const m = PLAIN.exec(id);
    if (m && !plainByDigits.has(m[2])) plainByDigits.set(m[2], id);
  }
  const adminOf = (id) => {
    if (!admin) return null;
    const m = ADMIN.exec(id);
    if (!m || !plainByDigits.has(m[2])) return null;
    return { letters: m[1], plain: plainByDigits.get(m[2]), last: m[3] };
  };

  let number = start;
  const numbers = new Map();
  for (const id of ids) {
    if (codes.has(id) || adminOf(id)) continue;
    codes.set(id, `${prefix}${number}`);
    numbers.set(id, number);
    number += step;
  }
  for (const id of ids) {
    const a = adminOf(id);
    if (a && !codes.has(id)) codes.set(id, `${a.letters}${numbers.get(a.plain)}-${a.last}`);
  }
  return ids.map((id) => [id, codes.get(id)]);
}
