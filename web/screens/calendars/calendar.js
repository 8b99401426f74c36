// One working calendar: a year of month grids (Sunday first) with the
// weekend shaded, official holidays by kind (a kind that is off struck
// through), emergency days, the Ramadan band and the days the Ramadan and
// summer thinning take off. Administrators change it one step at a time:
// the weekend, the thinning modes, the holiday kinds, an official holiday
// moved, a Ramadan period moved, and a clicked day made an emergency day
// off or given back. Every change reschedules the projects on the
// calendar; the finishes that moved are listed.
import { call, clearError, showNotice } from '../../lib/call.js';
import { WEEKDAYS, format, formatLong, partsOf, today, weekday } from '../../lib/days.js';
import { fill, h, loadStyle } from '../../lib/dom.js';
import { icon } from '../../lib/icons.js';
import { isAdmin } from '../../lib/session.js';
import { button, empty, field, form, input, openDialog, section, select } from '../../lib/ui.js';
import { signed } from '../tracking/model.js';
import { MODES, around, dayState, inYear, marksOf, monthGrid, monthName, saysMore } from './model.js';

const DAY_LETTERS = ['ح', 'ن', 'ث', 'ر', 'خ', 'ج', 'س'];

const LEGEND = [
  ['weekend', 'عطلة نهاية الأسبوع'],
  ['official', 'عطلة رسمية'],
  ['official-off', 'عطلة من نوع معطّل'],
  ['emergency', 'عطلة طارئة'],
  ['ramadan', 'رمضان'],
  ['ramadan-off', 'إجازة تخفيف رمضان'],
  ['summer-off', 'إجازة حظر الظهيرة'],
];

