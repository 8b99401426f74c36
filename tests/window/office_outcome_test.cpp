// The window as a computer linked to a headless main device through a relay
// that loses replies, and the asks about them: a write whose outcome is
// unknown is told, to its user, as what became of it on the main device —
// through a restart of the main device and the sign-in it asks for, through
// a restart of this program, and when the main device refused it.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/net/client/client_calls.h"
#include "app/net/client/client_link.h"
#include "app/net/client/pending_writes.h"
#include "app/net/wire/pairing.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/wait_testing.h"
#include "lossy_relay.h"
#include "window/office_window.h"
#include "window/typed_after_press.h"

namespace orvel {
namespace {

using namespace window_testing;
using namespace office_window;

// What the page says of a write that never reached the main device.
const std::string kNotRun = "ما اتسجلش: التعديل ما وصلش للجهاز الرئيسي — اضغط تاني";

// The sealed body of a new activity is larger than this; the polls' and
// the reads' are smaller.
constexpr std::uint64_t kNewActivityBody = 200;

// A main device serving through a relay that can lose replies, and the
// change notice's polls of the window, which the test can hold: while held,
// nothing the main device answers tells an outcome.
struct LossyOffice {
  explicit LossyOffice(const std::string& name)
      : office(name), serving(office), relay(office.port) {}
  // Every reply to the next new activity lost, and every ask about it.
  void lose_the_next_activity() { lose_the_next_write(kNewActivityBody); }
  // The same of the next write whose sealed body holds MIN_BODY bytes or more.
  void lose_the_next_write(std::uint64_t min_body) {
    relay.lose_next("/rpc/call", min_body, 1 + 4);
    relay.lose_next("/rpc/outcome", 0, 1 << 30);
  }
  void answer_the_asks() { relay.lose_next("/rpc/outcome", 0, 0); }
  // The activities of the main device's project, by name.
  std::map<std::string, std::vector<std::string>> stored() {
    std::map<std::string, std::vector<std::string>> out;
    const json::Value schedule = serving.program.ok(
        "project_schedule", R"({"projectId":)" + std::to_string(serving.project) + "}");
    for (const json::Value& row : schedule.find("rows")->as_array())
      out[row.find("name")->as_string()].push_back(row.find("act_id")->as_string());
    return out;
  }
  // The window's first steps: it links through the relay, the engineer signs
  // in and opens «نشاط جديد» on the schedule, types NAME (and AFTER), and
  // presses «إضافة» while the polls are held and every reply to the new
  // activity is lost, and every ask about it.
  std::vector<PageStep> press_all_lost(const std::string& name, const std::string& after = "");
  // The same steps, with BEFORE_CLICK done in place of the losses.
  std::vector<PageStep> press(const std::string& name, const std::string& after,
                              std::function<void()> before_click);

  PageIntercept intercept() {
    const PageIntercept reads = rev_reads.intercept();
    return [this, reads](const RouteContext& ctx, std::string_view cmd, std::string_view args,
                         platform::Reply& reply) {
      if (reads(ctx, cmd, args, reply)) return true;
      if (cmd == "net_call" && args.find(R"("cmd":"sync_rev")") != std::string_view::npos)
        testing_support::wait_until([&] { return !polls_held; });
      return false;
    };
  }

