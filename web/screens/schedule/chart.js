// The Gantt chart: a fixed table of activities at the start side and the
// bars beside it, under a time scale of years, months and weeks that runs
// with the page's direction (later days further to the left). Weekends and
// holidays are shaded and today is marked. Only the lines in view (and a
// margin around them) exist in the page, so a schedule of any length
// scrolls smoothly. Hovering or selecting an activity draws the links to
// its predecessors and successors; writers drag the end of a bar to change
// its finish and double-click a name or duration to edit it.
//
//   const chart = createChart({ writer, onSelect, onResize, onEdit, onFold });
//   chart.setData(lines, links, calendar); chart.setZoom(3); chart.reveal('A1010');
import { format, weekday } from '../../lib/days.js';
import { fill, h, svg } from '../../lib/dom.js';
import { icon } from '../../lib/icons.js';
import { shownId } from './model.js';
import { ZOOMS, finishAt, months, weeks, years } from './scale.js';

export const ROW_H = 26;
const BLOCK = 16; // lines made or dropped together
const COLUMNS = [
  ['id', 'رقم'],
  ['name', 'اسم النشاط'],
  ['dur', 'المدة'],
  ['start', 'البداية'],
  ['finish', 'النهاية'],
  ['tf', 'الفائض'],
  ['var', 'الانحراف'],
];

// Days by which a row finishes after its baseline finish: "+3", "-2", "0";
// "" without a baseline date.
export function variance(r) {
  if (r.bl_finish == null) return '';
  const d = r.finish - r.bl_finish;
  return d > 0 ? `+${d}` : String(d);
}

