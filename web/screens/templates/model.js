// The company template's versions as the template screen shows and edits
// them: status names, duration texts, the ActivityEdit record of an edited
// row, relation texts and a model's change in length. No DOM here.

export const STATUS = {
  published: { label: 'منشور', tag: 'ok' },
  draft: { label: 'مسودة', tag: 'critical' },
  archived: { label: 'مؤرشف', tag: 'off' },
};

// The durations by basement kind and by roof kind, in the order of the
// record's lists.
export const BASEMENT = ['دون سرداب', 'بقبو', 'بسرداب'];
export const ROOF = ['ببيت درج', 'بربع سطح', 'بنصف سطح'];

// A duration as the template writes it: 3, 2.5; "—" when not given.
export const durText = (v) => (v == null ? '—' : String(v));

// A typed duration: null for an empty field, else the number (NaN when it
// is not one; the program answers with its own message).
function durOf(text) {
  const t = String(text ?? '').trim();
  return t === '' ? null : Number(t);
}

// The ActivityEdit of a row's fields: name, department, executor,
// dur_default, basement0..2, roof0..2 (texts as typed). The three basement
// durations go together: all or none. Returns { edit } or { error }.
export function activityEdit(data) {
  const basement = [0, 1, 2].map((i) => durOf(data[`basement${i}`]));
  const given = basement.filter((v) => v !== null).length;
  if (given !== 0 && given !== 3) return { error: 'اكتب مدد السرداب الثلاث معاً أو اتركها كلها فارغة' };
  const dur = durOf(data.dur_default);
  if (dur === null) return { error: 'اكتب المدة' };
  return {
    edit: {
      name: String(data.name ?? ''),
      department: String(data.department ?? ''),
      executor: String(data.executor ?? ''),
      dur_default: dur,
      dur_basement: given === 3 ? basement : null,
      dur_roof: [0, 1, 2].map((i) => durOf(data[`roof${i}`])),
    },
  };
}

// "FS", "SS +3", "FF -1 (معطّلة)": a relation as the differences write it.
export function relationText(r) {
  const lag = r.lag ? ` ${r.lag > 0 ? '+' : ''}${r.lag}` : '';
  return `${r.kind}${lag}${r.disabled ? ' (معطّلة)' : ''}`;
}

// A model's change in length under the draft: "+3", "−2", "0".
export function changeText(impact) {
  const d = impact.draft_days - impact.current_days;
  if (d === 0) return '0';
  return d > 0 ? `+${d}` : `−${-d}`;
}

// The activities whose id, name, phase, department or executor hold QUERY.
export function filterActivities(activities, query) {
  const q = String(query ?? '')
    .trim()
    .toLowerCase();
  if (!q) return activities;
  return activities.filter((a) =>
    [a.act_id, a.name, a.phase, a.wbs, a.department, a.executor].some((t) =>
      String(t ?? '')
        .toLowerCase()
        .includes(q),
    ),
  );
}

// The relations whose predecessor or successor id holds QUERY.
export function filterRelations(relations, query) {
  const q = String(query ?? '')
    .trim()
    .toLowerCase();
  if (!q) return relations;
  return relations.filter((r) => r.pred.toLowerCase().includes(q) || r.succ.toLowerCase().includes(q));
}
