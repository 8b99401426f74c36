// The schedule's chart as a planner moves around it: the time axis follows
// the rows scrolled into view, the zoom is kept for the user, «اليوم»
// outside the project goes to its start with a word why, the selected
// activity's links are drawn and a switch draws every link in view. The
// chart's scrolling is timed with the engine's frames (printed, not judged).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "platform/window/window_shell.h"
#include "window/harness.h"

// web/tests/large_villa.js, linked in by the build.
extern "C" const unsigned char orvel_large_villa[];
extern "C" const unsigned long orvel_large_villa_size;

namespace orvel {
namespace {

using namespace window_testing;

// The bars of the lines in view that lie in the days in view.
constexpr const char* kGanttHelpers = R"JS(
  const chartBox = () => $('#gantt-chart').getBoundingClientRect();
  const barsInView = () => {
    const box = chartBox();
    return $$('#gantt-chart .g-bar').filter((b) => {
      const r = b.getBoundingClientRect();
      return r.bottom > box.top && r.top < box.bottom && r.right > box.left && r.left < box.right;
    }).length;
  };
  const rowsInView = () => {
    const box = chartBox();
    return $$('#gantt-chart .g-bar').filter((b) => {
      const r = b.getBoundingClientRect();
      return r.bottom > box.top && r.top < box.bottom;
    }).length;
  };
  const links = () => $$('#gantt-chart .g-links polyline').length;
)JS";

TEST_F(ShellWindow, GanttFollowsRowsKeepsZoomAndDrawsLinks) {
  auto step = [](std::string name, std::string script) {
    return PageStep{std::move(name), kGanttHelpers + script};
  };
  std::vector<PageStep> steps = {
      step("gantt-01-start", R"JS(
        await signInFirstAdmin();
        const shell = await import('/shell.js');
        const plot = { company: null, area: null, suburb: null, block: null, plot_no: null };
        const calc = await shell.invoke('create_project', { input: {
          code: 'V-601', name: 'فيلا المخطط', client: null, model_idx: 13, start: 46390,
          target: null, footing: null, start_phase: null, end_phase: null, plot } });
        sessionStorage.setItem('gantt-project', String(calc.project_id));
        const asked = performance.now();
        location.hash = `#/projects/${calc.project_id}/schedule`;
        await waitFor(() => $('#schedule .g-bar'), 'the chart');
        await frames();
        return JSON.stringify({ rows: Number($('#schedule').dataset.rows), drawnMs: Math.round(performance.now() - asked),
                                zoom: Number($('#gantt').dataset.px), bars: barsInView() });
      )JS"),
      step("gantt-02-last-rows", R"JS(
        // The rows scrolled to the end: the chart follows them in time.
        const body = $('#gantt-chart');
        body.scrollTop = body.scrollHeight;
        await frames();
        await frames();
        return JSON.stringify({ rows: rowsInView(), bars: barsInView() });
      )JS"),
      step("", R"JS(
        // Scrolling timed by the engine's frames: 3 seconds down and up the rows.
        const body = $('#gantt-chart');
        body.scrollTop = 0;
        await frames();
        const times = [];
        const until = performance.now() + 3000;
        let dir = 1;
        await new Promise((done) => {
          const tick = (t) => {
            times.push(t);
            if (body.scrollTop + body.clientHeight >= body.scrollHeight - 2) dir = -1;
            if (body.scrollTop <= 0) dir = 1;
            body.scrollTop += dir * 120;
            if (t < until) requestAnimationFrame(tick);
            else done();
          };
          requestAnimationFrame(tick);
        });
        const gaps = times.slice(1).map((t, i) => t - times[i]).sort((a, b) => a - b);
        return JSON.stringify({ fps: Math.round((1000 * gaps.length) / (times.at(-1) - times[0])),
                                medianMs: gaps[gaps.length >> 1], worstMs: Math.round(gaps.at(-1)) });
      )JS"),
      step("gantt-03-zoom-kept", R"JS(
        $('#zoom-in').click();
        $('#zoom-in').click();
        const px = Number($('#gantt').dataset.px);
        location.hash = '#/projects';
        await screenOf('/projects');
        location.hash = `#/projects/${sessionStorage.getItem('gantt-project')}/schedule`;
        await waitFor(() => $('#schedule .g-bar'), 'the chart again');
        await frames();
        return JSON.stringify({ px, again: Number($('#gantt').dataset.px) });
      )JS"),
      step("gantt-04-today", R"JS(
        // Today (the machine's) lies before this project's start; the chart
        // is first moved to the project's last days.
        const body = $('#gantt-chart');
        body.scrollTop = 0;
        body.scrollLeft = body.scrollLeft < 0 || getComputedStyle(body).direction === 'rtl' ? -body.scrollWidth : body.scrollWidth;
        await frames();
        const away = barsInView();
        $('#go-today').click();
        await frames();
        return JSON.stringify({ notice: toast(), away, bars: barsInView() });
      )JS"),
      step("gantt-05-links", R"JS(
        const row = await waitFor(() => $$('.sched-row.critical')[4], 'a critical row');
        row.click();
        await frames();
        const selected = links();
        $('#all-links').click();
        await frames();
        const all = links();
        $('#gantt-chart').scrollTop += 600;
        await frames();
        await frames();
        const after = links();
        return JSON.stringify({ selected, all, after });
      )JS"),
  };
  PageRun run = run_page_steps("gantt", steps);
  auto v = answers_of(run, steps.size());
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_GT(number_of(v[0], "rows"), 900);
  EXPECT_GT(number_of(v[0], "bars"), 0);
  EXPECT_GT(number_of(v[1], "rows"), 5);
  EXPECT_GT(number_of(v[1], "bars"), 0) << "the time axis followed the last rows";
  std::cout << "gantt: " << number_of(v[0], "rows") << " lines drawn in "
            << number_of(v[0], "drawnMs") << " ms after the route changed; scrolling "
            << json::write(v[2]) << '\n';
  EXPECT_GT(number_of(v[3], "px"), number_of(v[0], "zoom"));
  EXPECT_EQ(number_of(v[3], "again"), number_of(v[3], "px")) << "the zoom is kept";
  EXPECT_EQ(text_of(v[4], "notice").rfind("اليوم خارج مدة المشروع", 0), 0u) << json::write(v[4]);
  EXPECT_EQ(number_of(v[4], "away"), 0) << json::write(v[4]);
  EXPECT_GT(number_of(v[4], "bars"), 0) << "the project's start is in view";
  EXPECT_GT(number_of(v[5], "selected"), 0) << "the selected activity's links";
  EXPECT_GT(number_of(v[5], "all"), number_of(v[5], "selected")) << "every link in view";
  EXPECT_GT(number_of(v[5], "after"), 0) << "links of the lines scrolled into view";
}

// The schedule of a villa of 1,150 activities, its tab clicked from the
// project's data in a window of 1024 × 700, shows the loading sign with the
// tab until the chart: the page marks the screen loading as the click is
// handled, every frame it draws of the tab (and every one past the sign's
// moment) until the chart's shows the sign, and so does the frame before
// the chart's (its first layout holds the page's thread); the window shows
// the sign by the moment and a loaded machine's slack, in the first picture
// of the tab, and no picture after that is blank until the chart's rows.
TEST_F(ShellWindow, TheSchedulesTabShowsItsLoadingSign) {
  std::vector<LoadingRead> reads;
  const std::string villa(reinterpret_cast<const char*>(orvel_large_villa), orvel_large_villa_size);
  std::vector<PageStep> steps = {
      {"", villa + R"JS(
        location.hash = `#/projects/${calc.project_id}/info`;
        await waitFor(() => $('#info-form'), 'the project data');
        await settled();
        await frames();
        return JSON.stringify({ activities: calc.activities });
      )JS"},
      // Each frame from the click until the chart's rows are in: what it shows.
      {"",
       "return clickTabAndWatch('الجدول الزمني', () => $$('#gantt-table .sched-row').length,\n"
       "                        () => $('#gantt-table .sched-row') && !$('#screen > .loading'));",
       false, read_while_loading_into(reads)},
      {"gantt-06-large-loaded", R"JS(
        await waitFor(() => $('#gantt-table .sched-row') && !$('#screen > .loading'), 'the chart');
        await frames();
        return JSON.stringify({ frames: window.__frames, signPut: window.__signPut,
                                rows: Number($('#schedule').dataset.rows) });
      )JS"},
  };
  platform::WindowConfig window;
  window.width = 1024;
  window.height = 700;
  auto v = answers_of(run_page_steps("large-schedule", steps, nullptr, {}, window), steps.size());
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_EQ(number_of(v[2], "rows"), 1150);

  // The page: every frame of the tab before the chart's shows the sign, and
  // so does every one past its moment and the last one before the chart's,
  // whenever the data came.
  const json::Value* put = v[2].find("signPut");
  ASSERT_TRUE(put && !put->is_null()) << "the screen was marked loading";
  EXPECT_LT(put->to_double(), kSignSlackMs) << "the sign put late after the click";
  const double moment = put->to_double() + number_of(v[1], "after");
  bool chart = false, signed_before = false;
  for (const auto& f : v[2].find("frames")->as_array()) {
    const double t = number_of(f, "t");
    if ((chart = number_of(f, "rows") > 0)) break;
    signed_before = number_of(f, "sign") >= 1;
    if (flag_of(f, "fresh") || t >= moment) {
      EXPECT_GE(number_of(f, "sign"), 1)
          << "a frame at " << t << " ms"
          << (flag_of(f, "fresh") ? " of the tab" : ", past the sign's moment,")
          << " without the sign";
    }
  }
  ASSERT_TRUE(chart) << "the chart was never drawn";
  EXPECT_TRUE(signed_before) << "no frame with the sign before the chart's";

  // The window: the sign by the moment and its slack, in the first picture
  // of the tab, and no blank picture after that until the chart's rows.
  const LoadingVerdict seen =
      judge_loading(reads, number_of(v[1], "clickedAt"), number_of(v[1], "after"));
  EXPECT_TRUE(seen.content) << "the chart's rows drawn in the window: " << describe(seen);
  EXPECT_TRUE(seen.blanks.empty()) << "blank pictures: " << describe(seen);
}

}  // namespace
}  // namespace orvel
