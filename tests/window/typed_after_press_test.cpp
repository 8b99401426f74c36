// What the user types in a form while its save is on its way is the
// user's: the save's answer takes none of it, the form (a dialog too) stays
// open and unsaved, and the user is told what was stored.
#include "window/typed_after_press.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/wait_testing.h"
#include "window/harness.h"

namespace orvel {
namespace {

using namespace window_testing;

// The program holds the answer of a press of «حفظ البيانات» in the
// project's data, and then of «إضافة» in «نشاط جديد», until keys typed
// meanwhile are in the field: when it comes the field keeps them, the
// notice says what was stored, the dialog stays open, and a way out asks.
TEST_F(ShellWindow, KeysTypedWhileASaveIsHeldOutliveItsAnswer) {
  std::atomic<int> holding = 0;  // which of the two saves waits: 1, 2, or none
  std::atomic<int> entered[3] = {0, 0, 0}, answered[3] = {0, 0, 0};
  PageIntercept hold = [&](const RouteContext&, std::string_view cmd, std::string_view,
                           platform::Reply& reply) {
    const int which = cmd == "set_project_info" ? 1 : cmd == "add_activity" ? 2 : 0;
    if (!which) return false;
    ++entered[which];
    testing_support::wait_until([&] { return holding != which; });
    reply = [&, which, inner = reply](bool ok, std::string text) {
      inner(ok, std::move(text));
      ++answered[which];
    };
    return false;
  };
  // Types KEYS and Return, once the press of save WHICH is held.
  const auto press_held = [&](int which, std::string keys) {
    return [&, which, keys = std::move(keys)](const std::string&) {
      holding = which;
      type_keys(keys);
      press_key(GDK_KEY_Return);
      EXPECT_TRUE(spin_until([&] { return entered[which] > 0; }, 60)) << "the save never came";
    };
  };
  // Types KEYS, then lets save WHICH be answered.
  const auto type_then_answer = [&](int which, std::string keys) {
    return [&, which, keys = std::move(keys)](const std::string&) {
      type_keys(keys);
      holding = 0;
      EXPECT_TRUE(spin_until([&] { return answered[which] > 0; }, 60)) << "never answered";
    };
  };
  const std::string h = std::string(kPressHelpers) + R"JS(
    const name = () => $('#info-form').elements.name;
    const projectName = async () => {
      const { call } = await import('/lib/call.js');
      return (await call('list_projects')).find((p) => p.id === window.__project).name;
    };
  )JS";
  std::vector<PageStep> steps = {
      {"", h + R"JS(
        await signInFirstAdmin();
        const days = await import('/lib/days.js');
        window.__project = await makeProject('V-500', 'فيلا السالم', days.today());
        location.hash = `#/projects/${window.__project}/info`;
        await waitFor(() => $('#info-form'), 'the project data');
        return JSON.stringify({ focus: focusEnd(name()) });
      )JS",
       false, press_held(1, " I4")},
      {"", h + R"JS(
        const sent = name().value;
        return JSON.stringify({ sent, busy: pressed($('#info-form')), focus: focusEnd(name()) });
      )JS",
       false, type_then_answer(1, " xyz")},
      info_answered(h, "فيلا السالم I4"),
      {"", h + R"JS(
        const question = await answerBack(() => !$('#info-form'));
        const kept = $('#info-form')?.elements.name.value ?? 'gone';
        location.hash = `#/projects/${window.__project}/schedule`;
        if (await waitFor(() => $('#confirm-dialog[open]') || $('#add-activity'), 'a question or the schedule') !== $('#add-activity'))
          await answerYes();
        const d = await openNewActivity('صب نظافة');
        return JSON.stringify({ question, kept, focus: focusEnd(d.elements.name) });
      )JS",
       false, press_held(2, " D2")},
      {"", h + R"JS(
        const f = $('#add-activity-form');
        return JSON.stringify({ sent: f.elements.name.value, busy: pressed(f), focus: focusEnd(f.elements.name) });
      )JS",
       false, type_then_answer(2, " x")},
      {"", h + R"JS(
        const notice = await said('صب نظافة D2');
        return JSON.stringify({ notice, ...newActivitySeen(), stored: await storedNames(window.__project),
                                at: middleOf($('#add-activity-dialog .dialog-head button')) });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        const question = await answerBack(() => !$('#add-activity-dialog'));
        return JSON.stringify({ question, ...newActivitySeen() });
      )JS"},
  };
  PageRun run = run_page_steps("typed-after-press", steps, nullptr, hold);
  holding = 0;
  auto v = answers_of(run, steps.size());
  ASSERT_EQ(v.size(), steps.size());
  for (std::size_t i : {0, 1, 3, 4}) EXPECT_TRUE(flag_of(v[i], "focus")) << i;
  // The project's data.
  expect_info_kept(v[1], v[2], "فيلا السالم I4", " xyz");
  EXPECT_EQ(text_of(v[3], "question"), kAsked) << "a tab click asks about them";
  EXPECT_EQ(text_of(v[3], "kept"), "فيلا السالم I4 xyz");
  // «نشاط جديد».
  EXPECT_EQ(text_of(v[4], "sent"), "صب نظافة D2");
  EXPECT_TRUE(flag_of(v[4], "busy"));
  expect_kept_open(v[5], "صب نظافة D2", " x");
  EXPECT_EQ(text_of(v[6], "question"), kAsked) << "the dialog's ✕ asks";
  EXPECT_TRUE(flag_of(v[6], "open"));
  EXPECT_EQ(text_of(v[6], "name"), "صب نظافة D2 x");
}

}  // namespace
}  // namespace orvel
