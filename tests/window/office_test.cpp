// The office network in the window, with a headless program as the other
// computer on the loopback network.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/cmd/undo.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "office_instance.h"
#include "platform/test_dir.h"
#include "platform/window/window_shell.h"
#include "window/harness.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace window_testing;

// The window's program serves and discovers on a free port of 127.0.0.1
// alone while this lives; ROOT holds the other computer's home.
class OfficeEnvironment {
 public:
  explicit OfficeEnvironment(const std::string& name)
      : port(testing_support::free_port_pair()),
        root(platform::fresh_test_dir(name)),
        addr("127.0.0.1:" + std::to_string(port)) {
    set("ORVEL_NET_PORT", std::to_string(port));
    set("ORVEL_BIND_ADDR", "127.0.0.1");
    set("ORVEL_DISCOVERY_ADDR", "127.0.0.1");
    set("COMPUTERNAME", "office-window");
  }
  ~OfficeEnvironment() {
    for (const auto& [name, value] : saved_)
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    fs::remove_all(root);
  }

  const std::uint16_t port;
  const fs::path root;
  const std::string addr;  // the main device's address as the other computer types it

  // Links CLIENT, another computer, to the window's main device with the
  // pairing code CODE; its answer.
  json::Value link(testing_support::Instance& client, const std::string& code) const {
    return client.ok("net_client_set",
                     R"({"server":")" + addr + R"(","code":")" + code + R"(","name":null})");
  }

 private:
  void set(const std::string& name, const std::string& value) {
    const char* was = std::getenv(name.c_str());
    saved_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

const std::string kChangedBy = "🔄 فيه تعديلات جديدة من «";
const std::string kUnpaired =
    "الجهاز ده مش مربوط بالجهاز الرئيسي (أو الربط اتلغى) — من شاشة الدخول: «تغيير» ← اربطه "
    "تاني "
    "بكود جديد";

std::string project_args(const std::string& code, const std::string& name) {
  return R"({"input":{"code":")" + code + R"(","name":")" + name +
         R"(","client":null,"model_idx":13,"start":46400,"target":null,"footing":null,)"
         R"("start_phase":null,"end_phase":null,)"
         R"("plot":{"company":null,"area":null,"suburb":null,"block":null,"plot_no":null}}})";
}

// The page's reads of the shared change revision (on a linked computer
// forwarded to the main device), counted as they come; the page asks for the
// count with a command of the test's own, "test_rev_reads".
class RevisionReads {
 public:
  PageIntercept intercept() {
    return [this](const RouteContext&, std::string_view cmd, std::string_view args,
                  platform::Reply& reply) {
      if (cmd == "sync_rev" ||
          (cmd == "net_call" && args.find(R"("cmd":"sync_rev")") != std::string_view::npos))
        ++reads_;
      if (cmd != "test_rev_reads") return false;
      reply(true, std::to_string(reads_.load()));
      return true;
    };
  }

 private:
  std::atomic<int> reads_ = 0;
};

// Waits in the page for two polls of the change notice from now on: a third
// read has begun only once the second's answer has been taken in.
const std::string kTwoPolls = R"JS(
    const { invoke } = await import('/shell.js');
    const from = await invoke('test_rev_reads');
    await waitFor(async () => (await invoke('test_rev_reads')) >= from + 3, 'two polls of the revision');
  )JS";

// Page helpers: the page's road to the program, and the office's villa V-1
// made from the page, starting today.
const std::string kOfficeVilla = R"JS(
    const road = await import('/lib/call.js');
    const days = await import('/lib/days.js');
    const plot = { company: null, area: null, suburb: null, block: null, plot_no: null };
    const newVilla = () => road.call('create_project', { input: { code: 'V-1', name: 'فيلا المكتب', client: null,
      model_idx: 13, start: days.today(), target: null, footing: null, start_phase: null, end_phase: null, plot } });
  )JS";

// The window's last step where it serves: the server stops with the test,
// and the next test serves on a port of its own.
PageStep stop_serving() {
  return {"", R"JS(
    const road = await import('/lib/call.js');
    await road.call('net_server_enable', { on: false });
    return JSON.stringify({});
  )JS"};
}

