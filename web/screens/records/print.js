// A report sheet laid out on A4 pages for the printer: each page a box of
// its own, an activity table cut between pages with its header again on
// each, and "صفحة n من N" under every page. The engine's own page breaks
// would neither repeat a table's header nor number the pages.
import { showNotice } from '../../lib/call.js';
import { h } from '../../lib/dom.js';
import { listen } from '../../shell.js';
import { pathNotice } from '../exchange/facts.js';

// The page's printable box, in millimetres: the width within the margins
// of @page (records.css), the height short of it by what the print
// engine may add of its own; the footer with the page number takes the
// last lines.
const PAGE_WIDTH_MM = 186;
const PAGE_HEIGHT_MM = 240;
const FOOTER_PX = 36;

const mm = (n) => `${n}mm`;

// A print made to a file says where the file went (the window's "printed").
listen('printed', ({ path }) => showNotice(pathNotice('✔ حُفظت الطباعة في', path)));

// SHEET (an element built by reportSheet) as a list of page elements,
// numbered. SHEET is measured in a box as wide as a page, out of sight,
// inside HOST (an element in the document).
export function paginate(sheet, host) {
  const probe = h('div', {
    class: 'print-probe',
    style: {
      position: 'absolute',
      visibility: 'hidden',
      insetInlineStart: '-10000px',
      top: '0',
      width: mm(PAGE_WIDTH_MM),
    },
  });
  host.append(probe);
  // Measured as printed: without the screen's padding.
  sheet.style.padding = '0';
  probe.append(sheet);
  const room = probe.appendChild(h('div', { style: { height: mm(PAGE_HEIGHT_MM) } })).offsetHeight - FOOTER_PX;
  probe.lastChild.remove();

  // The blocks in order: a table's rows one by one, with their header.
  const blocks = [];
  for (const child of [...sheet.children]) {
    const table = child.querySelector(':scope > table');
    if (!table) {
      blocks.push({ node: child, height: outerHeight(child) });
      continue;
    }
    const head = table.tHead;
    const rows = [...table.tBodies[0].rows];
    const before = [...child.children].slice(0, [...child.children].indexOf(table));
    const after = [...child.children].slice([...child.children].indexOf(table) + 1);
    const lead = before.reduce((sum, n) => sum + outerHeight(n), 0);
    rows.forEach((row, i) =>
      blocks.push({
        row,
        head,
        table,
        section: child,
        lead: i === 0 ? before : null,
        leadHeight: i === 0 ? lead : 0,
        height: row.offsetHeight,
      }),
    );
    for (const n of after) blocks.push({ node: n, height: outerHeight(n) });
  }

  const pages = [];
  let page = null;
  let used = 0;
  let openTable = null; // the copy of a table that rows go into on this page
  const newPage = () => {
    page = h('div', { class: 'print-page' }, h('div', { class: 'print-body report-sheet' }));
    pages.push(page);
    used = 0;
    openTable = null;
  };
  const body = () => page.firstChild;
  newPage();
  for (const b of blocks) {
    if (!b.row) {
      if (used + b.height > room && used > 0) newPage();
      body().append(b.node);
      used += b.height;
      openTable = null;
      continue;
    }
    const headHeight = b.head.offsetHeight;
    const fresh = !openTable || openTable.source !== b.table;
    const need = b.height + (fresh ? headHeight + b.leadHeight : 0);
    if (used + need > room && used > 0) newPage();
    if (!openTable || openTable.source !== b.table) {
      if (b.lead) for (const n of b.lead) body().append(n);
      const copy = h('table', { class: b.table.className }, b.head.cloneNode(true), h('tbody'));
      body().append(h('section', { class: b.section.className }, copy));
      openTable = { source: b.table, body: copy.tBodies[0] };
      used += headHeight + b.leadHeight;
    }
    openTable.body.append(b.row);
    used += b.height;
  }
  probe.remove();
  pages.forEach((p, i) => p.append(h('div', { class: 'print-number' }, `صفحة ${i + 1} من ${pages.length}`)));
  return pages;
}

function outerHeight(node) {
  const style = getComputedStyle(node);
  return node.offsetHeight + parseFloat(style.marginTop) + parseFloat(style.marginBottom);
}