  OfficeEnvironment office;
  ServingMain serving;
  testing_support::LossyRelay relay;
  RevisionReads rev_reads;
  std::atomic<bool> polls_held = false;
};

// What the screen shows of «نشاط جديد»: whether it is open, its error, the
// name typed; the rows of the schedule, the notice and the banner; and how
// to open it with a name typed, giving where «إضافة» is.
const std::string kNewActivity = R"JS(
    const seen = () => ({
      open: Boolean($('#add-activity-dialog[open]')),
      error: shown($('#add-activity-dialog .dialog-error')) ? $('#add-activity-dialog .dialog-error .error-text').textContent : '',
      name: $('#add-activity-form')?.elements.name.value ?? 'gone',
      rows: Number($('#schedule')?.dataset.rows ?? -1), notice: toast(), banner: banner(),
    });
    const newActivity = async (name, after = '') => {
      $('#add-activity').click();
      const form = await waitFor(() => $('#add-activity-dialog[open] #add-activity-form'), 'the new activity');
      fill(form, { name, after });
      await frames();
      return middleOf(form.querySelector('button[type="submit"]'));
    };
    const submitAt = () => middleOf($('#add-activity-form button[type="submit"]'));
  )JS";

std::vector<PageStep> LossyOffice::press_all_lost(const std::string& name,
                                                  const std::string& after) {
  return press(name, after, [this] {
    polls_held = true;
    lose_the_next_activity();
  });
}

std::vector<PageStep> LossyOffice::press(const std::string& name, const std::string& after,
                                         std::function<void()> before_click) {
  return {link_step(relay.addr(), serving.code),
          {"",
           kLinkedPage + kNewActivity + R"JS(
        await signIn('eng', 'password2');
        await openSchedule()JS" +
               std::to_string(serving.project) + R"JS();
        window.rowsBefore = seen().rows;
        return JSON.stringify({ at: await newActivity(')JS" +
               name + "', '" + after + R"JS(') });
      )JS",
           false, [before_click](const std::string& answer) {
             before_click();
             click_answer(answer);
           }}};
}

// The main device restarts while a new activity's reply and the asks about
// it are lost. The session ends, and the sign-in comes up over «نشاط جديد»,
// which keeps what was typed; the outcome learnt meanwhile waits for the
// user. Signed in again, he is told: the activity landed, the dialog closes
// with its notice. Then once more, and this time he presses «إضافة» again
// after signing in, before anything told him: it is stored once.
TEST_F(ShellWindow, OfficeAFormWaitingForItsOutcomeOutlivesTheMainDevicesRestart) {
  LossyOffice o("office-outcome-restart");
  ASSERT_NE(o.office.port, 0);
  ASSERT_TRUE(o.relay.running());
  auto arm_and_click = [&](const std::string& answer) {
    o.polls_held = true;
    o.lose_the_next_activity();
    click_answer(answer);
  };
  // The main device starts again; the asks are answered again, and the
  // polls go on: the next finds the session over.
  auto restart = [&](bool release_polls) {
    return [&, release_polls](const std::string&) {
      o.serving.restart();
      o.answer_the_asks();
      o.polls_held = !release_polls;
    };
  };
  const std::string sign_in_over = R"JS(
    const signInOver = async () => {
      const over = await waitFor(() => $('#sign-in-again[open] #login-form'), 'the sign-in over the dialog');
      await frames();
      const before = seen();
      fill(over, { password: 'password2' });
      over.requestSubmit();
      await waitFor(() => !$('#sign-in-again'), 'signed in again');
      return before;
    };
  )JS";
  std::vector<PageStep> steps = o.press_all_lost("عزل السطح");
  const std::vector<PageStep> then = {
      {"", kNewActivity + R"JS(
        await waitFor(() => seen().error, 'the outcome unknown');
        return JSON.stringify(seen());
      )JS",
       false, restart(true)},
      {"97-sign-in-over-a-waiting-form", kNewActivity + sign_in_over + R"JS(
        const over = await signInOver();
        await waitFor(() => !$('#add-activity-dialog'), 'the dialog closed by the outcome');
        await waitFor(() => toast(), 'the notice');
        await frames();
        return JSON.stringify({ over, after: seen(), rowsBefore: window.rowsBefore });
      )JS"},
      // Once more; signed in again, the user presses again before any poll.
      {"", kNewActivity + R"JS(
        return JSON.stringify({ at: await newActivity('تسليك المجاري') });
      )JS",
       false, arm_and_click},
      {"", kNewActivity + R"JS(
        await waitFor(() => seen().error, 'the outcome unknown');
        return JSON.stringify(seen());
      )JS",
       false, restart(false)},
      {"", kNewActivity + sign_in_over + R"JS(
        // Only the poll tells the session is over: one is let through.
        const road = await import('/lib/call.js');
        road.quiet('list_projects');
        const over = await signInOver();
        return JSON.stringify({ over, at: submitAt(), ...seen() });
      )JS",
       false, click_answer},
      {"98-pressed-again-after-signing-in", kNewActivity + R"JS(
        await waitFor(() => !$('#add-activity-dialog'), 'the dialog closed');
        await waitFor(() => toast(), 'the notice');
        await frames();
        return JSON.stringify(seen());
      )JS",
       false, [&](const std::string&) { o.polls_held = false; }},
      {"", kTwoPolls + "return '{}';"},
  };
  steps.insert(steps.end(), then.begin(), then.end());
  auto v =
      answers_of(run_page_steps("outcome-restart", steps, nullptr, o.intercept()), steps.size());
  o.polls_held = false;
  auto stored = o.stored();
  o.serving.program.stop();
  ASSERT_EQ(v.size(), steps.size());

  const json::Value& waiting = v[2];
  EXPECT_EQ(text_of(waiting, "error"), std::string(net::kWriteUnknown));
  const json::Value& over = *v[3].find("over");
  EXPECT_TRUE(flag_of(over, "open")) << "the dialog waits under the sign-in";
  EXPECT_EQ(text_of(over, "name"), "عزل السطح") << "with what was typed";
  ASSERT_EQ(stored["عزل السطح"].size(), 1u) << "stored once";
  const json::Value& told = *v[3].find("after");
  EXPECT_FALSE(flag_of(told, "open")) << "the outcome closed the dialog once signed in";
  EXPECT_EQ(text_of(told, "notice"), "✔ تمت إضافة النشاط " + stored["عزل السطح"][0]);
  EXPECT_EQ(number_of(told, "rows"), number_of(v[3], "rowsBefore") + 1);
  EXPECT_EQ(text_of(told, "banner"), "");

  EXPECT_TRUE(flag_of(v[6], "open"));
  EXPECT_EQ(text_of(v[6], "name"), "تسليك المجاري");
  ASSERT_EQ(stored["تسليك المجاري"].size(), 1u) << "the press again stored nothing twice";
  EXPECT_FALSE(flag_of(v[7], "open"));
  EXPECT_EQ(text_of(v[7], "notice"), "✔ تمت إضافة النشاط " + stored["تسليك المجاري"][0]);
}

