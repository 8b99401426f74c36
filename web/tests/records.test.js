// What the record screens work out in the page: report figures and
// snapshots, payment dates, states and cash flow, the trade an activity
// proposes, and the names of backup copies.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { dayOf } from '../lib/days.js';
import { baseName, sizeText, stampOf, timeText } from '../screens/admin/backup-names.js';
import {
  cashFlow,
  dueDate,
  financeToSave,
  money,
  partyTotals,
  paymentState,
} from '../screens/records/finance-logic.js';
import {
  inspectionToSave,
  itemsForTrade,
  newInspection,
  proposedTrade,
  tally,
  tradeOf,
} from '../screens/records/qa-logic.js';
import { timeOf } from '../screens/records/when.js';
import {
  MAX_PERIOD_LINES,
  chatText,
  defaultPeriod,
  reportKpi,
  reportLines,
  reportSnapshot,
} from '../screens/records/report-data.js';

// --- reports ----------------------------------------------------------------------

const D = dayOf(2027, 3, 15);
const track = (id, dur, actual, expected, extra = {}) => ({
  id,
  name: `نشاط ${id}`,
  dur,
  planned_start: D - 10,
  planned_finish: D + 10,
  actual_start: null,
  actual_finish: null,
  actual,
  expected,
  started: actual > 0,
  implied_done: false,
  late: false,
  status: '',
  critical: false,
  ...extra,
});

test('figures weigh each activity by its duration and leave milestones out', () => {
  const tracking = {
    data_date: D,
    lines: [
      track('A', 10, 1, 1, { actual_finish: D - 2 }),
      track('B', 30, 0.5, 0.8, { late: true }),
      track('C', 60, 0, 0),
      track('M', 0, 0, 1),
    ],
  };
  const lines = reportLines({ tracking }, D);
  const project = { start: D - 40, finish: D + 100, target_date: D + 90 };
  const k = reportKpi(lines, project, { code: 'MPR-01', kpi: { planned_pct: 20, actual_pct: 18.5 } });
  assert.equal(k.planned_pct, 34); // (10 + 24) / 100
  assert.equal(k.actual_pct, 25); // (10 + 15) / 100
  assert.equal(k.variance, -9);
  assert.deepEqual([k.activities, k.finished, k.in_progress, k.not_started, k.late], [3, 1, 1, 1, 1]);
  assert.equal(k.days_to_target, -10, 'a finish after the contract date is behind');
  assert.deepEqual(k.prev, { code: 'MPR-01', planned_pct: 20, actual_pct: 18.5 });
});

test('from the schedule alone the plan is known and the actual share is not', () => {
  const schedule = {
    rows: [
      { act_id: 'A', name: 'أ', dur: 10, start: D - 9, finish: D, critical: true },
      { act_id: 'B', name: 'ب', dur: 10, start: D + 1, finish: D + 10, critical: false },
    ],
  };
  const lines = reportLines({ tracking: null, schedule }, D);
  assert.deepEqual(
    lines.map((l) => l.expected),
    [1, 0],
  );
  const k = reportKpi(lines, { start: D - 9, finish: D + 10, target_date: null }, null);
  assert.equal(k.planned_pct, 50);
  assert.equal(k.actual_pct, null);
  assert.equal(k.finished, null);
  assert.equal(k.days_to_target, null);
  assert.equal(k.prev, null);
  assert.equal(reportKpi([], {}, null).planned_pct, 0, 'a project without activities');
});

test("the snapshot holds the period's work, late work and what starts next", () => {
  const period = { from: D - 30, to: D };
  const lines = [
    { id: 'before', dur: 5, start: D - 60, finish: D - 40, late: false, done: true, started: true },
    { id: 'in', dur: 5, start: D - 35, finish: D - 20, late: false, done: true, started: true },
    { id: 'late', dur: 5, start: D - 80, finish: D - 50, late: true, done: false, started: true },
    { id: 'next', dur: 5, start: D + 5, finish: D + 9, late: false, done: false, started: false },
    { id: 'far', dur: 5, start: D + 31, finish: D + 40, late: false, done: false, started: false },
    { id: 'mile', dur: 0, start: D - 3, finish: D - 3, late: false, done: false, started: false },
  ].map((l) => ({ name: l.id, actual: 0, expected: 0, status: '', critical: false, ...l }));
  const s = reportSnapshot({ code: 'V-1', name: 'فيلا' }, lines, period, D);
  assert.deepEqual(
    s.period_lines.map((l) => l.id),
    ['in', 'late'],
  );
  assert.deepEqual(
    s.next_lines.map((l) => l.id),
    ['next'],
  );
  assert.equal(s.project.code, 'V-1');

  const many = Array.from({ length: MAX_PERIOD_LINES + 7 }, (_, i) => ({ ...lines[1], id: `x${i}` }));
  const cut = reportSnapshot({}, many, period, D);
  assert.equal(cut.period_lines.length, MAX_PERIOD_LINES);
  assert.equal(cut.period_more, 7);
});

