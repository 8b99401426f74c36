// A linked computer in the window whose session ends on the headless main
// device.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "window/office_window.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace window_testing;
using namespace office_window;

// A linked computer whose session ends on the main device: when its office
// server restarts and when its program restarts, the page finds out at its
// next call, shows the sign-in form with the main device's words, hides the
// side menu, and after the sign-in opens the screen the user was on.
TEST_F(ShellWindow, OfficeSessionEndsOnMainDevice) {
  OfficeEnvironment office("office-session");
  ASSERT_NE(office.port, 0);
  ServingMain serving(office);
  testing_support::Instance& main = serving.program;
  const std::int64_t project = serving.project;
  const std::string where = "#/projects/" + std::to_string(project) + "/milestones";

  // Signs in as the engineer and waits for the screen at WHERE.
  const std::string sign_in = R"JS(
    const signIn = async () => {
      const f = await waitFor(() => $('#login-form'), 'the sign-in form');
      const seen = {
        notice: f.querySelector('.notice')?.textContent ?? '', menu: shown($('#side')) && $$('#side-menu .menu-entry').length > 0,
        user: $('#user-name')?.textContent ?? '', dialogs: $$('dialog[open]').length, banner: banner(),
      };
      fill(f, { username: 'eng', password: 'password2' });
      f.requestSubmit();
      await screenOf('/projects/:id/milestones');
      await frames();
      return { ...seen, at: location.hash, after: $('#user-name').textContent, menuAfter: shown($('#side')) };
    };
  )JS";
  // Something the user does next: the change notice's poll finds out too,
  // whichever comes first.
  const std::string next_call = R"JS(
    const road = await import('/lib/call.js');
    await road.call('list_projects');
  )JS";
  std::vector<PageStep> steps = {
      link_step(office.addr, serving.code),
      {"",
       kLinkedPage + R"JS(
        await signIn('eng', 'password2');
        location.hash = ')JS" +
           where + R"JS(';
        await screenOf('/projects/:id/milestones');
        return JSON.stringify({ at: location.hash });
      )JS",
       false,
       [&](const std::string&) {
         // The main device's office server stops and starts again.
         main.ok("net_server_enable", R"({"on":false})");
         main.ok("net_server_enable", R"({"on":true})");
       }},
      {"01-server-restarted", sign_in + next_call + R"JS(
        return JSON.stringify(await signIn());
      )JS",
       false,
       // The main device's program restarts.
       [&](const std::string&) { serving.restart(); }},
      {"02-program-restarted", sign_in + next_call + R"JS(
        return JSON.stringify(await signIn());
      )JS"},
  };
  auto v = answers_of(run_page_steps("session-ends", steps), steps.size());
  main.stop();
  ASSERT_EQ(v.size(), steps.size());
  const std::set<std::string> over = {"يجب تسجيل الدخول أولاً", "انتهت الجلسة — ادخل تاني"};
  for (std::size_t i = 2; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(over.contains(text_of(v[i], "notice"))) << json::write(v[i]);
    EXPECT_FALSE(flag_of(v[i], "menu")) << "the side menu shows nobody signed in";
    EXPECT_EQ(text_of(v[i], "user"), "");
    EXPECT_EQ(text_of(v[i], "banner"), "");
    EXPECT_EQ(text_of(v[i], "at"), where) << "back to the same screen";
    EXPECT_EQ(text_of(v[i], "after"), "مهندس الموقع");
    EXPECT_TRUE(flag_of(v[i], "menuAfter"));
  }
}