// A new activity pressed while the main device is stopped (SIGSTOP): within
// seconds a line at the foot names it and says it waits on the main device,
// while the dialog stays as it was; the main device let go, it is stored
// once and the line goes. With nobody listening at the main device's
// address, a press is told at once that it was not sent.
TEST_F(ShellWindow, OfficeAWriteThatWaitsIsNamedAtTheFootAndARefusedOneIsNotSent) {
  LossyOffice o("office-write-waits");
  ASSERT_NE(o.office.port, 0);
  ASSERT_TRUE(o.relay.running());
  const pid_t main_pid = o.serving.program.pid();
  const std::string line = R"JS(
    const waitLine = () => (shown($('#write-waits')) ? $('#write-waits').textContent : '');
  )JS";
  std::vector<PageStep> steps = o.press("صب السقف", "", [main_pid] { ::kill(main_pid, SIGSTOP); });
  const std::vector<PageStep> then = {
      {"97-a-write-waits", kNewActivity + line + R"JS(
        await waitFor(() => waitLine(), 'the line of the waiting write');
        await frames();
        return JSON.stringify({ line: waitLine(), ...seen() });
      )JS",
       false, [&](const std::string&) { ::kill(main_pid, SIGCONT); }},
      {"", kNewActivity + line + R"JS(
        await waitFor(() => !$('#add-activity-dialog'), 'the dialog closed');
        await waitFor(() => !waitLine(), 'the line gone');
        await waitFor(() => toast(), 'the notice');
        return JSON.stringify({ line: waitLine(), ...seen() });
      )JS"},
      {"", kNewActivity + R"JS(
        return JSON.stringify({ at: await newActivity('دهان الحوش') });
      )JS",
       false,
       [&](const std::string& answer) {
         o.relay.refuse(true);
         click_answer(answer);
       }},
      {"98-a-write-not-sent", kNewActivity + R"JS(
        await waitFor(() => seen().error, 'the refusal');
        await frames();
        return JSON.stringify(seen());
      )JS",
       false, [&](const std::string&) { o.relay.refuse(false); }},
  };
  steps.insert(steps.end(), then.begin(), then.end());
  auto v = answers_of(run_page_steps("write-waits", steps, nullptr, o.intercept()), steps.size());
  ::kill(main_pid, SIGCONT);
  o.relay.refuse(false);
  auto stored = o.stored();
  o.serving.program.stop();
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_TRUE(text_of(v[2], "line").starts_with("إضافة النشاط «صب السقف»: مستني رد الجهاز الرئيسي"))
      << text_of(v[2], "line");
  EXPECT_TRUE(flag_of(v[2], "open")) << "the dialog waits as it was";
  EXPECT_EQ(text_of(v[2], "error"), "");
  ASSERT_EQ(stored["صب السقف"].size(), 1u);
  EXPECT_EQ(text_of(v[3], "line"), "");
  EXPECT_EQ(text_of(v[3], "notice"), "✔ تمت إضافة النشاط " + stored["صب السقف"][0]);
  EXPECT_TRUE(flag_of(v[5], "open"));
  EXPECT_EQ(text_of(v[5], "error"),
            std::string(net::kMainUnreachable) + " — " + std::string(net::kWriteNotSent));
  EXPECT_TRUE(stored["دهان الحوش"].empty());
}

// This program closes while a new activity's reply and every ask about it
// are lost: the close asks nothing untrue of what was typed (it was sent,
// its outcome is unknown, and will be told). Started again, once the user
// signs in, he is told the activity was stored, named by the main device's
// own words, and it is stored once.
TEST_F(ShellWindow, OfficeAWriteOfUnknownOutcomeIsToldAfterThisProgramStartsAgain) {
  LossyOffice o("office-outcome-again");
  ASSERT_NE(o.office.port, 0);
  ASSERT_TRUE(o.relay.running());
  std::vector<PageStep> first = o.press_all_lost("دهان الواجهة");
  first.push_back({"99-closing-while-the-outcome-is-unknown", kNewActivity + R"JS(
        await waitFor(() => seen().error, 'the outcome unknown');
        $('#titlebar .tb-close').click();
        const ask = await waitFor(() => $('#confirm-dialog'), 'the question');
        await frames();
        const asked = ask.querySelector('p').textContent;
        return JSON.stringify({ asked, ...seen() });
      )JS",
                   false, [&](const std::string&) { o.polls_held = false; }});
  // No poll is left on its way as the window goes.
  first.push_back({"", kTwoPolls + "return '{}';"});
  auto v = answers_of(run_page_steps("outcome-again", first, nullptr, o.intercept()), first.size());
  ASSERT_EQ(v.size(), first.size());
  EXPECT_EQ(text_of(v[2], "error"), std::string(net::kWriteUnknown));
  EXPECT_NE(text_of(v[2], "asked"), kAsked) << "nothing says it was not saved";
  EXPECT_NE(text_of(v[2], "asked").find("أول ما الجهاز الرئيسي يرد"), std::string::npos)
      << text_of(v[2], "asked");

  // The program ends: nothing of it stays in memory, the sign-in on the main
  // device included; the asks are answered.
  net::forget_pending_in_memory();
  net::forget_remote_session();
  o.polls_held = false;
  o.answer_the_asks();
  std::vector<PageStep> again = {
      {"99-told-after-starting-again", kLinkedPage + kNewActivity + R"JS(
        await signIn('eng', 'password2');
        await waitFor(() => toast(), 'the notice');
        await frames();
        return JSON.stringify(seen());
      )JS"},
  };
  auto w =
      answers_of(run_page_steps("outcome-again", again, nullptr, o.intercept(), {}, /*again=*/true),
                 again.size());
  auto stored = o.stored();
  o.serving.program.stop();
  ASSERT_EQ(w.size(), again.size());
  ASSERT_EQ(stored["دهان الواجهة"].size(), 1u) << "stored once";
  EXPECT_EQ(text_of(w[0], "notice"), "✔ تمت إضافة النشاط " + stored["دهان الواجهة"][0]);
  EXPECT_EQ(text_of(w[0], "banner"), "");
}

