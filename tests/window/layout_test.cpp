// The layout of every screen as a site office meets it, on a laptop's
// 1366 x 768 screen and at 1920 x 1080: a picture of each screen (kept
// under the build folder's artifacts/page/), and on each the frame never
// overflows sideways, a project's tabs keep to one line, no emoji is in the
// page (it would draw as an empty box where no emoji font is installed),
// every select shows its whole value, no table column is under 40 px and
// no field of the activity panel or example text of a dialog is cut.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "platform/window_shell.h"
#include "window/harness.h"

namespace orvel {
namespace {

using namespace window_testing;

// What every screen is checked for, as one JSON answer.
constexpr const char* kLayoutChecks = R"JS(
  const layout = async (what) => {
    await frames();
    await sleep(150);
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
    const tabsFit = !tabs || ['auto', 'scroll'].includes(getComputedStyle(tabs).overflowX) || tabs.scrollWidth <= tabs.clientWidth;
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
    for (let i = 0; i < 20 && countEmpty(); i++) await sleep(250);
    const emptyCards = countEmpty();
    return JSON.stringify({ what, overflow: Math.max(page, ...frame), tabLines: tabs ? tops.size : 1, tabsFit, emoji, emptyCards, banner: banner(),
                            selects: cutSelects(), columns: narrowColumns() });
  };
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
    await waitFor(() => !$('.screen-root .loading'), 'the screen loaded');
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

// The screens a walk visits: a route and the address that opens it ("P" is
// the project built on the template, "S" the one built from scratch).
const std::vector<std::pair<std::string, std::string>> kScreens = {
    {"/projects", "#/projects"},
    {"/projects/new", "#/projects/new"},
    {"/projects/new-scratch", "#/projects/new-scratch"},
    {"/projects/:id/schedule", "#/projects/P/schedule"},
    {"/projects/:id/changes", "#/projects/P/changes"},
    {"/projects/:id/tracking", "#/projects/P/tracking"},
    {"/projects/:id/crews", "#/projects/P/crews"},
    {"/projects/:id/recovery", "#/projects/P/recovery"},
    {"/projects/:id/scenarios", "#/projects/P/scenarios"},
    {"/projects/:id/milestones", "#/projects/P/milestones"},
    {"/projects/:id/qa", "#/projects/P/qa"},
    {"/projects/:id/finance", "#/projects/P/finance"},
    {"/projects/:id/reports", "#/projects/P/reports"},
    {"/projects/:id/consultant", "#/projects/P/consultant"},
    {"/projects/:id/info", "#/projects/P/info"},
    {"/projects/:id/villa", "#/projects/P/villa"},
    {"/projects/:id/scratch", "#/projects/S/scratch"},
    {"/milestones", "#/milestones"},
    {"/templates", "#/templates"},
    {"/calendars", "#/calendars"},
    {"/calendars/:id", "#/calendars/1"},
    {"/phones", "#/phones"},
    {"/drawings", "#/drawings"},
    {"/assistant", "#/assistant"},
    {"/updates", "#/updates"},
    {"/users", "#/users"},
    {"/backups", "#/backups"},
    {"/settings", "#/settings"},
    {"/settings/office", "#/settings/office"},
    {"/account/password", "#/account/password"},
};

std::string picture_name(const std::string& route) {
  std::string out;
  for (char c : route.substr(1)) out += (c == '/' || c == ':') ? '-' : c;
  return out;
}

std::vector<PageStep> walk_steps() {
  std::vector<PageStep> steps = {{"", std::string(kLayoutChecks) + R"JS(
    await signInFirstAdmin();
    const shell = await import('/shell.js');
    const p = await templateProject();
    const s = await shell.invoke('create_scratch_project', { input: {
      code: 'S-1', name: 'ملحق من الصفر', client: null, start: 46390, target: null } });
    sessionStorage.setItem('layout-ids', JSON.stringify({ P: p.project_id, S: s.project_id }));
    await visit('#/milestones', '/milestones');
    await visit('#/projects', '/projects');
    const row = await waitFor(() => $$('.project-row').find((r) => r.dataset.code === 'S-1'), 'the scratch project');
    return JSON.stringify({ scratchModel: row ? row.cells[3].textContent : '(no row)' });
  )JS"}};
  for (const auto& [route, hash] : kScreens) {
    steps.push_back({picture_name(route),
                     std::string(kLayoutChecks) + R"JS(
      const hash = ')JS" +
                         hash +
                         R"JS('.replace('/P/', `/${ids().P}/`).replace('/S/', `/${ids().S}/`);
      await visit(hash, ')JS" +
                         route + R"JS(');
      return await layout(')JS" +
                         route + R"JS(');
    )JS"});
  }
  // The schedule with an activity's panel open: the panel scrolls inside
  // itself down to its last field.
  steps.push_back({"schedule-panel", std::string(kLayoutChecks) + R"JS(
    await visit(`#/projects/${ids().P}/schedule`, '/projects/:id/schedule');
    const row = await waitFor(() => $$('.sched-row.critical')[3], 'a critical row');
    row.click();
    const panel = await waitFor(() => $('#activity-panel[data-act]'), 'the activity panel');
    const scroller = [panel, ...$$('#activity-panel *')].find((e) => e.scrollHeight > e.clientHeight + 1 &&
      ['auto', 'scroll'].includes(getComputedStyle(e).overflowY)) ?? panel;
    scroller.scrollTop = scroller.scrollHeight;
    await frames();
    const last = [...panel.querySelectorAll('*')].filter((e) => e.childElementCount === 0 && e.textContent.includes('الفائض الكلي')).at(-1);
    const r = last ? last.getBoundingClientRect() : null;
    const seen = r && r.bottom <= Math.min(window.innerHeight, scroller.getBoundingClientRect().bottom) + 1 && r.top >= 0;
    const checks = JSON.parse(await layout('schedule with its panel'));
    return JSON.stringify({ ...checks, lastFieldSeen: Boolean(seen), panelClipped: clippedFields('#activity-panel') });
  )JS"});
  // The schedule's dialogs: the baselines (with an active one, the
  // tracking table's every column keeps its room) and the XER export.
  steps.push_back({"dialogs", std::string(kLayoutChecks) + R"JS(
    await visit(`#/projects/${ids().P}/schedule`, '/projects/:id/schedule');
    $('#baselines').click();
    const form = await waitFor(() => $('#save-baseline-form'), 'the baselines dialog');
    const baselines = { selects: cutSelects(), placeholders: cutPlaceholders() };
    fill(form, { name: 'العقد الأصلي' });
    form.requestSubmit();
    const active = await waitFor(() => $$('input[name="active-baseline"]').find((r) => r.id !== 'no-baseline'), 'the saved baseline');
    active.click();
    await waitFor(() => toast().includes('✔'), 'the baseline made active');
    $('#baselines-dialog').close();
    $('#export-menu').click();
    $('#export-xer').click();
    await waitFor(() => $('#xer-form'), 'the XER form');
    const xer = { selects: cutSelects(), placeholders: cutPlaceholders() };
    $('#xer-form').closest('dialog').close();
    await visit(`#/projects/${ids().P}/tracking`, '/projects/:id/tracking');
    await waitFor(() => $('#track-table'), 'the tracking table');
    return JSON.stringify({ what: 'dialogs', baselines, xer, columns: narrowColumns(), banner: banner() });
  )JS"});
  // The tracking table in a holder narrower than itself, scrolled to its
  // far end: the activity's id and name stay in view.
  steps.push_back({"", std::string(kLayoutChecks) + R"JS(
    await visit(`#/projects/${ids().P}/tracking`, '/projects/:id/tracking');
    const holder = await waitFor(() => $('.wide-table'), 'the tracking table');
    holder.style.width = '700px';
    holder.scrollLeft = -holder.scrollWidth;
    await frames();
    const box = holder.getBoundingClientRect();
    const inView = (el) => {
      const r = el.getBoundingClientRect();
      return r.left >= box.left - 1 && r.right <= box.right + 1;
    };
    const row = $('#track-table tbody tr');
    const answer = { scrolled: holder.scrollWidth > holder.clientWidth && holder.scrollLeft !== 0,
                     idSeen: inView(row.cells[0]), nameSeen: inView(row.cells[1]), what: 'tracking table' };
    holder.style.width = '';
    return JSON.stringify(answer);
  )JS"});
  return steps;
}

void walk_at(const std::string& name, int width, int height) {
  platform::WindowConfig window;
  window.width = width;
  window.height = height;
  const std::vector<PageStep> steps = walk_steps();
  PageRun run = run_page_steps("layout-" + name, steps, nullptr, {}, window);
  auto v = answers_of(run, steps.size());
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_EQ(text_of(v[0], "scratchModel"), "—") << "a scratch project has no villa model";
  for (std::size_t i = 1; i + 2 < v.size(); ++i) {
    const std::string what = text_of(v[i], "what") + " at " + name;
    EXPECT_EQ(text_of(v[i], "banner"), "") << what;
    EXPECT_EQ(number_of(v[i], "overflow"), 0) << what << ": the frame overflows sideways";
    EXPECT_EQ(number_of(v[i], "tabLines"), 1) << what << ": the tabs take more than one line";
    EXPECT_TRUE(flag_of(v[i], "tabsFit")) << what << ": tabs beyond the window cannot be reached";
    EXPECT_EQ(json::write(*v[i].find("emoji")), "[]") << what;
    EXPECT_EQ(number_of(v[i], "emptyCards"), 0) << what << ": an empty card";
    EXPECT_EQ(json::write(*v[i].find("selects")), "[]") << what << ": a select without its value";
    EXPECT_EQ(json::write(*v[i].find("columns")), "[]") << what << ": a table column too narrow";
  }
  const json::Value& panel = v[v.size() - 3];
  const json::Value& dialogs = v[v.size() - 2];
  EXPECT_EQ(text_of(dialogs, "banner"), "") << name;
  EXPECT_EQ(json::write(*dialogs.find("baselines")), R"({"selects":[],"placeholders":[]})") << name;
  EXPECT_EQ(json::write(*dialogs.find("xer")), R"({"selects":[],"placeholders":[]})") << name;
  EXPECT_EQ(json::write(*dialogs.find("columns")), "[]") << "tracking with a baseline at " << name;
  EXPECT_TRUE(flag_of(panel, "lastFieldSeen")) << "the activity panel's last field at " << name;
  EXPECT_EQ(json::write(*panel.find("panelClipped")), "[]")
      << "the activity panel's fields at " << name;
  const json::Value& table = v.back();
  EXPECT_TRUE(flag_of(table, "scrolled")) << json::write(table);
  EXPECT_TRUE(flag_of(table, "idSeen")) << json::write(table);
  EXPECT_TRUE(flag_of(table, "nameSeen")) << json::write(table);
}

TEST(ShellWindow, LayoutWalkAtDefaultSize) {
  if (!std::getenv("ORVEL_WINDOW_TEST"))
    GTEST_SKIP() << "runs inside xvfb-run (ShellE2E.WindowUnderXvfb)";
  if (!platform::open_display()) GTEST_SKIP() << "no display";
  // The window on a laptop's 1366 x 768 screen.
  walk_at("1366x768", 1366, 768);
}

TEST(ShellWindow, LayoutWalkAtFullHd) {
  if (!std::getenv("ORVEL_WINDOW_TEST"))
    GTEST_SKIP() << "runs inside xvfb-run (ShellE2E.WindowUnderXvfb)";
  if (!platform::open_display()) GTEST_SKIP() << "no display";
  walk_at("1920x1080", 1920, 1080);
}

// At 1366 x 768, with the side menu open and folded: every tab of a
// project is reached through the strip's arrows when it lies beyond the
// strip's end, and a press anywhere on its label, its lower edge too, lands
// on the tab and opens its screen.
TEST(ShellWindow, EveryTabReachableAt1366x768) {
  if (!std::getenv("ORVEL_WINDOW_TEST"))
    GTEST_SKIP() << "runs inside xvfb-run (ShellE2E.WindowUnderXvfb)";
  if (!platform::open_display()) GTEST_SKIP() << "no display";
  platform::WindowConfig window;
  window.width = 1366;
  window.height = 768;
  const std::string walk = R"JS(
    const tabsOf = () => $$('.tabs .tab').map((t) => t.textContent);
    const titles = tabsOf();
    const missed = [];
    let arrows = 0;
    for (const title of titles) {
      await frames();
      const tab = () => $$('.tabs .tab').find((t) => t.textContent === title);
      // The strip narrows while an arrow shows: its box is read afresh.
      const strip = () => $('.tabs').getBoundingClientRect();
      const inStrip = () => {
        const r = tab().getBoundingClientRect();
        return r.left >= strip().left - 1 && r.right <= strip().right + 1;
      };
      for (let i = 0; i < 12 && !inStrip(); i++) {
        const r = tab().getBoundingClientRect();
        const arrow = r.left < strip().left ? $('#tabs-more') : $('#tabs-back');
        if (!arrow || arrow.hidden || !arrow.getClientRects().length) break;
        arrow.click();
        arrows++;
        await frames();
      }
      if (!inStrip()) {
        missed.push(`${title}: out of reach`);
        continue;
      }
      const r = tab().getBoundingClientRect();
      // Lower edge, middle and upper part of the label.
      for (const y of [r.bottom - 2, r.top + r.height / 2, r.top + 2]) {
        const hit = document.elementFromPoint(r.left + r.width / 2, y);
        if (hit?.closest('.tab') !== tab()) missed.push(`${title}: ${Math.round(y - r.top)}px down lands on ${hit?.className}`);
      }
      tab().click();
      await waitFor(() => $('.tabs .tab.active')?.textContent === title, title);
      await waitFor(() => !$('.screen-root .loading'), 'the screen loaded');
      await frames();
      if (!inStrip()) missed.push(`${title}: cut once open`);
    }
    return JSON.stringify({ tabs: titles.length, arrows, missed });
  )JS";
  std::vector<PageStep> steps = {
      {"", std::string(kLayoutChecks) + R"JS(
        await signInFirstAdmin();
        const p = await templateProject();
        location.hash = `#/projects/${p.project_id}/schedule`;
        await screenOf('/projects/:id/schedule');
        await waitFor(() => $('.tabs .tab.active'), 'the tabs');
        return '{}';
      )JS"},
      {"tabs-menu-open", walk},
      {"", R"JS(
        $('#menu-fold').click();
        await frames();
        return JSON.stringify({ narrow: $('#side').classList.contains('narrow') });
      )JS"},
      {"tabs-menu-folded", walk},
  };
  PageRun run = run_page_steps("tabs-1366x768", steps, nullptr, {}, window);
  auto v = answers_of(run, steps.size());
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_TRUE(flag_of(v[2], "narrow"));
  for (std::size_t i : {1u, 3u}) {
    EXPECT_GE(number_of(v[i], "tabs"), 10) << json::write(v[i]);
    EXPECT_EQ(json::write(*v[i].find("missed")), "[]") << "step " << i;
  }
  EXPECT_GT(number_of(v[1], "arrows"), 0) << "with the menu open some tabs lie beyond the strip";
}

}  // namespace
}  // namespace orvel
