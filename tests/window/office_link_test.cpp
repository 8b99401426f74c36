// The window as a computer linked to a headless main device on the
// loopback network: linking, signing in, the main device going away and
// its replies lost on the way.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/net/client/client_calls.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "lossy_relay.h"
#include "window/office_window.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace window_testing;
using namespace office_window;

// The window as a computer of the office: from the first-administrator form
// it finds the headless main device, links with its code and, after the page
// loads again, signs in there; the main device's data and refusals show, a
// change there brings up the notice, and unlinking brings the computer back
// to its own data.
TEST_F(ShellWindow, OfficeLinkedComputer) {
  OfficeEnvironment office("office-linked");
  ASSERT_NE(office.port, 0);
  const std::string& addr = office.addr;
  testing_support::Instance main(office.root / "main", office.port);
  main.start();
  ASSERT_TRUE(main.call("create_admin",
                        R"({"username":"admin","displayName":"المدير","password":"secret-pass"})")
                  .find("ok"));
  main.ok(
      "add_user",
      R"({"username":"eng","displayName":"مهندس الموقع","password":"password2","role":"engineer"})");
  main.ok("create_project", project_args("V-1", "فيلا المكتب"));
  main.ok("net_server_enable", R"({"on":true})");
  const std::string code = main.ok("net_pair_code").find("code")->as_string();

  std::vector<PageStep> steps = {
      {"01-found", R"JS(
        await waitFor(() => $('#admin-form'), 'the first-administrator form');
        const strip = $('#link-strip').textContent;
        $('#open-link').click();
        const found = await waitFor(() => $('.found-device'), 'the main device on the network');
        found.click();
        await frames();
        return JSON.stringify({
          strip, found: $$('.found-device').map((b) => [b.querySelector('strong').textContent, b.dataset.addr]),
          server: $('#link-form').elements.server.value,
        });
      )JS"},
      {"02-linking", "fill($('#link-form'), { code: '" + code + R"JS(' });
        $('#link-form').requestSubmit();
        await frames();
        return JSON.stringify({ busy: $('#link-submit').textContent });
      )JS",
       true},
      {"03-linked", R"JS(
        await waitFor(() => $('#login-form'), 'the sign-in form');
        const road = await import('/lib/call.js');
        const status = await road.linkStatus();
        await frames();
        return JSON.stringify({
          strip: $('#link-strip').textContent, linked: $('#link-strip').dataset.linked,
          server: status.server, paired: status.paired, banner: banner(),
        });
      )JS"},
      {"04-signed-in",
       R"JS(
        fill($('#login-form'), { username: 'eng', password: 'password2' });
        $('#login-form').requestSubmit();
        await waitFor(() => $$('tr.project-row').length === 1, 'the main device\'s projects');
        const road = await import('/lib/call.js');
        await road.call('create_admin', { username: 'x', displayName: 'x', password: 'password1' });
        const accounts = banner();
        await road.call('restore_backup_file', {});
        const restore = banner();
        $('#banner .banner-close').click();
        await frames();
        return JSON.stringify({
          user: $('#user-name').textContent, codes: $$('tr.project-row').map((r) => r.dataset.code),
          menu: $$('#side-menu .menu-entries .menu-entry').map((a) => a.textContent),
          accounts, restore, session: await road.call('session_user'),
        });
      )JS",
       false,
       [&](const std::string&) {
         // The main device's own page makes a change and tells the revision of it.
         main.ok("create_project", project_args("V-2", "فيلا الموقع"));
         EXPECT_TRUE(main.ok("sync_touch", R"({"cmd":"create_project"})").is_null());
       }},
      {"05-changed", R"JS(
        await waitFor(() => shown($('#change-bar')), 'the change notice');
        await frames();
        return JSON.stringify({ bar: shownText($('#change-text')) });
      )JS"},
      {"", R"JS(
        $('#change-refresh').click();
        await waitFor(() => $$('tr.project-row').length === 2, 'both projects');
        $('#sign-out').click();
        await waitFor(() => $('#login-form'), 'the sign-in form');
        return JSON.stringify({ bar: shown($('#change-bar')), banner: banner(), forgot: Boolean($('#forgot-password')) });
      )JS"},
      {"06-office", R"JS(
        // The main device's administrator on this computer sees the link, not the switch.
        fill($('#login-form'), { username: 'admin', password: 'secret-pass' });
        $('#login-form').requestSubmit();
        await waitFor(() => $('#menu-settings-office'), 'the administrator\'s menu');
        $('#menu-settings-office').click();
        await waitFor(() => $('#linked-to'), 'the link');
        await frames();
        return JSON.stringify({ linkedTo: $('#linked-to').textContent, serverSwitch: Boolean($('#net-server-switch')) });
      )JS"},
      {"", R"JS(
        $('#sign-out').click();
        await waitFor(() => $('#login-form'), 'the sign-in form');
        return JSON.stringify({});
      )JS"},
      {"07-unlink", R"JS(
        $('#unlink').click();
        (await waitFor(() => $('#confirm-yes'), 'the question')).click();
        return JSON.stringify({});
      )JS",
       true},
      {"08-alone", R"JS(
        await waitFor(() => $('#admin-form'), 'the first-administrator form of this computer');
        await frames();
        return JSON.stringify({ linked: $('#link-strip').dataset.linked, banner: banner() });
      )JS"},
  };
  auto v = answers_of(run_page_steps("linked", steps), steps.size());
  json::Value devices = main.ok("net_devices");
  main.stop();
  ASSERT_EQ(v.size(), steps.size());

  EXPECT_EQ(text_of(v[0], "strip"),
            "هذا الجهاز يعمل وحده ببياناته"
            "ربط بجهاز رئيسي");
  EXPECT_EQ(json::write(*v[0].find("found")), "[[\"office-main\",\"" + addr + "\"]]");
  EXPECT_EQ(text_of(v[0], "server"), addr);
  EXPECT_EQ(text_of(v[1], "busy"), "جاري الربط…");

  EXPECT_EQ(text_of(v[2], "linked"), "yes");
  EXPECT_EQ(text_of(v[2], "server"), "http://" + addr);
  EXPECT_TRUE(flag_of(v[2], "paired"));
  EXPECT_EQ(text_of(v[2], "strip").find("متصل بالجهاز الرئيسي «office-main» " + addr), 0u)
      << text_of(v[2], "strip");
  EXPECT_EQ(text_of(v[2], "banner"), "") << "start-up calls wait for the sign-in quietly";

  const json::Value& in = v[3];
  EXPECT_EQ(text_of(in, "user"), "مهندس الموقع");
  EXPECT_EQ(json::write(*in.find("codes")), "[\"V-1\"]");
  EXPECT_EQ(
      json::write(*in.find("menu")),
      "[\"المشاريع\",\"المعالم القادمة\",\"التقويمات\",\"الموبايل\",\"لوحات أوتوكاد\",\"المساعد\","
      "\"التحديثات\",\"الإعدادات\"]");
  EXPECT_EQ(text_of(in, "accounts"),
            "الجهاز ده متصل بجهاز رئيسي — الحسابات بتتعمل من الجهاز الرئيسي");
  EXPECT_EQ(text_of(in, "restore"), "ده بيتعمل من الجهاز الرئيسي بس");
  EXPECT_EQ(text_of(*in.find("session"), "username"), "eng");

  EXPECT_EQ(text_of(v[4], "bar"), kChangedBy + "المدير»");
  EXPECT_FALSE(flag_of(v[5], "bar"));
  EXPECT_EQ(text_of(v[5], "banner"), "");
  EXPECT_FALSE(flag_of(v[5], "forgot")) << "passwords are reset on the main device";
  EXPECT_EQ(text_of(v[6], "linkedTo"),
            "يعمل هذا الجهاز على بيانات الجهاز الرئيسي «office-main» " + addr);
  EXPECT_FALSE(flag_of(v[6], "serverSwitch"));
  EXPECT_EQ(text_of(v[9], "linked"), "no");
  EXPECT_EQ(text_of(v[9], "banner"), "");
  EXPECT_EQ(devices.as_array().size(), 1u) << "unlinking leaves the main device's list alone";
}

