// Inspections in the page: the trade an activity's name proposes (by the
// program's own catalogue and rule: a skip word excludes, then the first
// trade with a keyword in the name), a new inspection with that trade's
// checklist, and what an inspection's checklist comes to.
import { textOrNull } from '../../lib/text.js';

export const STATUS = {
  open: 'مفتوح',
  passed: 'مقبول',
  failed: 'مرفوض',
};

export const RESULTS = [
  { value: 'ok', mark: '✓', label: 'مطابق' },
  { value: 'fail', mark: '✗', label: 'غير مطابق' },
  { value: 'na', mark: 'لا ينطبق', label: 'لا ينطبق' },
];

// The trade of an activity name, or null: exact substrings, no folding.
export function tradeOf(name, catalogue) {
  const text = String(name ?? '');
  if (catalogue.skip.some((w) => text.includes(w))) return null;
  return catalogue.kinds.find((k) => k.keywords.some((w) => text.includes(w))) ?? null;
}

// The trade proposed for a new inspection: the activity's own, else the
// first of the catalogue.
export const proposedTrade = (name, catalogue) => tradeOf(name, catalogue) ?? catalogue.kinds[0];

export function newInspection(actId, trade) {
  return {
    seq: 0,
    act_id: actId,
    kind: trade.key,
    status: 'open',
    items: trade.items.map((text) => ({ text, result: '', note: null })),
    photos: [],
    notes: null,
    inspector: null,
    consultant: null,
  };
}

// The checklist of TRADE for an inspection that changes trade: the results
// already given are kept for items of the same text.
export function itemsForTrade(trade, items) {
  const given = new Map(items.map((i) => [i.text, i]));
  return trade.items.map((text) => given.get(text) ?? { text, result: '', note: null });
}

export function tally(items) {
  const out = { ok: 0, fail: 0, na: 0, open: 0 };
  for (const i of items) out[i.result === '' ? 'open' : i.result] = (out[i.result === '' ? 'open' : i.result] ?? 0) + 1;
  return out;
}

// What the inspection is sent as: only its own fields, trimmed notes.
export function inspectionToSave(insp, status) {
  return {
    seq: insp.seq,
    act_id: insp.act_id,
    kind: insp.kind,
    status,
    items: insp.items.map((i) => ({ text: i.text, result: i.result, note: textOrNull(i.note) })),
    photos: insp.photos,
    notes: textOrNull(insp.notes),
    inspector: textOrNull(insp.inspector),
    consultant: textOrNull(insp.consultant),
  };
}
