// A project's money as the page works it out from the finance block and the
// schedule: each payment's amount, due date and state, each party's totals,
// and the cash flow by month. The program keeps and checks the block only.
import { monthStart } from '../../lib/days.js';
import { textOrNull } from '../../lib/text.js';

export const DIRECTIONS = [
  { value: 'in', label: 'المالك (مقبوضات)' },
  { value: 'out', label: 'مقاول / مورد (مدفوعات)' },
];

export const STATES = {
  paid: 'مدفوعة',
  due: 'مستحقة',
  upcoming: 'قادمة',
  open: 'بدون موعد',
};

// Money rounded to fils (three decimals), never shown with more.
export const round3 = (x) => Math.round(x * 1000) / 1000;

export function money(x) {
  if (x == null || !Number.isFinite(x)) return '—';
  return round3(x).toLocaleString('en-US', { maximumFractionDigits: 3 });
}

export const paymentAmount = (payment, party) => (party ? (party.amount * payment.pct) / 100 : 0);

// The day a payment falls due: the finish of the activity it is tied to.
export const dueDate = (payment, finishOf) => (payment.trigger_act ? (finishOf(payment.trigger_act) ?? null) : null);

export const isPaid = (payment) => payment.paid_date != null || payment.paid_amount != null;

export function paymentState(payment, due, today) {
  if (isPaid(payment)) return 'paid';
  if (due == null) return 'open';
  return due <= today ? 'due' : 'upcoming';
}

// Per party: contract value, the share its payments make, what they come
// to, what was paid and what is left of the contract.
export function partyTotals(finance) {
  return finance.parties.map((party) => {
    const own = finance.payments.filter((p) => p.party_seq === party.seq);
    const pct = own.reduce((s, p) => s + p.pct, 0);
    const paid = own.reduce((s, p) => s + (p.paid_amount ?? 0), 0);
    return {
      seq: party.seq,
      dir: party.dir,
      name: party.name,
      amount: party.amount,
      pct,
      planned: own.reduce((s, p) => s + paymentAmount(p, party), 0),
      paid,
      left: party.amount - paid,
    };
  });
}

// Money in and out by month: what falls due (by the due dates) and what was
// paid (by the paid dates), with the running balance of each. Payments
// without a date count nowhere. Months in order; MONTH is its first day.
export function cashFlow(finance, finishOf) {
  const parties = new Map(finance.parties.map((p) => [p.seq, p]));
  const months = new Map();
  const at = (day) => {
    const m = monthStart(day);
    if (!months.has(m)) months.set(m, { month: m, due_in: 0, due_out: 0, paid_in: 0, paid_out: 0 });
    return months.get(m);
  };
  for (const p of finance.payments) {
    const party = parties.get(p.party_seq);
    if (!party) continue;
    const due = dueDate(p, finishOf);
    if (due != null) at(due)[`due_${party.dir}`] += paymentAmount(p, party);
    if (p.paid_date != null) at(p.paid_date)[`paid_${party.dir}`] += p.paid_amount ?? paymentAmount(p, party);
  }
  let due = 0;
  let paid = 0;
  return [...months.values()]
    .sort((a, b) => a.month - b.month)
    .map((m) => {
      due += m.due_in - m.due_out;
      paid += m.paid_in - m.paid_out;
      return { ...m, due_balance: due, paid_balance: paid };
    });
}

// The block as the program takes it: numbers as numbers, empty texts as
// absent values.
export function financeToSave(finance) {
  return {
    parties: finance.parties.map((p) => ({ seq: p.seq, dir: p.dir, name: p.name, amount: Number(p.amount) })),
    payments: finance.payments.map((p, i) => ({
      seq: i + 1,
      party_seq: p.party_seq,
      name: p.name,
      pct: Number(p.pct),
      trigger_act: textOrNull(p.trigger_act),
      paid_date: p.paid_date ?? null,
      paid_amount: p.paid_amount ?? null,
      note: textOrNull(p.note),
    })),
  };
}