test('a new report proposes the days since the last one', () => {
  const today = dayOf(2027, 3, 15);
  assert.deepEqual(defaultPeriod('monthly', null, today), { from: dayOf(2027, 3, 1), to: today });
  assert.deepEqual(defaultPeriod('monthly', { period_to: dayOf(2027, 2, 28) }, today), {
    from: dayOf(2027, 3, 1),
    to: today,
  });
  // A last report up to today: the month so far again, never a reversed period.
  assert.deepEqual(defaultPeriod('monthly', { period_to: today }, today), { from: dayOf(2027, 3, 1), to: today });
  // Never longer than the program accepts.
  assert.equal(defaultPeriod('monthly', { period_to: today - 900 }, today).from, today - 400);
  assert.deepEqual(defaultPeriod('weekly', null, today), { from: today - 6, to: today });
});

test('the chat text names the report and its figures', () => {
  const text = chatText(
    {
      code: 'MPR-02',
      period_from: dayOf(2027, 3, 1),
      period_to: dayOf(2027, 3, 31),
      kpi: { planned_pct: 40, actual_pct: 35.5, finish: dayOf(2028, 1, 2) },
    },
    { code: 'V-1', name: 'فيلا' },
  );
  assert.equal(
    text,
    'MPR-02 — V-1 فيلا\nالفترة: 01/03/2027 – 31/03/2027\nالإنجاز المخطط: 40%\nالإنجاز الفعلي: 35.5%\nالنهاية المتوقعة: 02/01/2028',
  );
});

// --- finance --------------------------------------------------------------------------

const finance = {
  parties: [
    { seq: 1, dir: 'in', name: 'المالك', amount: 100000 },
    { seq: 2, dir: 'out', name: 'مقاول الكهرباء', amount: 10000 },
  ],
  payments: [
    {
      seq: 1,
      party_seq: 1,
      name: 'مقدم',
      pct: 10,
      trigger_act: null,
      paid_date: dayOf(2027, 1, 10),
      paid_amount: 10000,
      note: null,
    },
    {
      seq: 2,
      party_seq: 1,
      name: 'الأساسات',
      pct: 20,
      trigger_act: 'A100',
      paid_date: null,
      paid_amount: null,
      note: null,
    },
    {
      seq: 3,
      party_seq: 2,
      name: 'التمديدات',
      pct: 50,
      trigger_act: 'A200',
      paid_date: null,
      paid_amount: null,
      note: null,
    },
    { seq: 4, party_seq: 1, name: 'التسليم', pct: 70, trigger_act: 'Z', paid_date: null, paid_amount: null, note: ' ' },
  ],
};
const finishes = { A100: dayOf(2027, 2, 20), A200: dayOf(2027, 4, 5) };
const finishOf = (id) => finishes[id];

test('a payment falls due with the finish of its activity', () => {
  const today = dayOf(2027, 3, 1);
  const cases = [
    [finance.payments[0], 'paid'],
    [finance.payments[1], 'due'],
    [finance.payments[2], 'upcoming'],
    [finance.payments[3], 'open'], // an activity the schedule does not hold
  ];
  for (const [p, state] of cases) assert.equal(paymentState(p, dueDate(p, finishOf), today), state, p.name);
  assert.equal(paymentState({ paid_amount: 0, paid_date: null }, null, today), 'paid', 'an amount alone marks it paid');
});

test('party totals and the cash flow by month', () => {
  const [owner, sub] = partyTotals(finance);
  assert.deepEqual([owner.pct, owner.planned, owner.paid, owner.left], [100, 100000, 10000, 90000]);
  assert.deepEqual([sub.pct, sub.planned, sub.paid], [50, 5000, 0]);

  const flow = cashFlow(finance, finishOf);
  assert.deepEqual(
    flow.map((m) => [m.month, m.due_in, m.due_out, m.paid_in, m.due_balance, m.paid_balance]),
    [
      [dayOf(2027, 1, 1), 0, 0, 10000, 0, 10000],
      [dayOf(2027, 2, 1), 20000, 0, 0, 20000, 10000],
      [dayOf(2027, 4, 1), 0, 5000, 0, 15000, 10000],
    ],
  );
  const orphan = { parties: [], payments: [{ ...finance.payments[0], party_seq: 9 }] };
  assert.deepEqual(cashFlow(orphan, finishOf), [], 'a payment without its party counts nowhere');
});