// The window as the office's main device: its administrator switches the
// server on and makes a pairing code; a headless computer links with it and
// signs in as an engineer, whose change brings up the change notice; the
// administrator sees the linked computer and revokes it.
TEST_F(ShellWindow, OfficeMainDevice) {
  OfficeEnvironment office("office-window");
  ASSERT_NE(office.port, 0);
  const std::string& addr = office.addr;
  testing_support::Instance client(office.root / "client", office.port);
  client.start();
  std::string after_revoke;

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
         EXPECT_EQ(linked.find("name")->as_string(), "office-window") << json::write(linked);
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
         after_revoke = client.err("net_call", R"({"cmd":"list_projects","args":{}})");
       }},
      {"05-off", R"JS(
        $('#net-server-switch').click();
        await waitFor(() => $('#server-running').textContent === 'متوقف', 'the server to stop');
        await frames();
        return JSON.stringify({ code: shown($('#pair-code')), codeOffered: !$('#new-pair-code').disabled });
      )JS"},
  };
  auto v = answers_of(run_page_steps("office", steps), steps.size());
  client.stop();
  ASSERT_EQ(v.size(), steps.size());

  EXPECT_EQ(json::write(*v[0].find("menu")),
            "[\"المشاريع\",\"المعالم القادمة\",\"قالب الشركة\",\"التقويمات\",\"الموبايل\",\"لوحات "
            "أوتوكاد\","
            "\"المساعد\",\"التحديثات\",\"المستخدمون\",\"النسخ الاحتياطية\",\"الإعدادات\","
            "\"شبكة المكتب\"]");
  EXPECT_FALSE(flag_of(v[0], "on"));
  EXPECT_EQ(text_of(v[0], "state"), "متوقف");
  EXPECT_FALSE(flag_of(v[0], "codeOffered"));
  EXPECT_EQ(text_of(v[0], "devices"), "لا توجد أجهزة مربوطة بعد");
  EXPECT_TRUE(flag_of(v[0], "linkHere")) << "a computer that serves nobody may link";
  EXPECT_EQ(text_of(v[0], "banner"), "");

  const json::Value& code = v[1];
  EXPECT_TRUE(flag_of(code, "on"));
  EXPECT_EQ(text_of(code, "state"), "يعمل الآن — المنفذ " + std::to_string(office.port));
  EXPECT_EQ(json::write(*code.find("urls")), "[\"" + addr + "\"]");
  const std::string digits = text_of(code, "code");
  ASSERT_EQ(digits.size(), 9u) << digits;
  EXPECT_EQ(digits[4], ' ');
  EXPECT_EQ(text_of(code, "left").find("صالح لمرة واحدة لمدة 10:00"), 0u) << text_of(code, "left");
  EXPECT_EQ(text_of(*code.find("rev"), "by"), "مدير المكتب") << "the page told of its own change";
  EXPECT_TRUE(flag_of(*code.find("rev"), "live"));
  EXPECT_FALSE(flag_of(code, "linkHere"));
  EXPECT_EQ(text_of(code, "banner"), "");

  EXPECT_EQ(text_of(v[2], "spent"),
            "استُخدم الكود لربط «office-client» — لربط جهاز آخر اطلب كودًا جديدًا");
  EXPECT_EQ(text_of(v[3], "bar"), kChangedBy + "مهندس الموقع»");
  EXPECT_EQ(number_of(v[3], "rows"), 1) << "the list as it was read before the change";
  EXPECT_FALSE(flag_of(v[4], "bar"));
  EXPECT_EQ(json::write(*v[4].find("codes")), "[\"V-2\",\"V-1\"]");

  EXPECT_EQ(number_of(v[5], "devices"), 1);
  EXPECT_EQ(text_of(v[5], "name"), "office-client");
  EXPECT_NE(text_of(v[5], "seen"), "لم يتصل بعد");
  EXPECT_EQ(text_of(v[5], "sessions"), "جلسات مفتوحة من أجهزة أخرى: 1");

  EXPECT_EQ(text_of(v[6], "notice"), "✔ أُلغي ربط office-client");
  EXPECT_EQ(text_of(v[6], "banner"), "");
  EXPECT_EQ(after_revoke, kUnpaired);
  EXPECT_FALSE(flag_of(v[7], "code")) << "a stopped server's code is gone";
  EXPECT_FALSE(flag_of(v[7], "codeOffered"));
}

