// The change notice in the window, with a headless program as the other
// computer of the office: it tells of changes made elsewhere, not of what is
// on the screen, also when the same user made them on the other computer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/cmd/undo.h"
#include "app/dispatch/router.h"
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

// Page helpers for one user's schedule on two computers: a duration set
// through the activity's panel, as the user does; a wait for the undo
// button's tooltip to say TITLE; the buttons' tooltips; the notice's text;
// the first change on a linked computer.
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
    // On a linked computer: the administrator signs in, opens the schedule
    // of PROJECT and sets the duration of ids.here to DUR.
    const adminChangesHere = async (project, dur) => {
      await signIn('admin', 'secret-pass');
      await openSchedule(project);
      await setDuration(ids.here, dur);
      await undoSays(`تراجع: مدة ${ids.here}`);
    };
  )JS";

// What the two tests of one user on two computers share: the office's
// set-up, the page's reads of the revision counted as they come, and what
// each step's script starts with.
struct SameUserOffice {
  explicit SameUserOffice(const std::string& name) : office(name) {}

  // kLinkedPage and kScheduleEdits, then IDS: the line of the page's script
  // that names the activities the two computers change.
  static std::string begin(const std::string& ids) {
    return kLinkedPage + kScheduleEdits + ids + "\n";
  }

  // The page's answers to STEPS, run in the data folder DATA_FOLDER; the
  // page's commands go through MORE first, where given.
  std::vector<json::Value> run(const std::string& data_folder, const std::vector<PageStep>& steps,
                               const PageIntercept& more = nullptr) {
    PageIntercept counted = rev_reads.intercept();
    PageIntercept both = [&](const RouteContext& ctx, std::string_view cmd, std::string_view args,
                             platform::Reply& reply) {
      return (more && more(ctx, cmd, args, reply)) || counted(ctx, cmd, args, reply);
    };
    return answers_of(run_page_steps(data_folder, steps, nullptr, both), steps.size());
  }

  OfficeEnvironment office;
  RevisionReads rev_reads;
};

// The main device of a same-user office, serving its one project, and the
// reads of that project's schedule the tests check the window against.
struct MainSchedule {
  // EXTRA adds to the main device's environment, as ServingMain's does.
  explicit MainSchedule(const OfficeEnvironment& office,
                        const std::map<std::string, std::string>& extra = {})
      : serving(office, extra),
        main(serving.program),
        project(std::to_string(serving.project)),
        args(R"({"projectId":)" + project + "}") {}

  // The first COUNT activities that have a duration of two days or more,
  // with their durations.
  std::vector<std::pair<std::string, std::int64_t>> timed_activities(std::size_t count) {
    const json::Value schedule = main.ok("project_schedule", args);
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const json::Value& row : schedule.find("rows")->as_array()) {
      const auto dur = static_cast<std::int64_t>(row.find("dur")->to_double());
      if (dur >= 2 && out.size() < count) out.emplace_back(row.find("act_id")->as_string(), dur);
    }
    EXPECT_EQ(out.size(), count) << json::write(schedule);
    return out;
  }

  // The durations of ACTS on the main device now, in their order; -1 for
  // one the schedule lacks.
  std::vector<std::int64_t> durations(const std::vector<std::string>& acts) {
    const json::Value schedule = main.ok("project_schedule", args);
    std::vector<std::int64_t> out(acts.size(), -1);
    for (const json::Value& row : schedule.find("rows")->as_array())
      for (std::size_t i = 0; i < acts.size(); ++i)
        if (row.find("act_id")->as_string() == acts[i])
          out[i] = static_cast<std::int64_t>(row.find("dur")->to_double());
    return out;
  }

  ServingMain serving;
  testing_support::Instance& main;
  const std::string project;
  const std::string args;
};