export async function mount(root, params) {
  await loadStyle(new URL('./calendars.css', import.meta.url));
  const calendarId = Number(params.id);
  let view = await call('calendar_view', { calendarId });
  if (!view) return;
  const admin = isAdmin();
  let year = partsOf(today()).year;
  let recalc = null;

  const page = h('div', {
    class: 'calendar-screen',
    id: 'calendar',
    'data-id': calendarId,
    'data-version': '0',
    'data-admin': admin || null,
  });
  root.classList.add('fill');
  fill(root, page);

  // Runs one calendar change; the answer carries the new view and the
  // projects it rescheduled.
  async function edit(op) {
    const r = await call('calendar_edit', { calendarId, edit: op });
    if (r === undefined) {
      draw(); // the controls show the calendar as it still is
      return false;
    }
    clearError();
    view = r.view;
    recalc = r.recalc;
    page.dataset.version = String(Number(page.dataset.version) + 1);
    draw();
    showNotice(
      recalc.length ? `✔ حُفظ التعديل — أُعيد حساب ${recalc.length} مشروع` : '✔ حُفظ التعديل — لا مشاريع على هذا التقويم',
    );
    return true;
  }

  function draw() {
    const marks = marksOf(view);
    fill(
      page,
      h(
        'div',
        { class: 'toolbar cal-head' },
        h('a', { href: '#/calendars', class: 'link' }, 'التقويمات'),
        icon('chevron'),
        h('h1', { id: 'calendar-name' }, view.name),
        h(
          'span',
          { class: 'count' },
          view.projects.length ? `${view.projects.length} مشروع: ${view.projects.join('، ')}` : 'لا مشاريع عليه',
        ),
        h('span', { class: 'spacer' }),
        button('السنة السابقة', () => setYear(year - 1), { id: 'year-prev' }),
        h('strong', { class: 'cal-year', id: 'cal-year' }, String(year)),
        button('السنة التالية', () => setYear(year + 1), { id: 'year-next' }),
      ),
      h(
        'div',
        { class: 'cal-body' },
        h(
          'div',
          { class: 'cal-side' },
          recalc ? recalcBlock() : null,
          rulesBlock(),
          kindsBlock(),
          ramadanBlock(),
          officialBlock(),
        ),
        h(
          'div',
          { class: 'cal-main' },
          h(
            'div',
            { class: 'cal-legend', id: 'cal-legend' },
            LEGEND.map(([cls, label]) =>
              h('span', { class: 'legend-item' }, h('span', { class: `swatch day ${cls}` }), label),
            ),
          ),
          h(
            'div',
            { class: 'cal-year-grid', id: 'year-grid' },
            Array.from({ length: 12 }, (_, i) => monthBlock(i + 1, marks)),
          ),
          admin
            ? h('p', { class: 'dialog-note' }, 'اضغط يوماً لتجعله عطلة طارئة أو لتلغيها، أو لتنقل عطلة رسمية فيه.')
            : null,
        ),
      ),
    );
  }

  function setYear(y) {
    year = y;
    draw();
  }

  function monthBlock(month, marks) {
    return h(
      'div',
      { class: 'cal-month' },
      h('h3', {}, monthName(month)),
      h(
        'table',
        { class: 'cal-grid' },
        h(
          'thead',
          {},
          h(
            'tr',
            {},
            WEEKDAYS.map((w, i) => h('th', { title: w }, DAY_LETTERS[i])),
          ),
        ),
        h(
          'tbody',
          {},
          monthGrid(year, month).map((week) =>
            h(
              'tr',
              {},
              week.map((d) => {
                if (d == null) return h('td', { class: 'blank' });
                const s = dayState(d, marks);
                return h(
                  'td',
                  {
                    class: ['day', ...s.classes].join(' '),
                    'data-day': d,
                    title: [formatLong(d), ...s.notes].join('\n'),
                    onclick: admin ? () => openDay(d) : null,
                  },
                  String(partsOf(d).date),
                );
              }),
            ),
          ),
        ),
      ),
    );
  }

  function rulesBlock() {
    const change = (op, key, value) => edit({ op, [key]: value });
    if (!admin) {
      return section(
        'قواعد التقويم',
        h(
          'dl',
          { class: 'facts' },
          h('dt', {}, 'عطلة الأسبوع'),
          h('dd', {}, view.fri_sat ? 'الجمعة والسبت' : 'الجمعة'),
          h('dt', {}, 'تخفيف رمضان'),
          h('dd', {}, MODES[view.ramadan_mode]?.label ?? String(view.ramadan_mode)),
          h('dt', {}, 'حظر الظهيرة في الصيف'),
          h('dd', {}, MODES[view.summer_mode]?.label ?? String(view.summer_mode)),
        ),
      );
    }
    return section(
      'قواعد التقويم',
      field(
        'عطلة الأسبوع',
        select(
          'weekend',
          [
            { value: 'fri', label: 'الجمعة' },
            { value: 'fri_sat', label: 'الجمعة والسبت' },
          ],
          view.fri_sat ? 'fri_sat' : 'fri',
          { id: 'weekend-select', onchange: (e) => change('weekend', 'fri_sat', e.target.value === 'fri_sat') },
        ),
      ),
      field(
        'تخفيف رمضان',
        select('ramadan_mode', MODES, view.ramadan_mode, {
          id: 'ramadan-mode',
          onchange: (e) => change('ramadan_mode', 'mode', Number(e.target.value)),
        }),
      ),
      field(
        'حظر الظهيرة في الصيف (يونيو – أغسطس)',
        select('summer_mode', MODES, view.summer_mode, {
          id: 'summer-mode',
          onchange: (e) => change('summer_mode', 'mode', Number(e.target.value)),
        }),
      ),
    );
  }

  function kindsBlock() {
    return section(
      'أنواع العطلات الرسمية',
      view.kinds.length
        ? h(
            'ul',
            { class: 'kind-list', id: 'kind-list' },
            view.kinds.map((k) =>
              h(
                'li',
                { 'data-key': k.key },
                h(
                  'label',
                  { class: 'check-inline' },
                  h('input', {
                    type: 'checkbox',
                    checked: k.enabled,
                    disabled: !admin,
                    onchange: (e) => edit({ op: 'kind', key: k.key, enabled: e.target.checked }),
                  }),
                  k.name ?? k.key,
                ),
                h('span', { class: 'muted' }, `${k.count} يوم`),
              ),
            ),
          )
        : empty('لا أنواع'),
    );
  }

  function ramadanBlock() {
    const periods = view.ramadan.filter((p) => Math.abs(partsOf(p.start).year - year) <= 1);
    return section(
      'رمضان',
      periods.length
        ? h(
            'ul',
            { class: 'period-list', id: 'ramadan-list' },
            periods.map((p) =>
              h(
                'li',
                { 'data-start': p.start },
                `${format(p.start)} — ${p.days} يوماً`,
                admin
                  ? button('تعديل', () => openRamadan(p), {
                      iconName: 'edit',
                      iconOnly: true,
                      kind: 'ghost edit-ramadan',
                    })
                  : null,
              ),
            ),
          )
        : empty('لا فترة رمضان مسجّلة قرب هذه السنة'),
    );
  }

  function officialBlock() {
    const days = inYear(view.official, year);
    const emergency = inYear(view.emergency, year);
    const kindName = (key) => view.kinds.find((k) => k.key === key)?.name ?? key;
    return section(
      `عطلات ${year}`,
      days.length || emergency.length
        ? h(
            'ul',
            { class: 'holiday-list', id: 'holiday-list' },
            days.map((o) =>
              h(
                'li',
                { class: view.kinds.find((k) => k.key === o.key)?.enabled ? '' : 'struck' },
                h('span', { class: 'num' }, format(o.date)),
                h('span', { class: 'holiday-name' }, o.name ?? ''),
                // The kind, where it says more than the holiday's own name.
                saysMore(kindName(o.key), o.name) ? h('span', { class: 'muted' }, kindName(o.key)) : null,
              ),
            ),
            emergency.map((e) =>
              h(
                'li',
                { class: 'emergency-item' },
                h('span', { class: 'num' }, format(e.date)),
                h('span', { class: 'holiday-name' }, e.name ?? 'عطلة طارئة'),
              ),
            ),
          )
        : empty('لا عطلات في هذه السنة'),
    );
  }

  function recalcBlock() {
    return section(
      'المشاريع التي أُعيد حسابها',
      recalc.length
        ? h(
            'table',
            { class: 'grid', id: 'recalc-table' },
            h(
              'thead',
              {},
              h(
                'tr',
                {},
                ['المشروع', 'النهاية السابقة', 'النهاية الجديدة', 'الفرق'].map((t) => h('th', {}, t)),
              ),
            ),
            h(
              'tbody',
              {},
              recalc.map((c) =>
                h(
                  'tr',
                  { 'data-code': c.code },
                  h('td', {}, h('a', { class: 'code', href: `#/projects/${c.project_id}/schedule` }, c.code)),
                  h('td', { class: 'num' }, format(c.old_finish)),
                  h('td', { class: 'num' }, format(c.new_finish)),
                  h(
                    'td',
                    { class: 'num', dir: 'ltr' },
                    c.old_finish == null ? '—' : signed(c.new_finish - c.old_finish),
                  ),
                ),
              ),
            ),
          )
        : empty('لا مشاريع على هذا التقويم'),
    );
  }

  // A clicked day: an emergency day off added or removed, or an official
  // holiday on it moved up to a week. The dialog shows the day as the
  // calendar holds it now: drawn again after a save that went through while
  // the user typed a newer reason (lib/ui.js openDialog), an emergency day
  // offers to save that reason in place of the one stored.
  function openDay(day) {
    const draw = (again = false) => {
      const marks = marksOf(view);
      const emergency = marks.emergency.get(day);
      const officials = marks.official.get(day) ?? [];
      const s = dayState(day, marks);
      const reason = (value) =>
        field('سبب العطلة الطارئة', input('name', { placeholder: 'مثال: غبار شديد', maxlength: 100, value }));
      return h(
        'div',
        { class: 'dialog-body', id: 'day-dialog-body', 'data-day': day },
        s.notes.length
          ? h(
              'ul',
              { class: 'day-notes' },
              s.notes.map((n) => h('li', {}, n)),
            )
          : h('p', {}, 'يوم عمل'),
        emergency && again
          ? form(
              { id: 'emergency-form', class: 'compact inline' },
              [
                reason(emergency.name ?? ''),
                h('button', { class: 'btn primary', type: 'submit', id: 'save-emergency-name' }, 'حفظ السبب'),
                removeEmergency(),
              ],
              async (data) => {
                const name = data.name.trim() || null;
                // No edit changes a day's reason: the day is taken off and
                // made an emergency day again with the new one. As the
                // calendar holds it now: a press after a failed second step
                // only adds the day again.
                const now = marksOf(view).emergency.get(day);
                if (now && (now.name ?? null) === name) return d.close();
                if (now && !(await edit({ op: 'remove_emergency', date: day }))) return undefined;
                if (await edit({ op: 'add_emergency', date: day, name })) d.close();
                return undefined;
              },
            )
          : emergency
            ? h('div', { class: 'actions' }, removeEmergency())
            : form(
                { id: 'emergency-form', class: 'compact inline' },
                [reason(''), h('button', { class: 'btn primary', type: 'submit' }, 'عطلة طارئة')],
                async (data) => {
                  const name = data.name.trim();
                  if (await edit({ op: 'add_emergency', date: day, name: name || null })) d.close();
                },
              ),
        officials.map((o) =>
          form(
            { class: 'compact inline move-official', 'data-key': o.key },
            [
              field(
                `نقل «${o.name ?? o.key}» إلى`,
                select(
                  'new_date',
                  around(day, 7).map((x) => ({ value: x, label: `${WEEKDAYS[weekday(x)]} ${format(x)}` })),
                  day,
                ),
              ),
              h('button', { class: 'btn', type: 'submit' }, 'نقل'),
            ],
            async (data) => {
              const to = Number(data.new_date);
              if (to === day) return d.close();
              if (await edit({ op: 'move_official', key: o.key, date: day, new_date: to })) d.close();
            },
          ),
        ),
      );
    };
    const removeEmergency = () =>
      button(
        'إلغاء العطلة الطارئة',
        async () => {
          if (await edit({ op: 'remove_emergency', date: day })) d.close();
        },
        { kind: 'danger', id: 'remove-emergency' },
      );
    const d = openDialog(`${WEEKDAYS[weekday(day)]} ${formatLong(day)}`, draw, { id: 'day-dialog' });
  }

  function openRamadan(p) {
    const body = form(
      { id: 'ramadan-form' },
      [
        h(
          'div',
          { class: 'form-grid' },
          field(
            'أول يوم',
            select(
              'new_start',
              around(p.start, 3).map((x) => ({ value: x, label: `${WEEKDAYS[weekday(x)]} ${format(x)}` })),
              p.start,
            ),
          ),
          field(
            'عدد الأيام',
            select(
              'days',
              [29, 30].map((n) => ({ value: n, label: String(n) })),
              p.days,
            ),
          ),
        ),
        h(
          'div',
          { class: 'actions' },
          h('button', { class: 'btn primary', type: 'submit' }, 'حفظ'),
          button('رجوع', () => d.leave()),
        ),
      ],
      async (data) => {
        const op = { op: 'ramadan_period', start: p.start, new_start: Number(data.new_start), days: Number(data.days) };
        if (await edit(op)) d.close();
      },
    );
    const d = openDialog(`رمضان ${partsOf(p.start).year}`, body, { id: 'ramadan-dialog' });
  }

  draw();
}