// A new activity after an activity that is not in the project: the main
// device refuses it, and that answer is lost, and every ask about it. Once
// the asks are answered, the dialog says the main device's own reason and
// keeps what was typed.
TEST_F(ShellWindow, OfficeARefusalWhoseAnswerWasLostIsToldWithItsReason) {
  LossyOffice o("office-outcome-refused");
  ASSERT_NE(o.office.port, 0);
  ASSERT_TRUE(o.relay.running());
  std::vector<PageStep> steps = o.press_all_lost("عزل الخزان", "A9");
  steps.push_back({"", kNewActivity + R"JS(
        await waitFor(() => seen().error, 'the outcome unknown');
        return JSON.stringify(seen());
      )JS",
                   false, [&](const std::string&) {
                     o.answer_the_asks();
                     o.polls_held = false;
                   }});
  steps.push_back({"99-refusal-told", kNewActivity + R"JS(
        const unknown = seen().error;
        await waitFor(() => seen().error && seen().error !== unknown, 'the refusal told');
        await frames();
        return JSON.stringify(seen());
      )JS"});
  auto v =
      answers_of(run_page_steps("outcome-refused", steps, nullptr, o.intercept()), steps.size());
  auto stored = o.stored();
  o.serving.program.stop();
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_EQ(text_of(v[2], "error"), std::string(net::kWriteUnknown));
  EXPECT_TRUE(flag_of(v[3], "open"));
  EXPECT_EQ(text_of(v[3], "name"), "عزل الخزان") << "what was typed stays";
  EXPECT_NE(text_of(v[3], "error").find("A9"), std::string::npos) << text_of(v[3], "error");
  EXPECT_EQ(text_of(v[3], "error").find("ما وصلش"), std::string::npos) << "not told as not sent";
  EXPECT_TRUE(stored["عزل الخزان"].empty());
}

