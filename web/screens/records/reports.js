// A project's reports to the owner: the register by kind (MPR-01, RPT-03,
// …), issuing the next one with its figures, notes and captioned site
// photos, and any issued report shown, printed, saved as a picture or
// shared exactly as it was issued. Only the newest of a kind may be deleted,
// so that the numbering has no gaps.
import { call, optional, showError, showNotice } from '../../lib/call.js';
import { format, today } from '../../lib/days.js';
import { fill, h, loadStyle } from '../../lib/dom.js';
import { canWrite, displayName } from '../../lib/session.js';
import {
  button,
  confirmDialog,
  dateInput,
  datesOf,
  empty,
  entered,
  field,
  form,
  input,
  openDialog,
  select,
  table,
} from '../../lib/ui.js';
import { projectHeader } from '../projects/project.js';
import { pictureInput, shrinkPhoto } from './photos.js';
import { paginate } from './print.js';
import { KINDS, chatText, defaultPeriod, kindLabel, reportKpi, reportLines, reportSnapshot } from './report-data.js';
import { kpiBlock, reportPicture, reportSheet } from './report-sheet.js';
import { timeOf } from './when.js';

export const MAX_PHOTOS = 8;
// A picture larger than this is drawn again smaller before it is saved.
const PICTURE_BYTES = 12 * 1024 * 1024;

// The kind shown last, kept while the page lives.
let shownKind = 'monthly';

export async function mount(root, params) {
  await loadStyle(new URL('./records.css', import.meta.url));
  const projectId = Number(params.id);
  const schedule = await call('project_schedule', { projectId });
  if (!schedule) return;
  const project = schedule.project;
  const writer = canWrite();
  const list = h('div', { id: 'report-list' });
  const issue = button('إصدار تقرير', () => openIssue(), { kind: 'primary', iconName: 'plus', id: 'issue-report' });
  const kind = select('kind', KINDS, shownKind, { id: 'report-kind', onchange: () => load((shownKind = kind.value)) });

  async function load() {
    const [reports, next] = await Promise.all([
      call('list_reports', { projectId, kind: kind.value }),
      call('next_report_code', { projectId, kind: kind.value }),
    ]);
    if (!reports || !next) return;
    fill(issue.querySelector('span'), `إصدار تقرير ${next.code}`);
    issue.dataset.code = next.code;
    const newest = reports.at(-1);
    fill(
      list,
      reports.length
        ? table(
            [
              { label: 'الرقم' },
              { label: 'العنوان' },
              { label: 'الفترة', className: 'num' },
              { label: 'تاريخ البيانات', className: 'num' },
              { label: 'أُصدر في', className: 'num' },
              { label: 'الصور', className: 'num' },
              { label: '', className: 'row-actions' },
            ],
            [...reports].reverse().map((r) => ({
              attrs: { class: 'report-row clickable', 'data-code': r.code, onclick: () => openReport(r.id) },
              cells: [
                h('span', { class: 'code' }, r.code),
                r.header?.title ?? '',
                `${format(r.period_from)} – ${format(r.period_to)}`,
                format(r.data_date),
                h('span', { class: 'code' }, timeOf(r.created_at)),
                String(r.photos),
                [
                  button('عرض', () => openReport(r.id), { iconName: 'eye', iconOnly: true, kind: 'ghost view-report' }),
                  writer && r === newest
                    ? button('حذف', (e) => (e.stopPropagation(), remove(r)), {
                        iconName: 'trash',
                        iconOnly: true,
                        kind: 'ghost delete-report',
                      })
                    : null,
                ],
              ],
            })),
            { id: 'report-table' },
          )
        : empty(`لا توجد تقارير من نوع «${kindLabel(kind.value)}» بعد`),
    );
    return reports;
  }

  async function remove(report) {
    const yes = await confirmDialog(
      'حذف التقرير',
      `هل تريد حذف التقرير ${report.code}؟ يأخذ التقرير التالي رقمه من جديد.`,
      'حذف',
    );
    if (!yes) return;
    if ((await call('delete_report', { projectId, id: report.id })) === undefined) return;
    showNotice(`✔ حُذف التقرير ${report.code}`);
    await load();
  }

  async function openReport(id) {
    const [report, logo] = await Promise.all([call('get_report', { projectId, id }), optional('get_company_logo')]);
    if (report) showReport(report, project, logo ?? null);
  }

  async function openIssue() {
    const reports = await load();
    if (!reports) return;
    const [tracking, settings] = await Promise.all([
      optional('project_tracking', { projectId, today: today() }),
      call('get_app_settings'),
    ]);
    const dataDate = tracking ? tracking.data_date : today();
    const lines = reportLines({ tracking, schedule }, dataDate);
    const last = reports.at(-1) ?? null;
    issueDialog({
      project,
      kind: kind.value,
      code: issue.dataset.code,
      dataDate,
      period: defaultPeriod(kind.value, last, today()),
      company: settings?.company_name ?? '',
      kpi: reportKpi(lines, project, last),
      snapshot: (period) => reportSnapshot(project, lines, period, dataDate),
      issued: async (summary) => {
        await load();
        openReport(summary.id);
      },
    });
  }

  root.classList.add('fill');
  fill(
    root,
    projectHeader(project, '/projects/:id/reports'),
    h(
      'div',
      { class: 'project-body', id: 'project-reports' },
      h('div', { class: 'toolbar' }, h('h1', {}, 'تقارير المالك'), field('النوع', kind), writer ? issue : null),
      list,
    ),
  );
  await load();
}