// One user, the administrator, on the window, a computer linked to the main
// device, and on the main device itself, both on the same schedule: a
// change made on the main device brings up the notice on the window although
// the same user made it, and the undo button names that change, which its
// click then takes back; the window's own changes bring up no notice. A
// phone's update and a restart of the main device each end the history:
// the button says so at once, also when the sign-in came up over typed input.
TEST_F(ShellWindow, OfficeSameUserOnALinkedComputerHearsTheMainDevice) {
  SameUserOffice same("office-same-user");
  const OfficeEnvironment& office = same.office;
  ASSERT_NE(office.port, 0);
  const std::uint16_t site_port = testing_support::free_port_pair();
  MainSchedule at_main(office, {{"ORVEL_SITE_PORT", std::to_string(site_port)}});
  ServingMain& serving = at_main.serving;
  testing_support::Instance& main = at_main.main;
  const std::string& project = at_main.project;
  // One activity the main device changes, one the window changes, one a phone reports on.
  const auto acts = at_main.timed_activities(3);
  ASSERT_EQ(acts.size(), 3u);
  const auto& [on_main, main_dur] = acts[0];
  const auto& [here, here_dur] = acts[1];
  const std::string site_act = acts[2].first;
  const std::string begin =
      SameUserOffice::begin("const ids = { main: '" + on_main + "', here: '" + here + "' };");
  std::int64_t undone = -1;
  std::string phoned;

  std::vector<PageStep> steps = {
      link_step(office.addr, serving.code),
      {"",
       begin + R"JS(
        await adminChangesHere()JS" +
           project + ", " + std::to_string(here_dur + 1) + R"JS();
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
         undone = at_main.durations({on_main})[0];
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
  auto v = same.run("same-user-linked", steps);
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
  SameUserOffice same("office-same-main");
  const OfficeEnvironment& office = same.office;
  ASSERT_NE(office.port, 0);
  testing_support::Instance client(office.root / "client", office.port);
  client.start();
  std::string project, on_main, on_linked;
  // The two activities the page changes first and the linked computer next.
  const std::string begin =
      SameUserOffice::begin("const [onMain, onLinked] = window.sameUserActs;");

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
  auto v = same.run("same-user-main", steps);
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

// The page's polls of the change revision (forwarded to the main device as
// "net_call"), held back on the page's word: "test_hold_polls" holds every
// poll asked from then on, "test_polls_in_flight" counts those asked before
// that the main device has not answered yet, and "test_release_polls" sends
// the held ones on. While they are held the page cannot hear of a change
// made elsewhere, so a click then is a click within one poll of it.
class HeldPolls {
 public:
  PageIntercept intercept() {
    return [this](const RouteContext& ctx, std::string_view cmd, std::string_view args,
                  platform::Reply& reply) {
      if (cmd == "test_hold_polls") {
        holding_ = true;
        reply(true, "null");
        return true;
      }
      if (cmd == "test_polls_in_flight") {
        reply(true, std::to_string(in_flight_->load()));
        return true;
      }
      if (cmd == "test_release_polls") {
        holding_ = false;
        for (Held& h : std::exchange(held_, {})) send(h.ctx, h.args, std::move(h.reply));
        reply(true, "null");
        return true;
      }
      if (cmd != "net_call" || args.find(R"("cmd":"sync_rev")") == std::string_view::npos)
        return false;
      if (holding_)
        held_.push_back({ctx, std::string(args), std::move(reply)});
      else
        send(ctx, args, std::move(reply));
      return true;
    };
  }

 private:
  struct Held {
    RouteContext ctx;
    std::string args;
    platform::Reply reply;
  };
  void send(const RouteContext& ctx, std::string_view args, platform::Reply reply) {
    ++*in_flight_;
    invoke_from_shell(ctx, "net_call", args,
                      [count = in_flight_, reply = std::move(reply)](bool ok, std::string text) {
                        --*count;
                        reply(ok, std::move(text));
                      });
  }

  bool holding_ = false;  // the window's main thread alone reads and writes these two
  std::vector<Held> held_;
  std::shared_ptr<std::atomic<int>> in_flight_ = std::make_shared<std::atomic<int>>(0);
};

// Page helpers for the polls held back, the redo button's tooltip, and
// every text the notice line shows from a moment on (window.toldFrom).
const std::string kHeldPolls = R"JS(
    const { invoke } = await import('/shell.js');
    const holdPolls = async () => {
      await invoke('test_hold_polls');
      await waitFor(async () => (await invoke('test_polls_in_flight')) === 0, 'the polls under way');
    };
    const redoSays = (title) => waitFor(() => $('#redo')?.title === title, 'the redo button to say ' + title);
    const watchNotices = () => {
      const told = (window.toldFrom = []);
      new MutationObserver(() => {
        const t = message('#toast');
        if (t && told.at(-1) !== t) told.push(t);
      }).observe($('#toast'), { attributes: true, childList: true, subtree: true, characterData: true });
    };
    // The polls held and the notices watched: where «تراجع» is, for a click.
    const undoWithPollsHeld = async () => {
      await holdPolls();
      watchNotices();
      return JSON.stringify({ at: middleOf($('#undo')), ...buttons() });
    };
  )JS";

// The same user, the administrator, on the window (a linked computer) and
// on the main device: «تراجع» and «إعادة» take back only the step their
// button names. The button names the window's step; the main device puts a
// step of its own on top just before the click (the window's polls held, so
// that it cannot have heard): the click takes back nothing, the button
// reads its step again and the user is told why; the next click takes back
// the step it now names. The same for «إعادة» by Ctrl+Y after an undo on
// the main device.
TEST_F(ShellWindow, OfficeUndoTakesBackOnlyTheStepItsButtonNames) {
  SameUserOffice same("office-undo-step");
  const OfficeEnvironment& office = same.office;
  ASSERT_NE(office.port, 0);
  MainSchedule at_main(office);
  ServingMain& serving = at_main.serving;
  testing_support::Instance& main = at_main.main;
  const std::string& project = at_main.project;
  const auto acts = at_main.timed_activities(2);
  ASSERT_EQ(acts.size(), 2u);
  const auto& [here, here_dur] = acts[0];
  const auto& [on_main, main_dur] = acts[1];
  auto durations = [&] {
    const std::vector<std::int64_t> now = at_main.durations({here, on_main});
    return std::pair(now[0], now[1]);
  };
  std::pair<std::int64_t, std::int64_t> undo_refused, redo_refused;
  // The main device changes its activity, or takes back the last step, and
  // tells the revision as its page would.
  auto on_the_main_device = [&](const std::string& cmd, const std::string& args) {
    main.ok(cmd, args);
    main.ok("sync_touch", R"({"cmd":")" + cmd + R"("})");
  };

  HeldPolls polls;
  const std::string begin = SameUserOffice::begin(kHeldPolls + "const ids = { main: '" + on_main +
                                                  "', here: '" + here + "' };");
  // A picture of the refusal, the button reading the step that is last now
  // (SAYS waits for it) and what the notice line told meanwhile; then the
  // polls go on, and DURATIONS_THEN gets the two durations on the main device.
  auto refused = [&](const std::string& picture, const std::string& says,
                     std::pair<std::int64_t, std::int64_t>* durations_then) -> PageStep {
    return {picture, begin + "await waitFor(() => banner(), 'the refusal');\n" + says + R"JS(
        await frames();
        const seen = { banner: banner(), told: window.toldFrom, ...buttons() };
        await invoke('test_release_polls');
        return JSON.stringify(seen);
      )JS",
            false, [&, durations_then](const std::string&) { *durations_then = durations(); }};
  };
  std::vector<PageStep> steps = {
      link_step(office.addr, serving.code),
      {"",
       begin + R"JS(
        await adminChangesHere()JS" +
           project + ", " + std::to_string(here_dur + 1) + R"JS();
        return undoWithPollsHeld();
      )JS",
       false,
       [&](const std::string& answer) {
         on_the_main_device("set_duration", R"({"projectId":)" + project + R"(,"actId":")" +
                                                on_main + R"(","dur":)" +
                                                std::to_string(main_dur + 2) + "}");
         click_answer(answer);
       }},
      refused("85-undo-step-refused", "await undoSays(`تراجع: مدة ${ids.main}`);", &undo_refused),
      {"", begin + R"JS(
        const notices = noticesFrom();
        $('#undo').click();
        await undoSays(`تراجع: مدة ${ids.here}`);
        await redoSays(`إعادة: مدة ${ids.main}`);
        const notice = notices.last();
        await holdPolls();
        watchNotices();
        return JSON.stringify({ notice, banner: banner(), ...buttons() });
      )JS",
       false,
       [&](const std::string&) {
         // The main device takes back the window's step: its redo comes first.
         on_the_main_device("undo_redo", R"({"projectId":)" + project + R"(,"redo":false})");
         press_keys_in(GTK_WIDGET(program_window()), {"ctrl+y"});
       }},
      refused("86-redo-step-refused", "await redoSays(`إعادة: مدة ${ids.here}`);", &redo_refused),
  };
  auto v = same.run("undo-step", steps, polls.intercept());
  main.stop();
  ASSERT_EQ(v.size(), steps.size());

  EXPECT_EQ(text_of(v[1], "undo"), "تراجع: مدة " + here) << "the step the click names";
  EXPECT_EQ(text_of(v[2], "banner"), step_not_last(false, "مدة " + on_main));
  EXPECT_TRUE(v[2].find("told")->as_array().empty()) << "nothing was taken back";
  EXPECT_EQ(text_of(v[2], "undo"), "تراجع: مدة " + on_main);
  EXPECT_EQ(undo_refused, std::pair(here_dur + 1, main_dur + 2));

  EXPECT_EQ(text_of(v[3], "notice"), "↶ تم التراجع عن: مدة " + on_main);
  EXPECT_EQ(text_of(v[3], "banner"), "");

  EXPECT_EQ(text_of(v[4], "banner"), step_not_last(true, "مدة " + here));
  EXPECT_TRUE(v[4].find("told")->as_array().empty()) << "nothing was done again";
  EXPECT_EQ(text_of(v[4], "redo"), "إعادة: مدة " + here);
  EXPECT_EQ(redo_refused, std::pair(here_dur, main_dur));
}

