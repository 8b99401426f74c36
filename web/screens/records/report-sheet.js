// An issued report, drawn from what was stored when it was issued (its
// header, key figures, snapshot and photos), never from today's data: as a
// page element for the screen and the printer, and as a picture (a PNG
// drawn on a canvas) for the owner's folder.
import { ltrRun } from '../../lib/bidi.js';
import { format } from '../../lib/days.js';
import { h } from '../../lib/dom.js';
import { loadImage } from './photos.js';
import { pctText, shareText } from './report-data.js';
import { timeOf } from './when.js';

// --- what the sheet says -------------------------------------------------------

const dash = (v) => (v == null || v === '' ? '—' : v);

function targetText(days) {
  if (days == null) return '—';
  if (days === 0) return 'في الموعد التعاقدي';
  return days > 0 ? `قبل الموعد التعاقدي بـ ${days} يوم` : `بعد الموعد التعاقدي بـ ${-days} يوم`;
}

// The facts under the title: label and value pairs.
function metaOf(report) {
  const header = report.header ?? {};
  const p = report.snapshot?.project ?? {};
  return [
    ['إلى', dash(header.to)],
    ['المشروع', p.code ? `${p.code} — ${p.name}` : '—'],
    ['المالك', dash(p.client)],
    ['نموذج الفيلا', dash(p.model)],
    ['فترة التقرير', `${format(report.period_from)} – ${format(report.period_to)}`],
    ['تاريخ البيانات', format(report.data_date)],
    ['تاريخ الإصدار', report.created_at ? timeOf(report.created_at) : '—'],
  ];
}

// The key figures as label, value and a smaller line under the value.
function figuresOf(kpi) {
  const k = kpi ?? {};
  const prev = k.prev;
  const since = (key) =>
    prev && prev[key] != null && k[key] != null ? `السابق ${pctText(prev[key])} (${prev.code})` : '';
  const variance = k.variance == null ? '' : `${k.variance > 0 ? '+' : ''}${k.variance} نقطة عن المخطط`;
  return [
    ['الإنجاز المخطط', pctText(k.planned_pct), since('planned_pct')],
    ['الإنجاز الفعلي', pctText(k.actual_pct), [variance, since('actual_pct')].filter(Boolean).join(' — ')],
    [
      'الأنشطة',
      String(k.activities ?? '—'),
      k.finished == null ? '' : `${k.finished} منتهٍ، ${k.in_progress} جارٍ، ${k.late} متأخر`,
    ],
    ['النهاية المتوقعة', format(k.finish), targetText(k.days_to_target)],
    ['النهاية التعاقدية', format(k.target), ''],
  ];
}

const LINE_COLUMNS = ['النشاط', 'الاسم', 'البداية', 'النهاية', 'المخطط', 'الفعلي', 'الحالة'];
const STATUS_COLUMN = 6;
const lineCells = (l) => [
  l.id,
  l.name,
  format(l.start),
  format(l.finish),
  shareText(l.expected),
  shareText(l.actual),
  l.status || (l.late ? 'متأخر' : ''),
];

function tablesOf(snapshot) {
  const s = snapshot ?? {};
  return [
    { title: 'أعمال الفترة', lines: s.period_lines ?? [], more: s.period_more ?? 0, empty: 'لا توجد أعمال في الفترة' },
    {
      title: 'أعمال الفترة القادمة',
      lines: s.next_lines ?? [],
      more: s.next_more ?? 0,
      empty: 'لا توجد أعمال تبدأ قريباً',
    },
  ];
}

const photosOf = (report) =>
  (Array.isArray(report.photos_data) ? report.photos_data : []).filter((p) => p && typeof p.src === 'string');

export const sheetTitle = (report) => report.header?.title || 'تقرير المشروع';

// The key figures as boxes: on the sheet and in the issue window.
export function kpiBlock(kpi, id) {
  return h(
    'section',
    { class: 'rs-kpi', id },
    figuresOf(kpi).map(([label, value, under]) =>
      h(
        'div',
        { class: 'rs-figure' },
        h('span', {}, label),
        h('strong', {}, value),
        under ? h('small', {}, under) : null,
      ),
    ),
  );
}