test('the block is sent with payments numbered in order and empty texts absent', () => {
  const sent = financeToSave({
    parties: [{ seq: 5, dir: 'in', name: 'م', amount: '1500.5', extra: 1 }],
    payments: [{ seq: 0, party_seq: 5, name: 'د', pct: '12.5', trigger_act: '  ', note: '  ملاحظة ' }],
  });
  assert.deepEqual(sent, {
    parties: [{ seq: 5, dir: 'in', name: 'م', amount: 1500.5 }],
    payments: [
      {
        seq: 1,
        party_seq: 5,
        name: 'د',
        pct: 12.5,
        trigger_act: null,
        paid_date: null,
        paid_amount: null,
        note: 'ملاحظة',
      },
    ],
  });
  assert.equal(money(1234567.8915), '1,234,567.892');
  assert.equal(money(null), '—');
});

// --- inspections ----------------------------------------------------------------------

const catalogue = {
  kinds: [
    { key: 'concrete', title: 'صب الخرسانة', keywords: ['صب'], items: ['أ', 'ب'] },
    { key: 'rebar', title: 'الحدادة (التسليح)', keywords: ['حدادة', 'تسليح'], items: ['ج'] },
    { key: 'formwork', title: 'النجارة (الشدة)', keywords: ['نجارة', 'شدة'], items: ['د'] },
    { key: 'electrical', title: 'الكهرباء', keywords: ['كهرباء'], items: ['هـ'] },
  ],
  skip: ['فك', 'توريد', 'استلام'],
};

test('the trade of an activity follows the catalogue order and the skip words', () => {
  const cases = [
    ['صب خرسانة الأساسات', 'concrete'],
    ['تسليح وصب السقف', 'concrete'], // concrete comes first in the catalogue
    ['فك الشدة الخشبية', null], // a skip word wins
    ['استلام حديد السقف', null],
    ['تمديدات الكهرباء', 'electrical'],
    ['أعمال كهربائية', null], // hamza on another seat: no match
    ['', null],
  ];
  for (const [name, key] of cases) assert.equal(tradeOf(name, catalogue)?.key ?? null, key, name);
  assert.equal(proposedTrade('أعمال كهربائية', catalogue).key, 'concrete', 'the first trade when none fits');
});

test("a new inspection carries its trade's checklist; a changed trade keeps given results", () => {
  const insp = newInspection('A1', catalogue.kinds[0]);
  assert.deepEqual(insp.items, [
    { text: 'أ', result: '', note: null },
    { text: 'ب', result: '', note: null },
  ]);
  insp.items[1].result = 'ok';
  const back = itemsForTrade({ items: ['ب', 'ز'] }, insp.items);
  assert.deepEqual(back, [
    { text: 'ب', result: 'ok', note: null },
    { text: 'ز', result: '', note: null },
  ]);
  assert.deepEqual(tally([...back, { result: 'fail' }, { result: 'na' }]), { ok: 1, fail: 1, na: 1, open: 1 });
  const sent = inspectionToSave({ ...insp, notes: '  ', inspector: ' م. سالم ', extra: 1 }, 'passed');
  assert.equal(sent.status, 'passed');
  assert.equal(sent.notes, null);
  assert.equal(sent.inspector, 'م. سالم');
  assert.equal('extra' in sent, false);
});

// --- backups ----------------------------------------------------------------------------

test('backup stamps hold only digits, "-" and "_"', () => {
  assert.equal(stampOf(new Date(2025, 2, 1, 9, 30)), '2025-03-01_0930');
  assert.match(stampOf(), /^\d{4}-\d{2}-\d{2}_\d{4}$/);
  assert.equal(sizeText(2.5 * 1024 * 1024), '2.5 ميجا');
  assert.equal(sizeText(10), '1 كيلو');
  assert.equal(timeText(0), '—');
  assert.equal(timeText(new Date(2025, 2, 1, 9, 5).getTime() / 1000), '01/03/2025 09:05');
  assert.equal(baseName('/home/x/Documents/Orvel/Backups/Orvel_2025-03-01_0930.db'), 'Orvel_2025-03-01_0930.db');
  assert.equal(baseName('C:\\Users\\x\\b.db'), 'b.db');
});

test('times the program wrote are shown day/month/year', () => {
  // One left-to-right run: the day stays before the hours in any sentence.
  assert.equal(timeOf('2026-12-14 12:53:02'), '\u206614/12/2026 12:53\u2069');
  assert.equal(timeOf('أمس'), 'أمس', 'anything else as it is');
  assert.equal(timeOf(null), '');
});
