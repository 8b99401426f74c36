// The tracking tab of a villa of 1,150 activities drawn in the real window
// (GTK and WebKit, as the program shows it at 1366 x 820): from the click on
// «المتابعة» in the project's schedule to the end of the first frame that
// shows its rows (the tab drawn), and of the first that shows its last row
// (the whole table); then back to the schedule, from the click on its tab
// to the end of the first frame that shows its bars; and over the whole
// table, from a click on a row to the end of the first frame that shows its
// progress dialog (the dialog drawn), to the end of the second frame after
// that (the dialog settled: the page answers again), and from its closing
// to the end of the first frame without it. The villa is made through the
// program's own commands: the largest model (994 activities) and activities
// of the project's own. Each figure is measured in the page, a few times
// over one window, and reported as manual time.
//
// Needs a display: xvfb-run -a -s "-screen 0 1920x1080x24" build/…/bench/tracking_window_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/dispatch/router.h"
#include "app/mobile/site_server.h"
#include "app/setup.h"
#include "app/shell_page.h"
#include "app/state.h"
#include "core/json/parse.h"
#include "must.h"
#include "platform/opener.h"
#include "platform/window/display.h"
#include "platform/window/window_shell.h"
#include "temp_dir.h"

// web/tests/page_helpers.js, as the window tests run it before their
// scripts, and web/tests/large_villa.js, which makes the villa.
extern "C" const unsigned char orvel_page_helpers[];
extern "C" const unsigned long orvel_page_helpers_size;
extern "C" const unsigned char orvel_large_villa[];
extern "C" const unsigned long orvel_large_villa_size;