// Keys typed on a linked computer while a save is on its way are the
// user's, whether the main device's reply comes late (the relay holds it)
// or is lost with every ask about it (the outcome is told later): on the
// project's data and in «نشاط جديد», the field keeps them when the answer
// comes, the notice says what was stored, the dialog stays open, and a way
// out asks.
TEST_F(ShellWindow, OfficeKeysTypedWhileASaveIsOnItsWayOutliveItsAnswer) {
  LossyOffice o("office-typed-after-press");
  ASSERT_NE(o.office.port, 0);
  ASSERT_TRUE(o.relay.running());
  // Types KEYS and Return, the reply to that press held by the relay.
  const auto press_delayed = [&](std::string keys) {
    return [&, keys = std::move(keys)](const std::string&) {
      const int before = o.relay.delayed();
      o.relay.delay_next("/rpc/call", kNewActivityBody);
      type_keys(keys);
      press_key(GDK_KEY_Return);
      EXPECT_TRUE(spin_until([&] { return o.relay.delayed() > before; }, 60))
          << "the main device never answered the save";
    };
  };
  // Types KEYS and Return, every reply to that press and every ask lost.
  const auto press_lost = [&](std::string keys) {
    return [&, keys = std::move(keys)](const std::string&) {
      o.polls_held = true;
      o.relay.lose_next("/rpc/call", kNewActivityBody, 1 + 4);
      o.relay.lose_next("/rpc/outcome", 0, 1 << 30);
      type_keys(keys);
      press_key(GDK_KEY_Return);
    };
  };
  // Types KEYS, then lets the answer come: the reply held, or the outcome.
  const auto type_then_answer = [&](std::string keys) {
    return [&, keys = std::move(keys)](const std::string&) {
      type_keys(keys);
      o.relay.release_delayed();
      o.answer_the_asks();
      o.polls_held = false;
    };
  };
  const std::string project = std::to_string(o.serving.project);
  const std::string h = kLinkedPage + kPressHelpers + R"JS(
    const name = () => $('#info-form').elements.name;
    const projectName = async () => {
      const { call } = await import('/lib/call.js');
      return (await call('list_projects')).find((p) => p.id === )JS" +
                        project + R"JS().name;
    };
    const unknown = () => banner();
  )JS";
  std::vector<PageStep> steps = {
      link_step(o.relay.addr(), o.serving.code),
      {"",
       h + R"JS(
        await signIn('eng', 'password2');
        location.hash = '#/projects/)JS" +
           project + R"JS(/info';
        await waitFor(() => $('#info-form'), 'the project data');
        return JSON.stringify({ focus: focusEnd(name()) });
      )JS",
       false, press_delayed(" I4")},
      {"", h + R"JS(
        return JSON.stringify({ sent: name().value, busy: pressed($('#info-form')), focus: focusEnd(name()) });
      )JS",
       false, type_then_answer(" xyz")},
      {"", h + R"JS(
        const notice = await said('فيلا المكتب I4');
        return JSON.stringify({ notice, name: name().value, stored: await projectName(), focus: focusAll(name()) });
      )JS",
       false, press_lost("Villa L5")},
      {"", h + R"JS(
        const error = await waitFor(() => unknown(), 'the outcome unknown');
        return JSON.stringify({ error, sent: name().value, focus: focusEnd(name()) });
      )JS",
       false, type_then_answer(" xyz")},
      info_answered(h, "Villa L5"),
      {"",
       h + R"JS(
        const question = await answerBack(() => !$('#info-form'));
        location.hash = '#/projects/)JS" +
           project + R"JS(/schedule';
        await answerYes();
        const d = await openNewActivity('صب نظافة');
        return JSON.stringify({ question, focus: focusEnd(d.elements.name) });
      )JS",
       false, press_delayed(" D2")},
      {"", h + R"JS(
        const f = $('#add-activity-form');
        return JSON.stringify({ sent: f.elements.name.value, busy: pressed(f), focus: focusEnd(f.elements.name) });
      )JS",
       false, type_then_answer(" x")},
      {"",
       h + R"JS(
        const notice = await said('صب نظافة D2');
        return JSON.stringify({ notice, ...newActivitySeen(), stored: await storedNames()JS" +
           project + R"JS(),
                                at: middleOf($('#add-activity-dialog .dialog-head button')) });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        const question = await answerBack(() => !$('#add-activity-dialog'));
        $('#add-activity-dialog .dialog-head button').click();
        await answerYes();
        await waitFor(() => !$('#add-activity-dialog'), 'the dialog let go');
        const d = await openNewActivity('عزل السطح');
        return JSON.stringify({ question, focus: focusEnd(d.elements.name) });
      )JS",
       false, press_lost(" D3")},
      {"", h + R"JS(
        await waitFor(() => newActivitySeen().error, 'the outcome unknown');
        const f = $('#add-activity-form');
        return JSON.stringify({ ...newActivitySeen(), focus: focusEnd(f.elements.name) });
      )JS",
       false, type_then_answer(" x")},
      {"", h + R"JS(
        const notice = await said('عزل السطح D3');
        return JSON.stringify({ notice, ...newActivitySeen(), stored: await storedNames()JS" +
               project + R"JS() });
      )JS"},
  };
  auto v = answers_of(run_page_steps("typed-after-press-linked", steps, nullptr, o.intercept()),
                      steps.size());
  o.polls_held = false;
  o.relay.release_delayed();
  o.serving.program.stop();
  ASSERT_EQ(v.size(), steps.size());
  for (std::size_t i : {1, 2, 3, 4, 6, 7, 9, 10}) EXPECT_TRUE(flag_of(v[i], "focus")) << i;
  // The project's data, its reply late.
  expect_info_kept(v[2], v[3], "فيلا المكتب I4", " xyz");
  // Its reply lost, told later.
  EXPECT_EQ(text_of(v[4], "error"), std::string(net::kWriteUnknown));
  EXPECT_EQ(text_of(v[4], "sent"), "Villa L5");
  EXPECT_EQ(text_of(v[5], "name"), "Villa L5 xyz") << "the field keeps what was typed";
  EXPECT_EQ(text_of(v[5], "stored"), "Villa L5");
  EXPECT_TRUE(text_of(v[5], "notice").ends_with("\n" + stored_before("اسم المشروع", "Villa L5")))
      << text_of(v[5], "notice");
  EXPECT_EQ(text_of(v[6], "question"), kAsked) << "a tab click asks about it";
  // «نشاط جديد», its reply late.
  EXPECT_EQ(text_of(v[7], "sent"), "صب نظافة D2");
  EXPECT_TRUE(flag_of(v[7], "busy"));
  expect_kept_open(v[8], "صب نظافة D2", " x");
  EXPECT_EQ(text_of(v[9], "question"), kAsked) << "the dialog's ✕ asks";
  // Its reply lost, told later.
  EXPECT_EQ(text_of(v[10], "error"), std::string(net::kWriteUnknown));
  EXPECT_EQ(text_of(v[10], "name"), "عزل السطح D3");
  expect_kept_open(v[11], "عزل السطح D3", " x");
}

