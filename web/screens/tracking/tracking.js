// A project on site: every activity graded at the data date, with its
// planned, actual and baseline dates, its progress against what was
// expected by then, its delay and its cause. Writers set the data date and
// record an activity's actual dates, progress and delay cause; each record
// is a step that undo takes back.
import { call, clearError, showError, showNotice } from '../../lib/call.js';
import { format, partsOf, today } from '../../lib/days.js';
import { fill, h, loadStyle } from '../../lib/dom.js';
import { withGlyphs } from '../../lib/glyphs.js';
import { canWrite } from '../../lib/session.js';
import { button, dateInput, datesOf, empty, field, form, openDialog, section, select } from '../../lib/ui.js';
import { signPainted } from '../../router.js';
import { loadProject, projectHeader, refreshUndo } from '../projects/project.js';
import { CAUSES, NOTE_MAX, causeName, gradeCounts, gradeOf, keepLines, pctOf, percentText } from './model.js';

// A villa has a thousand activities and more: their rows are laid out a
// batch at a time, the first screenful at once and then a batch a frame,
// so that the tab is drawn at once and the page keeps drawing (and
// answering) while the rest come in. Laying out a whole villa's rows in one
// go holds the page's thread for seconds, with nothing drawn meanwhile.
// The table is marked busy (aria-busy) until its last row is in.
const FIRST_ROWS = 40;
const ROWS_A_FRAME = 160;

const GRADE_NAMES = [
  ['late', 'متأخر'],
  ['ahead', 'متقدم'],
  ['onplan', 'في الموعد'],
  ['done', 'خلص'],
  ['implied', 'غير مسجّل'],
  ['waiting', 'لم يبدأ'],
  ['wrong', 'تواريخ خاطئة'],
];