// The change notice on the main device tells only of changes that are not
// on its screen: opening screens here or on a linked computer, by a viewer
// or an engineer, tells of none (however the commands are named); a change
// made before a screen opened is on that screen; a change made after it
// brings up the notice.
TEST_F(ShellWindow, OfficeNoticeOnlyForChangesNotOnScreen) {
  OfficeEnvironment office("office-notice");
  ASSERT_NE(office.port, 0);
  testing_support::Instance client(office.root / "client", office.port);
  client.start();
  std::string v1, scratch, node;
  // What a screen of the linked computer reads as it opens (the schedule's
  // calendar, the scratch view, the question before a WBS delete...).
  auto open_screens = [&](const std::string& user) {
    client.ok("net_login", R"({"username":")" + user + R"(","password":"password2"})");
    for (const std::string& call :
         {std::string(R"({"cmd":"list_projects","args":{}})"),
          R"({"cmd":"project_schedule","args":{"projectId":)" + v1 + "}}",
          std::string(R"({"cmd":"calendar_view","args":{"calendarId":null}})"),
          R"({"cmd":"scratch_view","args":{"projectId":)" + scratch + "}}",
          R"({"cmd":"wbs_delete_info","args":{"projectId":)" + scratch + R"(,"id":)" + node + "}}"})
      client.ok("net_call", call);
  };
  RevisionReads rev_reads;
  // The revision as the page reads it, and whether the notice shows, after
  // two polls of the page.
  const std::string settle = kTwoPolls + R"JS(
    const road = await import('/lib/call.js');
    const rev = await road.quiet('sync_rev');
    await frames();
    return JSON.stringify({ rev: rev.rev, bar: shown($('#change-bar')), rows: $$('tr.project-row').length });
  )JS";

  std::vector<PageStep> steps = {
      {"", kOfficeVilla + R"JS(
        await signInFirstAdmin();
        for (const [username, displayName, role] of [['viewer', 'مشاهد', 'viewer'], ['eng', 'مهندس الموقع', 'engineer']])
          await road.call('add_user', { username, displayName, password: 'password2', role });
        const v1 = await newVilla();
        const scratch = await road.call('create_scratch_project', { input: { code: 'S-1', name: 'ملحق', client: null,
          start: days.today(), target: null } });
        const node = await road.call('wbs_add', { projectId: scratch.project_id, parent: null, name: 'الأساسات', code: null });
        await road.call('net_server_enable', { on: true });
        const made = await road.call('net_pair_code');
        return JSON.stringify({ code: made.code, v1: v1.project_id, scratch: scratch.project_id, node });
      )JS",
       false,
       [&](const std::string& answer) {
         const json::Value made = *json::parse(answer);
         v1 = json::write(*made.find("v1"));
         scratch = json::write(*made.find("scratch"));
         node = json::write(*made.find("node"));
         office.link(client, made.find("code")->as_string());
         open_screens("viewer");
         open_screens("eng");
       }},
      // The main device's own page opens the same screens.
      {"", R"JS(
        const road = await import('/lib/call.js');
        const before = await road.quiet('sync_rev');
        const ids = Object.fromEntries((await road.call('list_projects')).map((p) => [p.code, p.id]));
        for (const path of [`/projects/${ids['V-1']}/schedule`, '/calendars', `/projects/${ids['S-1']}/scratch`, '/projects']) {
          location.hash = '#' + path;
          await screenOf(path.replace(/\/\d+\//, '/:id/'));
          await waitFor(() => !$('#screen[aria-busy]'), 'the screen read');
        }
        return JSON.stringify({ rev: before.rev });
      )JS"},
      {"", settle},
      // The engineer adds a project; the list opens afterwards and shows it.
      {"", R"JS(return JSON.stringify({});)JS", false,
       [&](const std::string&) {
         client.ok("net_call",
                   R"({"cmd":"create_project","args":)" + project_args("V-2", "فيلا الموقع") + "}");
       }},
      {"", R"JS(
        const before = $$('tr.project-row').length;
        location.hash = '#/calendars';
        await screenOf('/calendars');
        $('#menu-projects').click();
        await waitFor(() => $$('tr.project-row').length === before + 1, 'the list with the new project');
        return JSON.stringify({});
      )JS"},
      {"70-no-stale-notice", settle},
      // A change made while the list shows is not on it: the notice comes.
      {"", R"JS(return JSON.stringify({});)JS", false,
       [&](const std::string&) {
         client.ok("net_call", R"({"cmd":"create_project","args":)" +
                                   project_args("V-3", "فيلا الحديقة") + "}");
       }},
      {"71-notice", R"JS(
        await waitFor(() => shown($('#change-bar')), 'the change notice');
        await frames();
        return JSON.stringify({ bar: shownText($('#change-text')), rows: $$('tr.project-row').length });
      )JS"},
      stop_serving(),
  };
  auto v = answers_of(run_page_steps("office-notice", steps, nullptr, rev_reads.intercept()),
                      steps.size());
  client.stop();
  ASSERT_EQ(v.size(), steps.size());
  const double opened = number_of(v[1], "rev");
  EXPECT_EQ(number_of(v[2], "rev"), opened) << "opening screens is no change";
  EXPECT_FALSE(flag_of(v[2], "bar"));
  EXPECT_EQ(number_of(v[5], "rev"), opened + 1);
  EXPECT_FALSE(flag_of(v[5], "bar")) << "the new project was on the list when it opened";
  EXPECT_EQ(number_of(v[5], "rows"), number_of(v[2], "rows") + 1);
  EXPECT_EQ(text_of(v[7], "bar"), kChangedBy + "مهندس الموقع»");
  EXPECT_EQ(number_of(v[7], "rows"), number_of(v[5], "rows"))
      << "the list as it was read before the change";
}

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

