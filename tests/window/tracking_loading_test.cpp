// A project's tracking tab as it loads, in the window's own pixels: a slow
// one, and a villa of 1,150 activities.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/wait_testing.h"
#include "window/harness.h"
#include "window/tracking_window.h"

namespace orvel {
namespace {

using namespace window_testing;
using namespace tracking_window;

// A screen that loads slowly says so, in the window's own pixels: from a
// project's schedule to its tracking tab, while the tracking is held back,
// the window draws the loading sign in every picture of the tab, the first
// among them, and the project's path and tabs stay drawn all the while.
// (What the page marks meanwhile, and that the marks go with the data, is
// the forms' test.)
TEST_F(ShellWindow, ASlowScreenShowsItIsLoading) {
  struct Drawn {
    bool framed = false;  // the schedule's path and tabs were drawn
    // The least ink the path and the tabs had in any picture read since.
    int tabs = INT_MAX, crumbs = INT_MAX;
    // Whether the sign was seen drawn over the tracking tab while the
    // tracking was awaited, and the pictures of the tab without it.
    bool loading = false;
    int bare = 0;
  } drawn;
  // The tracking's answer is held until the sign has been read off the
  // window (commands run off the window's thread, so holding it here holds
  // nothing else up): however fast the machine, the screen is a slow one.
  std::atomic<bool> asked = false, held = true;
  PageIntercept slow = [&](const RouteContext&, std::string_view cmd, std::string_view,
                           platform::Reply&) {
    if (cmd != "project_tracking") return false;
    asked = true;
    testing_support::wait_until([&] { return !held; });
    return false;
  };
  std::vector<PageStep> steps = {
      {"", R"JS(
        await signInFirstAdmin();
        const shell = await import('/shell.js');
        const plot = { company: null, area: null, suburb: null, block: null, plot_no: null };
        const calc = await shell.invoke('create_project', { input: {
          code: 'V-9', name: 'فيلا التحميل', client: null, model_idx: 13, start: 46390,
          target: null, footing: null, start_phase: null, end_phase: null, plot } });
        location.hash = `#/projects/${calc.project_id}/schedule`;
        await waitFor(() => $('#schedule .g-bar'), 'the chart');
        const box = (e) => {
          const r = e.getBoundingClientRect();
          return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
        };
        // The sign stands in the middle of the place under the messages.
        const main = $('.main').getBoundingClientRect();
        const x = main.left + main.width / 2, y = main.top + main.height * 0.45;
        const tab = $$('.tabs .tab').find((t) => t.textContent === 'المتابعة');
        const at = { sign: [Math.round(x - 80), Math.round(y - 22), 160, 44], tabs: box($('.tabs')),
                     crumbs: box($('.crumbs')), tab: box(tab) };
        tab.click();
        return JSON.stringify(at);
      )JS",
       false,
       [&](const std::string& answer) {
         if (auto v = json::parse(answer)) {
           const json::Value &sign = *v->find("sign"), &tabs = *v->find("tabs"),
                             &crumbs = *v->find("crumbs"), &tab = *v->find("tab");
           // The window may still show a picture older than the page: the
           // schedule's own loading sign over a screen not drawn yet (the
           // project list has no header to keep), which is no sign of the
           // tracking's. From the first picture with the project's path and
           // tabs on, every picture has them, the tracking's loading ones
           // too, so each picture read from then on is weighed.
           drawn.framed = spin_until([&] { return ink_in(tabs) > 40 && ink_in(crumbs) > 40; }, 60);
           if (drawn.framed)
             spin_until(
                 [&] {
                   drawn.tabs = std::min(drawn.tabs, ink_in(tabs));
                   drawn.crumbs = std::min(drawn.crumbs, ink_in(crumbs));
                   // The tracking tab marked as open: a picture from after
                   // the click, whose sign is the tracking's.
                   if (ink_in(tab, true) < 40) return false;
                   if (ink_in(sign, true) < 8) {
                     ++drawn.bare;
                     return false;
                   }
                   return drawn.loading = asked;
                 },
                 60);
         }
         held = false;
       }},
      {"", R"JS(
        await waitFor(() => $('#track-table:not([aria-busy])'), 'the tracking table');
        return JSON.stringify({ lines: $$('#track-table tr.track-row').length });
      )JS"},
  };
  auto v = answers_of(run_page_steps("slow-tracking", steps, nullptr, slow), steps.size());
  held = false;
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_GT(number_of(v[1], "lines"), 500) << "a whole villa";
  ASSERT_TRUE(drawn.framed) << "the schedule's path and tabs were never drawn";
  ASSERT_TRUE(drawn.loading) << "no loading sign drawn while the tracking was awaited";
  EXPECT_EQ(drawn.bare, 0) << "pictures of the tracking tab without the sign";
  EXPECT_GT(drawn.tabs, 40) << "the project's tabs stay drawn";
  EXPECT_GT(drawn.crumbs, 40) << "and its path";
}

// A villa of 1,150 activities opens its tracking tab with nothing held
// back, and the screen is never blank: the page keeps drawing while the
// rows come (a batch a frame, the first screenful first), every frame that
// shows the tab (and every one past the sign's moment) shows the loading
// sign or the rows, the sign is drawn before the work of the first rows,
// and the window's own pixels show the sign in the first picture of the
// tab, then the rows, with no blank between. The page's thread held a
// while after the click or after the data came leaves the window showing
// no sign past the moment: the page drew no frame across it, and the
// window's pictures from the moment (and a loaded machine's slack) show
// neither the sign nor the rows.
TEST_F(ShellWindow, ALargeTrackingTabIsNeverBlank) {
  std::vector<LoadingRead> reads;
  std::vector<PageStep> steps = {
      {"", large_villa() + "return JSON.stringify({ activities: calc.activities });"},
      // Each frame from the click until the table is whole: what it shows.
      {"",
       "return clickTabAndWatch('المتابعة', () => $('#track-table')?.tBodies[0].rows.length ?? 0,\n"
       "                        () => $('#track-table:not([aria-busy])'));",
       false, read_while_loading_into(reads)},
      {"75-large-tracking", R"JS(
        await waitFor(() => $('#track-table:not([aria-busy])'), 'the whole tracking table');
        await frames();
        return JSON.stringify({ frames: window.__frames, signPut: window.__signPut,
                                rows: $$('#track-table tbody tr').length });
      )JS"},
  };
  auto v = answers_of(run_page_steps("large-tracking", steps), steps.size());
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_EQ(number_of(v[0], "activities"), 994) << "the largest model";
  EXPECT_EQ(number_of(v[2], "rows"), 1150);

  // The frames the page drew from the click until its table was whole,
  // after the click itself: until the first frame the window shows what
  // it showed before.
  struct Frame {
    double t;
    bool fresh;  // the tab clicked, not the one before
    double sign;
    int rows;
  };
  std::vector<Frame> frames = {{0, false, 0, 0}};
  for (const auto& f : v[2].find("frames")->as_array())
    frames.push_back(
        {number_of(f, "t"), flag_of(f, "fresh"), number_of(f, "sign"), int(number_of(f, "rows"))});
  ASSERT_GT(frames.size(), 1u);
  ASSERT_EQ(frames.back().rows, 1150);
  // The page never lays out the whole table at once: the first frame with
  // rows shows a screenful of them, and each frame after adds a batch.
  int before = 0;
  for (const Frame& f : frames) {
    EXPECT_LE(f.rows - before, before ? 160 : 60)
        << "a frame at " << f.t << " ms added " << f.rows - before << " rows at once";
    before = f.rows;
  }
  // The sign is put as the click is handled, with the tab; every frame of
  // the tab before the first rows shows it, and so does every frame past
  // its moment, and the page draws: a frame without the sign stands in the
  // window until the next, which comes within a loaded machine's slack of
  // the moment.
  const json::Value* put = v[2].find("signPut");
  ASSERT_TRUE(put && !put->is_null()) << "the screen was marked loading";
  EXPECT_LT(put->to_double(), kSignSlackMs) << "the sign put late after the click";
  const double moment = put->to_double() + number_of(v[1], "after");
  std::size_t first_rows = 0;
  while (first_rows < frames.size() && frames[first_rows].rows == 0) ++first_rows;
  ASSERT_LT(first_rows, frames.size());
  for (std::size_t i = 1; i <= first_rows; ++i) {
    const Frame &last = frames[i - 1], &next = frames[i];
    if (i < first_rows && (next.fresh || next.t >= moment)) {
      EXPECT_GE(next.sign, 1) << "a frame at " << next.t << " ms"
                              << (next.fresh ? " of the tab" : ", past the sign's moment,")
                              << " without the sign";
    }
    if (last.sign < 1) {
      EXPECT_LE(next.t - std::max(last.t, moment), kSignSlackMs)
          << "no frame and no sign from " << std::max(last.t, moment) << " to " << next.t
          << " ms, past the sign's moment (" << moment << " ms)";
    }
  }
  // Laying out the first rows holds the page's thread: the sign is drawn
  // first, whether its moment has come or not.
  ASSERT_GT(first_rows, 0u);
  EXPECT_GE(frames[first_rows - 1].sign, 1) << "no frame with the sign before the rows";
  // What the window shows agrees, picture by picture: the sign before the
  // rows, in the window by the moment and its slack, in the first picture
  // of the tab and every one after it until the rows come. (How
  // soon the window shows what the page drew is a matter of speed, which
  // bench/tracking_window_bench weighs.)
  const LoadingVerdict seen =
      judge_loading(reads, number_of(v[1], "clickedAt"), number_of(v[1], "after"));
  EXPECT_TRUE(seen.content) << "the rows drawn in the window: " << describe(seen);
  EXPECT_GT(seen.signs, 0) << "the window never showed the sign before the rows: "
                           << describe(seen);
  EXPECT_TRUE(seen.blanks.empty()) << "blank pictures: " << describe(seen);
}

}  // namespace
}  // namespace orvel
