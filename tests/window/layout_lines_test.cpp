// The lines that come while the user works, in the window: a notice and an
// arriving line leave the screen's controls in sight and in place.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "platform/scripted_dialogs.h"
#include "platform/window/window_shell.h"
#include "window/harness.h"
#include "window/layout_window.h"

namespace orvel {
namespace {

using namespace window_testing;
using namespace layout_window;

// A notice leaves the controls in sight: with the line that says the page
// was loaded again at the screen's foot, the notice of a duration applied
// and that of a project saved to a file (its path on a line of its own)
// lie clear of that line, the project's path, its tabs and its undo
// buttons, and of the activity's panel, whose dates the change has just
// moved; at a laptop's size and at a small one.
TEST_F(ShellWindow, NoticesLeaveTheControlsInSight) {
  for (const auto& [width, height] : {std::pair{1366, 768}, std::pair{1024, 700}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(size);
    const platform::WindowConfig window = sized(width, height);
    std::vector<PageStep> steps = {
        {"", std::string(kLayoutChecks) + R"JS(
          await signInFirstAdmin();
          const p = await templateProject();
          // As the window loads the page again after its process ended.
          setTimeout(() => location.replace(`/index.html?restarted=1#/projects/${p.project_id}/schedule`), 0);
          return '{}';
        )JS",
         true},
        {"notices-" + size, std::string(kLayoutChecks) + R"JS(
          await screenOf('/projects/:id/schedule');
          await waitFor(() => $('#schedule .g-bar') && shown($('#restart-line')), 'the schedule under the restart line');
          // The places a notice must not cover, that are on the screen.
          const covered = () => {
            const n = $('#toast').getBoundingClientRect();
            const places = { restart: '#restart-line', path: '.crumbs', tabs: '.tab-strip', undo: '.undo-redo',
                             panel: '#activity-panel' };
            return Object.entries(places).filter(([, sel]) => {
              const r = $(sel)?.getBoundingClientRect();
              return r && r.width && n.left < r.right && r.left < n.right && n.top < r.bottom && r.top < n.bottom;
            }).map(([name]) => name);
          };
          $$('.sched-row.critical')[3].click();
          const dur = await waitFor(() => $('#activity-panel[data-act] #act-dur'), 'the activity panel');
          dur.value = String(Number(dur.value) + 1);
          await changed(async () => $('#duration-form').requestSubmit());
          await waitFor(() => toast().startsWith('✔'), 'the notice of the change');
          await frames();
          const applied = { text: toast(), covered: covered() };
          $('#export-menu').click();
          $('#save-project-file').click();
          await waitFor(() => toast().startsWith('✔ حُفظ المشروع') || banner(), 'the save message');
          await frames();
          const saved = { text: toast(), covered: covered() };
          return JSON.stringify({ applied, saved, banner: banner() });
        )JS"},
    };
    platform::ScriptedDialogs dialogs({saved_project_path()});
    PageRun run = run_page_steps("notices-" + size, steps, &dialogs, {}, window);
    auto v = answers_of(run, steps.size());
    ASSERT_EQ(v.size(), steps.size());
    const json::Value& seen = v[1];
    EXPECT_EQ(text_of(seen, "banner"), "");
    for (const char* notice : {"applied", "saved"}) {
      const json::Value& n = *seen.find(notice);
      EXPECT_TRUE(text_of(n, "text").starts_with("✔ ")) << notice << ": " << json::write(n);
      EXPECT_EQ(json::write(*n.find("covered")), "[]") << notice << ": " << text_of(n, "text");
    }
  }
}

// A line that arrives while the user works leaves the screen's controls
// where they were: the change notice of another user's change (and the
// line of an update found) and a refusal's red banner, coming as the user
// aims at «تراجع», move neither the project's path, its tabs, its undo
// buttons nor the table's head and first row, so a real click where
// «تراجع» stood before they came takes the step back. The lines are in
// sight, clear of those.
TEST_F(ShellWindow, AnArrivingLineLeavesTheControlsInPlace) {
  // The change revision as the main device of an office answers it: the
  // page's own until another user's change comes, then that one, by «سارة».
  std::atomic<bool> changed_elsewhere = false;
  std::string undo_at;  // the first step's answer: where «تراجع» stood
  PageIntercept revision = [&](const RouteContext&, std::string_view cmd, std::string_view,
                               platform::Reply& reply) {
    if (cmd != "sync_rev") return false;
    reply(true, changed_elsewhere ? R"({"rev":1000,"by":"سارة","uid":999,"live":true})"
                                  : R"({"rev":1,"by":"","uid":0,"live":true})");
    return true;
  };
  constexpr const char* kPlaces = R"JS(
    const places = () => Object.fromEntries(['#undo', '#redo', '.tabs', '.crumbs', '#track-table thead', '#track-table tr.track-row'].map((sel) => {
      const r = $(sel).getBoundingClientRect();
      return [sel, [r.left, r.top, r.right, r.bottom].map(Math.round)];
    }));
  )JS";
  std::vector<PageStep> steps = {
      {"", std::string(kPlaces) + R"JS(
        await signInFirstAdmin();
        const shell = await import('/shell.js');
        const days = await import('/lib/days.js');
        const plot = { company: null, area: null, suburb: null, block: null, plot_no: null };
        const calc = await shell.invoke('create_project', { input: {
          code: 'V-83', name: 'فيلا السطر', client: null, model_idx: 13, start: days.today() - 60,
          target: null, footing: null, start_phase: null, end_phase: null, plot } });
        location.hash = `#/projects/${calc.project_id}/tracking`;
        const row = await waitFor(() => $('#track-table:not([aria-busy]) tr.track-row'), 'the tracking table');
        await shell.invoke('set_delay', { projectId: calc.project_id, actId: row.dataset.act, cause: 'weather', note: null });
        (await import('/router.js')).refresh();
        await waitFor(() => $('#track-table:not([aria-busy])') && $('#undo') && !$('#undo').disabled, 'a step to undo');
        await settled();
        await frames();
        return JSON.stringify({ before: places(), step: $('#undo').title, at: middleOf($('#undo')) });
      )JS",
       false,
       [&](const std::string& answer) {
         undo_at = answer;
         changed_elsewhere = true;
       }},
      {"83-line-arrived", std::string(kPlaces) + R"JS(
        await waitFor(() => shown($('#change-bar')), 'the change notice');
        (await import('/frame.js')).showUpdate({ found: { version: '9.9.9' } });
        // A refusal too: the red banner comes as the lines do.
        (await import('/lib/call.js')).showError('تاريخ غير صحيح: 31/02/2027');
        await frames();
        const lines = ['#change-bar', '#update-line', '#banner'].map((sel) => {
          const r = $(sel).getBoundingClientRect();
          return [sel, [r.left, r.top, r.right, r.bottom].map(Math.round)];
        });
        return JSON.stringify({ after: places(), lines, inner: [innerWidth, innerHeight], bar: shownText($('#change-text')) });
      )JS",
       false,
       // Where «تراجع» stood before the lines came.
       [&](const std::string&) { click_answer(undo_at); }},
      {"", R"JS(
        const refusal = 'تاريخ غير صحيح: 31/02/2027';
        await waitFor(() => toast().startsWith('↶') || (banner() && banner() !== refusal), 'the step taken back');
        return JSON.stringify({ notice: toast(), banner: banner() });
      )JS"},
  };
  auto v = answers_of(run_page_steps("arriving-line", steps, nullptr, revision, sized(1024, 700)),
                      steps.size());
  ASSERT_GE(v.size(), 2u);
  EXPECT_EQ(text_of(v[1], "bar"), "🔄 فيه تعديلات جديدة من «سارة»");
  const json::Value &before = *v[0].find("before"), &after = *v[1].find("after");
  for (const auto& [sel, box] : before.as_object())
    EXPECT_EQ(json::write(*after.find(sel)), json::write(box)) << sel << " moved as the lines came";
  // In sight, and clear of the controls.
  for (const auto& line : v[1].find("lines")->as_array()) {
    const auto& name = line.as_array()[0].as_string();
    const auto& box = line.as_array()[1].as_array();
    const auto& inner = v[1].find("inner")->as_array();
    EXPECT_GE(box[1].to_double(), 0) << name;
    EXPECT_LE(box[3].to_double(), inner[1].to_double()) << name << " beyond the window's foot";
    EXPECT_GT(box[3].to_double() - box[1].to_double(), 10) << name << " shown";
    for (const auto& [sel, place] : after.as_object()) {
      const auto& p = place.as_array();
      const bool overlaps =
          box[0].to_double() < p[2].to_double() && p[0].to_double() < box[2].to_double() &&
          box[1].to_double() < p[3].to_double() && p[1].to_double() < box[3].to_double();
      EXPECT_FALSE(overlaps) << name << " over " << sel;
    }
  }
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_EQ(text_of(v[2], "banner"), "");
  const std::string step = text_of(v[0], "step");
  ASSERT_EQ(step.find("تراجع: "), 0u) << step;
  EXPECT_EQ(text_of(v[2], "notice"),
            "↶ تم التراجع عن: " + step.substr(std::string("تراجع: ").size()))
      << "the click where «تراجع» stood took the step back";
}