// A linked computer whose main device stops answering (its office server
// goes off): within seconds a line under the title bar says so, in the
// words every call is answered with, while a dialog with a typed note stays
// open as it was; once the main device answers again the line goes.
TEST_F(ShellWindow, OfficeLinkedComputerShowsTheMainDeviceDown) {
  OfficeEnvironment office("office-down");
  ASSERT_NE(office.port, 0);
  ServingMain serving(office);
  testing_support::Instance& main = serving.program;
  const std::string line = R"JS(
    const down = () => (shown($('#main-device-down')) ? $('#main-device-down').textContent : '');
    const note = () => $('#note')?.value ?? 'gone';
  )JS";
  std::vector<PageStep> steps = {
      link_step(office.addr, serving.code),
      {"", kLinkedPage + line + R"JS(
        await signIn('eng', 'password2');
        const ui = await import('/lib/ui.js');
        const text = document.createElement('textarea');
        text.id = 'note';
        ui.openDialog('ملاحظات الموقع', text);
        text.focus();
        return JSON.stringify({ down: down() });
      )JS",
       false,
       [&](const std::string&) {
         type_keys("ok");
         main.ok("net_server_enable", R"({"on":false})");
       }},
      {"90-main-device-down", line + R"JS(
        await waitFor(() => down(), 'the main device shown down');
        await frames();
        return JSON.stringify({ down: down(), note: note() });
      )JS",
       false, [&](const std::string&) { main.ok("net_server_enable", R"({"on":true})"); }},
      {"", line + R"JS(
        await waitFor(() => !down(), 'the main device back');
        return JSON.stringify({ down: down(), note: note() });
      )JS"},
  };
  auto v = answers_of(run_page_steps("main-device-down", steps), steps.size());
  main.stop();
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_EQ(text_of(v[1], "down"), "");
  EXPECT_EQ(text_of(v[2], "down"),
            "الجهاز الرئيسي مش متاح — اتأكد إنه شغال وإن أورفل مفتوح عليه، وإن الجهازين على نفس "
            "شبكة المكتب");
  EXPECT_EQ(text_of(v[2], "note"), "ok") << "the dialog and its note stay";
  EXPECT_EQ(text_of(v[3], "down"), "");
  EXPECT_EQ(text_of(v[3], "note"), "ok") << "nothing typed is lost";
}