// «مشروع جديد» on a linked computer, the main device's reply to «إنشاء»
// held by the relay while keys are typed in the name: the screen stays
// with them when the project is made, the line says so truly, and a press
// again asks and makes no second project on the main device.
TEST_F(ShellWindow, OfficeKeysTypedInANewProjectWhileItIsMadeStayWithIt) {
  LossyOffice o("office-typed-new-project");
  ASSERT_NE(o.office.port, 0);
  ASSERT_TRUE(o.relay.running());
  std::atomic<int> keys_in = 0;
  const PageIntercept office = o.intercept();
  const PageIntercept intercept = [&](const RouteContext& ctx, std::string_view cmd,
                                      std::string_view args, platform::Reply& reply) {
    if (cmd != "keys_typed") return office(ctx, cmd, args, reply);
    ++keys_in;
    reply(true, "null");
    return true;
  };
  const auto press = [&](const std::string&) {
    const int before = o.relay.delayed();
    o.relay.delay_next("/rpc/call", kNewActivityBody);
    type_keys("Villa P12A");
    press_key(GDK_KEY_Return);
    EXPECT_TRUE(spin_until([&] { return o.relay.delayed() > before; }, 60))
        << "the main device never answered the save";
  };
  const auto typed = [&](const std::string&) {
    type_keys(" xyz");
    EXPECT_TRUE(spin_until([&] { return keys_in > 0; }, 60)) << "the keys never reached the field";
    o.relay.release_delayed();
  };
  std::vector<PageStep> steps = made_steps(kNewProject, kLinkedPage + kPressHelpers,
                                           "await signIn('eng', 'password2');", press, typed);
  steps.insert(steps.begin(), link_step(o.relay.addr(), o.serving.code));
  auto v = answers_of(run_page_steps("typed-in-a-new-project-linked", steps, nullptr, intercept),
                      steps.size());
  o.relay.release_delayed();
  const json::Value projects = o.serving.program.ok("list_projects");
  o.serving.program.stop();
  ASSERT_EQ(v.size(), steps.size());
  expect_made_kept(kNewProject, {v.begin() + 1, v.end()});
  int made = 0;
  for (const json::Value& p : projects.as_array()) made += p.find("code")->as_string() == "P12A";
  EXPECT_EQ(made, 1) << "the main device holds one project P12A";
}

// The office-wide inspection gate on a linked computer, clicked on, off and
// on again: each click is a press of its own, whatever its value. The
// first two clicks' replies are lost, and every ask about them; between
// clicks the user opens the project list and comes back, and the switch
// shows what the main device holds. The third click's requests never reach
// the main device. Once the asks are answered the third click is told as
// not run and the switch shows off, as the main device holds — not as the
// first click's landing, whose values it shares. Clicked again, on is held.
TEST_F(ShellWindow, OfficeTheGateClickedOnOffAndOnIsToldByEachClicksOwnOutcome) {
  LossyOffice o("office-outcome-gate");
  ASSERT_NE(o.office.port, 0);
  ASSERT_TRUE(o.relay.running());
  const std::string project = std::to_string(o.serving.project);
  auto gate_held = [&] { return o.serving.program.ok("qa_gate_get", "{}").as_bool(); };
  const std::string kGate = kLinkedPage + R"JS(
    const gate = () => ({ checked: $('#qa-gate').checked, disabled: $('#qa-gate').disabled, banner: banner(), notice: toast() });
    // The QA screen opened from the project list: the switch as the main device holds it.
    const openGate = async () => {
      location.hash = '#/projects';
      await screenOf('/projects');
      location.hash = '#/projects/)JS" +
                            project + R"JS(/qa';
      await screenOf('/projects/:id/qa');
      await waitFor(() => $('#qa-gate') && !$('#qa-gate').disabled, 'the gate');
      await frames();
      return { at: middleOf($('#qa-gate')), ...gate() };
    };
    // A click told as of unknown outcome.
    const unknown = async () => {
      await waitFor(() => banner().startsWith('الجهاز الرئيسي ما ردّش'), 'the click told as unknown');
      return gate();
    };
  )JS";
  // Every send of the next write has its reply lost, or never reaches the
  // main device (HOLD); the polls are held until it is told as unknown, so
  // nothing else is called meanwhile.
  auto click_lost = [&](bool hold) {
    return [&, hold](const std::string& answer) {
      o.polls_held = true;
      o.relay.lose_next("/rpc/outcome", 0, 1 << 30);
      if (hold)
        o.relay.hold_next("/rpc/call", 1 << 30);
      else
        o.relay.lose_next("/rpc/call", 0, 1 << 30);
      click_answer(answer);
    };
  };
  std::vector<bool> held;
  auto note_held = [&](const std::string&) {
    held.push_back(gate_held());
    o.relay.lose_next("/rpc/call", 0, 0);
    o.relay.hold_next("/rpc/call", 0);
    o.polls_held = false;
  };
  std::vector<PageStep> steps = {
      link_step(o.relay.addr(), o.serving.code),
      {"", kGate + R"JS(
        await signIn('admin', 'secret-pass');
        return JSON.stringify(await openGate());
      )JS",
       false, click_lost(false)},
      {"", kGate + "return JSON.stringify(await unknown());", false, note_held},
      {"", kGate + "return JSON.stringify(await openGate());", false, click_lost(false)},
      {"", kGate + "return JSON.stringify(await unknown());", false, note_held},
      {"", kGate + "return JSON.stringify(await openGate());", false, click_lost(true)},
      {"97-gate-third-click-unknown", kGate + "return JSON.stringify(await unknown());", false,
       [&](const std::string& answer) {
         note_held(answer);
         o.answer_the_asks();
       }},
      {"98-gate-third-click-told", kGate + R"JS(
        await waitFor(() => !$('#qa-gate').disabled, 'the third click told');
        await frames();
        const told = { at: middleOf($('#qa-gate')), ...gate() };
        // What the earlier clicks' landings said goes: the next notice is the next click's.
        $('#toast .banner-close')?.click();
        return JSON.stringify(told);
      )JS",
       false,
       [&](const std::string& answer) {
         held.push_back(gate_held());
         click_answer(answer);
       }},
      {"99-gate-clicked-again", kGate + R"JS(
        await waitFor(() => !$('#qa-gate').disabled && toast(), 'the fourth click answered');
        await frames();
        return JSON.stringify(gate());
      )JS"},
      {"", kTwoPolls + "return '{}';"},
  };
  auto v = answers_of(run_page_steps("outcome-gate", steps, nullptr, o.intercept()), steps.size());
  o.polls_held = false;
  const bool last = gate_held();
  o.serving.program.stop();

  ASSERT_EQ(v.size(), steps.size());
  EXPECT_FALSE(flag_of(v[1], "checked")) << "the gate starts off";
  for (const int click : {2, 4, 6})
    EXPECT_EQ(text_of(v[click], "banner"), std::string(net::kWriteUnknown))
        << "click " << click / 2;
  EXPECT_TRUE(flag_of(v[3], "checked")) << "the first click landed: on";
  EXPECT_FALSE(flag_of(v[5], "checked")) << "the second click landed: off";
  ASSERT_EQ(held.size(), 4u);
  EXPECT_EQ(held, (std::vector<bool>{true, false, false, false}))
      << "the main device holds on, off; the third click never reached it";
  const json::Value& told = v[7];
  EXPECT_FALSE(flag_of(told, "checked")) << "the switch shows what the main device holds";
  EXPECT_EQ(text_of(told, "banner"), kNotRun) << "the third click is told as not run";
  EXPECT_TRUE(flag_of(v[8], "checked"));
  EXPECT_EQ(text_of(v[8], "notice"), "✔ بوابة الاستلام تعمل");
  EXPECT_TRUE(last) << "clicked again, on is held";
}