// The lines at the screen's foot leave a docked panel where it is: with
// the activity panel open under the chart, the change notice of another
// user's change coming unasked as the user aims at «تطبيق», and a refusal
// of a link to «Z9999» (typed, Return) that goes again with one BackSpace,
// move neither the panel's ✕, its «المدة» nor its «تطبيق» by a pixel in
// any frame drawn meanwhile: the click lands (the duration is applied).
// The lines stand clear of the panel, and the chart above it gives way to
// them, two lines side by side, still showing rows whole. At a laptop's
// size and at a small one.
TEST_F(ShellWindow, TheLinesAtTheFootLeaveTheDockedPanelInPlace) {
  for (const auto& [width, height] : {std::pair{1366, 768}, std::pair{1024, 683}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(size);
    std::atomic<bool> changed_elsewhere = false;
    std::atomic<bool> line_drawn = false;
    // The change revision as another user's change moves it; and the page
    // telling that the change notice is drawn.
    PageIntercept intercept = [&](const RouteContext&, std::string_view cmd, std::string_view,
                                  platform::Reply& reply) {
      if (cmd == "sync_rev") {
        reply(true, changed_elsewhere ? R"({"rev":1000,"by":"سارة","uid":999,"live":true})"
                                      : R"({"rev":1,"by":"","uid":0,"live":true})");
        return true;
      }
      if (cmd != "test_line_drawn") return false;
      line_drawn = true;
      reply(true, "null");
      return true;
    };
    const std::string h = R"JS(
      const box = (el) => {
        const r = el.getBoundingClientRect();
        return [r.left, r.top, r.right, r.bottom].map(Math.round);
      };
      const lines = () => ['#banner', '#change-bar'].filter((s) => shown($(s))).map((s) => box($(s)));
      // The chart's rows shown whole above the lines.
      const rowsSeen = () => {
        const body = $('#gantt-table').getBoundingClientRect();
        const foot = Math.min(body.bottom, ...lines().map((b) => b[1]));
        return $$('#gantt-table .g-row').filter((r) => {
          const b = r.getBoundingClientRect();
          return b.height && b.top >= body.top - 0.5 && b.bottom <= foot + 0.5;
        }).length;
      };
      const seen = () => ({ rows: rowsSeen(), lines: lines(), panel: box($('#activity-panel')) });
    )JS";
    const std::vector<PageStep> steps = {
        {"", std::string(kLayoutChecks) + h + R"JS(
          await signInFirstAdmin();
          const p = await templateProject();
          location.hash = `#/projects/${p.project_id}/schedule`;
          await screenOf('/projects/:id/schedule');
          return JSON.stringify({ at: await criticalRowAt() });
        )JS",
         false, click_answer},
        {"", h + R"JS(
          await panelOpened();
          watchPanelControls();
          const dur = $('#act-dur');
          window.__dur = String(Number(dur.value) + 1);
          dur.value = window.__dur;
          // The change notice, once drawn, tells the test, which then clicks
          // where «تطبيق» stood before it came.
          const { invoke } = await import('/shell.js');
          new MutationObserver(async (_, watch) => {
            if (!shown($('#change-bar'))) return;
            watch.disconnect();
            await frames();
            invoke('test_line_drawn');
          }).observe($('#change-bar'), { attributes: true });
          document.addEventListener('mousedown', (e) => {
            window.__click = { bar: shown($('#change-bar')), hit: e.target.closest('button')?.textContent ?? e.target.tagName };
          }, { capture: true, once: true });
          return JSON.stringify({ at: middleOf(panelApply()), ...seen() });
        )JS",
         false,
         [&](const std::string& answer) {
           changed_elsewhere = true;
           EXPECT_TRUE(spin_until([&] { return line_drawn.load(); }, 60)) << "no change notice";
           click_answer(answer);
         }},
        {"foot-applied-" + size, h + R"JS(
          // A click that missed «تطبيق» applies nothing.
          if ((await waitFor(() => window.__click, 'the click')).hit === 'تطبيق') {
            await waitFor(() => toast().startsWith(`✔ تغيّرت مدة ${window.__act}`), 'the duration applied');
            await waitFor(() => $('#act-dur')?.value === window.__dur, 'the panel drawn again');
          }
          await frames();
          return JSON.stringify({ click: window.__click, at: middleOf($('#relation-form .other-act')), ...seen() });
        )JS",
         false,
         [](const std::string& answer) {
           click_answer(answer);
           type_keys("Z9999");
           press_key(GDK_KEY_Return);
         }},
        {"foot-refused-" + size, h + R"JS(
          await waitFor(() => banner(), 'the refusal');
          await frames();
          return JSON.stringify({ refusal: banner(), ...seen() });
        )JS",
         false, [](const std::string&) { press_key(GDK_KEY_BackSpace); }},
        {"", h + R"JS(
          await waitFor(() => !banner(), 'the refusal gone');
          await frames();
          return JSON.stringify({ controls: [...window.__controls], typed: $('#relation-form .other-act').value, ...seen() });
        )JS"},
    };
    auto v =
        answers_of(run_page_steps("foot-" + size, steps, nullptr, intercept, sized(width, height)),
                   steps.size());
    ASSERT_EQ(v.size(), steps.size());
    const json::Value &aimed = v[1], &applied = v[2], &refused = v[3], &gone = v[4];
    EXPECT_TRUE(flag_of(*applied.find("click"), "bar")) << "the line came before the click";
    EXPECT_EQ(text_of(*applied.find("click"), "hit"), "تطبيق") << "the click landed";
    EXPECT_EQ(text_of(refused, "refusal"), "النشاط «Z9999» غير موجود في المشروع");
    EXPECT_EQ(text_of(gone, "typed"), "Z999");
    // The same pixels in every frame, lines or none.
    EXPECT_EQ(gone.find("controls")->as_array().size(), 1u) << json::write(*gone.find("controls"));
    // The lines clear of the panel; the chart shows rows whole beside them,
    // two lines taking the room of one.
    for (const json::Value* at : {&applied, &refused}) {
      const auto& panel = at->find("panel")->as_array();
      for (const auto& line : at->find("lines")->as_array())
        EXPECT_LE(line.as_array()[3].to_double(), panel[1].to_double()) << json::write(*at);
    }
    EXPECT_EQ(refused.find("lines")->as_array().size(), 2u);
    EXPECT_EQ(number_of(refused, "rows"), number_of(applied, "rows")) << json::write(refused);
    EXPECT_GE(number_of(refused, "rows"), 2) << json::write(refused);
    EXPECT_GE(number_of(aimed, "rows"), number_of(refused, "rows"));
  }
}

}  // namespace
}  // namespace orvel
