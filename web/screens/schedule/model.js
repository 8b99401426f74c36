// The schedule as the chart shows it: lines grouped by phase, and the links
// between activities read from each row's predecessor texts. No DOM here.

// "A1020 SS+3" → { id: 'A1020', kind: 'SS', lag: 3 }; null for anything else.
export function parsePred(text) {
  const m = /^(.+) (FS|SS|FF|SF)([+-]\d+)?$/.exec(String(text));
  if (!m) return null;
  return { id: m[1], kind: m[2], lag: m[3] ? Number(m[3]) : 0 };
}

// For every activity the links the schedule used: its predecessors and its
// successors, each { id, kind, lag } naming the other activity.
export function linksOf(rows) {
  const preds = new Map();
  const succs = new Map();
  for (const row of rows) {
    const mine = [];
    for (const text of row.preds) {
      const p = parsePred(text);
      if (!p) continue;
      mine.push(p);
      if (!succs.has(p.id)) succs.set(p.id, []);
      succs.get(p.id).push({ id: row.act_id, kind: p.kind, lag: p.lag });
    }
    preds.set(row.act_id, mine);
  }
  return { preds, succs };
}

// The lines of the chart: one line per phase band, in phase order, followed
// by its activities in schedule order unless the band is folded. KEEP(row)
// chooses the activities shown; a band without any is left out. Activities
// whose phase has no band come last, under a band named by their code.
export function chartLines(schedule, { folded = new Set(), keep = null } = {}) {
  const bands = [...schedule.phases].sort((a, b) => a.order - b.order);
  const byWbs = new Map(bands.map((p) => [p.wbs, { phase: p, rows: [] }]));
  for (const row of schedule.rows) {
    if (!byWbs.has(row.wbs)) byWbs.set(row.wbs, { phase: { wbs: row.wbs, name: row.wbs, order: Infinity }, rows: [] });
    byWbs.get(row.wbs).rows.push(row);
  }
  const lines = [];
  for (const { phase, rows } of byWbs.values()) {
    const shown = keep ? rows.filter(keep) : rows;
    if (shown.length === 0) continue;
    lines.push({
      kind: 'phase',
      wbs: phase.wbs,
      name: phase.name,
      start: Math.min(...rows.map((r) => r.start)),
      finish: Math.max(...rows.map((r) => r.finish)),
      count: shown.length,
      critical: rows.some((r) => r.critical),
      folded: folded.has(phase.wbs),
    });
    if (!folded.has(phase.wbs)) for (const row of shown) lines.push({ kind: 'act', row });
  }
  return lines;
}

// Finds activities by id, display code or a word of their name.
export function findRows(rows, query) {
  const q = String(query).trim().toLowerCase();
  if (!q) return [];
  const startsWith = (text) => Boolean(text) && text.toLowerCase().startsWith(q);
  return rows.filter((r) => startsWith(r.act_id) || startsWith(r.code) || r.name.toLowerCase().includes(q));
}

// Puts the project's display codes (act_codes: id → code) on its rows as
// `code`; an activity without one keeps null and shows its id.
export function applyCodes(rows, codes) {
  for (const r of rows) r.code = codes?.[r.act_id] ?? null;
  return rows;
}

// What the page shows for an activity: its display code, else its id.
export const shownId = (row) => row.code ?? row.act_id;