export function createChart({ writer, onSelect, onResize, onEdit, onFold }) {
  const thead = h(
    'div',
    { class: 'g-thead' },
    COLUMNS.map(([key, label]) => h('div', { class: `c-${key}` }, label)),
  );
  const scaleInner = h('div', { class: 'g-scale-inner' });
  const scale = h('div', { class: 'g-scale', id: 'gantt-scale' }, scaleInner);
  const tsizer = h('div', { class: 'g-tsizer' });
  const tbody = h('div', { class: 'g-tbody', id: 'gantt-table' }, tsizer);
  const shade = h('div', { class: 'g-shade' });
  const bars = h('div', { class: 'g-bars' });
  const selband = h('div', { class: 'g-selband', hidden: true });
  const sizer = h('div', { class: 'g-sizer' }, shade, selband, bars);
  const body = h('div', { class: 'g-chart', id: 'gantt-chart' }, sizer);
  const element = h('div', { class: 'gantt', id: 'gantt' }, thead, scale, tbody, body);

  let lines = [];
  let links = { preds: new Map(), succs: new Map() };
  let calendar = { weekend: [5], holidays: [] };
  let zoom = 0;
  let px = ZOOMS[0];
  let from = 0;
  let to = 0;
  let index = new Map(); // activity id → line number
  const shown = new Map(); // line number → { trow, bar }
  let selected = null;
  let hovered = null;
  let linkLayer = null;
  let allLinks = false; // every link of the lines in view, not only the selected one's
  let frame = 0;
  let lastTop = 0;
  let drawnLines = ''; // the lines the page holds, for redrawing all links

  const x = (day) => (day - from) * px;

  // --- scrolling: the chart scrolls, the table and the scale follow --------

  // Offsets count from the start (right) edge whatever the engine's
  // scrollLeft convention for right-to-left boxes is.
  let negativeScroll = null;
  const scrollModel = () => {
    if (negativeScroll === null) {
      const before = body.scrollLeft;
      body.scrollLeft = -1;
      negativeScroll = body.scrollLeft < 0;
      body.scrollLeft = before;
    }
    return negativeScroll;
  };
  const startOffset = () => (scrollModel() ? -body.scrollLeft : body.scrollWidth - body.clientWidth - body.scrollLeft);
  const setStartOffset = (v) => {
    const max = Math.max(0, body.scrollWidth - body.clientWidth);
    const clamped = Math.min(Math.max(0, v), max);
    body.scrollLeft = scrollModel() ? -clamped : max - clamped;
  };

  body.addEventListener('scroll', () => {
    tbody.scrollTop = body.scrollTop;
    scale.scrollLeft = body.scrollLeft;
    if (!frame) frame = requestAnimationFrame(onFrame);
  });
  tbody.addEventListener(
    'wheel',
    (e) => {
      e.preventDefault();
      body.scrollTop += e.deltaMode === 1 ? e.deltaY * ROW_H : e.deltaY;
    },
    { passive: false },
  );

  function onFrame() {
    frame = 0;
    if (body.scrollTop !== lastTop) {
      lastTop = body.scrollTop;
      followRows();
    }
    drawWindow();
    pinLabels();
    if (allLinks && [...shown.keys()].join(',') !== drawnLines) drawLinks();
  }

  // After the rows are scrolled, when no bar of the lines in view lies in
  // the days in view, the chart moves to the first of those bars: the time
  // axis follows the rows (a sideways scroll stays the user's own).
  function followRows() {
    const top = body.scrollTop;
    const firstLine = Math.max(0, Math.floor(top / ROW_H));
    const lastLine = Math.min(lines.length - 1, Math.floor((top + body.clientHeight) / ROW_H));
    let first = Infinity;
    let last = -Infinity;
    for (let i = firstLine; i <= lastLine; i++) {
      const l = lines[i];
      const span = l.kind === 'act' ? l.row : l;
      if (span.start == null) continue;
      first = Math.min(first, span.start);
      last = Math.max(last, span.finish ?? span.start);
    }
    if (first === Infinity) return;
    const seenFrom = startOffset();
    const seenTo = seenFrom + body.clientWidth;
    if (x(last + 1) >= seenFrom && x(first) <= seenTo) return;
    setStartOffset(x(first) - 40);
    scale.scrollLeft = body.scrollLeft;
  }

  // --- the lines in view -----------------------------------------------------

  function drawWindow() {
    // Whole blocks of lines around the view: the page changes only when the
    // view crosses into another block.
    const top = body.scrollTop;
    const first = Math.max(0, (Math.floor(top / ROW_H / BLOCK) - 1) * BLOCK);
    const last = Math.min(lines.length - 1, (Math.floor((top + body.clientHeight) / ROW_H / BLOCK) + 2) * BLOCK - 1);
    for (const [i, made] of shown) {
      if (i < first || i > last) {
        if (made.trow.contains(document.activeElement)) continue; // keep a line being edited
        made.trow.remove();
        made.bar.remove();
        shown.delete(i);
      }
    }
    for (let i = first; i <= last; i++) {
      if (shown.has(i)) continue;
      const made = { trow: tableRow(lines[i], i), bar: barOf(lines[i], i) };
      shown.set(i, made);
      tsizer.append(made.trow);
      bars.append(made.bar);
    }
  }

  function tableRow(line, i) {
    const top = `${i * ROW_H}px`;
    if (line.kind === 'phase') {
      return h(
        'div',
        {
          class: `g-row g-phase${line.folded ? ' folded' : ''}`,
          style: { top },
          'data-wbs': line.wbs,
          title: line.folded ? 'فتح المرحلة' : 'طي المرحلة',
          onclick: () => onFold(line.wbs),
        },
        h('span', { class: 'g-fold' }, icon('fold')),
        h('span', { class: 'g-phase-name' }, line.name),
        h('span', { class: 'g-phase-count' }, `${line.count} نشاط · ${format(line.start)} ← ${format(line.finish)}`),
      );
    }
    const r = line.row;
    const cls = [
      'g-row',
      'sched-row',
      r.critical ? 'critical' : '',
      r.act_id === selected ? 'selected' : '',
      r.manual != null ? 'manual' : '',
    ];
    const cell = (key, value, title) => h('div', { class: `c-${key}`, 'data-field': key, title }, value);
    return h(
      'div',
      { class: cls.filter(Boolean).join(' '), style: { top }, 'data-act': r.act_id, 'data-line': i },
      cell('id', shownId(r)),
      cell('name', r.name, r.name),
      cell('dur', String(r.dur), r.manual != null ? 'مدة يدوية' : null),
      cell('start', format(r.start)),
      cell('finish', format(r.finish)),
      cell('tf', String(r.tf)),
      cell(
        'var',
        h('span', { class: r.finish > r.bl_finish ? 'var-late' : 'var-ok', dir: 'ltr' }, variance(r)),
        r.bl_finish != null ? `خط الأساس ${format(r.bl_start)} ← ${format(r.bl_finish)}` : null,
      ),
    );
  }

  function barOf(line, i) {
    const top = i * ROW_H;
    if (line.kind === 'phase') {
      return h('div', {
        class: 'g-sum',
        style: {
          top: `${top + 8}px`,
          right: `${x(line.start)}px`,
          width: `${Math.max(2, x(line.finish + 1) - x(line.start))}px`,
        },
        title: `${line.name}\n${format(line.start)} ← ${format(line.finish)}`,
      });
    }
    const r = line.row;
    const tip = `${shownId(r)} — ${r.name}\n${format(r.start)} ← ${format(r.finish)} · ${r.dur} يوم · الفائض ${r.tf}`;
    const base =
      r.bl_start != null && r.bl_finish != null
        ? h('div', {
            class: 'g-base',
            'data-act': r.act_id,
            title: `خط الأساس ${format(r.bl_start)} ← ${format(r.bl_finish)}`,
            style: {
              top: `${top + 21}px`,
              right: `${x(r.bl_start)}px`,
              width: `${Math.max(2, x(r.bl_finish + 1) - x(r.bl_start))}px`,
            },
          })
        : null;
    if (r.dur === 0) {
      return h(
        'div',
        { class: 'g-line', 'data-act': r.act_id },
        base,
        h('div', {
          class: `g-ms${r.critical ? ' critical' : ''}`,
          style: { top: `${top + 7}px`, right: `${x(r.start) - 6}px` },
          title: tip,
        }),
      );
    }
    const bar = h(
      'div',
      {
        class: `g-bar${r.critical ? ' critical' : ''}${r.act_id === selected ? ' selected' : ''}`,
        style: {
          top: `${top + 6}px`,
          right: `${x(r.start)}px`,
          width: `${Math.max(3, x(r.finish + 1) - x(r.start))}px`,
        },
        title: tip,
        'data-act': r.act_id,
      },
      writer ? h('div', { class: 'g-handle', title: 'اسحب لتغيير النهاية' }) : null,
    );
    return h('div', { class: 'g-line', 'data-act': r.act_id }, base, bar);
  }

  // --- scale, shading and today -----------------------------------------------

  // Year and month names stay in view while their period is partly shown.
  let pinned = [];
  function pinLabels() {
    const s = startOffset();
    for (const p of pinned) {
      const inside = s > p.x0 && s < p.x1;
      const shift = inside ? Math.max(0, Math.min(s - p.x0, p.x1 - p.x0 - p.label.offsetWidth - 8)) : 0;
      if (shift !== p.shift) {
        p.shift = shift;
        p.label.style.marginRight = shift ? `${shift}px` : '';
      }
    }
  }

  function drawScale() {
    pinned = [];
    const tier = (cls, items, label, pin = false) =>
      h(
        'div',
        { class: `g-tier ${cls}` },
        items.map((t) => {
          const width = (t.end - t.start) * px;
          const text = h('span', { class: 'g-label' }, label(t, width));
          if (pin) pinned.push({ label: text, x0: x(t.start), x1: x(t.end), shift: 0 });
          return h('div', { class: 'g-tick', style: { right: `${x(t.start)}px`, width: `${width}px` } }, text);
        }),
      );
    const todayDay = calendar.today;
    scaleInner.style.width = `${x(to)}px`;
    fill(
      scaleInner,
      tier('g-years', years(from, to), (t) => t.label, true),
      tier('g-months', months(from, to), (t, w) => (w >= 54 ? t.label : w >= 16 ? t.short : ''), true),
      tier('g-weeks', weeks(from, to), (t, w) => (w >= 16 ? t.label : '')),
      todayDay >= from && todayDay < to
        ? h('div', { class: 'g-today-mark', style: { right: `${x(todayDay)}px` }, title: `اليوم ${format(todayDay)}` })
        : null,
    );
  }

  function drawShade() {
    const off = new Set(calendar.weekend);
    const holidays = new Set(calendar.holidays);
    const runs = [];
    let run = null;
    for (let d = from; d < to; d++) {
      const kind = holidays.has(d) ? 'g-holiday' : px >= 2 && off.has(weekday(d)) ? 'g-weekend' : null;
      if (run && run.kind === kind && run.end === d) run.end = d + 1;
      else {
        if (run && run.kind) runs.push(run);
        run = { kind, start: d, end: d + 1 };
      }
    }
    if (run && run.kind) runs.push(run);
    const stripes = runs.map((r) =>
      h('div', { class: r.kind, style: { right: `${x(r.start)}px`, width: `${(r.end - r.start) * px}px` } }),
    );
    const lines = months(from, to).map((m) =>
      h('div', { class: m.month === 1 ? 'g-mline g-yline' : 'g-mline', style: { right: `${x(m.start)}px` } }),
    );
    const todayDay = calendar.today;
    fill(
      shade,
      ...stripes,
      ...lines,
      todayDay >= from && todayDay < to
        ? h('div', { class: 'g-today', id: 'gantt-today', style: { right: `${x(todayDay)}px` } })
        : null,
    );
  }

  // --- links --------------------------------------------------------------------

  // The links of one activity, or with every link on, those of the lines
  // the page holds as well.
  function linkPairs() {
    const id = selected ?? hovered;
    const out = [];
    const seen = new Set();
    const add = (pred, succ, kind) => {
      const key = `${pred}>${succ}`;
      if (seen.has(key) || !index.has(pred) || !index.has(succ)) return;
      seen.add(key);
      out.push({ pred, succ, kind });
    };
    if (id && index.has(id)) {
      for (const p of links.preds.get(id) ?? []) add(p.id, id, p.kind);
      for (const s of links.succs.get(id) ?? []) add(id, s.id, s.kind);
    }
    if (allLinks) {
      for (const i of shown.keys()) {
        const l = lines[i];
        if (l.kind !== 'act') continue;
        for (const s of links.succs.get(l.row.act_id) ?? []) add(l.row.act_id, s.id, s.kind);
        for (const p of links.preds.get(l.row.act_id) ?? []) add(p.id, l.row.act_id, p.kind);
      }
    }
    return out;
  }

  function drawLinks() {
    if (linkLayer) linkLayer.remove();
    linkLayer = null;
    drawnLines = [...shown.keys()].join(',');
    const pairs = linkPairs();
    if (pairs.length === 0) return;
    const rowOf = (act) => lines[index.get(act)].row;
    const edge = (r, atFinish) => (r.dur === 0 ? x(r.start) : atFinish ? x(r.finish + 1) : x(r.start));
    const paths = pairs.map((l) => {
      const p = rowOf(l.pred);
      const s = rowOf(l.succ);
      const fromFinish = l.kind === 'FS' || l.kind === 'FF';
      const toStart = l.kind === 'FS' || l.kind === 'SS';
      const y0 = index.get(l.pred) * ROW_H + ROW_H / 2;
      const y1 = index.get(l.succ) * ROW_H + ROW_H / 2;
      const x0 = edge(p, fromFinish);
      const x1 = edge(s, !toStart);
      const out = x0 + (fromFinish ? 6 : -6);
      const dir = toStart ? 1 : -1; // the way the arrow travels into its end
      const pts = [
        [x0, y0],
        [out, y0],
      ];
      if ((x1 - out) * dir >= 6) pts.push([out, y1], [x1, y1]);
      else {
        const mid = y1 - Math.sign(y1 - y0 || 1) * (ROW_H / 2);
        const before = x1 - dir * 8;
        pts.push([out, mid], [before, mid], [before, y1], [x1, y1]);
      }
      return { pts, critical: p.critical && s.critical };
    });
    const all = paths.flatMap((p) => p.pts);
    const minX = Math.min(...all.map((p) => p[0])) - 8;
    const maxX = Math.max(...all.map((p) => p[0])) + 8;
    const minY = Math.min(...all.map((p) => p[1])) - 8;
    const maxY = Math.max(...all.map((p) => p[1])) + 8;
    const marker = (name, color) =>
      svg(
        'marker',
        { id: name, viewBox: '0 0 8 8', refX: 7, refY: 4, markerWidth: 7, markerHeight: 7, orient: 'auto' },
        svg('path', { d: 'M0 0L8 4L0 8z', fill: color }),
      );
    linkLayer = svg(
      'svg',
      {
        class: 'g-links',
        width: maxX - minX,
        height: maxY - minY,
        style: `right:${minX}px;top:${minY}px`,
      },
      svg('defs', {}, marker('g-arrow', '#475569'), marker('g-arrow-critical', '#c0362c')),
      paths.map((p) =>
        svg('polyline', {
          points: p.pts.map(([px0, py0]) => `${maxX - px0},${py0 - minY}`).join(' '),
          class: p.critical ? 'critical' : '',
          'marker-end': `url(#${p.critical ? 'g-arrow-critical' : 'g-arrow'})`,
        }),
      ),
    );
    sizer.append(linkLayer);
  }

  // --- selection and hovering -------------------------------------------------

  function markSelected() {
    for (const el of element.querySelectorAll('.selected')) el.classList.remove('selected');
    if (selected && index.has(selected)) {
      const i = index.get(selected);
      const made = shown.get(i);
      if (made) {
        made.trow.classList.add('selected');
        made.bar.querySelector('.g-bar')?.classList.add('selected');
      }
      selband.style.top = `${i * ROW_H}px`;
      selband.hidden = false;
    } else selband.hidden = true;
  }

  function select(id, { quiet = false } = {}) {
    selected = id;
    markSelected();
    drawLinks();
    if (!quiet) onSelect(id);
  }

  const actAt = (target) => target.closest('[data-act]')?.dataset.act ?? null;
  for (const layer of [tsizer, bars]) {
    layer.addEventListener('click', (e) => {
      const id = actAt(e.target);
      if (id && !e.target.closest('input')) select(id);
    });
    layer.addEventListener('mouseover', (e) => {
      const id = actAt(e.target);
      if (id === hovered) return;
      hovered = id;
      if (!selected) drawLinks();
    });
  }
  element.addEventListener('mouseleave', () => {
    hovered = null;
    if (!selected) drawLinks();
  });

  // --- editing in place ---------------------------------------------------------

  tsizer.addEventListener('dblclick', (e) => {
    if (!writer) return;
    const cell = e.target.closest('[data-field]');
    const id = actAt(e.target);
    if (!cell || !id || !['name', 'dur'].includes(cell.dataset.field)) return;
    const r = lines[index.get(id)].row;
    const field = cell.dataset.field;
    const old = field === 'name' ? r.name : String(r.dur);
    const editor = h('input', {
      class: field === 'dur' ? 'cell-edit dur-edit' : 'cell-edit',
      type: field === 'dur' ? 'number' : 'text',
      min: field === 'dur' ? 0 : null,
      max: field === 'dur' ? 3650 : null,
      value: old,
    });
    let done = false;
    const finish = (commit) => {
      if (done) return;
      done = true;
      fill(cell, old);
      if (commit && editor.value.trim() !== old) onEdit(id, field, editor.value.trim());
    };
    editor.addEventListener('keydown', (k) => {
      if (k.key === 'Enter') finish(true);
      if (k.key === 'Escape') finish(false);
    });
    editor.addEventListener('blur', () => finish(true));
    fill(cell, editor);
    editor.focus();
    editor.select();
  });

  // --- dragging a bar's end -------------------------------------------------------

  bars.addEventListener('pointerdown', (e) => {
    const handle = e.target.closest('.g-handle');
    if (!handle || e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    const bar = handle.parentElement;
    const id = bar.dataset.act;
    const r = lines[index.get(id)].row;
    const tip = h('div', { class: 'g-drag-tip' });
    sizer.append(tip);
    let finish = r.finish;
    bar.classList.add('dragging');
    const move = (m) => {
      const offset = sizer.getBoundingClientRect().right - m.clientX;
      finish = finishAt(offset, { from, px, start: r.start });
      bar.style.width = `${Math.max(3, x(finish + 1) - x(r.start))}px`;
      tip.style.right = `${x(finish + 1)}px`;
      tip.style.top = `${index.get(id) * ROW_H - 20}px`;
      tip.textContent = `النهاية ${format(finish)}`;
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', up);
      bar.classList.remove('dragging');
      tip.remove();
      if (finish !== r.finish) onResize(id, finish);
      else bar.style.width = `${Math.max(3, x(r.finish + 1) - x(r.start))}px`;
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', up);
  });

  // --- the chart's API ------------------------------------------------------------

  function layout() {
    px = ZOOMS[zoom];
    element.dataset.px = String(px);
    sizer.style.width = `${x(to)}px`;
    sizer.style.height = `${lines.length * ROW_H}px`;
    tsizer.style.height = `${lines.length * ROW_H}px`;
    drawScale();
    drawShade();
    for (const made of shown.values()) {
      made.trow.remove();
      made.bar.remove();
    }
    shown.clear();
    drawWindow();
    pinLabels();
    markSelected();
    drawLinks();
  }

  const centerDay = () => from + (startOffset() + body.clientWidth / 2) / px;

  return {
    element,
    get zoom() {
      return zoom;
    },
    get selected() {
      return selected;
    },
    // LINES from chartLines(), LINKS from linksOf(), CALENDAR { weekend:
    // weekdays off, holidays: day numbers, today }, SPAN { from, to }.
    setData(newLines, newLinks, newCalendar, span) {
      lines = newLines;
      links = newLinks;
      calendar = newCalendar;
      from = span.from;
      to = span.to;
      index = new Map();
      lines.forEach((l, i) => {
        if (l.kind === 'act') index.set(l.row.act_id, i);
      });
      if (selected && !index.has(selected)) selected = null;
      layout();
    },
    setZoom(step) {
      const keep = centerDay();
      zoom = Math.min(ZOOMS.length - 1, Math.max(0, step));
      layout();
      this.scrollToDay(keep);
    },
    scrollToDay(day) {
      setStartOffset(x(day) - body.clientWidth / 2);
      scale.scrollLeft = body.scrollLeft;
      pinLabels();
    },
    // Scrolls ID into view and selects it.
    reveal(id) {
      if (!index.has(id)) return false;
      const i = index.get(id);
      const top = i * ROW_H;
      if (top < body.scrollTop || top + ROW_H > body.scrollTop + body.clientHeight)
        body.scrollTop = Math.max(0, top - body.clientHeight / 3);
      const r = lines[i].row;
      const left = x(r.start);
      if (left < startOffset() || left > startOffset() + body.clientWidth - 40) setStartOffset(left - 60);
      drawWindow();
      select(id);
      return true;
    },
    select,
    // Where the view is, to come back to after the data is read again.
    position: () => ({ top: body.scrollTop, start: startOffset() }),
    restore(pos) {
      body.scrollTop = pos.top;
      setStartOffset(pos.start);
      onFrame();
    },
    shownLines: () => shown.size,
    // Every link of the lines in view drawn, or only the selected activity's.
    setAllLinks(on) {
      allLinks = Boolean(on);
      element.classList.toggle('all-links', allLinks);
      drawLinks();
    },
    // The first day and the last of the days in view.
    daysInView: () => ({ from: from + startOffset() / px, to: from + (startOffset() + body.clientWidth) / px }),
  };
}