// A headless main device serving on the office's port: its administrator,
// an engineer and one project, and a pairing code made for the window.
struct ServingMain {
  testing_support::Instance program;
  std::int64_t project = 0;
  std::string code;

  // EXTRA adds to the program's environment (its site server's port, say).
  explicit ServingMain(const OfficeEnvironment& office,
                       const std::map<std::string, std::string>& extra = {})
      : program(office.root / "main", office.port, extra) {
    program.start();
    EXPECT_TRUE(program
                    .call("create_admin",
                          R"({"username":"admin","displayName":"المدير","password":"secret-pass"})")
                    .find("ok"));
    program.ok("add_user",
               R"({"username":"eng","displayName":"مهندس الموقع","password":"password2",)"
               R"("role":"engineer"})");
    project =
        static_cast<std::int64_t>(program.ok("create_project", project_args("V-1", "فيلا المكتب"))
                                      .find("project_id")
                                      ->to_double());
    program.ok("net_server_enable", R"({"on":true})");
    code = program.ok("net_pair_code").find("code")->as_string();
  }

  // The program starts again and serves: every session it had is gone.
  void restart() {
    program.stop();
    program.start();
    program.ok("login", R"({"username":"admin","password":"secret-pass"})");
    program.ok("net_server_enable", R"({"on":false})");
    program.ok("net_server_enable", R"({"on":true})");
  }
};

