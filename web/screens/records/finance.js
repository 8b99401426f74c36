// A project's contract money: the parties (the owner who pays the
// contractor, the subcontractors and suppliers the contractor pays) with
// their contract values, and each party's payment milestones as shares of
// its value, tied to an activity whose finish makes them due, with what was
// actually paid. Due dates, states, totals and the monthly cash flow are
// worked out here from the schedule; the block is saved as a whole.
import { call, showError, showNotice } from '../../lib/call.js';
import { MONTHS, format, partsOf, readDate, today } from '../../lib/days.js';
import { fill, h, loadStyle } from '../../lib/dom.js';
import { canWrite } from '../../lib/session.js';
import { DATE_ORDER, button, confirmDialog, dateInput, empty, input, section, select, table } from '../../lib/ui.js';
import { projectHeader } from '../projects/project.js';
import {
  DIRECTIONS,
  STATES,
  cashFlow,
  dueDate,
  financeToSave,
  money,
  partyTotals,
  paymentAmount,
  paymentState,
} from './finance-logic.js';

const STATE_TAG = { paid: 'tag ok', due: 'tag critical', upcoming: 'tag', open: 'tag off' };

// A number typed in a field: null when empty, NaN when not a number.
function readNumber(text) {
  const t = String(text ?? '')
    .trim()
    .replace(/,/g, '');
  return t === '' ? null : Number(t);
}