export async function mount(root, params) {
  await loadStyle(new URL('./tracking.css', import.meta.url));
  const project = await loadProject(params.id);
  if (!project) return;
  const projectId = project.id;
  const writer = canWrite();
  let lateOnly = false;
  let tracking = null;
  // Raised by every table drawn and as the screen goes: a table still
  // taking its rows stops once another stands in its place.
  let tables = 0;
  let gone = false;

  const body = h('div', { class: 'project-body', id: 'project-tracking' });
  root.classList.add('fill');
  fill(root, projectHeader(project, '/projects/:id/tracking'), body);

  async function load() {
    const t = await call('project_tracking', { projectId, today: today() });
    if (!t) return false;
    // Laying out a long table's first rows holds the page's thread a while:
    // the loading sign is drawn first.
    if (t.lines.length > FIRST_ROWS) await signPainted();
    if (gone) return false;
    tracking = t;
    draw();
    return true;
  }

  function draw() {
    const lines = keepLines(tracking.lines, lateOnly);
    const counts = gradeCounts(tracking.lines);
    const late = h('input', {
      type: 'checkbox',
      id: 'late-only',
      checked: lateOnly,
      onchange: () => {
        lateOnly = late.checked;
        draw();
      },
    });
    fill(
      body,
      h(
        'div',
        { class: 'track-bar', id: 'track-bar', 'data-date': tracking.data_date },
        h(
          'span',
          { class: 'track-date' },
          'تاريخ البيانات: ',
          h('strong', { id: 'data-date' }, format(tracking.data_date)),
        ),
        writer ? dataDateForm() : null,
        tracking.baseline
          ? h('span', { class: 'track-base' }, `خط الأساس: ${tracking.baseline.name}`)
          : h('span', { class: 'track-base muted' }, 'لا خط أساس فعّال'),
        h('span', { class: 'spacer' }),
        h('label', { class: 'check-inline' }, late, 'المتأخرة فقط'),
      ),
      h(
        'div',
        { class: 'grade-counts', id: 'grade-counts' },
        GRADE_NAMES.filter(([g]) => counts[g]).map(([g, name]) =>
          h('span', { class: `grade-chip grade-${g}`, 'data-grade': g }, `${name} ${counts[g]}`),
        ),
      ),
      section(
        `الأنشطة (${lines.length} من ${tracking.lines.length})`,
        lines.length ? sideways(trackTable(lines)) : empty(lateOnly ? 'لا أنشطة متأخرة' : 'لا أنشطة في الجدول'),
      ),
    );
  }

  function dataDateForm() {
    return form(
      { id: 'data-date-form', class: 'compact inline' },
      [
        dateInput('date', tracking.data_date, { required: true }),
        h('button', { class: 'btn', type: 'submit' }, 'تعيين تاريخ البيانات'),
      ],
      async (data) => {
        const d = datesOf(data, ['date']);
        if (!d || d.date == null) return;
        if ((await call('set_data_date', { projectId, date: d.date })) === undefined) return;
        clearError();
        if (await load()) showNotice(`✔ تاريخ البيانات ${format(d.date)}`);
        // A new data date ends the undo history: the buttons say so.
        refreshUndo(projectId);
      },
    );
  }

  function trackTable(lines) {
    const body = h('tbody', {});
    const table = h(
      'table',
      { class: 'grid track-table', id: 'track-table' },
      h(
        'thead',
        {},
        h(
          'tr',
          {},
          ['النشاط', 'الاسم', 'الحالة', 'الإنجاز / المتوقع', 'التأخير', 'المخطط', 'الفعلي', 'خط الأساس', 'السبب'].map(
            (t) => h('th', {}, t),
          ),
        ),
      ),
      body,
    );
    const mine = ++tables;
    let next = 0;
    // The next N rows, added to the table at once.
    const add = (n) => {
      const batch = document.createDocumentFragment();
      for (const end = Math.min(lines.length, next + n); next < end; next++) batch.append(trackRow(lines[next]));
      body.append(batch);
      if (next < lines.length) table.setAttribute('aria-busy', 'true');
      else table.removeAttribute('aria-busy');
    };
    // After a frame is drawn, so that each frame lays out one batch.
    const later = () => requestAnimationFrame(() => setTimeout(more));
    const more = () => {
      if (mine !== tables) return;
      add(ROWS_A_FRAME);
      if (next < lines.length) later();
    };
    add(FIRST_ROWS);
    if (next < lines.length) later();
    return table;
  }

  function trackRow(l) {
    const grade = gradeOf(l);
    return h(
      'tr',
      {
        class: `track-row grade-${grade}${writer ? ' clickable' : ''}`,
        'data-act': l.id,
        'data-grade': grade,
        onclick: writer ? () => openEntry(l) : null,
      },
      h('td', {}, h('span', { class: 'code' }, l.id)),
      h(
        'td',
        { class: 'track-name', title: l.name },
        l.name,
        l.critical ? h('span', { class: 'tag critical' }, 'حرج') : null,
      ),
      h('td', { class: 'status' }, h('span', { class: `status-text grade-${grade}` }, withGlyphs(l.status))),
      h('td', {}, progressBar(l)),
      h('td', { class: 'num delay' }, l.delay ? String(l.delay) : ''),
      h('td', { class: 'num' }, span(l.planned_start, l.planned_finish)),
      h(
        'td',
        { class: 'num' },
        l.actual_start == null && l.actual_finish == null ? '—' : span(l.actual_start, l.actual_finish),
      ),
      h('td', { class: 'num' }, l.bl_start == null ? '—' : span(l.bl_start, l.bl_finish)),
      h('td', { class: 'cause', title: l.delay_note ?? '' }, causeName(l.delay_cause), l.delay_note ? ' …' : ''),
    );
  }

  // Records one activity's actuals and delay; the form sends only what changed.
  function openEntry(line) {
    const pct = line.pct == null ? '' : percentText(line.pct);
    const body = form(
      { id: 'progress-form', 'data-act': line.id },
      [
        h(
          'p',
          { class: 'dialog-note' },
          withGlyphs(`المخطط ${span(line.planned_start, line.planned_finish)} — ${line.status}`),
        ),
        h(
          'div',
          { class: 'form-grid' },
          field('البداية الفعلية', dateInput('start', line.actual_start)),
          field('النهاية الفعلية', dateInput('finish', line.actual_finish)),
          field(
            'نسبة الإنجاز %',
            h('input', { name: 'pct', type: 'text', inputmode: 'decimal', dir: 'ltr', value: pct, class: 'pct-input' }),
            'من 0 إلى 100',
          ),
          field(
            'سبب التأخير',
            select(
              'cause',
              [{ value: '', label: 'بدون' }, ...CAUSES.map(([k, n]) => ({ value: k, label: n }))],
              line.delay_cause ?? '',
            ),
          ),
        ),
        field(
          'ملاحظة',
          h('textarea', { name: 'note', rows: 2, maxlength: NOTE_MAX }, line.delay_note ?? ''),
          `${NOTE_MAX} حرف بحد أقصى`,
        ),
        h(
          'div',
          { class: 'actions' },
          h('button', { class: 'btn primary', type: 'submit', id: 'save-progress' }, 'حفظ'),
          button('مسح التقدم', clearActuals, { id: 'clear-progress', title: 'مسح البداية والنهاية والنسبة' }),
          button('رجوع', () => d.leave()),
        ),
      ],
      async (data) => {
        const dates = datesOf(data, ['start', 'finish']);
        if (!dates) return;
        const p = pctOf(data.pct);
        if (Number.isNaN(p)) return showError('اكتب نسبة الإنجاز رقماً من 0 إلى 100');
        const actualsChanged =
          dates.start !== (line.actual_start ?? null) ||
          dates.finish !== (line.actual_finish ?? null) ||
          data.pct.trim() !== pct;
        const cause = data.cause || null;
        const note = data.note.trim() || null;
        const delayChanged = cause !== (line.delay_cause ?? null) || note !== (line.delay_note ?? null);
        if (actualsChanged) {
          // An untouched percent keeps the recorded fraction exactly.
          const sent = data.pct.trim() === pct ? (line.pct ?? null) : p;
          const r = await call('set_actual', {
            projectId,
            actId: line.id,
            start: dates.start,
            finish: dates.finish,
            pct: sent,
          });
          if (r === undefined) return;
        }
        if (delayChanged) {
          const r = await call('set_delay', { projectId, actId: line.id, cause, note });
          if (r === undefined) return;
        }
        d.close();
        if (actualsChanged || delayChanged) await saved(`✔ سُجّلت متابعة ${line.id}`);
      },
    );
    async function clearActuals() {
      const r = await call('set_actual', { projectId, actId: line.id, start: null, finish: null, pct: null });
      if (r === undefined) return;
      d.close();
      await saved(`✔ مُسح تقدم ${line.id}`);
    }
    const d = openDialog(`${line.id} — ${line.name}`, body, { id: 'progress-dialog' });
  }

  async function saved(text) {
    clearError();
    if (await load()) showNotice(text);
    refreshUndo(projectId);
  }

  await load();
  return () => {
    gone = true;
    tables++;
  };
}

