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
  for (const auto& [width, height] : {std::pair{1366, 768}, std::pair{1024, 700}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(size);
    const platform::WindowConfig window = sized(width, height);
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
    PageRun run = run_page_steps("apply-" + size, steps, nullptr, {}, window);
    auto v = answers_of(run, steps.size());
    ASSERT_EQ(v.size(), steps.size());
    EXPECT_EQ(text_of(v[0], "banner"), "");
    EXPECT_TRUE(flag_of(*v[0].find("opened"), "whole")) << json::write(v[0]);
    EXPECT_TRUE(flag_of(*v[0].find("applied"), "whole")) << json::write(v[0]);
  }
}

}  // namespace
}  // namespace orvel
