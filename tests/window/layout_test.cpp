// The layout of every screen as a site office meets it, at the window's
// default 1366 x 820 and at 1920 x 1080: a picture of each screen (kept
// under the build folder's artifacts/page/), and on each the frame never
// overflows sideways, a project's tabs keep to one line and no emoji is in
// the page (it would draw as an empty box where no emoji font is installed).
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
    // A card on the screen with nothing in it.
    const emptyCards = $$('#screen .card-section').filter((c) => c.getClientRects().length && !c.textContent.trim() && !c.querySelector('img,canvas,svg')).length;
    return JSON.stringify({ what, overflow: Math.max(page, ...frame), tabLines: tabs ? tops.size : 1, tabsFit, emoji, emptyCards, banner: banner() });
  };
  const visit = async (hash, route) => {
    location.hash = hash;
    await screenOf(route);
    await waitFor(() => !$('.screen-root .loading'), 'the screen loaded');
  };
  const ids = () => JSON.parse(sessionStorage.getItem('layout-ids'));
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
    const plot = { company: null, area: 'الخيران', suburb: null, block: '4', plot_no: '112' };
    const p = await shell.invoke('create_project', { input: {
      code: 'V-501', name: 'فيلا الخيران الكبيرة', client: 'عبدالله', model_idx: 13, start: 46390,
      target: null, footing: null, start_phase: null, end_phase: null, plot } });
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
    return JSON.stringify({ ...checks, lastFieldSeen: Boolean(seen) });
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
  for (std::size_t i = 1; i + 1 < v.size(); ++i) {
    const std::string what = text_of(v[i], "what") + " at " + name;
    EXPECT_EQ(text_of(v[i], "banner"), "") << what;
    EXPECT_EQ(number_of(v[i], "overflow"), 0) << what << ": the frame overflows sideways";
    EXPECT_EQ(number_of(v[i], "tabLines"), 1) << what << ": the tabs take more than one line";
    EXPECT_TRUE(flag_of(v[i], "tabsFit")) << what << ": tabs beyond the window cannot be reached";
    EXPECT_EQ(json::write(*v[i].find("emoji")), "[]") << what;
    EXPECT_EQ(number_of(v[i], "emptyCards"), 0) << what << ": an empty card";
  }
  const json::Value& panel = v[v.size() - 2];
  EXPECT_TRUE(flag_of(panel, "lastFieldSeen")) << "the activity panel's last field at " << name;
  const json::Value& table = v.back();
  EXPECT_TRUE(flag_of(table, "scrolled")) << json::write(table);
  EXPECT_TRUE(flag_of(table, "idSeen")) << json::write(table);
  EXPECT_TRUE(flag_of(table, "nameSeen")) << json::write(table);
}

TEST(ShellWindow, LayoutWalkAtDefaultSize) {
  if (!std::getenv("ORVEL_WINDOW_TEST"))
    GTEST_SKIP() << "runs inside xvfb-run (ShellE2E.WindowUnderXvfb)";
  if (!platform::open_display()) GTEST_SKIP() << "no display";
  walk_at("1366x820", 1366, 820);
}

TEST(ShellWindow, LayoutWalkAtFullHd) {
  if (!std::getenv("ORVEL_WINDOW_TEST"))
    GTEST_SKIP() << "runs inside xvfb-run (ShellE2E.WindowUnderXvfb)";
  if (!platform::open_display()) GTEST_SKIP() << "no display";
  walk_at("1920x1080", 1920, 1080);
}

}  // namespace
}  // namespace orvel