// --- as an element -----------------------------------------------------------

export function reportSheet(report, { logo } = {}) {
  const header = report.header ?? {};
  return h(
    'article',
    { class: 'report-sheet', id: 'report-sheet', 'data-code': report.code },
    h(
      'header',
      { class: 'rs-head' },
      h(
        'div',
        { class: 'rs-company' },
        logo ? h('img', { class: 'rs-logo', src: logo, alt: '' }) : null,
        h('strong', {}, header.company || ''),
      ),
      h(
        'div',
        { class: 'rs-title' },
        h('h1', {}, sheetTitle(report)),
        h('span', { class: 'rs-code code' }, report.code),
      ),
    ),
    h(
      'dl',
      { class: 'rs-meta' },
      metaOf(report).map(([k, v]) => h('div', {}, h('dt', {}, k), h('dd', {}, v))),
    ),
    header.subject ? h('p', { class: 'rs-subject' }, header.subject) : null,
    kpiBlock(report.kpi, 'report-kpi'),
    header.notes ? h('section', { class: 'rs-notes' }, h('h2', {}, 'ملاحظات'), h('p', {}, header.notes)) : null,
    tablesOf(report.snapshot).map((t) =>
      h(
        'section',
        { class: 'rs-lines' },
        h('h2', {}, t.title),
        t.lines.length
          ? h(
              'table',
              { class: 'grid' },
              h(
                'thead',
                {},
                h(
                  'tr',
                  {},
                  LINE_COLUMNS.map((c, i) => h('th', { class: i === STATUS_COLUMN ? 'rs-status' : null }, c)),
                ),
              ),
              h(
                'tbody',
                {},
                t.lines.map((l) =>
                  h(
                    'tr',
                    { class: l.late ? 'late' : '' },
                    lineCells(l).map((c, i) =>
                      h(
                        'td',
                        { class: i === 0 ? 'code' : i >= 2 && i <= 5 ? 'num' : i === STATUS_COLUMN ? 'rs-status' : '' },
                        c,
                      ),
                    ),
                  ),
                ),
              ),
            )
          : h('p', { class: 'empty' }, t.empty),
        t.more ? h('p', { class: 'rs-more' }, `و${t.more} نشاط آخر`) : null,
      ),
    ),
    photosOf(report).length
      ? h(
          'section',
          { class: 'rs-photos', id: 'report-photos' },
          h('h2', {}, 'صور الموقع'),
          h(
            'div',
            { class: 'rs-photo-grid' },
            photosOf(report).map((p) =>
              h('figure', {}, h('img', { src: p.src, alt: '' }), h('figcaption', {}, String(p.caption ?? ''))),
            ),
          ),
        )
      : null,
    h(
      'footer',
      { class: 'rs-foot' },
      header.prepared_by ? h('span', {}, `إعداد: ${header.prepared_by}`) : null,
      h('span', { class: 'code' }, report.code),
    ),
  );
}

// --- as a picture ----------------------------------------------------------------

const WIDTH = 1240; // an A4 page at 150 dots per inch
const MARGIN = 60;
const FONT = "'Noto Sans Arabic UI', 'IBM Plex Sans Arabic', 'IBM Plex Sans', sans-serif";
const INK = '#111827';
const MUTED = '#6b7280';
const ACCENT = '#0f766e';
const RULE = '#d9dde3';
const LTR_MARK = ltrRun('').charAt(0);

// Lines of TEXT that fit WIDTH, broken at spaces (and at line breaks).
function wrap(ctx, text, width) {
  const out = [];
  for (const para of String(text).split('\n')) {
    let line = '';
    for (const word of para.split(' ')) {
      const next = line ? `${line} ${word}` : word;
      if (line && ctx.measureText(next).width > width) {
        out.push(line);
        line = word;
      } else line = next;
    }
    out.push(line);
  }
  return out;
}