// The table in its scrolling place. The activity's id and name stay in view
// at the start side only while the table is scrolled sideways: a cell kept
// in view is a layer of its own, and two thousand of them make every frame
// over the table (a batch of rows, a dialog drawn over it, the table taken
// away) several times slower, for a scroll that is seldom made.
function sideways(table) {
  const place = h('div', { class: 'wide-table' }, table);
  place.addEventListener('scroll', () => place.classList.toggle('sideways', place.scrollLeft !== 0), {
    passive: true,
  });
  return place;
}

// "15/10 ← 21/10/2026": the year once when both days share it.
function span(from, to) {
  if (from != null && to != null && partsOf(from).year === partsOf(to).year)
    return `${format(from).slice(0, 5)} ← ${format(to)}`;
  return `${format(from)} ← ${format(to)}`;
}

// Work done (the bar) against work expected by the data date (the mark).
function progressBar(l) {
  const done = Math.round(l.actual * 100);
  const expected = Math.round(l.expected * 100);
  return h(
    'div',
    { class: 'pct', title: `المنجز ${done}% — المتوقع ${expected}%` },
    h(
      'div',
      { class: 'pct-track' },
      h('div', { class: 'pct-done', style: { width: `${Math.min(100, done)}%` } }),
      h('div', { class: 'pct-expected', style: { right: `${Math.min(100, expected)}%` } }),
    ),
    h('span', { class: 'pct-text' }, `${done}% من ${expected}%`),
  );
}