// The window's first step on a new computer: it links with the main device
// at ADDR by CODE from the first-administrator form; the page loads again.
PageStep link_step(const std::string& addr, const std::string& code) {
  return {"",
          R"JS(
        await waitFor(() => $('#admin-form'), 'the first-administrator form');
        $('#open-link').click();
        await waitFor(() => $('#link-form'), 'the link form');
        fill($('#link-form'), { server: ')JS" +
              addr + "', code: '" + code + R"JS(' });
        $('#link-form').requestSubmit();
        return JSON.stringify({});
      )JS",
          true};
}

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
       R"JS(
        fill(await waitFor(() => $('#login-form'), 'the sign-in form'), { username: 'eng', password: 'password2' });
        $('#login-form').requestSubmit();
        await waitFor(() => $('#projects'), 'the project list');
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
       held + R"JS(
        fill(await waitFor(() => $('#login-form'), 'the sign-in form'), { username: 'eng', password: 'password2' });
        $('#login-form').requestSubmit();
        await waitFor(() => $('#projects'), 'the project list');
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
      {"", line + R"JS(
        fill(await waitFor(() => $('#login-form'), 'the sign-in form'), { username: 'eng', password: 'password2' });
        $('#login-form').requestSubmit();
        await waitFor(() => $('#projects'), 'the project list');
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

// Page helpers for one user's schedule on two computers: a duration set
// through the activity's panel, as the user does; a wait for the undo
// button's tooltip to say TITLE; the buttons' tooltips; the notice's text.
const std::string kScheduleEdits = R"JS(
    const setDuration = async (id, dur) => {
      const search = $('#activity-search');
      search.value = id;
      search.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
      const input = await waitFor(() => $(`#activity-panel[data-act="${id}"] #act-dur`), 'the panel of ' + id);
      await changed(() => {
        input.value = String(dur);
        $('#duration-form button[type="submit"]').click();
      });
    };
    const undoSays = (title) => waitFor(() => $('#undo')?.title === title, 'the undo button to say ' + title);
    const buttons = () => ({ undo: $('#undo').title, undoOff: $('#undo').disabled, redo: $('#redo').title });
    const bar = () => (shown($('#change-bar')) ? shownText($('#change-text')) : '');
  )JS";

// The first activities of SCHEDULE (project_schedule's answer) that have a
// duration of two days or more, with their durations.
std::vector<std::pair<std::string, std::int64_t>> timed_activities(const json::Value& schedule,
                                                                   std::size_t count) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const json::Value& row : schedule.find("rows")->as_array()) {
    const auto dur = static_cast<std::int64_t>(row.find("dur")->to_double());
    if (dur >= 2 && out.size() < count) out.emplace_back(row.find("act_id")->as_string(), dur);
  }
  EXPECT_EQ(out.size(), count) << json::write(schedule);
  return out;
}