// --- issuing ---------------------------------------------------------------------

function issueDialog({ project, kind, code, dataDate, period, company, kpi, snapshot, issued }) {
  const photos = []; // { src, caption }
  const grid = h('div', { class: 'photo-grid', id: 'report-photo-grid' });
  const count = h('span', { class: 'count' });
  const chooser = pictureInput(addPhotos, { id: 'report-photo-input' });
  const adding = button('إضافة صور', () => chooser.click(), { iconName: 'camera', id: 'add-report-photos' });

  async function addPhotos(files) {
    const room = MAX_PHOTOS - photos.length;
    if (files.length > room) showError(`أقصى عدد للصور ${MAX_PHOTOS}`);
    adding.disabled = true;
    try {
      for (const file of files.slice(0, Math.max(0, room))) {
        try {
          photos.push({ src: await shrinkPhoto(file), caption: '' });
        } catch (e) {
          showError(e);
        }
      }
    } finally {
      adding.disabled = false;
    }
    drawPhotos();
  }

  function drawPhotos() {
    count.textContent = `${photos.length} / ${MAX_PHOTOS}`;
    adding.disabled = photos.length >= MAX_PHOTOS;
    fill(
      grid,
      photos.map((p, i) =>
        h(
          'figure',
          { class: 'photo-card' },
          h('img', { src: p.src, alt: '' }),
          input(`caption${i}`, {
            class: 'photo-caption',
            placeholder: 'وصف الصورة',
            value: p.caption,
            oninput: (e) => (p.caption = e.target.value),
          }),
          button(
            'إزالة الصورة',
            () => {
              photos.splice(i, 1);
              drawPhotos();
            },
            { iconName: 'close', iconOnly: true, kind: 'ghost photo-remove' },
          ),
        ),
      ),
    );
  }
  drawPhotos();

  const title = kind === 'monthly' ? 'تقرير شهري للمالك' : `تقرير ${kindLabel(kind)}`;
  const body = form(
    { id: 'issue-report-form', 'data-code': code },
    [
      h(
        'div',
        { class: 'form-grid' },
        field('عنوان التقرير', input('title', { value: title, required: true })),
        field('إلى', input('to', { value: project.client ? `السيد / ${project.client}` : '' })),
        field('إعداد', input('preparedBy', { value: displayName() })),
        field('من تاريخ', dateInput('from', period.from, { required: true })),
        field('إلى تاريخ', dateInput('to_day', period.to, { required: true })),
        field('تاريخ البيانات', input('dataDate', { value: format(dataDate), disabled: true })),
      ),
      field('الموضوع', input('subject')),
      h('div', { class: 'photo-head' }, h('strong', {}, `ملخص الإنجاز في ${format(dataDate)}`)),
      kpiBlock(kpi, 'issue-kpi'),
      field('ملاحظات للمالك', h('textarea', { name: 'notes', rows: 4 })),
      h('div', { class: 'photo-head' }, h('strong', {}, 'صور الموقع'), count, adding, chooser),
      grid,
      h(
        'div',
        { class: 'actions' },
        h('button', { class: 'btn primary', type: 'submit' }, `إصدار ${code}`),
        button('رجوع', () => d.leave()),
      ),
    ],
    async (data) => {
      const days = datesOf({ from: data.from, to: data.to_day }, ['from', 'to']);
      if (!days) return;
      if (days.from == null || days.to == null) return showError('اكتب فترة التقرير');
      const summary = await call('add_report', {
        projectId: project.id,
        input: {
          kind,
          period_from: days.from,
          period_to: days.to,
          data_date: dataDate,
          header: {
            title: String(data.title).trim(),
            to: String(data.to).trim(),
            subject: String(data.subject).trim(),
            notes: String(data.notes).trim(),
            prepared_by: String(data.preparedBy).trim(),
            company,
          },
          kpi,
          snapshot: snapshot({ from: days.from, to: days.to }),
          photos: photos.map((p) => ({ src: p.src, caption: p.caption.trim() })),
        },
      });
      if (summary === undefined) return;
      d.close();
      showNotice(`✔ أُصدر التقرير ${summary.code}`);
      await issued(summary);
    },
  );
  // The photos live beside the fields; their captions are fields.
  const typed = () => entered(body, () => photos.length);
  const before = typed();
  const d = openDialog(`إصدار تقرير — ${project.code}`, body, {
    id: 'issue-report-dialog',
    wide: true,
    unsaved: () => typed() !== before,
    question: ['إغلاق التقرير', 'ما أدخلته في هذا التقرير لم يُصدر بعد. هل تريد إغلاقه بدون إصدار؟', 'إغلاق بدون إصدار'],
  });
  d.element.classList.add('issue-dialog');
}