// Text cut to WIDTH with an ellipsis.
function fit(ctx, text, width) {
  let t = String(text);
  if (ctx.measureText(t).width <= width) return t;
  while (t.length > 1 && ctx.measureText(`${t}…`).width > width) t = t.slice(0, -1);
  return `${t}…`;
}

// Lays the sheet out on CTX from the top; with DRAW false it only measures.
// Answers the height used. Right to left: x runs from the right edge.
function layout(ctx, report, images, draw) {
  const right = WIDTH - MARGIN;
  const inner = WIDTH - 2 * MARGIN;
  let y = MARGIN;
  const font = (size, weight = 400) => (ctx.font = `${weight} ${size}px ${FONT}`);
  // A text marked as one left-to-right run (a time: timeOf) is laid out
  // left to right: the canvas does not keep the mark's isolate.
  const text = (t, x, yy, { color = INK, align = 'right' } = {}) => {
    if (!draw) return;
    ctx.fillStyle = color;
    ctx.textAlign = align;
    ctx.direction = String(t).startsWith(LTR_MARK) ? 'ltr' : 'rtl';
    ctx.fillText(t, x, yy);
    ctx.direction = 'rtl';
  };
  const rule = (yy, color = RULE) => {
    if (!draw) return;
    ctx.fillStyle = color;
    ctx.fillRect(MARGIN, yy, inner, 2);
  };
  const heading = (t) => {
    y += 26;
    font(26, 600);
    text(t, right, y + 26, { color: ACCENT });
    y += 42;
  };

  // Title block: company and logo at the right, title and code at the left.
  const logo = images.logo;
  let headH = 70;
  if (logo) {
    const lh = 90;
    const lw = Math.min(220, (logo.naturalWidth / logo.naturalHeight) * lh);
    if (draw) ctx.drawImage(logo, right - lw, y, lw, lh);
    font(26, 600);
    text(report.header?.company ?? '', right - lw - 20, y + 56);
    headH = lh;
  } else {
    font(28, 700);
    text(report.header?.company ?? '', right, y + 40);
  }
  font(34, 700);
  text(sheetTitle(report), MARGIN, y + 40, { align: 'left' });
  font(24, 600);
  text(report.code, MARGIN, y + 76, { color: ACCENT, align: 'left' });
  y += Math.max(headH, 84) + 16;
  rule(y, ACCENT);
  y += 20;

  // Facts in two columns.
  const meta = metaOf(report);
  const colW = inner / 2;
  meta.forEach(([k, v], i) => {
    const x = right - (i % 2) * colW;
    const yy = y + Math.floor(i / 2) * 40 + 28;
    font(20, 400);
    text(`${k}:`, x, yy, { color: MUTED });
    const kw = ctx.measureText(`${k}: `).width;
    font(21, 600);
    text(fit(ctx, v, colW - kw - 16), x - kw, yy);
  });
  y += Math.ceil(meta.length / 2) * 40 + 10;
  if (report.header?.subject) {
    font(22, 600);
    for (const line of wrap(ctx, report.header.subject, inner)) {
      text(line, right, y + 28);
      y += 34;
    }
  }

  // Key figures: boxes in one row.
  heading('ملخص الإنجاز');
  const figures = figuresOf(report.kpi);
  const gap = 14;
  const boxW = (inner - gap * (figures.length - 1)) / figures.length;
  const boxH = 132;
  figures.forEach(([label, value, under], i) => {
    const x = right - i * (boxW + gap);
    if (draw) {
      ctx.fillStyle = '#f1f5f4';
      ctx.fillRect(x - boxW, y, boxW, boxH);
    }
    font(18, 400);
    text(label, x - 14, y + 32, { color: MUTED });
    font(32, 700);
    text(value, x - 14, y + 76);
    font(15, 400);
    const unders = wrap(ctx, under, boxW - 28).slice(0, 2);
    unders.forEach((u, j) => text(u, x - 14, y + 102 + j * 20, { color: MUTED }));
  });
  y += boxH;

  if (report.header?.notes) {
    heading('ملاحظات');
    font(21, 400);
    for (const line of wrap(ctx, report.header.notes, inner)) {
      text(line, right, y + 26);
      y += 34;
    }
  }

  // The activity tables: columns from the right.
  const widths = [110, 0, 130, 130, 90, 90, 230];
  widths[1] = inner - widths.reduce((s, w) => s + w, 0);
  for (const t of tablesOf(report.snapshot)) {
    heading(t.title);
    const rowH = 36;
    const row = (cells, yy, { bold = false, color = INK } = {}) => {
      let x = right;
      cells.forEach((c, i) => {
        font(18, bold ? 600 : 400);
        text(fit(ctx, c, widths[i] - 12), x - 6, yy + 25, { color });
        x -= widths[i];
      });
    };
    if (!t.lines.length) {
      font(20, 400);
      text(t.empty, right, y + 26, { color: MUTED });
      y += 40;
      continue;
    }
    if (draw) {
      ctx.fillStyle = '#f1f3f5';
      ctx.fillRect(MARGIN, y, inner, rowH);
    }
    row(LINE_COLUMNS, y, { bold: true, color: '#374151' });
    y += rowH;
    for (const l of t.lines) {
      row(lineCells(l), y, { color: l.late ? '#b91c1c' : INK });
      y += rowH;
      if (draw) {
        ctx.fillStyle = '#e5e7eb';
        ctx.fillRect(MARGIN, y - 1, inner, 1);
      }
    }
    if (t.more) {
      font(18, 400);
      text(`و${t.more} نشاط آخر`, right, y + 26, { color: MUTED });
      y += 36;
    }
  }

  // Photos, two to a row, each with its caption under it.
  if (images.photos.length) {
    heading('صور الموقع');
    const pw = (inner - 24) / 2;
    const ph = pw * 0.66;
    for (let i = 0; i < images.photos.length; i += 2) {
      let tallest = 0;
      images.photos.slice(i, i + 2).forEach(({ img, caption }, j) => {
        const x = right - j * (pw + 24);
        const scale = Math.min(pw / img.naturalWidth, ph / img.naturalHeight);
        const w = img.naturalWidth * scale;
        const hh = img.naturalHeight * scale;
        if (draw) {
          ctx.fillStyle = '#f3f4f6';
          ctx.fillRect(x - pw, y, pw, ph);
          ctx.drawImage(img, x - pw + (pw - w) / 2, y + (ph - hh) / 2, w, hh);
        }
        font(19, 400);
        const lines = wrap(ctx, caption, pw).slice(0, 3);
        lines.forEach((line, k) => text(line, x, y + ph + 30 + k * 28));
        tallest = Math.max(tallest, ph + 20 + lines.length * 28);
      });
      y += tallest + 24;
    }
  }

  y += 24;
  rule(y);
  font(18, 400);
  if (report.header?.prepared_by) text(`إعداد: ${report.header.prepared_by}`, right, y + 34, { color: MUTED });
  text(report.code, MARGIN, y + 34, { color: MUTED, align: 'left' });
  return y + 34 + MARGIN;
}

// The report as a PNG data: address at SCALE (1 = 1240 dots wide).
export async function reportPicture(report, { logo, scale = 1 } = {}) {
  const images = {
    logo: logo ? await loadImage(logo).catch(() => null) : null,
    photos: [],
  };
  for (const p of photosOf(report)) {
    const img = await loadImage(p.src).catch(() => null);
    if (img) images.photos.push({ img, caption: String(p.caption ?? '') });
  }
  await document.fonts.ready;
  const canvas = document.createElement('canvas');
  canvas.width = Math.round(WIDTH * scale);
  const measure = canvas.getContext('2d');
  measure.direction = 'rtl';
  const height = layout(measure, report, images, false);
  canvas.height = Math.round(height * scale);
  const ctx = canvas.getContext('2d');
  ctx.direction = 'rtl';
  ctx.textBaseline = 'alphabetic';
  ctx.scale(scale, scale);
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, WIDTH, height);
  layout(ctx, report, images, true);
  return canvas.toDataURL('image/png');
}
