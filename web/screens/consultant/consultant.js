// The consultant's programme of a project («📥 جدول الاستشاري»): the file
// last imported (Primavera XER, MS Project XML or Excel) and its activities
// beside the project's own schedule, paired by code, then by name, with the
// differences of their dates and both bars, ours above the consultant's.
// Writers import a new programme, which replaces the last, or clear it.
import { call, clearError, showNotice } from '../../lib/call.js';
import { shownTime } from '../../lib/clock.js';
import { format } from '../../lib/days.js';
import { fill, h, loadStyle } from '../../lib/dom.js';
import { icon } from '../../lib/icons.js';
import { canWrite } from '../../lib/session.js';
import { button, confirmDialog, empty, section, table } from '../../lib/ui.js';
import { facts, ltrRun, ltrText, pathText } from '../exchange/facts.js';
import { projectHeader } from '../projects/project.js';
import { applyCodes, shownId } from '../schedule/model.js';
import { months, spanOf, years } from '../schedule/scale.js';
import { compareProgrammes, signedDays } from './compare.js';

const SOURCES = { xer: 'بريمافيرا (XER)', xml: 'MS Project (XML)', xlsx: 'Excel' };

export async function mount(root, params) {
  await loadStyle(new URL('./consultant.css', import.meta.url));
  const projectId = Number(params.id);
  const schedule = await call('project_schedule', { projectId });
  if (!schedule) return;
  const codes = (await call('act_codes', { projectId })) ?? {};
  applyCodes(schedule.rows, codes);
  let programme = await call('consultant_get', { projectId });
  if (programme === undefined) return;
  const writer = canWrite();
  let diffsOnly = false;

  const body = h('div', { class: 'project-body', id: 'consultant' });
  root.classList.add('fill');
  fill(root, projectHeader(schedule.project, '/projects/:id/consultant'), body);

  async function importFile() {
    const r = await call('consultant_open', { projectId });
    if (!r) return;
    programme = r;
    clearError();
    showNotice(`✔ استُورد جدول الاستشاري من ${ltrRun(r.file)} — ${r.acts.length} نشاط`);
    draw();
  }

  async function clearProgramme() {
    const yes = await confirmDialog(
      'مسح جدول الاستشاري',
      `هل تريد مسح جدول الاستشاري «${programme.file}» من هذا المشروع؟ يبقى الملف نفسه كما هو.`,
      'مسح',
    );
    if (!yes) return;
    if ((await call('consultant_clear', { projectId })) === undefined) return;
    programme = null;
    showNotice('✔ مُسح جدول الاستشاري');
    draw();
  }

  function draw() {
    const tools = h(
      'div',
      { class: 'actions' },
      writer
        ? button(programme ? 'استيراد جدول جديد' : 'استيراد جدول الاستشاري', importFile, {
            kind: 'primary',
            iconName: 'upload',
            id: 'consultant-import',
          })
        : null,
      writer && programme
        ? button('مسح الجدول', clearProgramme, { kind: 'danger', iconName: 'trash', id: 'consultant-clear' })
        : null,
    );
    const head = h('h2', { class: 'c-title' }, icon('download'), 'جدول الاستشاري');
    if (!programme) {
      fill(
        body,
        h(
          'section',
          { class: 'card-section' },
          head,
          empty('لم يُستورد جدول للاستشاري بعد. يُقرأ ملف بريمافيرا (XER) أو MS Project (XML) أو Excel (xlsx).'),
          tools,
        ),
      );
      return;
    }
    const result = compareProgrammes(schedule.rows, programme.acts);
    fill(
      body,
      h('section', { class: 'card-section' }, head, about(programme, schedule, result), tools),
      pairsSection(result),
      h(
        'div',
        { class: 'c-unpaired' },
        unpairedSection('في جدولنا فقط', result.oursOnly, shownId, {
          id: 'consultant-ours-only',
          none: 'كل أنشطة جدولنا لها مقابل',
        }),
        unpairedSection('عند الاستشاري فقط', result.theirsOnly, (a) => a.code || '—', {
          id: 'consultant-theirs-only',
          none: 'كل أنشطة الاستشاري لها مقابل',
          name: theirName,
        }),
      ),
    );
    requestAnimationFrame(() => fitLabels(body));
  }

  function pairsSection(result) {
    const check = h('input', {
      type: 'checkbox',
      id: 'consultant-diffs-only',
      checked: diffsOnly,
      onchange: () => {
        diffsOnly = check.checked;
        draw();
      },
    });
    const shown = diffsOnly ? result.pairs.filter((p) => p.startDiff || p.finishDiff) : result.pairs;
    // The count is of the rows shown; filtered, out of all the pairs.
    const count = diffsOnly ? `${shown.length} من ${result.pairs.length}` : String(result.pairs.length);
    let none = '';
    if (result.pairs.length === 0) none = 'لم يتقابل أي نشاط: لا رقم ولا اسم في جدول الاستشاري يطابق نشاطاً من جدولنا';
    else if (shown.length === 0) none = 'لا فروق في التواريخ';
    return h(
      'section',
      { class: 'card-section' },
      h(
        'div',
        { class: 'c-section-head' },
        h('h2', { id: 'consultant-pairs-title' }, `الأنشطة المتقابلة (${count})`),
        h('label', { class: 'check-inline' }, check, 'ذات الفروق فقط'),
        h(
          'span',
          { class: 'c-legend' },
          h('i', { class: 'c-ours' }),
          'جدولنا',
          h('i', { class: 'c-theirs' }),
          'الاستشاري',
        ),
      ),
      none ? h('p', { class: 'empty', id: 'consultant-pairs-none' }, none) : pairsTable(shown),
    );
  }

  draw();
  // The scale's labels follow the bars' column as the window changes width.
  const resized = new ResizeObserver(() => fitLabels(body));
  resized.observe(body);
  return () => resized.disconnect();
}