// --- an issued report ------------------------------------------------------------

function showReport(report, project, logo) {
  const shownPath = h('div', { class: 'saved-path', id: 'report-saved', hidden: true });
  const picture = button('حفظ كصورة', () => savePicture(), { iconName: 'image', id: 'report-picture' });

  async function savePicture() {
    picture.disabled = true;
    try {
      let data = await reportPicture(report, { logo });
      if (data.length * 0.75 > PICTURE_BYTES) data = await reportPicture(report, { logo, scale: 0.6 });
      const path = await call('save_report_image', { name: `${project.code} ${report.code}`, data });
      if (path === undefined) return;
      fill(
        shownPath,
        h('span', {}, `حُفظت الصورة: `),
        h('span', { class: 'code path' }, path),
        button('إظهار في المجلد', () => call('reveal', { path }), { iconName: 'folder', id: 'reveal-picture' }),
      );
      shownPath.hidden = false;
    } finally {
      picture.disabled = false;
    }
  }

  const body = h(
    'div',
    { class: 'dialog-body report-view' },
    h(
      'div',
      { class: 'actions no-print' },
      button('طباعة', () => printSheet(report, logo), { iconName: 'print', kind: 'primary', id: 'print-report' }),
      picture,
      button('مشاركة عبر واتساب', () => call('open_whatsapp', { text: chatText(report, project) }), {
        iconName: 'share',
        id: 'share-report',
      }),
    ),
    shownPath,
    h('div', { class: 'sheet-frame' }, reportSheet(report, { logo })),
  );
  const d = openDialog(`${report.code} — ${project.code}`, body, { id: 'report-dialog', wide: true });
  d.element.classList.add('sheet-dialog');
}

// The printer gets the sheet alone, laid out on numbered pages (print.js;
// records.css has the print rules).
async function printSheet(report, logo) {
  const sheet = reportSheet(report, { logo });
  await Promise.all([...sheet.querySelectorAll('img')].map((img) => img.decode().catch(() => {})));
  const area = h('div', { id: 'print-area' });
  document.body.append(area);
  area.append(...paginate(sheet, document.body));
  const done = () => area.remove();
  window.addEventListener('afterprint', done, { once: true });
  window.print();
}