// A linked computer reaching its main device through a relay that loses
// replies: «إضافة» in «نشاط جديد», clicked, whose reply is lost adds the
// activity once, says so and closes, with no word of the main device
// being away and no change notice for the user's own activity. When the
// asks about it are lost too, the dialog keeps what was typed and says that
// its outcome is unknown; at the next poll answered the line under the
// title bar goes and the outcome takes its place: the activity landed, the
// dialog closes with its notice, as after any save, with the user doing
// nothing. Pressed again while the outcome is still unknown (the main
// device answers nothing else meanwhile), the same activity is stored once
// and told once.
TEST_F(ShellWindow, OfficeLinkedComputerWhoseReplyIsLostAddsTheActivityOnce) {
  OfficeEnvironment office("office-lost-reply");
  ASSERT_NE(office.port, 0);
  ServingMain serving(office);
  testing_support::Instance& main = serving.program;
  testing_support::LossyRelay relay(office.port);
  ASSERT_TRUE(relay.running());
  RevisionReads rev_reads;
  // While set, the change notice's polls wait in this computer: nothing the
  // main device answers tells the outcome before the user presses again.
  std::atomic<bool> polls_held = false;
  const PageIntercept reads = rev_reads.intercept();
  const PageIntercept intercept = [&](const RouteContext& ctx, std::string_view cmd,
                                      std::string_view args, platform::Reply& reply) {
    if (reads(ctx, cmd, args, reply)) return true;
    if (cmd == "net_call" && args.find(R"("cmd":"sync_rev")") != std::string_view::npos)
      testing_support::wait_until([&] { return !polls_held; });
    return false;
  };
  const std::string project = std::to_string(serving.project);
  // The sealed body of a new activity is larger than this; the polls' and
  // the reads' are smaller.
  constexpr std::uint64_t kNewActivityBody = 200;
  // How the screen stands: the dialog, its error and name, the rows, the
  // line under the title bar and the change notice.
  const std::string seen = R"JS(
    const down = () => (shown($('#main-device-down')) ? $('#main-device-down').textContent : '');
    const seen = () => ({
      open: Boolean($('#add-activity-dialog[open]')),
      error: shown($('#add-activity-dialog .dialog-error')) ? $('#add-activity-dialog .dialog-error .error-text').textContent : '',
      name: $('#add-activity-form')?.elements.name.value ?? 'gone',
      rows: Number($('#schedule').dataset.rows), down: down(), banner: banner(),
      bar: shown($('#change-bar')) ? shownText($('#change-text')) : '',
    });
    // Opens «نشاط جديد», types NAME and gives where «إضافة» is.
    const newActivity = async (name) => {
      $('#add-activity').click();
      const form = await waitFor(() => $('#add-activity-dialog[open] #add-activity-form'), 'the new activity');
      fill(form, { name });
      await frames();
      return middleOf(form.querySelector('button[type="submit"]'));
    };
    // Every notice shown from now on, as window.__notices.
    const noteNotices = () => {
      window.__notices = [];
      new MutationObserver(() => {
        const t = toast();
        if (t && window.__notices.at(-1) !== t) window.__notices.push(t);
      }).observe($('#toast'), { attributes: true, childList: true, subtree: true, characterData: true });
    };
  )JS";
  auto arm_and_click = [&](int lose, bool hold = false) {
    return [&, lose, hold](const std::string& answer) {
      polls_held = hold;
      relay.lose_next("/rpc/call", kNewActivityBody, lose);
      click_answer(answer);
    };
  };
  std::vector<PageStep> steps = {
      link_step(relay.addr(), serving.code),
      {"",
       kLinkedPage + seen + R"JS(
        await signIn('eng', 'password2');
        await openSchedule()JS" +
           project + R"JS();
        window.rowsBefore = seen().rows;
        return JSON.stringify({ at: await newActivity('صب السقف'), ...seen() });
      )JS",
       false, arm_and_click(1)},
      {"92-lost-reply-landed", seen + R"JS(
        await waitFor(() => !$('#add-activity-dialog'), 'the dialog closed');
        await waitFor(() => toast(), 'the notice');
        await frames();
        return JSON.stringify({ notice: toast(), rowsBefore: window.rowsBefore, ...seen() });
      )JS"},
      {"", seen + kTwoPolls + R"JS(
        return JSON.stringify(seen());
      )JS"},
      // The reply and every ask about it lost.
      {"", seen + R"JS(
        return JSON.stringify({ at: await newActivity('عزل السطح'), ...seen() });
      )JS",
       false, arm_and_click(1 + 4)},
      {"93-lost-reply-unknown", seen + R"JS(
        await waitFor(() => seen().error, 'the error in the dialog');
        await frames();
        noteNotices();
        return JSON.stringify(seen());
      )JS"},
      {"94-outcome-told", seen + R"JS(
        // The next poll answered tells the outcome; the user has done nothing.
        await waitFor(() => !$('#add-activity-dialog'), 'the dialog closed by the outcome');
        await waitFor(() => toast(), 'the notice');
        const notice = toast();
        const line = down();
        )JS" + kTwoPolls +
                              R"JS(
        await frames();
        return JSON.stringify({ notice, line, notices: window.__notices, ...seen() });
      )JS"},
      // Lost again, and the user presses again before anything is answered.
      {"", seen + R"JS(
        return JSON.stringify({ at: await newActivity('تسليك المجاري'), ...seen() });
      )JS",
       false, arm_and_click(1 + 4, true)},
      {"95-unknown-again", seen + R"JS(
        await waitFor(() => seen().error, 'the error in the dialog');
        await frames();
        noteNotices();
        return JSON.stringify({ at: middleOf($('#add-activity-form button[type="submit"]')), ...seen() });
      )JS",
       false, click_answer},
      {"96-pressed-again", seen + R"JS(
        await waitFor(() => !$('#add-activity-dialog'), 'the dialog closed');
        await waitFor(() => toast(), 'the notice');
        await frames();
        return JSON.stringify({ notice: toast(), ...seen() });
      )JS",
       false, [&](const std::string&) { polls_held = false; }},
      {"", seen + kTwoPolls + R"JS(
        return JSON.stringify({ notices: window.__notices, ...seen() });
      )JS"},
  };
  auto v = answers_of(run_page_steps("lost-reply", steps, nullptr, intercept), steps.size());
  polls_held = false;
  std::map<std::string, std::vector<std::string>> stored;
  const json::Value schedule = main.ok("project_schedule", R"({"projectId":)" + project + "}");
  for (const json::Value& row : schedule.find("rows")->as_array())
    stored[row.find("name")->as_string()].push_back(row.find("act_id")->as_string());
  main.stop();
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_EQ(relay.lost(), 1 + (1 + 4) * 2);

  const double before = number_of(v[2], "rowsBefore");
  ASSERT_EQ(stored["صب السقف"].size(), 1u) << "one activity stored";
  EXPECT_EQ(text_of(v[2], "notice"), "✔ تمت إضافة النشاط " + stored["صب السقف"][0])
      << "the user is told it was saved";
  EXPECT_FALSE(flag_of(v[2], "open"));
  EXPECT_EQ(number_of(v[2], "rows"), before + 1) << "the screen shows it";
  EXPECT_EQ(text_of(v[2], "down"), "") << "no word of the main device being away";
  EXPECT_EQ(text_of(v[2], "banner"), "");
  EXPECT_EQ(text_of(v[3], "bar"), "") << "the user's own activity is no news to him";

  const json::Value& unknown = v[5];
  EXPECT_TRUE(flag_of(unknown, "open")) << "the dialog stays";
  EXPECT_EQ(text_of(unknown, "name"), "عزل السطح") << "with what was typed";
  EXPECT_EQ(text_of(unknown, "error"), std::string(net::kWriteUnknown));
  EXPECT_EQ(text_of(unknown, "down"), std::string(net::kWriteUnknown));

  ASSERT_EQ(stored["عزل السطح"].size(), 1u) << "stored once";
  const json::Value& told = v[6];
  EXPECT_EQ(text_of(told, "notice"), "✔ تمت إضافة النشاط " + stored["عزل السطح"][0])
      << "the outcome is told as the save's own notice";
  EXPECT_EQ(text_of(told, "line"), "") << "the line under the title bar went with the outcome";
  EXPECT_FALSE(flag_of(told, "open")) << "the dialog closed as after any save";
  EXPECT_EQ(number_of(told, "rows"), before + 2) << "and the screen shows the activity";
  EXPECT_EQ(text_of(told, "banner"), "");
  EXPECT_EQ(text_of(told, "bar"), "") << "the user's own activity, landed unseen, is no news";

  const json::Value& again = v[8];
  EXPECT_TRUE(flag_of(again, "open"));
  EXPECT_EQ(text_of(again, "error"), std::string(net::kWriteUnknown));
  ASSERT_EQ(stored["تسليك المجاري"].size(), 1u) << "the second press stored nothing twice";
  EXPECT_EQ(text_of(v[9], "notice"), "✔ تمت إضافة النشاط " + stored["تسليك المجاري"][0]);
  EXPECT_FALSE(flag_of(v[9], "open"));
  EXPECT_EQ(number_of(v[10], "rows"), before + 3);
  EXPECT_EQ(json::write(*v[10].find("notices")),
            "[\"✔ تمت إضافة النشاط " + stored["تسليك المجاري"][0] + "\"]")
      << "told once: the first press's wait ended with nothing to say";
  EXPECT_EQ(text_of(v[10], "down"), "");
  EXPECT_EQ(text_of(v[10], "bar"), "");
}

}  // namespace
}  // namespace orvel