// A label of the time scale that its month or year is too narrow for is
// left out rather than cut to a few unreadable digits.
function fitLabels(body) {
  for (const label of body.querySelectorAll('.c-tier span')) {
    label.classList.remove('c-tight');
    if (label.scrollWidth > label.clientWidth + 1) label.classList.add('c-tight');
  }
}

// The file and what it says, and how the two programmes meet.
function about(programme, schedule, { pairs, oursOnly, theirsOnly }) {
  const byCode = pairs.filter((p) => p.by === 'code').length;
  const theirFinish = programme.acts.length ? Math.max(...programme.acts.map((a) => a.finish)) : null;
  const ourFinish = schedule.project.finish;
  const finishes =
    theirFinish != null && ourFinish != null
      ? `جدولنا ${format(ourFinish)} — الاستشاري ${format(theirFinish)} (${signedDays(theirFinish - ourFinish)} يوم)`
      : '—';
  return h(
    'div',
    { class: 'c-about' },
    facts(
      [
        ['الملف', pathText(programme.file)],
        ['المصدر', SOURCES[programme.source] ?? programme.source],
        ['المشروع في الملف', programme.project || '—'],
        ['تاريخ البيانات', format(programme.data_date)],
        ['وقت الاستيراد', ltrText(shownTime(programme.imported_at))],
      ],
      { id: 'consultant-file' },
    ),
    facts(
      [
        ['أنشطة الاستشاري', String(programme.acts.length)],
        ['متقابلة', `${pairs.length} (${byCode} بالرقم، ${pairs.length - byCode} بالاسم)`],
        ['في جدولنا فقط', String(oursOnly.length)],
        ['عند الاستشاري فقط', String(theirsOnly.length)],
        ['نهاية المشروع', finishes],
      ],
      { id: 'consultant-summary' },
    ),
  );
}