// The window's close asked while a new activity's outcome is unknown: the
// question says so. The outcome is told while the question is up, and the
// question follows it, in place, its buttons where they were: landed, it
// says what was sent is saved; never run (its requests never reached the
// main device), the dialog keeps what was typed and the question says that
// it is not saved. «رجوع» keeps the window.
TEST_F(ShellWindow, OfficeTheCloseQuestionFollowsTheOutcomeToldWhileItIsUp) {
  const std::string sent_question =
      "اللي بعته من هنا لسه مش معروف إذا كان اتسجل على الجهاز الرئيسي. أورفل هيقولك اتسجل ولا لأ "
      "أول ما الجهاز الرئيسي يرد، حتى لو قفلت دلوقتي. تقفل؟";
  const std::string saved_question = "اللي بعته من هنا اتسجل على الجهاز الرئيسي. تقفل؟";
  struct Case {
    const char* name;
    bool reaches;  // the activity's requests reach the main device
    std::string question;
    std::size_t stored;
  };
  const std::vector<Case> cases = {
      {"landed", true, saved_question, 1},
      {"not-run", false, kAsked, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LossyOffice o(std::string("office-close-follows-") + c.name);
    ASSERT_NE(o.office.port, 0);
    ASSERT_TRUE(o.relay.running());
    const std::string question = R"JS(
      const question = () => ({
        text: $('#confirm-dialog p')?.textContent ?? '', title: $('#confirm-dialog .dialog-head h2')?.textContent ?? '',
        yes: middleOf($('#confirm-yes')), back: middleOf($('#confirm-back')),
      });
    )JS";
    std::vector<PageStep> steps = {
        link_step(o.relay.addr(), o.serving.code),
        {"",
         kLinkedPage + kNewActivity + R"JS(
          await signIn('eng', 'password2');
          await openSchedule()JS" +
             std::to_string(o.serving.project) + R"JS();
          return JSON.stringify({ at: await newActivity('عزل الحمامات') });
        )JS",
         false,
         [&](const std::string& answer) {
           o.polls_held = true;
           o.relay.lose_next("/rpc/outcome", 0, 1 << 30);
           if (c.reaches)
             o.relay.lose_next("/rpc/call", 0, 1 << 30);
           else
             o.relay.hold_next("/rpc/call", 1 << 30);
           click_answer(answer);
         }},
        {"", kNewActivity + R"JS(
          await waitFor(() => seen().error, 'the outcome unknown');
          return JSON.stringify({ at: middleOf($('#titlebar .tb-close')), ...seen() });
        )JS",
         false,
         [&](const std::string& answer) {
           o.relay.lose_next("/rpc/call", 0, 0);
           o.relay.hold_next("/rpc/call", 0);
           click_answer(answer);
         }},
        {"", kNewActivity + question + R"JS(
          await waitFor(() => $('#confirm-dialog'), 'the question');
          await frames();
          return JSON.stringify(question());
        )JS",
         false,
         [&](const std::string&) {
           o.answer_the_asks();
           o.polls_held = false;
         }},
        {std::string("99-close-question-") + c.name, kNewActivity + question + R"JS(
          const asked = question().text;
          await waitFor(() => question().text !== asked, 'the question to follow the outcome');
          await frames();
          return JSON.stringify({ ...question(), at: question().back, ...seen() });
        )JS",
         false, click_answer},
        {"", kNewActivity + R"JS(
          await waitFor(() => !$('#confirm-dialog'), 'the question answered');
          return JSON.stringify(seen());
        )JS"},
        {"", kTwoPolls + "return '{}';"},
    };
    auto v = answers_of(
        run_page_steps(std::string("close-follows-") + c.name, steps, nullptr, o.intercept()),
        steps.size());
    o.polls_held = false;
    auto stored = o.stored();
    o.serving.program.stop();
    ASSERT_EQ(v.size(), steps.size());
    EXPECT_EQ(text_of(v[2], "error"), std::string(net::kWriteUnknown));
    EXPECT_EQ(text_of(v[3], "text"), sent_question);
    const json::Value& followed = v[4];
    EXPECT_EQ(text_of(followed, "text"), c.question);
    EXPECT_EQ(followed.find("yes")->find("y")->to_double(),
              v[3].find("yes")->find("y")->to_double())
        << "the buttons stay where they were";
    EXPECT_EQ(followed.find("back")->find("x")->to_double(),
              v[3].find("back")->find("x")->to_double());
    EXPECT_EQ(flag_of(followed, "open"), !c.reaches) << "landed, the dialog closed";
    if (!c.reaches) {
      EXPECT_EQ(text_of(followed, "name"), "عزل الحمامات") << "what was typed stays";
    }
    EXPECT_EQ(stored["عزل الحمامات"].size(), c.stored);
    EXPECT_EQ(flag_of(v[5], "open"), !c.reaches) << "«رجوع» keeps the window and the dialog";
  }
}

