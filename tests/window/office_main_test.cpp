// The window as the office's main device, with a headless program as a
// linked computer on the loopback network.
#include <gtest/gtest.h>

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

// The window as the office's main device: its administrator switches the
// server on and makes a pairing code; a headless computer links with it and
// signs in as an engineer, whose change brings up the change notice; the
// administrator sees the linked computer and revokes it.
TEST_F(ShellWindow, OfficeMainDevice) {
  // Declared ahead of the client, so it is destroyed after it: the client's data folder lies under
  // office.root.
  OfficeEnvironment office("office-window");
  // A port of 0 ends the test here, before the client starts; the client, the address and the
  // expected state text all depend on this port.
  ASSERT_NE(office.port, 0);
  const std::string& addr = office.addr;
  testing_support::Instance client(office.root / "client", office.port);
  client.start();
  // Filled by the callback of the revoking step and compared only after the run; it stands outside
  // the steps because that callback captures it by reference.
  std::string after_revoke;

  // The answer of the step at index i is read below as v[i], so adding or moving a step shifts the
  // checks. A step's callback runs on its answer, before the next script, which is how the other
  // computer's actions fall between two states of the page.
  std::vector<PageStep> steps = {
      {"01-off", R"JS(
        await signInFirstAdmin();
        const road = await import('/lib/call.js');
        await road.call('add_user', { username: 'eng', displayName: 'مهندس الموقع', password: 'password2', role: 'engineer' });
        $('#menu-settings-office').click();
        await waitFor(() => $('#office #device-list'), 'the office screen');
        await frames();
        return JSON.stringify({
          menu: $$('#side-menu .menu-entries .menu-entry').map((a) => a.textContent),
          on: $('#net-server-switch').checked, state: $('#server-running').textContent,
          codeOffered: !$('#new-pair-code').disabled, devices: $('#device-list').textContent,
          linkHere: shown($('#link-here')), banner: banner(),
        });
      )JS"},
      {"02-code", kOfficeVilla + R"JS(
        $('#net-server-switch').click();
        await waitFor(() => $('#server-urls li'), 'the addresses');
        $('#new-pair-code').click();
        await waitFor(() => $('#pair-code-digits'), 'the code');
        const left = $('#pair-code-left').textContent;
        // A change made here while serving moves the shared revision.
        await newVilla();
        const rev = await waitFor(async () => {
          const r = await road.quiet('sync_rev');
          return r && r.rev > 0 ? r : null;
        }, 'a revision past 0');
        await frames();
        return JSON.stringify({
          on: $('#net-server-switch').checked, state: $('#server-running').textContent,
          urls: $$('#server-urls li').map((li) => li.textContent), code: $('#pair-code-digits').textContent,
          left, rev, linkHere: shown($('#link-here')), banner: banner(),
        });
      )JS",
       false,
       [&](const std::string& answer) {
         // The other computer links with the code shown and makes a change as the engineer.
         json::Value linked = office.link(client, json::parse(answer)->find("code")->as_string());
         // The reply to linking names the main device, which carries the name given to
         // OfficeEnvironment, not the name of the computer that linked.
         EXPECT_EQ(linked.find("name")->as_string(), "office-window") << json::write(linked);
         // This sign-in opens the one session that the device step later waits for and counts.
         client.ok("net_login", R"({"username":"eng","password":"password2"})");
       }},
      {"",
       R"JS(
        // The code is spent once the other computer has linked with it.
        await waitFor(() => $('#pair-code-left').textContent.startsWith('استُخدم'), 'the code spent');
        const spent = $('#pair-code-left').textContent;
        $('#menu-projects').click();
        await waitFor(() => $$('tr.project-row').length === 1, 'the project list');
        return JSON.stringify({ spent });
      )JS",
       false,
       [&](const std::string&) {
         // The script has already waited for the list with its single row, so this project arrives
         // after the list was read. Made any earlier, it could be on the screen already and bring
         // up no notice.
         client.ok("net_call",
                   R"({"cmd":"create_project","args":)" + project_args("V-2", "فيلا الموقع") + "}");
       }},
      {"03-changed", R"JS(
        await waitFor(() => shown($('#change-bar')), 'the change notice');
        await frames();
        return JSON.stringify({ bar: shownText($('#change-text')), rows: $$('tr.project-row').length });
      )JS"},
      {"", R"JS(
        $('#change-refresh').click();
        await waitFor(() => $$('tr.project-row').length === 2, 'both projects');
        return JSON.stringify({ bar: shown($('#change-bar')), codes: $$('tr.project-row').map((r) => r.dataset.code) });
      )JS"},
      {"04-devices", R"JS(
        $('#menu-settings-office').click();
        await waitFor(() => $('tr.device-row'), 'the linked computer');
        await waitFor(() => $('#server-sessions')?.textContent.endsWith('1'), 'its session');
        await frames();
        const row = $('tr.device-row');
        return JSON.stringify({
          devices: $$('tr.device-row').length, name: row.querySelector('td').textContent,
          seen: row.querySelector('td:nth-child(3)').textContent, sessions: $('#server-sessions').textContent,
        });
      )JS"},
      {"",
       R"JS(
        $('tr.device-row .revoke').click();
        (await waitFor(() => $('#confirm-yes'), 'the question')).click();
        await waitFor(() => $('#device-list').dataset.count === '0', 'the list without it');
        return JSON.stringify({ notice: toast(), banner: banner() });
      )JS",
       false,
       [&](const std::string&) {
         // Asked while the server is still on, since the next step switches it off. The error
         // therefore comes from the revoked link and not from a main device that no longer
         // answers.
         after_revoke = client.err("net_call", R"({"cmd":"list_projects","args":{}})");
       }},
      {"05-off", R"JS(
        $('#net-server-switch').click();
        await waitFor(() => $('#server-running').textContent === 'متوقف', 'the server to stop');
        await frames();
        return JSON.stringify({ code: shown($('#pair-code')), codeOffered: !$('#new-pair-code').disabled });
      )JS"},
  };
  // The client is stopped before the first assertion on the answers, because a failed ASSERT
  // returns from the test at once.
  auto v = answers_of(run_page_steps("office", steps), steps.size());
  client.stop();
  ASSERT_EQ(v.size(), steps.size());

  // The whole menu is compared as compact JSON, so an entry added, renamed or moved fails here.
  // The administrator of the main device gets twelve entries; the engineer on a linked computer
  // gets eight, without the company template, the users, the backups and the office network.
  EXPECT_EQ(json::write(*v[0].find("menu")),
            "[\"المشاريع\",\"المعالم القادمة\",\"قالب الشركة\",\"التقويمات\",\"الموبايل\",\"لوحات "
            "أوتوكاد\","
            "\"المساعد\",\"التحديثات\",\"المستخدمون\",\"النسخ الاحتياطية\",\"الإعدادات\","
            "\"شبكة المكتب\"]");
  EXPECT_FALSE(flag_of(v[0], "on"));
  EXPECT_EQ(text_of(v[0], "state"), "متوقف");
  // A pairing code can be asked for only while the server runs: the button is disabled here and
  // again in the last step, once the server has stopped.
  EXPECT_FALSE(flag_of(v[0], "codeOffered"));
  EXPECT_EQ(text_of(v[0], "devices"), "لا توجد أجهزة مربوطة بعد");
  EXPECT_TRUE(flag_of(v[0], "linkHere")) << "a computer that serves nobody may link";
  EXPECT_EQ(text_of(v[0], "banner"), "");

  const json::Value& code = v[1];
  EXPECT_TRUE(flag_of(code, "on"));
  EXPECT_EQ(text_of(code, "state"), "يعمل الآن — المنفذ " + std::to_string(office.port));
  // Compared as a whole list: exactly one address is offered, the loopback one the client links
  // to.
  EXPECT_EQ(json::write(*code.find("urls")), "[\"" + addr + "\"]");
  // The code is shown as two groups of four with a space between, as in "1234 5678": 4 + 1 + 4 =
  // 9, with the space at index 4. The size counts bytes, so digits outside ASCII would fail too.
  // The ASSERT also keeps digits[4] in range.
  const std::string digits = text_of(code, "code");
  ASSERT_EQ(digits.size(), 9u) << digits;
  EXPECT_EQ(digits[4], ' ');
  // Only the start of the text is compared, as more may follow it. The full 10:00 is there because
  // the script reads the text right after the code appears, before it creates the project; read
  // later, the countdown could have moved on.
  EXPECT_EQ(text_of(code, "left").find("صالح لمرة واحدة لمدة 10:00"), 0u) << text_of(code, "left");
  EXPECT_EQ(text_of(*code.find("rev"), "by"), "مدير المكتب") << "the page told of its own change";
  EXPECT_TRUE(flag_of(*code.find("rev"), "live"));
  // The reverse of the first step: once this computer serves others, it no longer offers to link
  // itself to a main device.
  EXPECT_FALSE(flag_of(code, "linkHere"));
  EXPECT_EQ(text_of(code, "banner"), "");

  // The script waited only for the first word of this text; the name of the computer that used the
  // code is checked here.
  EXPECT_EQ(text_of(v[2], "spent"),
            "استُخدم الكود لربط «office-client» — لربط جهاز آخر اطلب كودًا جديدًا");
  // kChangedBy leaves its quotation mark open, so the expected text adds the closing one after the
  // engineer's display name.
  EXPECT_EQ(text_of(v[3], "bar"), kChangedBy + "مهندس الموقع»");
  EXPECT_EQ(number_of(v[3], "rows"), 1) << "the list as it was read before the change";
  EXPECT_FALSE(flag_of(v[4], "bar"));
  // The order counts: the project made by the linked computer comes before the one made earlier in
  // the window.
  EXPECT_EQ(json::write(*v[4].find("codes")), "[\"V-2\",\"V-1\"]");

  EXPECT_EQ(number_of(v[5], "devices"), 1);
  EXPECT_EQ(text_of(v[5], "name"), "office-client");
  // The text depends on when the client last called, so the check is only that it no longer says
  // the computer has never connected.
  EXPECT_NE(text_of(v[5], "seen"), "لم يتصل بعد");
  // The administrator is signed in at this window as well, yet the count is 1: it covers sessions
  // from other computers only.
  EXPECT_EQ(text_of(v[5], "sessions"), "جلسات مفتوحة من أجهزة أخرى: 1");

  EXPECT_EQ(text_of(v[6], "notice"), "✔ أُلغي ربط office-client");
  EXPECT_EQ(text_of(v[6], "banner"), "");
  // The client still had its session when it was revoked; its next call is refused as unpaired all
  // the same.
  EXPECT_EQ(after_revoke, kUnpaired);
  EXPECT_FALSE(flag_of(v[7], "code")) << "a stopped server's code is gone";
  EXPECT_FALSE(flag_of(v[7], "codeOffered"));
}

}  // namespace
}  // namespace orvel