export async function mount(root, params) {
  await loadStyle(new URL('./records.css', import.meta.url));
  const projectId = Number(params.id);
  const [schedule, stored] = await Promise.all([
    call('project_schedule', { projectId }),
    call('finance_get', { projectId }),
  ]);
  if (!schedule || !stored) return;
  const writer = canWrite();
  const finishes = new Map(schedule.rows.map((r) => [r.act_id, r.finish]));
  const names = new Map(schedule.rows.map((r) => [r.act_id, r.name]));
  const finishOf = (id) => finishes.get(id);
  const now = today();
  let model = stored;
  // Fields whose text does not read (a date or a number): shown as errors on saving.
  const bad = new Map();

  const partiesBox = h('div', { id: 'finance-parties' });
  const paymentsBox = h('div', { id: 'finance-payments' });
  const totalsBox = h('div', { class: 'money-totals', id: 'finance-totals' });
  const flowBox = h('div', { id: 'finance-flow' });
  let partyCells = [];
  let paymentCells = [];

  const numberInput = (name, value, onValue, attrs = {}) =>
    input(name, {
      class: 'num-input',
      inputmode: 'decimal',
      dir: 'ltr',
      value: value == null ? '' : String(value),
      disabled: !writer,
      oninput: (e) => {
        const v = readNumber(e.target.value);
        if (Number.isNaN(v)) bad.set(e.target, `رقم غير صحيح: ${e.target.value}`);
        else bad.delete(e.target);
        onValue(Number.isNaN(v) ? null : v);
        update();
      },
      ...attrs,
    });

  function drawParties() {
    partyCells = [];
    fill(
      partiesBox,
      model.parties.length
        ? table(
            [
              { label: 'النوع' },
              { label: 'الطرف' },
              { label: 'قيمة العقد', className: 'num' },
              { label: 'نسبة الدفعات', className: 'num' },
              { label: 'المدفوع', className: 'num' },
              { label: 'المتبقي', className: 'num' },
              { label: '', className: 'row-actions' },
            ],
            model.parties.map((party) => {
              const cells = { pct: h('span'), paid: h('span'), left: h('span') };
              partyCells.push({ party, cells });
              return {
                attrs: { class: 'party-row', 'data-seq': party.seq },
                cells: [
                  select('dir', DIRECTIONS, party.dir, {
                    disabled: !writer,
                    onchange: (e) => {
                      party.dir = e.target.value;
                      update();
                    },
                  }),
                  input('name', {
                    value: party.name,
                    required: true,
                    disabled: !writer,
                    oninput: (e) => (party.name = e.target.value),
                    onchange: () => drawPayments(),
                  }),
                  numberInput('amount', party.amount, (v) => (party.amount = v ?? 0)),
                  cells.pct,
                  cells.paid,
                  cells.left,
                  writer
                    ? button('حذف الطرف', () => removeParty(party), {
                        iconName: 'trash',
                        iconOnly: true,
                        kind: 'ghost remove-party',
                      })
                    : null,
                ],
              };
            }),
            { id: 'party-table' },
          )
        : empty('لا توجد أطراف بعد: أضف المالك أولاً'),
    );
  }

  function drawPayments() {
    paymentCells = [];
    const partyOptions = model.parties.map((p) => ({ value: p.seq, label: p.name || '—' }));
    fill(
      paymentsBox,
      model.payments.length
        ? table(
            [
              { label: 'الطرف' },
              { label: 'الدفعة' },
              { label: 'النسبة %', className: 'num' },
              { label: 'القيمة', className: 'num' },
              { label: 'مرتبطة بالنشاط' },
              { label: 'تستحق في', className: 'num' },
              { label: 'تاريخ الدفع', className: 'num' },
              { label: 'المبلغ المدفوع', className: 'num' },
              { label: 'ملاحظة' },
              { label: 'الحالة' },
              { label: '', className: 'row-actions' },
            ],
            model.payments.map((payment) => {
              const cells = { amount: h('span'), due: h('span'), state: h('span', { class: 'tag' }), act: h('small') };
              paymentCells.push({ payment, cells });
              return {
                attrs: { class: 'payment-row' },
                cells: [
                  select('party', partyOptions, payment.party_seq, {
                    disabled: !writer,
                    onchange: (e) => {
                      payment.party_seq = Number(e.target.value);
                      update();
                    },
                  }),
                  input('name', {
                    value: payment.name,
                    disabled: !writer,
                    oninput: (e) => (payment.name = e.target.value),
                  }),
                  numberInput('pct', payment.pct, (v) => (payment.pct = v ?? 0), { class: 'num-input short' }),
                  cells.amount,
                  [
                    input('trigger', {
                      value: payment.trigger_act ?? '',
                      list: 'finance-activities',
                      dir: 'ltr',
                      class: 'act-input',
                      disabled: !writer,
                      oninput: (e) => {
                        payment.trigger_act = e.target.value.trim() || null;
                        update();
                      },
                    }),
                    cells.act,
                  ],
                  cells.due,
                  dateInput('paid', payment.paid_date, {
                    disabled: !writer,
                    oninput: (e) => {
                      const day = readDate(e.target.value);
                      if (Number.isNaN(day))
                        bad.set(e.target, `تاريخ غير صحيح: ${e.target.value} — اكتبه ${DATE_ORDER}`);
                      else bad.delete(e.target);
                      payment.paid_date = Number.isNaN(day) ? null : day;
                      update();
                    },
                  }),
                  numberInput('paidAmount', payment.paid_amount, (v) => (payment.paid_amount = v)),
                  input('note', {
                    value: payment.note ?? '',
                    disabled: !writer,
                    oninput: (e) => (payment.note = e.target.value),
                  }),
                  cells.state,
                  writer
                    ? button('حذف الدفعة', () => removePayment(payment), {
                        iconName: 'trash',
                        iconOnly: true,
                        kind: 'ghost remove-payment',
                      })
                    : null,
                ],
              };
            }),
            { id: 'payment-table' },
          )
        : empty('لا توجد دفعات بعد'),
    );
    update();
  }

  // The worked-out cells, the totals and the cash flow, after any change.
  function update() {
    const totals = new Map(partyTotals(model).map((t) => [t.seq, t]));
    for (const { party, cells } of partyCells) {
      const t = totals.get(party.seq);
      cells.pct.textContent = `${Math.round(t.pct * 100) / 100}%`;
      cells.pct.className = t.pct > 100.0001 ? 'over' : '';
      cells.paid.textContent = money(t.paid);
      cells.left.textContent = money(t.left);
    }
    const parties = new Map(model.parties.map((p) => [p.seq, p]));
    for (const { payment, cells } of paymentCells) {
      const due = dueDate(payment, finishOf);
      const state = paymentState(payment, due, now);
      cells.amount.textContent = money(paymentAmount(payment, parties.get(payment.party_seq)));
      fill(cells.due, format(due));
      cells.act.textContent = payment.trigger_act ? (names.get(payment.trigger_act) ?? 'ليس في المشروع') : '';
      cells.state.textContent = STATES[state];
      cells.state.className = STATE_TAG[state];
    }
    const all = [...totals.values()];
    const sum = (dir, key) => all.filter((t) => t.dir === dir).reduce((s, t) => s + t[key], 0);
    fill(
      totalsBox,
      [
        ['عقد المالك', money(sum('in', 'amount'))],
        ['المقبوض من المالك', money(sum('in', 'paid'))],
        ['عقود المقاولين والموردين', money(sum('out', 'amount'))],
        ['المدفوع لهم', money(sum('out', 'paid'))],
      ].map(([k, v]) => h('div', { class: 'money-figure' }, h('span', {}, k), h('strong', {}, v))),
    );
    drawFlow();
  }

  function drawFlow() {
    const months = cashFlow(model, finishOf);
    const monthName = (day) => {
      const p = partsOf(day);
      return `${MONTHS[p.month - 1]} ${p.year}`;
    };
    fill(
      flowBox,
      months.length
        ? table(
            [
              { label: 'الشهر' },
              { label: 'مستحق من المالك', className: 'num' },
              { label: 'مستحق للمقاولين', className: 'num' },
              { label: 'الرصيد المتوقع', className: 'num' },
              { label: 'المقبوض', className: 'num' },
              { label: 'المدفوع', className: 'num' },
              { label: 'الرصيد الفعلي', className: 'num' },
            ],
            months.map((m) => ({
              attrs: { class: m.month <= now ? 'flow-row past' : 'flow-row', 'data-month': m.month },
              cells: [
                monthName(m.month),
                money(m.due_in),
                money(m.due_out),
                h('span', { class: m.due_balance < 0 ? 'over' : '' }, money(m.due_balance)),
                money(m.paid_in),
                money(m.paid_out),
                h('span', { class: m.paid_balance < 0 ? 'over' : '' }, money(m.paid_balance)),
              ],
            })),
            { id: 'flow-table' },
          )
        : empty('لا توجد دفعات لها موعد أو تاريخ دفع'),
    );
  }

  function draw() {
    drawParties();
    drawPayments();
  }

  function addParty() {
    const seq = Math.max(0, ...model.parties.map((p) => p.seq)) + 1;
    model.parties.push({ seq, dir: model.parties.length ? 'out' : 'in', name: '', amount: 0 });
    draw();
    partiesBox.querySelector('tr.party-row:last-child input[name=name]')?.focus();
  }

  async function removeParty(party) {
    const own = model.payments.filter((p) => p.party_seq === party.seq).length;
    if (own) {
      const yes = await confirmDialog(
        'حذف الطرف',
        `للطرف «${party.name}» ${own} دفعة تُحذف معه. يُحفظ ذلك عند الضغط على «حفظ المالية».`,
        'حذف',
      );
      if (!yes) return;
    }
    model.parties = model.parties.filter((p) => p !== party);
    model.payments = model.payments.filter((p) => p.party_seq !== party.seq);
    draw();
  }

  function addPayment() {
    if (!model.parties.length) return showError('أضف طرفاً أولاً');
    const party = model.parties[0];
    model.payments.push({
      seq: 0,
      party_seq: party.seq,
      name: '',
      pct: 0,
      trigger_act: null,
      paid_date: null,
      paid_amount: null,
      note: null,
    });
    drawPayments();
    paymentsBox.querySelector('tr.payment-row:last-child input[name=name]')?.focus();
  }

  function removePayment(payment) {
    model.payments = model.payments.filter((p) => p !== payment);
    drawPayments();
  }

  async function save() {
    const first = [...bad].find(([el]) => el.isConnected)?.[1];
    if (first) return showError(first);
    const saved = await call('finance_save', { projectId, finance: financeToSave(model) });
    if (saved === undefined) return;
    model = saved;
    draw();
    showNotice('✔ حُفظت بيانات المالية');
  }

  root.classList.add('fill');
  fill(
    root,
    projectHeader(schedule.project, '/projects/:id/finance'),
    h(
      'div',
      { class: 'project-body', id: 'project-finance' },
      h(
        'datalist',
        { id: 'finance-activities' },
        schedule.rows.map((r) => h('option', { value: r.act_id }, r.name)),
      ),
      totalsBox,
      section(
        'أطراف العقد',
        partiesBox,
        writer
          ? h('div', { class: 'actions' }, button('إضافة طرف', addParty, { iconName: 'plus', id: 'add-party' }))
          : null,
      ),
      section(
        'الدفعات',
        paymentsBox,
        writer
          ? h('div', { class: 'actions' }, button('إضافة دفعة', addPayment, { iconName: 'plus', id: 'add-payment' }))
          : null,
      ),
      writer
        ? h(
            'div',
            { class: 'actions save-row' },
            button('حفظ المالية', save, { kind: 'primary', iconName: 'save', id: 'save-finance' }),
          )
        : null,
      section('التدفق النقدي بالشهر', flowBox),
    ),
  );
  draw();
}