namespace orvel {
namespace {

using bench::die;
using bench::must;

constexpr int kRuns = 5;

struct Sample {
  double drawn_ms = 0, whole_ms = 0, schedule_ms = 0;
  double dialog_ms = 0, settled_ms = 0, closed_ms = 0;
};

// One run: the tracking tab opened from the schedule, timed to the end of
// the first frame that shows what is asked (the rows on the screen at the
// start of a frame are painted in it); then back to the schedule.
constexpr const char* kRun = R"JS(
  const frameShowing = (shows) => new Promise((resolve) => {
    const tick = () => (shows() ? setTimeout(() => resolve(performance.now())) : requestAnimationFrame(tick));
    requestAnimationFrame(tick);
  });
  const tab = (title) => $$('.tabs .tab').find((t) => t.textContent === title);
  await settled();
  await frames();
  const start = performance.now();
  tab('المتابعة').click();
  const drawn = (await frameShowing(() => $('#track-table')?.tBodies[0].rows.length)) - start;
  const whole = (await frameShowing(() => $('#track-table:not([aria-busy])'))) - start;
  const rows = $$('#track-table tbody tr').length;
  await frames();
  // A row in the middle of the screen, clicked as a pointer does.
  const row = $$('#track-table tr.track-row')[12];
  const r = row.getBoundingClientRect();
  const at = { clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true, view: window };
  let clicked = performance.now();
  for (const type of ['mousedown', 'mouseup', 'click']) row.dispatchEvent(new MouseEvent(type, at));
  const dialog = (await frameShowing(() => $('#progress-dialog[open]'))) - clicked;
  await frameShowing(() => true);
  const answering = (await frameShowing(() => true)) - clicked;
  await frames();
  clicked = performance.now();
  $('#progress-dialog .dialog-head button').click();
  const closed = (await frameShowing(() => !$('#progress-dialog'))) - clicked;
  await frames();
  const back = performance.now();
  tab('الجدول الزمني').click();
  const schedule = (await frameShowing(() => $('#schedule .g-bar'))) - back;
  return JSON.stringify({ drawn, whole, rows, schedule, dialog, settled: answering, closed });
)JS";

// The samples, measured once in a window of their own; empty without a display.
const std::vector<Sample>& samples() {
  static const std::vector<Sample> measured = [] {
    std::vector<Sample> out;
    bench::TempDir dir;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      const auto path = dir.path / name;
      std::filesystem::create_directories(path);
      ::setenv(name, path.c_str(), 1);
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    if (!platform::open_display()) return out;
    const platform::PageTable page = must(builtin_page());
    const std::string helpers(reinterpret_cast<const char*>(orvel_page_helpers),
                              orvel_page_helpers_size);
    const std::string villa(reinterpret_cast<const char*>(orvel_large_villa),
                            orvel_large_villa_size);
    platform::FakeOpener opener;
    std::optional<AppHandle> app;
    auto shell = platform::WindowShell::create(
        page, [&](std::string_view cmd, std::string_view args, platform::Reply reply) {
          RouteContext ctx{app ? &*app : nullptr, app ? app->state() : nullptr};
          invoke_from_shell(ctx, cmd, args, std::move(reply));
        });
    int left = kRuns;
    std::function<void(Result<std::string>)> next = [&](Result<std::string> answer) {
      if (!answer)
        die("the page's script failed: " + answer.error() + " (the page's process ended " +
            std::to_string(shell->page_restarts()) + " time(s))");
      auto v = must(json::parse(*answer));
      if (const json::Value* drawn = v.find("drawn")) {
        if (v.find("rows")->to_double() != 1150) die("not a villa of 1,150 activities: " + *answer);
        out.push_back({drawn->to_double(), v.find("whole")->to_double(),
                       v.find("schedule")->to_double(), v.find("dialog")->to_double(),
                       v.find("settled")->to_double(), v.find("closed")->to_double()});
      }
      if (left-- == 0) return shell->quit();
      shell->run_script(helpers + kRun, next);
    };
    shell->on_loaded([&] { shell->run_script(helpers + villa + "return '{}';", next); });
    platform::ShellHooks hooks;
    hooks.setup = [&](platform::Shell& s) -> Status {
      app.emplace(s, opener, std::vector<std::string>{"orvel"});
      return setup_app(*app);
    };
    hooks.stop = [] { mobile::stop_site_server(); };
    if (shell->run(hooks) != 0) die("the window did not run");
    return out;
  }();
  return measured;
}

void report(benchmark::State& state, double Sample::*figure) {
  const auto& s = samples();
  if (s.empty()) {
    state.SkipWithError("needs a display: run it under xvfb-run");
    return;
  }
  std::size_t i = 0;
  for (auto _ : state) state.SetIterationTime(s[i++ % s.size()].*figure / 1000.0);
}

// From the click to the tab drawn (its first rows on the screen).
void BM_TrackingTabDrawn(benchmark::State& state) { report(state, &Sample::drawn_ms); }
BENCHMARK(BM_TrackingTabDrawn)->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);

// From the click to the whole table (its last row on the screen).
void BM_TrackingTabWhole(benchmark::State& state) { report(state, &Sample::whole_ms); }
BENCHMARK(BM_TrackingTabWhole)->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);

// From the click on the schedule's tab to its chart drawn (its bars on the
// screen).
void BM_ScheduleTabDrawn(benchmark::State& state) { report(state, &Sample::schedule_ms); }
BENCHMARK(BM_ScheduleTabDrawn)->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);

// From a click on a row of the whole table to its progress dialog drawn.
void BM_TrackingDialogDrawn(benchmark::State& state) { report(state, &Sample::dialog_ms); }
BENCHMARK(BM_TrackingDialogDrawn)
    ->UseManualTime()
    ->Iterations(kRuns)
    ->Unit(benchmark::kMillisecond);

// From the click to the page drawing the second frame after the dialog: it
// answers again.
void BM_TrackingDialogSettled(benchmark::State& state) { report(state, &Sample::settled_ms); }
BENCHMARK(BM_TrackingDialogSettled)
    ->UseManualTime()
    ->Iterations(kRuns)
    ->Unit(benchmark::kMillisecond);

// From the dialog's ✕ to the first frame without it.
void BM_TrackingDialogClosed(benchmark::State& state) { report(state, &Sample::closed_ms); }
BENCHMARK(BM_TrackingDialogClosed)
    ->UseManualTime()
    ->Iterations(kRuns)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvel
