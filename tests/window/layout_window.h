// What the window tests of the page's layout share: the checks a screen is
// measured by, the window at a set size, and where a project file is saved.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/window/window_shell.h"

namespace orvel::layout_window {

// What every screen is checked for, as one JSON answer.
inline constexpr const char* kLayoutChecks = R"JS(
  const layout = async (what) => {
    // What the screen asked for once it was up, drawn, and the tabs' line
    // measured for its arrows (a frame after it is laid out).
    await settled();
    const over = (el) => (el ? Math.max(0, el.scrollWidth - el.clientWidth) : 0);
    const frame = ['#app', '.body', '.main', '#screen'].map((s) => over($(s)));
    const page = Math.max(0, document.scrollingElement.scrollWidth - window.innerWidth);
    // The lines the tabs' words take, together.
    const tops = new Set();
    for (const t of $$('.tabs .tab')) {
      const words = document.createRange();
      words.selectNodeContents(t);
      for (const box of words.getClientRects()) tops.add(Math.round(box.top / 6));
    }
    const tabs = $('.tabs');
    // Tabs beyond the line's end are reached through the arrow shown there.
    const tabsFit = !tabs || tabs.scrollWidth <= tabs.clientWidth || ['#tabs-more', '#tabs-back'].some((a) => shown($(a)));
    // Tabs drawn with a part of their label beyond the strip's ends.
    const strip = tabs?.getBoundingClientRect();
    const cutTabs = $$('.tabs .tab').filter((t) => {
      if (getComputedStyle(t).visibility === 'hidden') return false;
      const r = t.getBoundingClientRect();
      return r.left < strip.left - 1 || r.right > strip.right + 1;
    }).map((t) => t.textContent);
    const emoji = [];
    const pictographic = /\p{Extended_Pictographic}/u;
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode())
      if (pictographic.test(n.data) && n.parentElement.closest('script,style') === null) emoji.push(n.data.trim().slice(0, 60));
    for (const el of document.body.querySelectorAll('[title],[aria-label],[placeholder],input[value]'))
      for (const a of ['title', 'aria-label', 'placeholder', 'value'])
        if (pictographic.test(el.getAttribute(a) ?? '')) emoji.push(`${a}=${el.getAttribute(a).slice(0, 60)}`);
    // A card on the screen with nothing in it, once its screen has had a
    // few seconds to fill it (a loaded machine answers late).
    const countEmpty = () => $$('#screen .card-section').filter((c) => c.getClientRects().length && !c.textContent.trim() && !c.querySelector('img,canvas,svg')).length;
    for (let i = 0; i < 1200 && countEmpty(); i++) await sleep(50);
    const emptyCards = countEmpty();
    return JSON.stringify({ what, overflow: Math.max(page, ...frame), tabLines: tabs ? tops.size : 1, tabsFit, cutTabs, emoji, emptyCards, banner: banner(),
                            selects: cutSelects(), columns: narrowColumns(), cells: cutCells(), hiddenScroll: hiddenScrolls(),
                            placeholders: cutPlaceholders(), heads: cutHeads() });
  };
  // The chart's column headings whose text runs out of its cell (under the
  // splitter or the next heading).
  const cutHeads = () =>
    $$('.g-thead > div').filter((d) => d.getClientRects().length && d.textContent.trim()).filter((d) => {
      const words = document.createRange();
      words.selectNodeContents(d);
      const text = words.getBoundingClientRect();
      const cell = d.getBoundingClientRect();
      return text.left < cell.left - 0.5 || text.right > cell.right + 0.5;
    }).map((d) => `«${d.textContent.trim()}»`);
  // Whether the element EL's text stands on one line.
  const oneLine = (el) => new Set([...el.getClientRects()].map((r) => Math.round(r.top / 4))).size <= 1;
  // Table cells whose text does not show whole: cut by the cell (an
  // ellipsis, hidden overflow) or a code broken over two lines ("-V" over "101").
  const cutCells = () => {
    const out = [];
    for (const cell of $$('#screen td, #screen th')) {
      if (!cell.getClientRects().length || !cell.textContent.trim()) continue;
      const name = `${cell.closest('table').id}: «${cell.textContent.trim().slice(0, 30)}»`;
      for (const e of [cell, ...cell.querySelectorAll('*')]) {
        if (!e.getClientRects().length) continue;
        const cs = getComputedStyle(e);
        if ((cs.textOverflow === 'ellipsis' || ['hidden', 'clip'].includes(cs.overflowX)) && e.scrollWidth > e.clientWidth + 1) {
          out.push(`${name} cut`);
          break;
        }
        if (e.matches('.code, bdi') && !oneLine(e)) {
          out.push(`${name} broken`);
          break;
        }
      }
    }
    return out;
  };
  // Tables wider than their place whose scroll bar does not show: the
  // columns beyond the edge would lie there unseen.
  const hiddenScrolls = () =>
    $$('#screen .wide-table, #screen .template-content')
      .filter((e) => e.getClientRects().length && e.scrollWidth > e.clientWidth + 1 && e.offsetHeight - e.clientHeight < 4)
      .map((e) => e.id || e.className);
  // Shown inputs whose example text (placeholder) does not fit in them.
  const cutPlaceholders = () => {
    const ctx = document.createElement('canvas').getContext('2d');
    return $$('input[placeholder]').filter((i) => i.getClientRects().length && !i.value).filter((i) => {
      const cs = getComputedStyle(i);
      ctx.font = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
      const room = i.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
      return ctx.measureText(i.placeholder).width > room + 1;
    }).map((i) => `${i.name}: «${i.placeholder}»`);
  };
  // Shown table columns narrower than 40 px (a calendar's one-letter days aside).
  const narrowColumns = () =>
    $$('table th').filter((th) => th.getClientRects().length && th.getBoundingClientRect().width < 40 && th.textContent.trim().length > 2)
      .map((th) => `${th.closest('table').id}: «${th.textContent.trim()}» ${Math.round(th.getBoundingClientRect().width)}px`);
  // Texts under ROOT cut by their box (an ellipsis, or hidden overflow).
  const clippedFields = (root) =>
    [...document.querySelectorAll(`${root} *`)].filter((e) => {
      if (!e.getClientRects().length || e.childElementCount > 0 || !e.textContent.trim()) return false;
      const cs = getComputedStyle(e);
      if (cs.overflowX === 'visible' && cs.textOverflow !== 'ellipsis') return false;
      if (['auto', 'scroll'].includes(cs.overflowX)) return false;
      return e.scrollWidth > e.clientWidth + 1;
    }).map((e) => `${e.id || e.className || e.tagName}: «${e.textContent.trim().slice(0, 30)}»`);
  const visit = async (hash, route) => {
    location.hash = hash;
    await screenOf(route);
    await waitFor(() => !$('#screen[aria-busy]'), 'the screen loaded');
  };
  const ids = () => JSON.parse(sessionStorage.getItem('layout-ids'));
  // A project on the company's template, as the walks open it.
  const templateProject = async () => {
    const shell = await import('/shell.js');
    const plot = { company: null, area: 'الخيران', suburb: null, block: '4', plot_no: '112' };
    return shell.invoke('create_project', { input: {
      code: 'V-501', name: 'فيلا الخيران الكبيرة', client: 'عبدالله', model_idx: 13, start: 46390,
      target: null, footing: null, start_phase: null, end_phase: null, plot } });
  };
)JS";