// One user, the administrator, on the window, a computer linked to the main
// device, and on the main device itself, both on the same schedule: a
// change made on the main device brings up the notice on the window although
// the same user made it, and the undo button names that change, which its
// click then takes back; the window's own changes bring up no notice. A
// phone's update and a restart of the main device each end the history:
// the button says so at once, also when the sign-in came up over typed input.
TEST_F(ShellWindow, OfficeSameUserOnALinkedComputerHearsTheMainDevice) {
  OfficeEnvironment office("office-same-user");
  ASSERT_NE(office.port, 0);
  const std::uint16_t site_port = testing_support::free_port_pair();
  ServingMain serving(office, {{"ORVEL_SITE_PORT", std::to_string(site_port)}});
  testing_support::Instance& main = serving.program;
  const std::string project = std::to_string(serving.project);
  const std::string schedule = R"({"projectId":)" + project + "}";
  // One activity the main device changes, one the window changes, one a phone reports on.
  const auto acts = timed_activities(main.ok("project_schedule", schedule), 3);
  ASSERT_EQ(acts.size(), 3u);
  const auto& [on_main, main_dur] = acts[0];
  const auto& [here, here_dur] = acts[1];
  const std::string site_act = acts[2].first;
  auto duration_on_main = [&](const std::string& act) -> std::int64_t {
    const json::Value now = main.ok("project_schedule", schedule);
    for (const json::Value& row : now.find("rows")->as_array())
      if (row.find("act_id")->as_string() == act)
        return static_cast<std::int64_t>(row.find("dur")->to_double());
    return -1;
  };
  RevisionReads rev_reads;
  const std::string begin =
      kScheduleEdits + "const ids = { main: '" + on_main + "', here: '" + here + "' };\n";
  std::int64_t undone = -1;
  std::string phoned;

  std::vector<PageStep> steps = {
      link_step(office.addr, serving.code),
      {"",
       begin + R"JS(
        fill(await waitFor(() => $('#login-form'), 'the sign-in form'), { username: 'admin', password: 'secret-pass' });
        $('#login-form').requestSubmit();
        await waitFor(() => $('#projects'), 'the project list');
        location.hash = '#/projects/)JS" +
           project + R"JS(/schedule';
        await screenOf('/projects/:id/schedule');
        await waitFor(() => $('#schedule .g-bar'), 'the schedule');
        await setDuration(ids.here, )JS" +
           std::to_string(here_dur + 1) + R"JS();
        await undoSays(`تراجع: مدة ${ids.here}`);
        )JS" +
           kTwoPolls +
           R"JS(
        return JSON.stringify({ bar: bar(), ...buttons() });
      )JS",
       false,
       [&](const std::string&) {
         // The administrator's own change on the main device, told to the
         // revision as the main device's page tells it.
         main.ok("set_duration", R"({"projectId":)" + project + R"(,"actId":")" + on_main +
                                     R"(","dur":)" + std::to_string(main_dur + 2) + "}");
         EXPECT_TRUE(main.ok("sync_touch", R"({"cmd":"set_duration"})").is_null());
       }},
      {"80-same-user-elsewhere", begin + R"JS(
        await waitFor(() => bar(), 'the change notice');
        await undoSays(`تراجع: مدة ${ids.main}`);
        await frames();
        return JSON.stringify({ bar: bar(), ...buttons() });
      )JS"},
      // A duration typed before the changes are taken in: «تحديث» asks first.
      {"", begin + R"JS(
        const search = $('#activity-search');
        search.value = ids.here;
        search.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
        await waitFor(() => $(`#activity-panel[data-act="${ids.here}"] #act-dur`), 'the panel of ' + ids.here);
        await frames();
        return JSON.stringify({ focus: focusAll($('#act-dur')) });
      )JS",
       false, typing("77")},
      {"", begin + R"JS(
        await waitFor(() => $('#act-dur').value === '77', 'the typed duration');
        return JSON.stringify({ at: middleOf($('#change-refresh')) });
      )JS",
       false, click_answer},
      {"", begin + R"JS(
        const question = await answerBack(() => !bar());
        return JSON.stringify({ question, bar: bar(), typed: $('#act-dur')?.value ?? 'gone' });
      )JS"},
      {"",
       begin + R"JS(
        $('#change-refresh').click();
        await answerYes();
        await waitFor(() => !bar() && $('#schedule .g-bar'), 'the schedule read again');
        await undoSays(`تراجع: مدة ${ids.main}`);
        const notices = noticesFrom();
        $('#undo').click();
        await undoSays(`تراجع: مدة ${ids.here}`);
        const notice = notices.last();
        )JS" +
           kTwoPolls +
           R"JS(
        return JSON.stringify({ notice, bar: bar(), ...buttons() });
      )JS",
       false,
       [&](const std::string&) {
         undone = duration_on_main(on_main);
         // A phone reports progress on the project.
         const std::string url =
             main.ok("mobile_pair", R"({"name":"site-phone"})").find("url")->as_string();
         const fs::path body = office.root / "updates.json";
         std::ofstream(body) << R"({"updates":[{"uid":"same-user-1","project_id":)" << project
                             << R"(,"act_id":")" << site_act
                             << R"(","at":"2026-01-02 10:00","pct":0.4,"photos":[]}]})";
         phoned = testing_support::shell_output(
             "curl -s --noproxy '*' --max-time 60 -H 'X-Orvel-Token: " +
             url.substr(url.find("#t=") + 3) + "' --data-binary @'" + body.string() + "' '" +
             url.substr(0, url.find("/#t=")) + "/api/updates'");
       }},
      {"81-site-update", begin + R"JS(
        await waitFor(() => bar() && $('#undo').disabled, 'the notice and the history ended');
        await frames();
        return JSON.stringify({ bar: bar(), ...buttons() });
      )JS"},
      {"",
       begin + R"JS(
        $('#change-refresh').click();
        await waitFor(() => !bar() && $('#schedule .g-bar'), 'the schedule read again');
        await setDuration(ids.here, )JS" +
           std::to_string(here_dur + 2) + R"JS();
        await undoSays(`تراجع: مدة ${ids.here}`);
        // The user starts typing another duration.
        const input = $('#act-dur');
        input.focus();
        return JSON.stringify({ typed: input.value });
      )JS",
       false, [&](const std::string&) { type_keys("7"); }},
      {"",
       R"JS(
        const { unsavedInput } = await import('/lib/unsaved.js');
        await waitFor(() => unsavedInput().length > 0, 'the typed duration');
        return JSON.stringify({ typed: $('#act-dur').value });
      )JS",
       false,
       // The main device's program restarts: its undo histories are gone.
       [&](const std::string&) { serving.restart(); }},
      {"82-main-device-restarted", begin + R"JS(
        const over = await waitFor(() => $('#sign-in-again[open] #login-form'), 'the sign-in over the typed duration');
        fill(over, { password: 'secret-pass' });
        over.requestSubmit();
        await waitFor(() => !$('#sign-in-again'), 'the sign-in done');
        await undoSays('لا يوجد ما يُتراجع عنه');
        await frames();
        return JSON.stringify({ typed: $('#act-dur').value, ...buttons() });
      )JS"},
  };
  auto v = answers_of(run_page_steps("same-user-linked", steps, nullptr, rev_reads.intercept()),
                      steps.size());
  main.stop();
  ASSERT_EQ(v.size(), steps.size());

  EXPECT_EQ(text_of(v[1], "bar"), "") << "the window's own change is no news to it";
  EXPECT_EQ(text_of(v[1], "undo"), "تراجع: مدة " + here);

  EXPECT_EQ(text_of(v[2], "bar"), kChangedBy + "المدير»");
  EXPECT_EQ(text_of(v[2], "undo"), "تراجع: مدة " + on_main) << "the step a click takes back";
  EXPECT_FALSE(flag_of(v[2], "undoOff"));

  EXPECT_TRUE(flag_of(v[3], "focus"));
  EXPECT_EQ(text_of(v[5], "question"), kAsked) << "«تحديث» asked before it drew the screen again";
  EXPECT_EQ(text_of(v[5], "bar"), kChangedBy + "المدير»") << "the notice stays";
  EXPECT_EQ(text_of(v[5], "typed"), "77");

  EXPECT_EQ(text_of(v[6], "notice"), "↶ تم التراجع عن: مدة " + on_main);
  EXPECT_EQ(undone, main_dur) << "the main device's change, the one the button named, went";
  EXPECT_EQ(text_of(v[6], "bar"), "") << "the window's own undo is no news to it";
  EXPECT_EQ(text_of(v[6], "undo"), "تراجع: مدة " + here);

  EXPECT_NE(phoned.find(R"("applied":1)"), std::string::npos) << phoned;
  EXPECT_EQ(text_of(v[7], "bar"), kChangedBy + "📱 تحديث من الموقع»");
  EXPECT_TRUE(flag_of(v[7], "undoOff"));
  EXPECT_EQ(text_of(v[7], "undo"), nothing_to_undo(false, UndoEnd::kSiteUpdate));

  EXPECT_NE(text_of(v[9], "typed"), text_of(v[8], "typed"));
  EXPECT_EQ(text_of(v[10], "typed"), text_of(v[9], "typed")) << "the typed duration stays";
  EXPECT_EQ(text_of(v[10], "undo"), "لا يوجد ما يُتراجع عنه");
  EXPECT_TRUE(flag_of(v[10], "undoOff"));
}