// The activity panel's duration applied on a linked computer, its reply
// lost and every ask about it: «الجهاز الرئيسي ما ردّش…» is said once at
// the screen's foot, in no frame twice, as the duration form's own line;
// when the outcome comes it goes, and the panel's ✕, «المدة» and «تطبيق»
// stood in the same pixels all along.
TEST_F(ShellWindow, OfficeALostApplyIsSaidOnceUnderTheActivityPanel) {
  LossyOffice o("office-outcome-once");
  ASSERT_NE(o.office.port, 0);
  ASSERT_TRUE(o.relay.running());
  const std::string project = std::to_string(o.serving.project);
  const std::string h = R"JS(
    const unknown = ')JS" +
                        std::string(net::kWriteUnknown) +
                        R"JS(';
    // What the foot says: each refusal, and the line of the main device.
    const foot = () =>
      [...$$('#banner:not([hidden]) .banner-text'), $('#main-device-down')].filter(shown).map((e) => shownText(e).trim());
  )JS";
  std::vector<PageStep> steps = {
      link_step(o.relay.addr(), o.serving.code),
      {"",
       kLinkedPage + h + R"JS(
        await signIn('eng', 'password2');
        await openSchedule()JS" +
           project +
           R"JS();
        return JSON.stringify({ at: await criticalRowAt() });
      )JS",
       false, click_answer},
      {"", h + R"JS(
        await panelOpened();
        // Each frame from now on: the most times the foot says the main
        // device did not answer, and where the panel's controls stand.
        window.__most = 0;
        watchPanelControls(() => (window.__most = Math.max(window.__most, foot().filter((t) => t === unknown).length)));
        const dur = $('#act-dur');
        window.__dur = String(Number(dur.value) + 1);
        dur.value = window.__dur;
        document.addEventListener('mousedown', (e) => (window.__hit = e.target.closest('button')?.textContent ?? e.target.tagName), {
          capture: true, once: true });
        return JSON.stringify({ at: middleOf(panelApply()), foot: foot() });
      )JS",
       false,
       [&](const std::string& answer) {
         o.polls_held = true;
         // A duration's sealed body, with its press, is larger than this;
         // the reads' are smaller.
         o.lose_the_next_write(120);
         click_answer(answer);
       }},
      {"97-said-once", h + R"JS(
        // (A click that missed, or a reply that came, ends the wait too.)
        await waitFor(() => foot().includes(unknown) || toast() || (window.__hit && window.__hit !== 'تطبيق'), 'the outcome unknown');
        await frames();
        return JSON.stringify({ foot: foot(), hit: window.__hit, notice: toast() });
      )JS",
       false,
       [&](const std::string&) {
         o.answer_the_asks();
         o.polls_held = false;
       }},
      {"", h + R"JS(
        await waitFor(() => toast().startsWith('✔') && !foot().length, 'the outcome told');
        await frames();
        return JSON.stringify({ foot: foot(), most: window.__most, controls: [...window.__controls],
                                dur: $('#act-dur').value, act: window.__act });
      )JS"},
      // The page's calls settled before the window closes.
      {"", kTwoPolls + "return JSON.stringify({});"},
  };
  auto v = answers_of(run_page_steps("outcome-once", steps, nullptr, o.intercept()), steps.size());
  const json::Value schedule =
      o.serving.program.ok("project_schedule", R"({"projectId":)" + project + "}");
  o.serving.program.stop();
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_EQ(json::write(*v[2].find("foot")), "[]");
  EXPECT_EQ(json::write(*v[3].find("foot")), "[\"" + std::string(net::kWriteUnknown) + "\"]")
      << "said once; " << json::write(v[3]);
  const json::Value& told = v[4];
  EXPECT_EQ(json::write(*told.find("foot")), "[]");
  EXPECT_EQ(number_of(told, "most"), 1) << "in no frame twice";
  EXPECT_EQ(told.find("controls")->as_array().size(), 1u) << json::write(*told.find("controls"));
  for (const json::Value& row : schedule.find("rows")->as_array())
    if (row.find("act_id")->as_string() == text_of(told, "act")) {
      EXPECT_EQ(std::to_string(int(row.find("dur")->to_double())), text_of(told, "dur"))
          << "the duration landed";
    }
}

}  // namespace
}  // namespace orvel
