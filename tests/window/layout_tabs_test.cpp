// A project's tabs in the window: every one reached through the strip's
// arrows, and the open one kept in sight.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/wait_testing.h"
#include "platform/window/window_shell.h"
#include "window/harness.h"
#include "window/layout_window.h"

namespace orvel {
namespace {

using namespace window_testing;
using namespace layout_window;

// At 1366 x 768, with the side menu open and folded: every tab of a
// project is reached through the strip's arrows when it lies beyond the
// strip's end, and a press anywhere on its label, its lower edge too, lands
// on the tab and opens its screen, whose first frame, and every one until
// the screen is drawn, shows the loading sign (never an empty screen
// before it).
TEST_F(ShellWindow, EveryTabReachableAt1366x768) {
  const platform::WindowConfig window = sized(1366, 768);
  const std::string walk = R"JS(
    const tabsOf = () => $$('.tabs .tab').map((t) => t.textContent);
    const titles = tabsOf();
    const missed = [];
    const signless = [];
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
      const open = $('.tabs .tab.active')?.textContent === title;
      const drawn = () => !$('#screen[aria-busy]') && $('.tabs .tab.active')?.textContent === title;
      watchFrames(() => Number(drawn()), drawn);
      tab().click();
      await waitFor(() => $('.tabs .tab.active')?.textContent === title, title);
      await waitFor(() => !$('#screen[aria-busy]'), 'the screen loaded');
      await frames();
      if (!inStrip()) missed.push(`${title}: cut once open`);
      const shown = window.__frames.filter((f) => f.fresh);
      if (!open && !shown.length) missed.push(`${title}: no frame drawn`);
      for (const f of shown.filter((f) => !f.rows && f.sign < 1))
        signless.push(`${title}: a frame at ${Math.round(f.t)} ms without the sign`);
    }
    return JSON.stringify({ tabs: titles.length, arrows, missed, signless });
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
    EXPECT_EQ(json::write(*v[i].find("signless")), "[]") << "step " << i;
  }
  EXPECT_GT(number_of(v[1], "arrows"), 0) << "with the menu open some tabs lie beyond the strip";
}

// At 1024 x 700 the open tab stays in sight: once the strip has been
// scrolled on with its arrow, a tab clicked there is shown in the header
// kept while its screen loads and in the screen's own; and when the side
// menu opens and narrows the strip, the open tab at its far end is brought
// back into view. Clicks are the pointer's.
TEST_F(ShellWindow, TheOpenTabStaysInSight) {
  const platform::WindowConfig window = sized(1024, 700);
  // While set, the page's commands wait: the next tab's screen stays
  // behind the header kept for it.
  std::atomic<bool> held = false;
  PageIntercept hold = [&](const RouteContext&, std::string_view, std::string_view,
                           platform::Reply&) {
    testing_support::wait_until([&] { return !held; });
    return false;
  };
  // The open tab of the header shown (the kept copy while it stands), and
  // whether it is drawn whole inside its strip.
  const std::string tabs = R"JS(
    const center = (e) => {
      const r = e.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    };
    const inSight = (tab) => {
      const r = tab.getBoundingClientRect();
      const strip = tab.closest('.tabs').getBoundingClientRect();
      return getComputedStyle(tab).visibility !== 'hidden' && r.width > 0 && r.left >= strip.left - 1 && r.right <= strip.right + 1;
    };
    const openTab = () => {
      const tab = $('#screen .project-head .tab.active');
      return { title: tab?.textContent ?? '', seen: Boolean(tab) && inSight(tab), kept: Boolean(tab?.closest('.kept-head')) };
    };
    const loaded = () => waitFor(() => !$('.kept-head') && !$('#screen[aria-busy]') && $('#project-head .tab.active'), 'the tab\'s screen');
  )JS";
  std::vector<PageStep> steps = {
      {"", tabs + kLayoutChecks + R"JS(
        await signInFirstAdmin();
        const p = await templateProject();
        location.hash = `#/projects/${p.project_id}/schedule`;
        await loaded();
        await frames();
        return JSON.stringify({ first: openTab(), at: center(await waitFor(() => shown($('#tabs-more')) && $('#tabs-more'), 'the arrow')) });
      )JS",
       false, click_answer},
      // The tab nearest the strip's far end that the arrow brought in.
      {"", tabs + R"JS(
        await waitFor(() => !openTab().seen, 'the strip scrolled on');
        await frames();
        const far = $$('#project-head .tab').filter(inSight).at(-1);
        return JSON.stringify({ scrolled: openTab(), title: far.textContent, at: center(far) });
      )JS",
       false,
       [&](const std::string& answer) {
         held = true;
         click_answer(answer);
       }},
      {"open-tab-kept", tabs + R"JS(
        await waitFor(() => openTab().kept, 'the header kept for the tab');
        await frames();
        return JSON.stringify({ kept: openTab() });
      )JS",
       false, [&](const std::string&) { held = false; }},
      {"", tabs + R"JS(
        await loaded();
        await frames();
        const shownNow = openTab();
        // The menu folded, the strip's last tab opened; then the menu opens again.
        $('#menu-fold').click();
        location.hash = $$('#project-head .tab').at(-1).getAttribute('href');
        await waitFor(() => $('#project-head .tab.active') === $$('#project-head .tab').at(-1), 'the last tab');
        await loaded();
        await frames();
        return JSON.stringify({ shown: shownNow, last: openTab(), at: center($('#menu-fold')) });
      )JS",
       false, click_answer},
      {"open-tab-menu-opened", tabs + R"JS(
        await waitFor(() => !$('#side').classList.contains('narrow'), 'the menu open');
        await frames();
        await frames();
        return JSON.stringify({ opened: openTab() });
      )JS"},
  };
  PageRun run = run_page_steps("open-tab-1024x700", steps, nullptr, hold, window);
  held = false;
  auto v = answers_of(run, steps.size());
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_TRUE(flag_of(*v[0].find("first"), "seen")) << json::write(v[0]);
  EXPECT_FALSE(flag_of(*v[1].find("scrolled"), "seen")) << "the arrow scrolled the open tab away";
  const std::string clicked = text_of(v[1], "title");
  const json::Value& kept = *v[2].find("kept");
  EXPECT_EQ(text_of(kept, "title"), clicked);
  EXPECT_TRUE(flag_of(kept, "kept"));
  EXPECT_TRUE(flag_of(kept, "seen")) << "the clicked tab in the header kept while it loads";
  EXPECT_EQ(text_of(*v[3].find("shown"), "title"), clicked);
  EXPECT_TRUE(flag_of(*v[3].find("shown"), "seen")) << "the clicked tab in its screen's header";
  EXPECT_TRUE(flag_of(*v[3].find("last"), "seen")) << json::write(v[3]);
  EXPECT_EQ(text_of(*v[4].find("opened"), "title"), text_of(*v[3].find("last"), "title"));
  EXPECT_TRUE(flag_of(*v[4].find("opened"), "seen"))
      << "the open tab once the menu narrowed the strip";
}

}  // namespace
}  // namespace orvel