// The window at WIDTH x HEIGHT.
inline platform::WindowConfig sized(int width, int height) {
  // Only the size is set here. The other fields stay as default construction leaves them, so a
  // test that depends on another setting has to set it on the result itself.
  platform::WindowConfig window;
  // Both numbers are stored as given, with no clamping or check, so a zero or negative size would
  // be passed on unchanged. The layout checks never see these two values: they measure against
  // window.innerWidth, read in the page itself. A page whose scrollWidth is 1000 where innerWidth
  // is 960 reports an overflow of at least 40, whatever width was asked for here.
  window.width = width;
  window.height = height;
  // Returned by value, so each caller has a config of its own and can change further fields before
  // using it, without touching another test's window.
  return window;
}

// The path the project file is saved under: the export folder and the
// project's own name, as the save dialog offers it.
inline std::string saved_project_path() {
  // HOME must be set before this is called: std::getenv gives null for a missing variable, and a
  // path cannot be built from null. It is read afresh on each call, so a test that points HOME at
  // a folder of its own has to do so first, and a path obtained earlier keeps the old folder. With
  // HOME as /home/test the folder is /home/test/Documents/Orvel; the / operator puts in the
  // separators.
  const std::filesystem::path folder =
      std::filesystem::path(std::getenv("HOME")) / "Documents" / "Orvel";
  // Makes Documents as well as Orvel where they are missing, so a bare home folder is enough to
  // start from. A folder that is already there is no error, which lets the function be called
  // repeatedly, and files already in it are kept. This overload throws
  // std::filesystem::filesystem_error when a folder cannot be made, so such a failure shows up
  // here and not later as a file that never appeared.
  std::filesystem::create_directories(folder);
  // The name is the project's code, a space and its name, then the extension. Code and name repeat
  // what templateProject passes to create_project ('V-501' and the Arabic name), so a change to
  // either there has to be made here too, or the test will look for a file under the old name.
  // Only the path is built: the file is neither created nor removed, and one left by an earlier
  // run is still there, so finding it does not by itself prove a new save. The path holds spaces
  // and Arabic letters, so it needs quoting if it is ever put into a shell command.
  return (folder / "V-501 فيلا الخيران الكبيرة.cvproj").string();
}

}  // namespace orvel::layout_window