const diffCell = (n) =>
  h('span', { class: n > 0 ? 'c-diff later' : n < 0 ? 'c-diff earlier' : 'c-diff' }, signedDays(n));

// The pairs with both bars on one time scale: ours above, the consultant's
// under it, later days further to the left as on the chart.
function pairsTable(pairs) {
  const span = spanOf(pairs.flatMap((p) => [p.ours, p.theirs]));
  // Places as shares of the column, so the bars follow its width.
  const share = (days) => `${((days / (span.to - span.from)) * 100).toFixed(3)}%`;
  const place = (start, end) => ({ right: share(start - span.from), width: `max(2px, ${share(end - start)})` });
  const bar = (cls, side) => h('i', { class: cls, style: place(side.start, side.finish + 1) });
  // Years above months; a month is named while there are few, else numbered.
  const monthList = months(span.from, span.to);
  const monthLabel = (m) => (monthList.length <= 6 ? m.label : monthList.length <= 18 ? m.short : '');
  const scaleHead = h(
    'div',
    { class: 'c-scale' },
    h(
      'div',
      { class: 'c-tier' },
      years(span.from, span.to).map((y) => h('span', { style: place(y.start, y.end) }, y.label)),
    ),
    h(
      'div',
      { class: 'c-tier' },
      monthList.map((m) => h('span', { style: place(m.start, m.end) }, monthLabel(m))),
    ),
  );
  const grid = table(
    [
      { label: 'الرقم' },
      { label: 'النشاط' },
      { label: 'رقم الاستشاري' },
      { label: 'بدايتنا', className: 'num' },
      { label: 'بداية الاستشاري', className: 'num' },
      { label: 'فرق البداية', className: 'num' },
      { label: 'نهايتنا', className: 'num' },
      { label: 'نهاية الاستشاري', className: 'num' },
      { label: 'فرق النهاية', className: 'num' },
      { label: '', className: 'c-bars' },
    ],
    pairs.map((p) => ({
      attrs: { class: 'c-pair', 'data-act': p.ours.act_id, 'data-by': p.by },
      cells: [
        h('span', { class: 'code' }, shownId(p.ours)),
        [
          h('span', {}, p.ours.name),
          p.by === 'name' ? h('span', { class: 'tag' }, 'بالاسم') : null,
          p.theirs.name !== p.ours.name ? theirName(p.theirs, { class: 'c-their-name' }) : null,
        ],
        h('span', { class: 'code' }, p.theirs.code || '—'),
        format(p.ours.start),
        format(p.theirs.start),
        diffCell(p.startDiff),
        format(p.ours.finish),
        format(p.theirs.finish),
        diffCell(p.finishDiff),
        h('div', { class: 'c-track' }, bar('c-ours', p.ours), bar('c-theirs', p.theirs)),
      ],
    })),
    { id: 'consultant-pairs' },
  );
  // The scale heads the bars' column.
  grid.querySelector('th.c-bars').append(scaleHead);
  return grid;
}

// The name of an activity of the consultant's, in its own order: a name
// from their file may be Latin throughout ("Plastering (Zone B) – Task 3"),
// which an Arabic line would cut into runs and turn around. Its first
// letter sets its direction.
const theirName = (activity, attrs = {}) => h('span', { ...attrs, dir: 'auto' }, activity.name);

// Activities of one side without a partner on the other. CODE(item) is
// what the table shows as its number, NAME(item) its name.
function unpairedSection(title, items, code, { id, none, name = (x) => x.name }) {
  return section(
    `${title} (${items.length})`,
    items.length
      ? table(
          [
            { label: 'الرقم' },
            { label: 'النشاط' },
            { label: 'البداية', className: 'num' },
            { label: 'النهاية', className: 'num' },
          ],
          items.map((x) => [h('span', { class: 'code' }, code(x)), name(x), format(x.start), format(x.finish)]),
          { id },
        )
      : empty(none),
  );
}