// A linked computer whose session ends on the main device (its program
// restarts) while the engineer is half-way through a new inspection: the
// sign-in comes up over the inspection, which keeps the activity, the
// ticked items and the note; closing the sign-in asks before dropping them;
// the engineer signs in again, carries on and saves the inspection on the
// main device.
TEST_F(ShellWindow, OfficeSessionEndsDuringAnInspection) {
  OfficeEnvironment office("office-inspection");
  ASSERT_NE(office.port, 0);
  ServingMain serving(office);
  testing_support::Instance& main = serving.program;
  const std::int64_t project = serving.project;
  const std::string qa = "#/projects/" + std::to_string(project) + "/qa";

  // What the inspection holds now.
  const std::string held = R"JS(
    const held = () => {
      const f = $('#qa-form');
      return f ? { act: f.elements.act.value, ok: $$('#qa-checklist .r-ok input:checked').length,
                   notes: f.elements.notes.value } : null;
    };
  )JS";
  std::vector<PageStep> steps = {
      link_step(office.addr, serving.code),
      {"01-half-filled",
       kLinkedPage + held + R"JS(
        await signIn('eng', 'password2');
        location.hash = ')JS" +
           qa + R"JS(';
        (await waitFor(() => $('#new-inspection'), 'the inspections')).click();
        const f = await waitFor(() => $('#qa-form'), 'the inspection form');
        const act = $$('#qa-activities option')[0].value;
        f.elements.act.value = act;
        f.elements.act.dispatchEvent(new Event('input', { bubbles: true }));
        f.elements.act.dispatchEvent(new Event('change', { bubbles: true }));
        await waitFor(() => $$('#qa-checklist .check-item').length > 2, 'the checklist');
        $$('#qa-checklist .check-item').slice(0, 2).forEach((it) => it.querySelector('.r-ok input').click());
        f.elements.notes.value = 'الحديد مطابق — باقي الغطاء الخرساني';
        f.elements.notes.dispatchEvent(new Event('input', { bubbles: true }));
        await frames();
        return JSON.stringify(held());
      )JS",
       false,
       // The main device's program restarts: the engineer's session is gone there.
       [&](const std::string&) { serving.restart(); }},
      {"02-sign-in-over", held + R"JS(
        // The change notice's poll finds out within seconds.
        const over = await waitFor(() => $('#sign-in-again[open] #login-form'), 'the sign-in over the inspection');
        await frames();
        const seen = { notice: over.querySelector('.notice')?.textContent ?? '', held: held(),
                       open: Boolean($('#qa-dialog[open]')), username: over.elements.username.value,
                       signInScreen: Boolean($('#screen #login-form')) };
        // Closing the sign-in would drop the inspection: it asks.
        $('#sign-in-again .dialog-head button').click();
        const ask = await waitFor(() => $('#confirm-dialog'), 'the question');
        seen.asked = ask.querySelector('p').textContent;
        $('#confirm-back').click();
        await waitFor(() => !$('#confirm-dialog'), 'the question answered');
        seen.stillOver = Boolean($('#sign-in-again[open]'));
        return JSON.stringify(seen);
      )JS"},
      {"03-carried-on", held + R"JS(
        const over = $('#sign-in-again #login-form');
        fill(over, { password: 'password2' });
        over.requestSubmit();
        await waitFor(() => !$('#sign-in-again'), 'the sign-in done');
        const seen = { held: held(), user: $('#user-name').textContent, at: location.hash };
        $('#qa-save-open').click();
        await waitFor(() => $('tr.qa-row') && !$('#qa-dialog'), 'the inspection saved');
        seen.notice = toast();
        seen.banner = banner();
        return JSON.stringify(seen);
      )JS"},
  };
  auto v = answers_of(run_page_steps("session-inspection", steps), steps.size());
  json::Value stored = main.ok("qa_list", R"({"projectId":)" + std::to_string(project) + "}");
  main.stop();
  ASSERT_EQ(v.size(), steps.size());

  const json::Value& before = v[1];
  ASSERT_EQ(number_of(before, "ok"), 2) << json::write(before);
  const std::string act = text_of(before, "act");
  EXPECT_FALSE(act.empty());

  const json::Value& over = v[2];
  const std::set<std::string> ended = {"يجب تسجيل الدخول أولاً", "انتهت الجلسة — ادخل تاني"};
  EXPECT_TRUE(ended.contains(text_of(over, "notice"))) << json::write(over);
  EXPECT_TRUE(flag_of(over, "open")) << "the inspection stays open under the sign-in";
  EXPECT_EQ(json::write(*over.find("held")), json::write(before)) << "with all it held";
  EXPECT_EQ(text_of(over, "username"), "eng");
  EXPECT_FALSE(flag_of(over, "signInScreen"));
  EXPECT_EQ(text_of(over, "asked"),
            "ما أدخلته في هذا الاستلام لم يُحفظ بعد. هل تريد إغلاقه بدون حفظ؟");
  EXPECT_TRUE(flag_of(over, "stillOver"));

  const json::Value& after = v[3];
  EXPECT_EQ(json::write(*after.find("held")), json::write(before)) << "carried on where it was";
  EXPECT_EQ(text_of(after, "user"), "مهندس الموقع");
  EXPECT_EQ(text_of(after, "at"), qa);
  EXPECT_EQ(text_of(after, "notice"), "✔ حُفظ الاستلام رقم 1");
  EXPECT_EQ(text_of(after, "banner"), "");
  ASSERT_EQ(stored.as_array().size(), 1u) << json::write(stored);
  EXPECT_EQ(text_of(stored.as_array()[0], "act_id"), act);
  EXPECT_EQ(text_of(stored.as_array()[0], "notes"), "الحديد مطابق — باقي الغطاء الخرساني");
}

}  // namespace
}  // namespace orvel