// The same user, the first administrator, on the window as the office's
// main device and on a linked computer: the linked computer's changes bring
// up the notice on the window, and the undo button names the step it would
// take back, wherever that step was taken; the window's own changes and
// undos bring up none.
TEST_F(ShellWindow, OfficeSameUserOnTheMainDeviceHearsALinkedComputer) {
  OfficeEnvironment office("office-same-main");
  ASSERT_NE(office.port, 0);
  testing_support::Instance client(office.root / "client", office.port);
  client.start();
  RevisionReads rev_reads;
  std::string project, on_main, on_linked;
  // The two activities the page changes first and the linked computer next.
  const std::string begin = kScheduleEdits + "const [onMain, onLinked] = window.sameUserActs;\n";

  std::vector<PageStep> steps = {
      {"", kOfficeVilla + R"JS(
        await signInFirstAdmin();
        const made = await newVilla();
        await road.call('net_server_enable', { on: true });
        const { code } = await road.call('net_pair_code');
        const { rows } = await road.call('project_schedule', { projectId: made.project_id });
        window.sameUserActs = rows.filter((r) => r.dur >= 2).slice(0, 2).map((r) => r.act_id);
        return JSON.stringify({ code, project: made.project_id, acts: window.sameUserActs });
      )JS",
       false,
       [&](const std::string& answer) {
         const json::Value made = *json::parse(answer);
         project = json::write(*made.find("project"));
         on_main = made.find("acts")->as_array().at(0).as_string();
         on_linked = made.find("acts")->as_array().at(1).as_string();
         office.link(client, made.find("code")->as_string());
         client.ok("net_login", R"({"username":"admin","password":"password1"})");
       }},
      {"",
       begin + R"JS(
        const road = await import('/lib/call.js');
        const id = (await road.call('list_projects'))[0].id;
        location.hash = `#/projects/${id}/schedule`;
        await screenOf('/projects/:id/schedule');
        await waitFor(() => $('#schedule .g-bar'), 'the schedule');
        const { rows } = await road.call('project_schedule', { projectId: id });
        await setDuration(onMain, rows.find((r) => r.act_id === onMain).dur + 1);
        await undoSays(`تراجع: مدة ${onMain}`);
        )JS" +
           kTwoPolls +
           R"JS(
        return JSON.stringify({ bar: bar(), ...buttons() });
      )JS",
       false,
       [&](const std::string&) {
         client.ok("net_call", R"({"cmd":"set_duration","args":{"projectId":)" + project +
                                   R"(,"actId":")" + on_linked + R"(","dur":1}})");
       }},
      {"83-same-user-linked", begin + R"JS(
        await waitFor(() => bar(), 'the change notice');
        await undoSays(`تراجع: مدة ${onLinked}`);
        await frames();
        return JSON.stringify({ bar: bar(), ...buttons() });
      )JS"},
      {"",
       begin + R"JS(
        $('#change-refresh').click();
        await waitFor(() => !bar() && $('#schedule .g-bar'), 'the schedule read again');
        await undoSays(`تراجع: مدة ${onLinked}`);
        const notices = noticesFrom();
        $('#undo').click();
        await undoSays(`تراجع: مدة ${onMain}`);
        const notice = notices.last();
        )JS" +
           kTwoPolls +
           R"JS(
        return JSON.stringify({ notice, bar: bar(), ...buttons() });
      )JS",
       false,
       [&](const std::string&) {
         // The linked computer takes back the step left: the window's.
         const json::Value undone =
             client.ok("net_call", R"({"cmd":"undo_redo","args":{"projectId":)" + project +
                                       R"(,"redo":false}})");
         EXPECT_EQ(text_of(undone, "message"), "↶ تم التراجع عن: مدة " + on_main);
       }},
      {"84-linked-undo", begin + R"JS(
        await waitFor(() => bar(), 'the change notice');
        await undoSays('لا يوجد ما يُتراجع عنه');
        await frames();
        return JSON.stringify({ bar: bar(), ...buttons() });
      )JS"},
      stop_serving(),
  };
  auto v = answers_of(run_page_steps("same-user-main", steps, nullptr, rev_reads.intercept()),
                      steps.size());
  client.stop();
  ASSERT_EQ(v.size(), steps.size());

  EXPECT_EQ(text_of(v[1], "bar"), "") << "the window's own change is no news to it";
  EXPECT_EQ(text_of(v[2], "bar"), kChangedBy + "مدير المكتب»");
  EXPECT_EQ(text_of(v[2], "undo"), "تراجع: مدة " + on_linked) << "the step a click takes back";
  EXPECT_EQ(text_of(v[3], "notice"), "↶ تم التراجع عن: مدة " + on_linked);
  EXPECT_EQ(text_of(v[3], "bar"), "") << "the window's own undo is no news to it";
  EXPECT_EQ(text_of(v[3], "undo"), "تراجع: مدة " + on_main);
  EXPECT_EQ(text_of(v[4], "bar"), kChangedBy + "مدير المكتب»");
  EXPECT_TRUE(flag_of(v[4], "undoOff"));
  EXPECT_EQ(text_of(v[4], "redo"), "إعادة: مدة " + on_main);
}

}  // namespace
}  // namespace orvel
