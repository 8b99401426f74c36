// The activities of a project built from scratch as the screen edits them:
// the record scratch_add_activity and scratch_update_activity take, and the
// id offered for a new activity. No DOM here.

export const ACT_TYPES = [
  { value: 'task', label: 'نشاط' },
  { value: 'start_ms', label: 'معلم بداية' },
  { value: 'finish_ms', label: 'معلم نهاية' },
];

export const typeLabel = (type) => ACT_TYPES.find((t) => t.value === type)?.label ?? type;

// The ScratchActivityInput of ROW (a ScratchActivityRow of scratch_view)
// with CHANGES over it.
export function activityInput(row, changes = {}) {
  const input = {
    act_id: row.act_id,
    name: row.name,
    wbs_node: row.wbs_node,
    dur: row.dur,
    act_type: row.act_type,
    department: row.department ?? null,
    notes: row.notes ?? null,
    cons_start: row.cons_start ?? null,
  };
  return { ...input, ...changes };
}

// The id offered for a new activity: after the largest number among the ids
// that are a prefix and a number ("A7" → "A8"), with the prefix of the
// largest; "A1" for the first.
export function nextActivityId(ids) {
  let best = null;
  for (const id of ids) {
    const m = /^(.*?)(\d+)$/.exec(id);
    if (!m) continue;
    const n = Number(m[2]);
    if (!Number.isSafeInteger(n)) continue;
    if (!best || n > best.n) best = { prefix: m[1], n, width: m[2].length };
  }
  if (!best) return 'A1';
  return `${best.prefix}${String(best.n + 1).padStart(best.width, '0')}`;
}