// «تراجع» on a linked computer whose reply is lost, and every ask about it
// too: while it is asked about again «تراجع» clicked again takes no step;
// the user is told that its outcome is unknown, and until it is known
// neither «تراجع» clicked again nor Ctrl+Z takes another step — each says
// why. At the next poll answered the undo is told as landed, in its own
// words, and the buttons read their steps again: the main device took back
// one step, where the button showed another of the same label.
TEST_F(ShellWindow, OfficeLostUndoIsToldBeforeAnotherStep) {
  SameUserOffice same("office-lost-undo");
  ASSERT_NE(same.office.port, 0);
  MainSchedule at_main(same.office);
  const std::string& project = at_main.project;
  testing_support::LossyRelay relay(same.office.port);
  ASSERT_TRUE(relay.running());
  const auto acts = at_main.timed_activities(1);
  ASSERT_EQ(acts.size(), 1u);
  const auto& [here, here_dur] = acts[0];
  std::int64_t while_unknown = -1;
  HeldPolls polls;
  const std::string begin =
      SameUserOffice::begin(kHeldPolls + "const ids = { here: '" + here + "' };") +
      R"JS(
    const { UNDO_WAITS } = await import('/screens/projects/project.js');
  )JS";
  std::vector<PageStep> steps = {
      link_step(relay.addr(), at_main.serving.code),
      // Two steps of the same label: the duration set twice.
      {"",
       begin + R"JS(
        await adminChangesHere()JS" +
           project + ", " + std::to_string(here_dur + 1) + R"JS();
        await setDuration(ids.here, )JS" +
           std::to_string(here_dur + 2) + R"JS();
        await undoSays(`تراجع: مدة ${ids.here}`);
        return undoWithPollsHeld();
      )JS",
       false,
       [&](const std::string& answer) {
         // Nothing but the undo goes to the main device now: its reply and
         // the asks about it are lost.
         relay.lose_next("/rpc/call", 0, 1 + 4);
         click_answer(answer);
       }},
      // Clicked again while the undo is asked about again.
      {"", begin + R"JS(
        await waitFor(() => shown($('#busy-line')), 'the undo on its way');
        return JSON.stringify({ at: middleOf($('#undo')) });
      )JS",
       false, click_answer},
      {"", begin + R"JS(
        await waitFor(() => banner() === UNDO_WAITS, 'the click refused while the undo is on its way');
        return JSON.stringify({ onItsWay: banner(), busy: shown($('#busy-line')) });
      )JS"},
      {"97-undo-unknown", begin + R"JS(
        await waitFor(() => banner().startsWith('الجهاز الرئيسي ما ردّش'), 'the undo told as unknown');
        await frames();
        return JSON.stringify({ unknown: banner(), at: middleOf($('#undo')), ...buttons() });
      )JS",
       false, click_answer},
      {"", begin + R"JS(
        await waitFor(() => banner() === UNDO_WAITS, 'the second click refused');
        const clicked = banner();
        $('#banner .banner-close').click();
        document.activeElement?.blur();
        await frames();
        return JSON.stringify({ clicked });
      )JS",
       false, [&](const std::string&) { press_keys_in(GTK_WIDGET(program_window()), {"ctrl+z"}); }},
      {"98-undo-waits", begin + R"JS(
        await waitFor(() => banner() === UNDO_WAITS, 'Ctrl+Z refused');
        await frames();
        return JSON.stringify({ keys: banner(), told: window.toldFrom });
      )JS",
       false, [&](const std::string&) { while_unknown = at_main.durations({here})[0]; }},
      {"99-undo-told", begin + R"JS(
        await invoke('test_release_polls');
        await waitFor(() => window.toldFrom.at(-1)?.startsWith('↶'), 'the undo told as landed');
        await undoSays(`تراجع: مدة ${ids.here}`);
        await redoSays(`إعادة: مدة ${ids.here}`);
        await frames();
        return JSON.stringify({ told: window.toldFrom, banner: banner(), ...buttons() });
      )JS"},
  };
  auto v = same.run("lost-undo", steps, polls.intercept());
  const std::int64_t after = at_main.durations({here})[0];
  at_main.main.stop();
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_EQ(relay.lost(), 1 + 4);

  EXPECT_TRUE(text_of(v[3], "onItsWay").starts_with("لسه مش معروف")) << "refused on its way";
  EXPECT_EQ(text_of(v[4], "unknown"), std::string(net::kWriteUnknown));
  EXPECT_EQ(text_of(v[4], "undo"), "تراجع: مدة " + here)
      << "the button shows a step of the same label";
  EXPECT_EQ(text_of(v[5], "clicked"), text_of(v[3], "onItsWay"));
  EXPECT_EQ(text_of(v[6], "keys"), text_of(v[5], "clicked")) << "Ctrl+Z says the same";
  EXPECT_TRUE(v[6].find("told")->as_array().empty()) << "nothing told as done meanwhile";
  EXPECT_EQ(while_unknown, here_dur + 1) << "the undo landed once; no second step was taken";

  const json::Value& told = *v[7].find("told");
  ASSERT_FALSE(told.as_array().empty());
  EXPECT_EQ(told.as_array().back().as_string(), "↶ تم التراجع عن: مدة " + here)
      << "the user is told the undo landed";
  EXPECT_EQ(text_of(v[7], "banner"), "");
  EXPECT_EQ(after, here_dur + 1);
}

}  // namespace
}  // namespace orvel
