// The activity panel under the chart, laid out in the window on a laptop's
// screen and on a small one.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "platform/window/window_shell.h"
#include "window/harness.h"
#include "window/layout_window.h"

namespace orvel {
namespace {

using namespace window_testing;
using namespace layout_window;

// The activity panel shows its duration's «تطبيق» whole without being
// scrolled, on a laptop's screen and on a small one, as it opens and after
// a change (which adds «المدة المحسوبة» beside it).
TEST_F(ShellWindow, TheDurationsApplyIsInSight) {
  // Each size gets a run of its own, with its own window, run name and step name, so nothing is
  // carried from the laptop's size to the small one.
  for (const auto& [width, height] : {std::pair{1366, 768}, std::pair{1024, 700}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // Lasts to the end of the loop's turn, so a failure in the checks below names its size.
    SCOPED_TRACE(size);
    const platform::WindowConfig window = sized(width, height);
    // The script needs at least four critical rows, since it opens the one at index 3. The
    // button's box is held against the panel's inner top (past its border) and the nearer of the
    // panel's inner bottom and the window's, with a pixel's leeway. With an inner top of 501 and a
    // client height of 300 in a page 768 high, the limit is min(801, 768) = 768: a button ending
    // at 769 passes, one at 770 fails. The first reading must come before the edit, and the second
    // only after the panel is back, its scroll untouched.
    const std::vector<PageStep> steps = {
        {"apply-" + size, std::string(kLayoutChecks) + R"JS(
          await signInFirstAdmin();
          const p = await templateProject();
          location.hash = `#/projects/${p.project_id}/schedule`;
          await screenOf('/projects/:id/schedule');
          (await waitFor(() => $$('.sched-row.critical')[3], 'a critical row')).click();
          await waitFor(() => $('#activity-panel[data-act] #act-dur'), 'the activity panel');
          // «تطبيق» whole inside what the panel shows unscrolled, and the window.
          const applySeen = async () => {
            await frames();
            const panel = $('#activity-panel');
            const apply = $$('#duration-form button').find((b) => b.textContent === 'تطبيق');
            const top = panel.getBoundingClientRect().top + panel.clientTop;
            const bottom = Math.min(top + panel.clientHeight, window.innerHeight);
            const r = apply.getBoundingClientRect();
            return { top: Math.round(r.top), bottom: Math.round(r.bottom), panelBottom: Math.round(bottom),
                     whole: panel.scrollTop === 0 && r.top >= top - 1 && r.bottom <= bottom + 1 };
          };
          const opened = await applySeen();
          const dur = $('#act-dur');
          dur.value = String(Number(dur.value) + 1);
          await changed(async () => $('#duration-form').requestSubmit());
          await waitFor(() => $('#activity-panel[data-act] #act-dur'), 'the panel again');
          return JSON.stringify({ opened, applied: await applySeen(), banner: banner() });
        )JS"},
    };
    // The nullptr and {} stand where other tests pass scripted dialogs and a hold on the page's
    // commands; this run needs neither.
    PageRun run = run_page_steps("apply-" + size, steps, nullptr, {}, window);
    auto v = answers_of(run, steps.size());
    // Guards the v[0] below; a failure here leaves the whole test, so a size still to come is not
    // run.
    ASSERT_EQ(v.size(), steps.size());
    EXPECT_EQ(text_of(v[0], "banner"), "");
    // The answer printed on failure holds the button's edges and the panel's bottom, which tell
    // how far it was cut.
    EXPECT_TRUE(flag_of(*v[0].find("opened"), "whole")) << json::write(v[0]);
    EXPECT_TRUE(flag_of(*v[0].find("applied"), "whole")) << json::write(v[0]);
  }
}

// In a window of 1024 × 683 the activity panel's names wrap between words,
// never inside one: the activity's own and those of its links (a long name
// with «المخططات» among them). A panel opened for another row starts at its
// top, its title in sight, however far the one before was scrolled. Real
// clicks on the rows.
TEST_F(ShellWindow, ThePanelsNamesWrapWholeAndANewRowStartsAtItsTop) {
  // Put before each step's script, so what must outlast a step goes on window instead. A word is a
  // run without spaces, and its boxes' tops are counted in bands of 4 px: tops of 100 and 122 give
  // bands 25 and 31, two lines, so the word is reported as broken. Only a name's first child is
  // read, and only if it is text.
  const std::string h = std::string(kLayoutChecks) + R"JS(
    const panel = () => $('#activity-panel');
    const row = (id) => $(`.sched-row[data-act="${id}"]`);
    // The panel's names with a word drawn over two lines.
    const brokenWords = () => {
      const out = [];
      for (const el of $$('#activity-panel .link-name, #activity-panel .act-name')) {
        const text = el.firstChild;
        if (!text || text.nodeType !== Node.TEXT_NODE) continue;
        for (const m of text.data.matchAll(/\S+/g)) {
          const word = document.createRange();
          word.setStart(text, m.index);
          word.setEnd(text, m.index + m[0].length);
          const lines = new Set([...word.getClientRects()].map((r) => Math.round(r.top / 4)));
          if (lines.size > 1) out.push(`${el.textContent}: «${m[0]}»`);
        }
      }
      return out;
    };
    // What shows of the panel: its activity, how far it is scrolled, and
    // whether its title stands inside what it shows.
    const seen = () => {
      const box = panel().getBoundingClientRect();
      const head = $('#activity-panel .act-head').getBoundingClientRect();
      return { act: panel().dataset.act, scrolled: panel().scrollTop,
               titleSeen: head.top >= box.top - 1 && head.bottom <= box.bottom + 1 };
    };
  )JS";
  // The first two steps answer with a point that click_answer then presses, so the step after each
  // begins by waiting for the panel to carry the pressed row's id. The linked activity is the
  // link's other end: for a link from 12 to 15 with the plans at 12, it is 15. The second step
  // scrolls the panel to its end before the next row is pressed, or a kept scroll position could
  // not show.
  const std::vector<PageStep> steps = {
      {"", h + R"JS(
        await signInFirstAdmin();
        const p = await templateProject();
        location.hash = `#/projects/${p.project_id}/schedule`;
        await screenOf('/projects/:id/schedule');
        // An activity linked to «استلام المخططات المعتمدة…»: its panel names it.
        const plans = await waitFor(() => $$('.sched-row').find((r) => r.textContent.includes('المخططات المعتمدة')), 'the plans');
        plans.click();
        const link = await waitFor(() => $('#link-list li'), 'the links');
        window.__linked = link.dataset.pred === plans.dataset.act ? link.dataset.succ : link.dataset.pred;
        return JSON.stringify({ at: middleOf(row(window.__linked)) });
      )JS",
       false, click_answer},
      {"panel-names-1024x683", h + R"JS(
        await waitFor(() => panel().dataset.act === window.__linked, 'the linked activity\'s panel');
        await frames();
        const names = $$('#activity-panel .link-name').map((n) => n.textContent);
        const broken = brokenWords();
        panel().scrollTop = panel().scrollHeight;
        await frames();
        const before = seen();
        const next = $$('.sched-row').find((r) => r.dataset.act && r.dataset.act !== window.__linked && r.getBoundingClientRect().height);
        window.__next = next.dataset.act;
        return JSON.stringify({ names, broken, before, at: middleOf(next) });
      )JS",
       false, click_answer},
      {"panel-next-1024x683", h + R"JS(
        await waitFor(() => panel().dataset.act === window.__next, 'the next row\'s panel');
        await frames();
        return JSON.stringify({ after: seen(), banner: banner() });
      )JS"},
  };
  // One run for all three steps: the later ones read window.__linked and window.__next, left on
  // the page by those before.
  auto v =
      answers_of(run_page_steps("panel-names", steps, nullptr, {}, sized(1024, 683)), steps.size());
  ASSERT_EQ(v.size(), steps.size());
  // Shows that the long name was really among those listed; with no names at all the check for
  // broken words would pass too.
  EXPECT_NE(json::write(*v[1].find("names")).find("المخططات"), std::string::npos)
      << json::write(v[1]);
  EXPECT_EQ(json::write(*v[1].find("broken")), "[]") << "a name broken inside a word";
  // Without a real scroll here, the zero expected of the next panel would prove nothing.
  EXPECT_GT(number_of(*v[1].find("before"), "scrolled"), 0) << "the panel scrolls at this size";
  // The title has to be out of sight first, so that seeing it afterwards is a change made by
  // opening the new row.
  EXPECT_FALSE(flag_of(*v[1].find("before"), "titleSeen")) << json::write(v[1]);
  EXPECT_EQ(number_of(*v[2].find("after"), "scrolled"), 0) << json::write(v[2]);
  EXPECT_TRUE(flag_of(*v[2].find("after"), "titleSeen")) << "the new row's title in sight";
  EXPECT_EQ(text_of(v[2], "banner"), "");
}

}  // namespace
}  // namespace orvel
