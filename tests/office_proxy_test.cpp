// The office network with a machine in the path: two headless programs on
// the loopback network, the linked computer reaching its main device only
// through a recording proxy. What the proxy keeps and changes on the way
// must not act for anyone: a session token put into another user's request,
// an old reply given to a new request, a sign-in sent again after the main
// device restarted. A reply lost on the way leaves no doubt and no double:
// the write lands once, and the linked computer learns that it did.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/net/client/client_calls.h"
#include "app/net/client/client_files.h"
#include "app/net/client/client_link.h"
#include "app/net/client/client_transport.h"
#include "app/net/client/pending_writes.h"
#include "app/net/server/sessions.h"
#include "app/net/server/write_once.h"
#include "app/net/wire/http_client.h"
#include "app/net/wire/http_server.h"
#include "app/net/wire/pairing.h"
#include "app/net/wire/sealed.h"
#include "app/net/wire/sealed_head.h"
#include "app/net/wire/secret_args.h"
#include "core/base64.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/wait_testing.h"
#include "headless_testing.h"
#include "lossy_relay.h"
#include "office_instance.h"
#include "platform/secret.h"
#include "platform/test_dir.h"
#include "recording_proxy.h"
#include "store/db.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Instance;
using testing_support::LossyRelay;
using testing_support::RecordingProxy;

const std::string kNotFromLinked = "الرسالة مش من جهاز مربوط (أو اتغيرت في السكة)";

std::string session_of(const RecordingProxy::Exchange& e) {
  return std::string(net::find_header(e.headers, "X-Orvel-Session").value_or(""));
}

// Waits until the main device's server answers its ping again.
bool serving(std::uint16_t port) {
  net::HttpCall ping;
  ping.method = "GET";
  ping.url = "http://127.0.0.1:" + std::to_string(port) + "/rpc/ping";
  for (int i = 0; i < 300; ++i) {
    if (net::http_call(ping).status == 200) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// The main device's administrator signs in there and serves; a pairing
// code for the linked computer.
std::string serve_as_admin(Instance& main) {
  EXPECT_TRUE(main.call("create_admin",
                        R"({"username":"admin","displayName":"المدير","password":"secret-pass"})")
                  .find("ok"));
  main.ok("login", R"({"username":"admin","password":"secret-pass"})");
  main.ok("net_server_enable", R"({"on":true})");
  return main.ok("net_pair_code").find("code")->as_string();
}

TEST(OfficeProxy, WhatAMachineInThePathKeepsOrChangesActsForNobody) {
  const fs::path root = platform::fresh_test_dir("office-proxy");
  const std::uint16_t port = testing_support::free_port_pair();
  ASSERT_NE(port, 0);
  Instance main(root / "main", port);
  Instance client(root / "client", port);
  main.start();
  client.start();
  const std::string code = serve_as_admin(main);
  main.ok("add_user",
          R"({"username":"viewer","displayName":"مشاهد","password":"password-1","role":"viewer"})");

  RecordingProxy proxy(port);
  ASSERT_TRUE(proxy.running());
  json::Value linked =
      client.ok("net_client_set", R"({"server":")" + proxy.addr() + R"(","code":")" + code + "\"}");
  ASSERT_TRUE(linked.find("paired")->as_bool()) << json::write(linked);

  // The administrator works on the linked computer; the proxy reads along.
  client.ok("net_login", R"({"username":"admin","password":"secret-pass"})");
  client.ok("net_call", R"({"cmd":"qa_gate_set","args":{"on":true}})");
  const RecordingProxy::Exchange gate_on = proxy.last("/rpc/call").value();
  const std::string admin_token = session_of(gate_on);
  ASSERT_EQ(admin_token.size(), 48u);
  EXPECT_TRUE(main.ok("qa_gate_get").as_bool());

  // An old "ok" given in answer to a new change is not taken for the main
  // device's answer: the linked computer sends the change again under its
  // id, and what it is told is the main device's own answer.
  proxy.answer_next("/rpc/call", gate_on);
  client.ok("net_call", R"({"cmd":"qa_gate_set","args":{"on":false}})");
  EXPECT_FALSE(main.ok("qa_gate_get").as_bool());

  // A viewer signs in on the same computer; the proxy puts the
  // administrator's token into the viewer's request to add an account.
  client.ok("net_login", R"({"username":"viewer","password":"password-1"})");
  const std::string add = R"({"cmd":"add_user","args":{"username":"intruder","displayName":"دخيل",)"
                          R"("password":"password-9","role":"admin"}})";
  // The main device refuses it unopened, in the clear, which anybody on
  // the way could say as well: the write is told as unanswered, not as
  // refused, and nothing is added.
  proxy.replace_session(admin_token);
  EXPECT_EQ(client.err("net_call", add), net::kWriteUnknown);
  proxy.replace_session(std::nullopt);
  EXPECT_EQ(client.err("net_call", add), "هذه الصلاحية غير متاحة لحسابك");
  EXPECT_EQ(main.ok("list_users").as_array().size(), 2u);

  // A viewer's upload is refused before anything is written.
  const fs::path local = root / "client/docs/p.cvproj";
  std::ofstream(local) << "project";
  EXPECT_EQ(client.err("net_file_call",
                       R"({"cmd":"open_project_file","args":{"path":")" + local.string() + "\"}}"),
            "هذه الصلاحية غير متاحة لحسابك");
  EXPECT_TRUE(!fs::exists(main.app_dir() / "net_tmp") || fs::is_empty(main.app_dir() / "net_tmp"));

  // The main device restarts; a sign-in captured before is refused after it,
  // and a new one through the proxy goes through.
  const RecordingProxy::Exchange sign_in = proxy.last("/rpc/login").value();
  main.stop();
  main.start();
  ASSERT_TRUE(serving(port));
  net::HttpOutcome replayed = RecordingProxy::resend(port, sign_in);
  EXPECT_EQ(replayed.status, 400);
  EXPECT_EQ(json::parse(replayed.body)->find("err")->as_string(), kNotFromLinked);
  EXPECT_TRUE(fs::exists(main.app_dir() / "net_nonces"));
  EXPECT_EQ(client.err("net_call", R"({"cmd":"list_projects","args":{}})"),
            "انتهت الجلسة — ادخل تاني");
  client.ok("net_login", R"({"username":"viewer","password":"password-1"})");
  EXPECT_EQ(
      client.ok("net_call", R"({"cmd":"session_user","args":{}})").find("username")->as_string(),
      "viewer");

  // Guessing a password from the linked computer meets the same throttle as
  // at the main device's own sign-in.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(client.err("net_login", R"({"username":"viewer","password":"guess"})"),
              "اسم المستخدم أو كلمة السر غير صحيحة");
  EXPECT_TRUE(client.err("net_login", R"({"username":"viewer","password":"password-1"})")
                  .starts_with("محاولات دخول خاطئة كثيرة بهذا الاسم"));

  client.stop();
  main.stop();
  fs::remove_all(root);
}

// The text member KEY of V, or an empty text.
std::string text_member(const json::Value& v, const char* key) {
  const json::Value* member = v.find(key);
  return member && member->is_string() ? member->as_string() : std::string();
}

// The message of a change's answer.
std::string message(const json::Value& answer) { return text_member(answer, "message"); }

// The ids of the activities of the project PROJECT on the main device
// named NAME (every activity when NAME is empty).
std::vector<std::string> activities_named(Instance& main, const std::string& project,
                                          const std::string& name = "") {
  std::vector<std::string> ids;
  const json::Value schedule = main.ok("project_schedule", R"({"projectId":)" + project + "}");
  for (const json::Value& row : schedule.find("rows")->as_array()) {
    if (name.empty() || row.find("name")->as_string() == name)
      ids.push_back(row.find("act_id")->as_string());
  }
  return ids;
}

// The linked computer reaches the main device through a relay that loses
// replies on their way back (and a recording proxy behind it). A new
// activity whose reply is lost lands once and the linked computer gets its
// «تمت الإضافة» all the same, the revision moving once; when every ask about
// it is lost too, the linked computer says that it cannot tell, and the
// user's second press lands nothing more and is answered as the first.
// The lost request, sent again as it was by the machine in the path, is
// refused.
TEST(OfficeProxy, AWriteWhoseReplyIsLostLandsOnceAndTheLinkedComputerLearnsIt) {
  const fs::path root = platform::fresh_test_dir("office-lost-reply");
  const std::uint16_t port = testing_support::free_port_pair();
  ASSERT_NE(port, 0);
  Instance main(root / "main", port);
  Instance client(root / "client", port);
  main.start();
  client.start();
  const std::string code = serve_as_admin(main);
  const std::string project = json::write(
      *main.ok("create_project", testing::villa_project_args("V-1")).find("project_id"));
  const json::Value schedule = main.ok("project_schedule", R"({"projectId":)" + project + "}");
  const std::string wbs = schedule.find("phases")->as_array().at(0).find("wbs")->as_string();
  const std::size_t before = activities_named(main, project).size();

  RecordingProxy proxy(port);
  ASSERT_TRUE(proxy.running());
  const std::string proxied = proxy.addr();
  LossyRelay relay(static_cast<std::uint16_t>(std::stoi(proxied.substr(proxied.find(':') + 1))));
  ASSERT_TRUE(relay.running());
  json::Value linked =
      client.ok("net_client_set", R"({"server":")" + relay.addr() + R"(","code":")" + code + "\"}");
  ASSERT_TRUE(linked.find("paired")->as_bool()) << json::write(linked);
  client.ok("net_login", R"({"username":"admin","password":"secret-pass"})");
  // PRESS: the page's name for the press, when it gives one.
  auto add = [&](const std::string& name, const std::string& press = "") {
    return R"({"cmd":"add_activity","args":{"projectId":)" + project + R"(,"activity":{"name":")" +
           name + R"(","wbs":")" + wbs +
           R"(","department":null,"executor":null,"floor":null,"dur":3,"mask":null,)"
           R"("after":null,"before":null}})" +
           (press.empty() ? "" : R"(,"press":)" + json::write(json::Value(press))) + "}";
  };
  auto count = [&](const std::string& name) {
    return activities_named(main, project, name).size();
  };
  const std::string kAdded = "✔ تمت إضافة النشاط ";
  const double rev = main.ok("sync_rev").find("rev")->to_double();

  // One reply lost: the linked computer asks again and hears it landed.
  relay.lose_next("/rpc/call", 0);
  const json::Value added = client.ok("net_call", add("صب السقف"));
  EXPECT_EQ(relay.lost(), 1);
  ASSERT_EQ(count("صب السقف"), 1u);
  EXPECT_EQ(message(added), kAdded + activities_named(main, project, "صب السقف").at(0));
  EXPECT_EQ(main.ok("sync_rev").find("rev")->to_double(), rev + 1) << "one change, told once";

  // The same request sent again as it was, by the machine in the path.
  net::HttpOutcome replayed = RecordingProxy::resend(port, proxy.last("/rpc/call").value());
  EXPECT_EQ(replayed.status, 400);
  EXPECT_EQ(count("صب السقف"), 1u);

  // Every reply lost, the asks' too: whether it landed cannot be told.
  relay.lose_next("/rpc/call", 0, 1000);
  EXPECT_EQ(client.err("net_call", add("عزل السطح", "roof")), net::kWriteUnknown);
  const int lost = relay.lost();
  EXPECT_GT(lost, 2) << "it was asked about again";
  relay.lose_next("/rpc/call", 0, 0);
  ASSERT_EQ(count("عزل السطح"), 1u) << "it landed, once";
  // The user presses again: the main device answers from its record.
  const json::Value again = client.ok("net_call", add("عزل السطح", "roof"));
  EXPECT_EQ(message(again), kAdded + activities_named(main, project, "عزل السطح").at(0));
  EXPECT_EQ(count("عزل السطح"), 1u) << "the second press stored nothing more";
  EXPECT_EQ(main.ok("sync_rev").find("rev")->to_double(), rev + 2);
  // Another activity of the same name, another press, is a new write, and
  // lands.
  client.ok("net_call", add("عزل السطح"));
  EXPECT_EQ(count("عزل السطح"), 2u);
  EXPECT_EQ(activities_named(main, project).size(), before + 3);

  client.stop();
  main.stop();
  fs::remove_all(root);
}

// A write whose reply was lost and whose asks were lost too, pressed again
// whatever came between: the main device killed and started again, more
// than a thousand other writes and a new sign-in, another write of unknown
// outcome after it. Each of the three kinds of write a user makes from a linked
// computer ends stored once and told as saved; one that never reached the
// main device ends stored nowhere, and told so.

// What the writes below are made on, on the main device.
struct LinkedOfficeData {
  std::string villa;     // a project from a villa model
  std::string phase;     // one of its phases (a WBS code)
  std::string scratch;   // a project made from scratch
  std::string calendar;  // a calendar to copy
};

// One kind of write, and how the main device shows what it stored.
struct WriteKind {
  const char* cmd;
  // The arguments of a write that stores one thing named NAME.
  std::string (*args)(const LinkedOfficeData&, const std::string& name);
  // The ids of the things named NAME the main device holds.
  std::vector<std::string> (*stored)(Instance& main, const LinkedOfficeData&,
                                     const std::string& name);
  // The id of the thing a successful reply's value tells was stored.
  std::string (*told)(const json::Value& ok);
};

// The ids of the rows of ROWS (an array of objects) whose "name" is NAME.
std::vector<std::string> ids_named(const json::Value& rows, const char* id,
                                   const std::string& name) {
  std::vector<std::string> ids;
  for (const json::Value& row : rows.as_array())
    if (row.find("name")->as_string() == name) ids.push_back(json::write(*row.find(id)));
  return ids;
}

const WriteKind kWriteKinds[] = {
    {"wbs_add",
     [](const LinkedOfficeData& d, const std::string& name) {
       return R"({"projectId":)" + d.scratch + R"(,"parent":null,"name":)" +
              json::write(json::Value(name)) + R"(,"code":null})";
     },
     [](Instance& main, const LinkedOfficeData& d, const std::string& name) {
       return ids_named(*main.ok("scratch_view", R"({"projectId":)" + d.scratch + "}").find("wbs"),
                        "id", name);
     },
     [](const json::Value& ok) { return json::write(ok); }},
    {"add_activity",
     [](const LinkedOfficeData& d, const std::string& name) {
       return R"({"projectId":)" + d.villa + R"(,"activity":{"name":)" +
              json::write(json::Value(name)) + R"(,"wbs":")" + d.phase +
              R"(","department":null,"executor":null,"floor":null,"dur":3,"mask":null,)"
              R"("after":null,"before":null}})";
     },
     [](Instance& main, const LinkedOfficeData& d, const std::string& name) {
       std::vector<std::string> ids;
       for (const std::string& id : activities_named(main, d.villa, name))
         ids.push_back(json::write(json::Value(id)));
       return ids;
     },
     [](const json::Value& ok) {
       const std::string added = "✔ تمت إضافة النشاط ";
       const std::string said = message(ok);
       return said.starts_with(added) ? json::write(json::Value(said.substr(added.size())))
                                      : "(told: " + said + ")";
     }},
    {"calendar_copy",
     [](const LinkedOfficeData& d, const std::string& name) {
       return R"({"sourceId":)" + d.calendar + R"(,"name":)" + json::write(json::Value(name)) + "}";
     },
     [](Instance& main, const LinkedOfficeData&, const std::string& name) {
       return ids_named(main.ok("list_calendars"), "id", name);
     },
     [](const json::Value& ok) { return json::write(ok); }},
};

// What the unknown-outcome message once promised and the program cannot
// keep: that pressing again never stores twice.
const std::string kPressAgainPromise = "لو كان اتسجل مش هيتسجل مرتين";
const std::string kSessionEnded = "انتهت الجلسة — ادخل تاني";

// A main device with a villa project, a scratch project and a calendar, and
// a linked computer whose administrator is signed in through a relay that
// can lose replies and hold requests.
class UnknownOutcome : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform::fresh_test_dir("office-unknown-outcome");
    port_ = testing_support::free_port_pair();
    ASSERT_NE(port_, 0);
    std::map<std::string, std::string> main_env = clock_of("main");
    // Its phone server, for a phone paired from the linked computer.
    main_env["ORVEL_SITE_PORT"] = std::to_string(testing_support::free_port_pair());
    main_.emplace(root_ / "main", port_, main_env);
    client_.emplace(root_ / "client", port_, clock_of("client"));
    testing_support::prepare_database(main_->app_dir());
    main_->start();
    client_->start();
    const std::string code = serve_as_admin(*main_);
    data_.villa = json::write(
        *main_->ok("create_project", testing::villa_project_args("V-1")).find("project_id"));
    data_.phase = main_->ok("project_schedule", R"({"projectId":)" + data_.villa + "}")
                      .find("phases")
                      ->as_array()
                      .at(0)
                      .find("wbs")
                      ->as_string();
    data_.scratch = json::write(*main_
                                     ->ok("create_scratch_project",
                                          R"({"input":{"code":"S-1","name":"ملحق","client":null,)"
                                          R"("start":46400,"target":null}})")
                                     .find("project_id"));
    data_.calendar = json::write(*main_->ok("list_calendars").as_array().at(0).find("id"));
    relay_.emplace(port_);
    ASSERT_TRUE(relay_->running());
    const json::Value linked = client_->ok(
        "net_client_set", R"({"server":")" + relay_->addr() + R"(","code":")" + code + "\"}");
    ASSERT_TRUE(linked.find("paired")->as_bool()) << json::write(linked);
    sign_in();
  }
  void TearDown() override {
    if (client_ && client_->running()) client_->stop();
    if (main_ && main_->running()) main_->stop();
    relay_.reset();
    fs::remove_all(root_);
  }

  void sign_in() { client_->ok("net_login", R"({"username":"admin","password":"secret-pass"})"); }
  // Each program's clock, as the office protocol reads it, can be stepped
  // while it runs (set_clock).
  std::map<std::string, std::string> clock_of(const std::string& who) {
    return {{"ORVEL_CLOCK_SHIFT_FILE", (root_ / (who + ".clock")).string()}};
  }
  // Sets the clocks of the main device and the linked computer MAIN_MS and
  // CLIENT_MS away from the true time, each as a whole (written aside and
  // renamed, so that no reading sees half a number).
  void set_clocks(std::int64_t main_ms, std::int64_t client_ms) {
    for (const auto& [who, ms] : {std::pair<std::string, std::int64_t>{"main", main_ms},
                                  std::pair<std::string, std::int64_t>{"client", client_ms}}) {
      const fs::path file = root_ / (who + ".clock"), aside = file.string() + ".new";
      std::ofstream(aside) << ms;
      fs::rename(aside, file);
    }
  }
  // The main device started again after it ended; its administrator signs
  // in there again.
  void restart_main() {
    main_->start();
    ASSERT_TRUE(serving(port_));
    main_->ok("login", R"({"username":"admin","password":"secret-pass"})");
  }

  // The arguments of "net_call" for the write KIND storing NAME, pressed in
  // a form of its own: pressed again, it is that form's press again.
  std::string forwarded(const WriteKind& kind, const std::string& name) {
    return std::string(R"({"cmd":")") + kind.cmd + R"(","args":)" + kind.args(data_, name) +
           R"(,"press":)" + json::write(json::Value(std::string(kind.cmd) + "/" + name)) + "}";
  }
  // The linked computer's reply to the user's press of that write.
  json::Value press(const WriteKind& kind, const std::string& name) {
    return client_->call("net_call", forwarded(kind, name));
  }
  // The user presses, and nothing comes back: every reply to it is lost,
  // or (HOLD) every copy of it is held on the way. The user is told the
  // outcome is not known yet, and not that pressing again is safe. The asks
  // of what became of the writes lose their replies from here on, so that
  // a later press finds this one's outcome still unknown.
  void press_unanswered(const WriteKind& kind, const std::string& name, bool hold = false) {
    lose_outcome_replies(true);
    if (hold)
      relay_->hold_next("/rpc/call", 1000);
    else
      relay_->lose_next("/rpc/call", 0, 1000);
    const json::Value reply = press(kind, name);
    if (hold)
      relay_->hold_next("/rpc/call", 0);
    else
      relay_->lose_next("/rpc/call", 0, 0);
    const json::Value* err = reply.find("err");
    ASSERT_TRUE(err && err->is_string()) << kind.cmd << ": " << json::write(reply);
    EXPECT_EQ(err->as_string(), net::kWriteUnknown) << kind.cmd;
    EXPECT_EQ(err->as_string().find(kPressAgainPromise), std::string::npos) << kind.cmd;
  }
  // The asks of what became of the writes of unknown outcome lose their
  // replies (ON), so that only a press again can tell.
  void lose_outcome_replies(bool on) { relay_->lose_next("/rpc/outcome", 0, on ? 1 << 30 : 0); }

  // The thing named NAME is stored once, and REPLY (a reply, or a value
  // told in an event) tells that very thing was saved.
  void expect_stored_once_and_told(const WriteKind& kind, const std::string& name,
                                   const json::Value& reply) {
    const std::vector<std::string> stored = kind.stored(*main_, data_, name);
    ASSERT_EQ(stored.size(), 1u) << kind.cmd << " «" << name << "»";
    const json::Value* ok = reply.find("ok");
    ASSERT_TRUE(ok) << kind.cmd << ": " << json::write(reply);
    EXPECT_EQ(kind.told(*ok), stored[0]) << kind.cmd;
  }
  // What the event "write-outcomes" OUTCOMES told of the write KIND of NAME.
  json::Value told_of(const json::Value& outcomes, const WriteKind& kind, const std::string& name) {
    const std::string args = json::write_sorted(*json::parse(kind.args(data_, name)));
    for (const json::Value& o : outcomes.as_array())
      if (text_member(o, "cmd") == kind.cmd && o.find("args") &&
          json::write_sorted(*o.find("args")) == args)
        return o;
    ADD_FAILURE() << "nothing told of " << kind.cmd << " «" << name << "» in "
                  << json::write(outcomes);
    return json::Value::object();
  }
  // What the linked computer tells of the write that CMD with ARGS sends
  // when every reply to it is lost, and every ask's: first that its outcome
  // is unknown, then, at the main device's next answer, this one outcome.
  json::Value outcome_when_every_reply_is_lost(const std::string& cmd, const std::string& args) {
    lose_outcome_replies(true);
    relay_->lose_next("/rpc/call", 0, 1000);
    EXPECT_EQ(client_->err(cmd, args), net::kWriteUnknown);
    relay_->lose_next("/rpc/call", 0, 0);
    lose_outcome_replies(false);
    client_->ok("net_call", R"({"cmd":"sync_rev","args":{}})");
    const json::Value all = outcomes_told();
    EXPECT_EQ(all.as_array().size(), 1u) << json::write(all);
    return all.as_array().empty() ? json::Value::object() : all.as_array()[0];
  }
  // Every outcome the linked computer has told the page so far, as one
  // array; waits for the first when none was told yet.
  json::Value outcomes_told() {
    json::Value all = json::Value::array();
    if (std::optional<json::Value> first = client_->next_event("write-outcomes"))
      for (const json::Value& o : first->as_array()) all.push_back(o);
    for (const json::Value& told : client_->take_events("write-outcomes"))
      for (const json::Value& o : told.as_array()) all.push_back(o);
    return all;
  }

  fs::path root_;
  std::uint16_t port_ = 0;
  std::optional<Instance> main_, client_;
  std::optional<LossyRelay> relay_;
  LinkedOfficeData data_;
};

// The main device is killed right after the writes landed and started
// again; the linked computer's next press is refused for the session, the
// user signs in again and presses again, while the asks of what became of
// the writes go unanswered: each is answered from the record that it ran.
TEST_F(UnknownOutcome, AWritePressedAgainAfterTheMainDeviceWasKilledIsStoredOnce) {
  const std::string name = "قبل الانقطاع";
  for (const WriteKind& kind : kWriteKinds) press_unanswered(kind, name);
  for (const WriteKind& kind : kWriteKinds)
    EXPECT_EQ(kind.stored(*main_, data_, name).size(), 1u) << kind.cmd << " landed";
  main_->kill();
  restart_main();

  lose_outcome_replies(true);
  EXPECT_EQ(client_->err("net_call", forwarded(kWriteKinds[0], name)), kSessionEnded);
  sign_in();
  EXPECT_TRUE(client_->take_events("write-outcomes").empty()) << "nothing was told yet";
  for (const WriteKind& kind : kWriteKinds)
    expect_stored_once_and_told(kind, name, press(kind, name));
}

// More than a thousand other writes go through the link between the lost
// reply and the press again, and the user signs out and in: the record of
// the write is still there.
TEST_F(UnknownOutcome, AWritePressedAgainAfterManyOtherWritesAndANewSignInIsStoredOnce) {
  const std::string name = "بعد الزحمة";
  for (const WriteKind& kind : kWriteKinds) press_unanswered(kind, name);
  lose_outcome_replies(true);
  for (int i = 0; i < 1030; ++i)
    client_->ok("net_call", std::string(R"({"cmd":"qa_gate_set","args":{"on":)") +
                                (i % 2 ? "true" : "false") + "}}");
  EXPECT_TRUE(main_->ok("qa_gate_get").as_bool()) << "the last of them landed";
  client_->ok("net_logout");
  sign_in();
  EXPECT_TRUE(client_->take_events("write-outcomes").empty()) << "nothing was told yet";
  for (const WriteKind& kind : kWriteKinds)
    expect_stored_once_and_told(kind, name, press(kind, name));
}

// Two writes of unknown outcome in a row: the first, pressed again, is
// stored once; the second is told as saved by the next poll.
TEST_F(UnknownOutcome,
       OfTwoWritesOfUnknownOutcomeTheFirstPressedAgainIsStoredOnceAndThePollTellsTheSecond) {
  const std::string first = "الأول", second = "الثاني";
  for (const WriteKind& kind : kWriteKinds) {
    press_unanswered(kind, first);
    press_unanswered(kind, second);
  }
  lose_outcome_replies(true);
  for (const WriteKind& kind : kWriteKinds)
    expect_stored_once_and_told(kind, first, press(kind, first));
  client_->take_events("write-outcomes");
  lose_outcome_replies(false);
  client_->ok("net_call", R"({"cmd":"sync_rev","args":{}})");
  const json::Value told = outcomes_told();
  for (const WriteKind& kind : kWriteKinds) {
    const json::Value outcome = told_of(told, kind, second);
    EXPECT_EQ(text_member(outcome, "outcome"), "landed") << json::write(outcome);
    expect_stored_once_and_told(kind, second, outcome);
  }
}

// A write held on the way, or sent while the main device is stopped, never
// reaches it: the user is told first that its outcome is not known, then,
// at the main device's next answer, that it was not stored; a copy of it
// that comes late runs nothing.
TEST_F(UnknownOutcome, AWriteThatNeverReachedTheMainDeviceIsNotStoredAndTheUserIsToldSo) {
  const std::string held = "في السكة", stopped = "والجهاز مقفول";
  for (const WriteKind& kind : kWriteKinds) press_unanswered(kind, held, true);
  ASSERT_GT(relay_->held(), 3) << "each was sent again";
  lose_outcome_replies(false);
  client_->ok("net_call", R"({"cmd":"sync_rev","args":{}})");
  json::Value told = outcomes_told();
  for (const WriteKind& kind : kWriteKinds) {
    EXPECT_EQ(text_member(told_of(told, kind, held), "outcome"), "not_run") << kind.cmd;
    EXPECT_TRUE(kind.stored(*main_, data_, held).empty()) << kind.cmd;
  }
  // The copies come late, whole and sealed as sent: the main device takes
  // them in, and its record of the ids refuses them.
  const std::vector<int> statuses = relay_->pass_held();
  EXPECT_EQ(statuses, std::vector<int>(static_cast<std::size_t>(relay_->held()), 200));
  for (const WriteKind& kind : kWriteKinds)
    EXPECT_TRUE(kind.stored(*main_, data_, held).empty()) << kind.cmd << " late copy";

  main_->stop();
  for (const WriteKind& kind : kWriteKinds) press_unanswered(kind, stopped);
  lose_outcome_replies(false);
  restart_main();
  // What is learnt as the session ends is told once its user signs in again.
  EXPECT_EQ(client_->err("net_call", R"({"cmd":"sync_rev","args":{}})"), kSessionEnded);
  EXPECT_TRUE(client_->take_events("write-outcomes").empty());
  sign_in();
  client_->ok("net_call", R"({"cmd":"sync_rev","args":{}})");
  told = outcomes_told();
  for (const WriteKind& kind : kWriteKinds) {
    EXPECT_EQ(text_member(told_of(told, kind, stopped), "outcome"), "not_run") << kind.cmd;
    EXPECT_TRUE(kind.stored(*main_, data_, stopped).empty()) << kind.cmd;
  }
}

// A reply the main device never sent settles nothing: a relay passes the
// write on (it runs there) and answers the linked computer itself — a bare
// 502, a refusal in its own words, a 200 whose body does not open. The user
// is told that the main device did not answer, never the relay's words, and
// pressing again stores nothing more and is told what was stored.
TEST_F(UnknownOutcome, AReplyTheMainDeviceNeverSentSettlesNothing) {
  const std::string refusal = R"({"err":"الطلب مرفوض"})";
  const struct {
    std::string name;
    std::string reply;
  } kForged[] = {
      {"بوابة", "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"رفض", "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(refusal.size()) + "\r\nConnection: close\r\n\r\n" + refusal},
      {"ختم",
       "HTTP/1.1 200 OK\r\nX-Orvel-Json: 1\r\nContent-Length: 64\r\nConnection: "
       "close\r\n\r\n" +
           std::string(64, 'x')},
  };
  const WriteKind& kind = kWriteKinds[0];
  lose_outcome_replies(true);
  for (const auto& forged : kForged) {
    relay_->replace_next("/rpc/call", forged.reply, 1000);
    const json::Value reply = press(kind, forged.name);
    relay_->replace_next("/rpc/call", "", 0);
    EXPECT_EQ(text_member(reply, "err"), net::kWriteUnknown) << json::write(reply);
    EXPECT_EQ(kind.stored(*main_, data_, forged.name).size(), 1u) << forged.name << " ran there";
    expect_stored_once_and_told(kind, forged.name, press(kind, forged.name));
  }
}

// One order, without clocks: the copies of a write are held on the way, and
// so is the ask about it; a later write of the same computer lands. When the
// held copies arrive they run nothing — the main device keeps the later
// value — and the first write is told as not stored.
TEST_F(UnknownOutcome, AHeldCopyNeverLandsAfterALaterWriteOfTheSameComputer) {
  auto gate = [](bool on) {
    return std::string(R"({"cmd":"qa_gate_set","args":{"on":)") + (on ? "true" : "false") + "}}";
  };
  client_->ok("net_call", gate(false));
  relay_->hold_next("/rpc/outcome", 1 << 30);
  relay_->hold_next("/rpc/call", 1000);
  EXPECT_EQ(client_->err("net_call", gate(true)), net::kWriteUnknown);
  relay_->hold_next("/rpc/call", 0);
  client_->ok("net_call", gate(false));
  relay_->hold_next("/rpc/outcome", 0);
  ASSERT_GT(relay_->held(), 1) << "the first write's copies and the ask about it";
  const std::vector<int> statuses = relay_->pass_held();
  EXPECT_EQ(statuses, std::vector<int>(statuses.size(), 200));
  EXPECT_FALSE(main_->ok("qa_gate_get").as_bool()) << "a held copy landed after a later write";
  client_->ok("net_call", R"({"cmd":"sync_rev","args":{}})");
  const json::Value told = outcomes_told();
  ASSERT_EQ(told.as_array().size(), 1u) << json::write(told);
  EXPECT_EQ(text_member(told.as_array()[0], "outcome"), "not_run") << json::write(told);
}

// One order, without clocks, whichever way the clocks step. A write's copies
// are held on the way; the ask about it is told "not run"; the clocks are
// set right, and the copies arrive whole, sealed well within the time a
// request may take: they run nothing, and the user's next press stores the
// one node. First the main device's clock runs 9 minutes fast until the ask
// is answered; then both clocks run 17 minutes fast for the ask alone.
TEST_F(UnknownOutcome, ALateCopyRunsNothingWhicheverWayTheClocksStep) {
  constexpr std::int64_t kMinute = 60'000;
  const struct {
    std::string name;
    std::int64_t main_before, main_asked, client_asked;
  } kSteps[] = {
      {"ساعة الرئيسي سابقة", 9 * kMinute, 9 * kMinute, 0},
      {"الساعتين سابقتين", 0, 17 * kMinute, 17 * kMinute},
  };
  const WriteKind& kind = kWriteKinds[0];
  ASSERT_EQ(std::string(kind.cmd), "wbs_add");
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.name);
    set_clocks(step.main_before, 0);
    press_unanswered(kind, step.name, true);
    ASSERT_GT(relay_->held(), 0);
    set_clocks(step.main_asked, step.client_asked);
    lose_outcome_replies(false);
    client_->ok("net_call", R"({"cmd":"sync_rev","args":{}})");
    const json::Value told = outcomes_told();
    EXPECT_EQ(text_member(told_of(told, kind, step.name), "outcome"), "not_run")
        << json::write(told);
    set_clocks(0, 0);
    const std::vector<int> statuses = relay_->pass_held();
    EXPECT_EQ(statuses, std::vector<int>(statuses.size(), 200)) << "each copy opened there";
    EXPECT_TRUE(kind.stored(*main_, data_, step.name).empty()) << "a late copy ran";
    const json::Value again = client_->call(
        "net_call", std::string(R"({"cmd":"wbs_add","args":)") + kind.args(data_, step.name) +
                        R"(,"press":"again/)" + step.name + R"("})");
    expect_stored_once_and_told(kind, step.name, again);
  }
}

// A save makes its file on the main device, and the file comes here with
// the reply. Every reply lost and the linked program killed and started,
// the save pressed again is answered from the record, but its file went
// with the session that made it: the user is told the file was made and
// did not come, and what to do; done again, it comes.
TEST_F(UnknownOutcome, ASaveWhoseFileNeverCameIsToldSoWithWhatToDo) {
  for (const char* cmd : {"save_project_file", "hasr_send", "backup_to_file"}) {
    SCOPED_TRACE(cmd);
    const fs::path place = root_ / (std::string(cmd) + ".out");
    auto call = [&](const std::string& press) {
      return std::string(R"({"cmd":")") + cmd + R"(","args":{"projectId":)" + data_.villa +
             R"(,"now":"2026-01-01T10:00:00","stamp":"2026-01-01_10-00-00","path":)" +
             json::write(json::Value(place.string())) + R"(},"press":")" + press + "\"}";
    };
    lose_outcome_replies(true);
    relay_->lose_next("/rpc/call", 0, 1000);
    EXPECT_EQ(client_->err("net_file_call", call(cmd)), net::kWriteUnknown);
    relay_->lose_next("/rpc/call", 0, 0);
    client_->kill();
    client_->start();
    sign_in();
    const std::string told = client_->err("net_file_call", call(cmd));
    EXPECT_TRUE(told.starts_with(net::kFileMadeNotBrought)) << told;
    EXPECT_FALSE(fs::exists(place));
    lose_outcome_replies(false);
    client_->ok("net_file_call", call(std::string(cmd) + "/again"));
    EXPECT_TRUE(fs::exists(place));
  }
}

// The arguments of "net_call" for CMD with ARGS (a JSON text), pressed as
// PRESS (none: a press the page does not name).
std::string pressed(const std::string& cmd, const std::string& args,
                    const std::string& press = "") {
  return R"({"cmd":")" + cmd + R"(","args":)" + args +
         (press.empty() ? "" : R"(,"press":)" + json::write(json::Value(press))) + "}";
}

// A value set, set to another (answered), and set back: the last press
// wins, whether the page names its presses or not. The first press's
// outcome stays unknown all along (every reply to it is lost, and every ask
// about it).
TEST_F(UnknownOutcome, AValueSetBackAfterAnotherIsStoredAsTheLastPressSays) {
  const std::string act = main_->ok("project_schedule", R"({"projectId":)" + data_.villa + "}")
                              .find("rows")
                              ->as_array()
                              .at(3)
                              .find("act_id")
                              ->as_string();
  auto duration = [&] {
    const json::Value schedule =
        main_->ok("project_schedule", R"({"projectId":)" + data_.villa + "}");
    for (const json::Value& row : schedule.find("rows")->as_array())
      if (row.find("act_id")->as_string() == act) return row.find("dur")->to_double();
    return -1.0;
  };
  auto set_duration = [&](int dur) {
    return R"({"projectId":)" + data_.villa + R"(,"actId":")" + act + R"(","dur":)" +
           std::to_string(dur) + "}";
  };
  auto gate = [](bool on) { return std::string(R"({"on":)") + (on ? "true" : "false") + "}"; };
  lose_outcome_replies(true);
  // The page's presses of one form: 5, then 7, then 5 again.
  relay_->lose_next("/rpc/call", 0, 1000);
  EXPECT_EQ(client_->err("net_call", pressed("set_duration", set_duration(5), "p1")),
            net::kWriteUnknown);
  relay_->lose_next("/rpc/call", 0, 0);
  EXPECT_EQ(duration(), 5) << "the first landed, unseen";
  client_->ok("net_call", pressed("set_duration", set_duration(7), "p2"));
  client_->ok("net_call", pressed("set_duration", set_duration(5), "p3"));
  EXPECT_EQ(duration(), 5) << "the last press wins";
  // Presses no page names: the gate on, off, on.
  relay_->lose_next("/rpc/call", 0, 1000);
  EXPECT_EQ(client_->err("net_call", pressed("qa_gate_set", gate(true))), net::kWriteUnknown);
  relay_->lose_next("/rpc/call", 0, 0);
  client_->ok("net_call", pressed("qa_gate_set", gate(false)));
  client_->ok("net_call", pressed("qa_gate_set", gate(true)));
  EXPECT_TRUE(main_->ok("qa_gate_get").as_bool()) << "the last press wins";
}

// The linked program ends (killed) while a write's outcome is unknown and
// starts again: the write is still known. Pressed again (the same press)
// it is answered from the main device's record; another, told once the
// asks are answered, is told with the main device's very reply.
TEST_F(UnknownOutcome, AWriteOfUnknownOutcomeOutlivesARestartOfTheLinkedProgram) {
  const WriteKind& kind = kWriteKinds[0];
  press_unanswered(kind, "قبل القتل");
  press_unanswered(kind, "بعد القتل");
  ASSERT_TRUE(fs::exists(client_->app_dir() / net::kPendingFile));
  client_->kill();
  client_->start();
  sign_in();
  expect_stored_once_and_told(kind, "قبل القتل", press(kind, "قبل القتل"));
  EXPECT_TRUE(client_->take_events("write-outcomes").empty()) << "nothing was told yet";
  client_->stop();
  client_->start();
  sign_in();
  lose_outcome_replies(false);
  client_->ok("net_call", R"({"cmd":"sync_rev","args":{}})");
  const json::Value told = told_of(outcomes_told(), kind, "بعد القتل");
  EXPECT_EQ(text_member(told, "outcome"), "landed") << json::write(told);
  expect_stored_once_and_told(kind, "بعد القتل", told);
  EXPECT_EQ(kind.stored(*main_, data_, "قبل القتل").size(), 1u);
}

// Nothing is judged by a clock: the main device's clock moved days on (a
// linked laptop closed over a weekend; the linked computer's record keeps
// no time), the write is still told as it landed; one whose entry the main
// device let go with its age meanwhile is told as unknown, never as not run.
TEST_F(UnknownOutcome, AWriteIsToldAsItLandedAfterDaysOfSleep) {
  const WriteKind& kind = kWriteKinds[0];
  press_unanswered(kind, "قبل الإجازة");
  press_unanswered(kind, "من زمان");
  client_->stop();
  main_->stop();
  constexpr std::int64_t kDay = 24 * 3600;
  {
    // The later of the two ten days old, past the time entries are kept.
    auto db = open_database((main_->app_dir() / "corvantis.db").string());
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(sql::execute(*db,
                             "UPDATE office_requests SET at = at - ? * (CASE WHEN seq = (SELECT "
                             "max(seq) FROM office_requests) THEN 10 ELSE 3 END)",
                             kDay));
  }
  restart_main();
  client_->start();
  sign_in();
  // A write that lands lets the old entry go.
  client_->ok("net_call", R"({"cmd":"qa_gate_set","args":{"on":true}})");
  lose_outcome_replies(false);
  client_->ok("net_call", R"({"cmd":"sync_rev","args":{}})");
  const json::Value all = outcomes_told();
  const json::Value told = told_of(all, kind, "قبل الإجازة");
  EXPECT_EQ(text_member(told, "outcome"), "landed") << json::write(all);
  expect_stored_once_and_told(kind, "قبل الإجازة", told);
  EXPECT_EQ(text_member(told_of(all, kind, "من زمان"), "outcome"), "unknown") << json::write(all);
  EXPECT_EQ(kind.stored(*main_, data_, "من زمان").size(), 1u);
}

// An engineer's write of unknown outcome: another user signs in on the same
// computer and is told nothing of it; the engineer, signed in again, is.
TEST_F(UnknownOutcome, AWritesOutcomeIsToldOnlyToTheUserWhoMadeIt) {
  main_->ok(
      "add_user",
      R"({"username":"eng2","displayName":"مهندسة","password":"password-2","role":"engineer"})");
  const WriteKind& kind = kWriteKinds[0];
  press_unanswered(kind, "بتاعي");
  client_->ok("net_logout");
  client_->ok("net_login", R"({"username":"eng2","password":"password-2"})");
  lose_outcome_replies(false);
  client_->ok("net_call", R"({"cmd":"sync_rev","args":{}})");
  EXPECT_TRUE(client_->take_events("write-outcomes").empty()) << "nothing told to another user";
  client_->ok("net_logout");
  sign_in();
  client_->ok("net_call", R"({"cmd":"sync_rev","args":{}})");
  const json::Value told = told_of(outcomes_told(), kind, "بتاعي");
  EXPECT_EQ(text_member(told, "outcome"), "landed");
  expect_stored_once_and_told(kind, "بتاعي", told);
}

// A write the main device refuses, its answer lost and every ask about it:
// once the asks are answered it is told as that refusal, with the main
// device's own reason, not as a write that never got there.
TEST_F(UnknownOutcome, ARefusalWhoseAnswerWasLostIsToldWithItsReason) {
  const std::string missing =
      R"({"projectId":)" + data_.villa + R"(,"pred":"A9","succ":"A1000","kind":"FS","lag":0})";
  lose_outcome_replies(true);
  relay_->lose_next("/rpc/call", 0, 1000);
  EXPECT_EQ(client_->err("net_call", pressed("set_relation", missing, "r1")), net::kWriteUnknown);
  relay_->lose_next("/rpc/call", 0, 0);
  const std::string reason = main_->err("set_relation", missing);
  lose_outcome_replies(false);
  client_->ok("net_call", R"({"cmd":"sync_rev","args":{}})");
  const json::Value all = outcomes_told();
  ASSERT_EQ(all.as_array().size(), 1u) << json::write(all);
  EXPECT_EQ(text_member(all.as_array()[0], "outcome"), "refused");
  EXPECT_EQ(text_member(all.as_array()[0], "err"), reason);
  EXPECT_EQ(reason, "النشاط «A9» غير موجود في المشروع");
}

// An export writes an audit row on the main device: its reply lost, and
// every ask, the press again runs it no second time and brings its file;
// one told by an ask is told as landed, its file made on the main device.
TEST_F(UnknownOutcome, AnExportWhoseReplyIsLostRunsOnce) {
  auto audit_rows = [&] {
    auto db = open_database((main_->app_dir() / "corvantis.db").string());
    return *sql::query_i64(*db, "SELECT count(*) FROM audit_log WHERE action='export_xer'");
  };
  const std::string args =
      R"({"projectId":)" + data_.villa + R"(,"encoding":"utf8","today":46400})";
  lose_outcome_replies(true);
  relay_->lose_next("/rpc/call", 0, 1000);
  EXPECT_EQ(client_->err("net_file_call", pressed("export_xer", args, "x1")), net::kWriteUnknown);
  relay_->lose_next("/rpc/call", 0, 0);
  EXPECT_EQ(audit_rows(), 1);
  const json::Value again = client_->ok("net_file_call", pressed("export_xer", args, "x1"));
  EXPECT_EQ(audit_rows(), 1) << "the press again ran nothing";
  EXPECT_TRUE(fs::exists(text_member(again, "path"))) << json::write(again);

  const json::Value told =
      outcome_when_every_reply_is_lost("net_file_call", pressed("export_xer", args, "x2"));
  EXPECT_EQ(text_member(told, "outcome"), "landed");
  EXPECT_TRUE(told.find("file")) << json::write(told);
  EXPECT_EQ(audit_rows(), 2);
}

// The presses below, each a new one (the page names none): a WBS node NAME
// added to the scratch project, through LINKED.
json::Value add_node(Instance& linked, const LinkedOfficeData& data, const std::string& name) {
  return linked.call("net_call", pressed("wbs_add", kWriteKinds[0].args(data, name)));
}

// The number of NAME's nodes on the main device.
std::size_t nodes_named(Instance& main, const LinkedOfficeData& data, const std::string& name) {
  return kWriteKinds[0].stored(main, data, name).size();
}

// The linked computer's data folder with its record of writes: whatever
// put it back, left it behind its main device or copied it elsewhere, every
// press is stored once and answered as saved. A folder restored from a copy
// taken some writes earlier; a record started again while the computer's
// clock is behind (5 minutes; two days, with the main device's clock
// behind too) and then set right.
TEST_F(UnknownOutcome, AComputerIsNeverShutOutByARestoredFolderOrAClockThatWasBehind) {
  constexpr std::int64_t kMinute = 60'000, kDay = 24 * 60 * kMinute;
  const fs::path data = client_->app_dir();
  auto remove_record = [&] {
    for (const char* tail : {"", "-wal", "-shm"})
      fs::remove(data / (std::string(net::kPendingFile) + tail));
  };
  const struct {
    std::string name;
    bool restore;  // else the record is started again
    std::int64_t main_ms, client_ms;
  } kCases[] = {
      {"مرجّع من نسخة قديمة", true, 0, 0},
      {"ساعته متأخرة 5 دقايق", false, 0, -5 * kMinute},
      {"الساعتين متأخرين يومين", false, -2 * kDay, -2 * kDay},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path copy = root_ / "client-copy";
    client_->stop();
    if (c.restore) {
      fs::remove_all(copy);
      fs::copy(data, copy, fs::copy_options::recursive);
    }
    client_->start();
    sign_in();
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(add_node(*client_, data_, c.name + " قبل " + std::to_string(i)).find("ok"));
    client_->stop();
    if (c.restore) {
      fs::remove_all(data);
      fs::copy(copy, data, fs::copy_options::recursive);
    } else {
      remove_record();
    }
    set_clocks(c.main_ms, c.client_ms);
    client_->start();
    sign_in();
    for (int i = 0; i < 3; ++i) {
      if (i == 2) set_clocks(0, 0);
      const std::string name = c.name + " بعد " + std::to_string(i);
      const json::Value reply = add_node(*client_, data_, name);
      EXPECT_TRUE(reply.find("ok")) << json::write(reply);
      EXPECT_EQ(nodes_named(*main_, data_, name), 1u);
    }
    EXPECT_TRUE(client_->take_events("write-outcomes").empty());
  }
}

// A copy of the linked computer's data folder (and its key) in use on a
// second computer at the same time: each sign-in ends the other's session,
// and the other is told why and what to do, not only that its session
// ended; every press of either, once signed in, is stored once.
TEST_F(UnknownOutcome, AFolderInUseOnTwoComputersIsToldSoAndEveryPressIsStoredOnce) {
  client_->stop();
  const fs::path copy_home = root_ / "copy";
  fs::create_directories(copy_home);
  for (const char* d : {"data", "config", "docs"})
    fs::copy(root_ / "client" / d, copy_home / d, fs::copy_options::recursive);
  Instance copy(copy_home, port_, clock_of("copy"));
  copy.start();
  client_->start();
  auto sign_in_on = [](Instance& linked) {
    linked.ok("net_login", R"({"username":"admin","password":"secret-pass"})");
  };
  const struct {
    Instance* linked;
    std::string name;
  } kTurns[] = {{&*client_, "الأصل 1"}, {&copy, "النسخة 1"}, {&*client_, "الأصل 2"},
                {&copy, "النسخة 2"},    {&copy, "النسخة 3"}, {&*client_, "الأصل 3"}};
  Instance* signed_in = nullptr;
  for (const auto& turn : kTurns) {
    SCOPED_TRACE(turn.name);
    if (signed_in != turn.linked) {
      sign_in_on(*turn.linked);
      if (signed_in) {
        EXPECT_EQ(signed_in->err("net_call", R"({"cmd":"sync_rev","args":{}})"),
                  net::kSessionTakenElsewhere);
      }
      signed_in = turn.linked;
    }
    const json::Value reply = add_node(*turn.linked, data_, turn.name);
    EXPECT_TRUE(reply.find("ok")) << json::write(reply);
    EXPECT_EQ(nodes_named(*main_, data_, turn.name), 1u);
  }
  copy.stop();
}

// What a holder of a linked computer's key sends, sealed as that computer:
// REQUEST (a JSON text) to PATH on the main device at ADDR, in SESSION.
// The status and the opened reply.
struct KeyHolder {
  std::string addr, device, key;

  std::pair<int, json::Value> send(const std::string& path, const std::string& session,
                                   const std::string& request) const {
    std::string plain(8, '\0');
    const std::uint64_t sent = net::clock_ms();
    net::put_clock(plain.data(), sent);
    plain += request;
    const std::string sealed =
        net::seal_message(key, net::request_ad(path, session), plain).value();
    const std::string nonce = sealed.substr(0, net::kNonceBytes);
    net::HttpCall call;
    call.url = "http://" + addr + path;
    call.body = sealed;
    call.headers = {
        {"X-Orvel-Device", device},
        {"X-Orvel-Auth", net::head_authenticator(key, device, path, nonce, sent, sealed.size())}};
    if (!session.empty()) call.headers.emplace_back("X-Orvel-Session", session);
    const net::HttpOutcome out = net::http_call(call);
    auto opened = net::open_sealed(key, net::reply_ad(path, nonce), out.body);
    json::Value value;
    if (opened) value = json::parse(*opened).value_or(json::Value());
    return {out.status, value};
  }
};

KeyHolder key_holder_of(const Instance& linked, const std::string& addr) {
  std::ifstream in(linked.app_dir() / "net_client.json");
  const json::Value link = json::parse(std::string(std::istreambuf_iterator<char>(in), {})).value();
  auto key = platform::unprotect_secret(linked.secret_scope(),
                                        base64_decode(link.find("key")->as_string()).value());
  EXPECT_TRUE(key);
  return {addr, link.find("device")->as_string(), key ? *key : std::string()};
}

// A holder of the linked computer's key sends a write numbered 2^62 (signed
// in, as its computer), then an ask numbered 2^63-1 (no session needed):
// neither runs nor moves the main device's floor, and the linked computer's
// presses are stored, also after a restart.
TEST_F(UnknownOutcome, AKeyHoldersHugeNumbersShutNobodyOut) {
  const KeyHolder holder = key_holder_of(*client_, relay_->addr());
  auto floor = [&] {
    auto db = open_database((main_->app_dir() / "corvantis.db").string());
    return *sql::query_i64(*db, "SELECT coalesce(max(floor), 0) FROM office_order");
  };
  ASSERT_TRUE(add_node(*client_, data_, "قبل").find("ok"));
  const std::int64_t before = floor();
  ASSERT_GT(before, 0);

  const auto [login_status, login] =
      holder.send("/rpc/login", "", R"({"username":"admin","password":"secret-pass"})");
  ASSERT_EQ(login_status, 200) << json::write(login);
  const std::string token = text_member(login, "token");
  ASSERT_FALSE(token.empty()) << json::write(login);
  const auto [status, huge] =
      holder.send("/rpc/call", token,
                  R"({"cmd":"wbs_add","args":)" + kWriteKinds[0].args(data_, "رقم ضخم") +
                      R"(,"rid":"huge-write","seq":4611686018427387904})");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(text_member(huge, "err"), net::kOutOfOrder) << json::write(huge);
  EXPECT_EQ(nodes_named(*main_, data_, "رقم ضخم"), 0u);
  EXPECT_EQ(floor(), before);

  const auto [ask_status, asked] =
      holder.send("/rpc/outcome", "", R"({"asks":[{"rid":"huge-ask","seq":9223372036854775807}]})");
  EXPECT_EQ(ask_status, 200);
  ASSERT_TRUE(asked.find("ok")) << json::write(asked);
  EXPECT_EQ(floor(), before);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) {
      client_->stop();
      client_->start();
    }
    sign_in();
    const std::string name = "بعد " + std::to_string(round);
    const json::Value reply = add_node(*client_, data_, name);
    EXPECT_TRUE(reply.find("ok")) << json::write(reply);
    EXPECT_EQ(nodes_named(*main_, data_, name), 1u);
  }
  EXPECT_LT(floor(), std::int64_t(1) << 62);
}

// A write of an earlier version of the linked program, which sent writes
// with no number: it landed, its reply was lost, and the main device kept
// its entry with no number either. The linked program is brought up to
// date (its record taken in from the earlier file) while the main device
// lets the entry go with its age: the write is told as unknown, never as
// not run.
TEST_F(UnknownOutcome, AnEarlierVersionsWriteThatLandedIsNeverToldNotRun) {
  const WriteKind& kind = kWriteKinds[0];
  const std::string name = "من النسخة القديمة";
  press_unanswered(kind, name);
  ASSERT_EQ(nodes_named(*main_, data_, name), 1u);
  client_->stop();
  main_->stop();
  const fs::path data = client_->app_dir();
  std::string rid, device;
  std::int64_t user = 0;
  {
    auto record = Connection::open((data / net::kPendingFile).string());
    ASSERT_TRUE(record);
    auto st = sql::query(*record, "SELECT rid, device, user_id FROM pending_writes");
    ASSERT_TRUE(st && *st->step());
    rid = *st->text(0);
    device = *st->text(1);
    user = *st->i64(2);
  }
  for (const char* tail : {"", "-wal", "-shm"})
    fs::remove(data / (std::string(net::kPendingFile) + tail));
  {
    json::Value w = json::Value::object();
    w.set("rid", rid);
    w.set("device", device);
    w.set("user", user);
    w.set("cmd", kind.cmd);
    w.set("args", *json::parse(kind.args(data_, name)));
    w.set("press", "");
    w.set("first", static_cast<std::int64_t>(net::clock_ms()));
    json::Value writes = json::Value::array();
    writes.push_back(std::move(w));
    json::Value old = json::Value::object();
    old.set("writes", std::move(writes));
    std::ofstream(data / net::kOldPendingFile) << json::write(old);
  }
  {
    // As the earlier version kept it: no number; and ten days old.
    auto db = open_database((main_->app_dir() / "corvantis.db").string());
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(sql::execute(*db, "UPDATE office_requests SET seq = 0, at = at - 10 * 86400"));
    ASSERT_TRUE(sql::execute(*db, "DELETE FROM office_order"));
  }
  restart_main();
  client_->start();
  sign_in();
  // Another write lands, and lets the old entry go; its asks are lost.
  lose_outcome_replies(true);
  const json::Value landed = add_node(*client_, data_, "جديد");
  EXPECT_TRUE(landed.find("ok")) << json::write(landed);
  lose_outcome_replies(false);
  client_->ok("net_call", R"({"cmd":"sync_rev","args":{}})");
  const json::Value told = told_of(outcomes_told(), kind, name);
  EXPECT_EQ(text_member(told, "outcome"), "unknown") << json::write(told);
  EXPECT_EQ(nodes_named(*main_, data_, name), 1u);
}

// A main device as a linked computer meets it: it signs the user in, knows
// no other writes, and answers every write CALL_ANSWER (by default as one
// of an earlier version whose folder was put back meets it: closed, without
// saying past which number).
class ScriptedMainDevice {
 public:
  explicit ScriptedMainDevice(std::string key, std::string call_answer = "")
      : key_(std::move(key)), call_answer_(std::move(call_answer)) {
    if (call_answer_.empty())
      call_answer_ =
          R"({"err":)" + json::write(json::Value(std::string(net::kRequestClosed))) + "}";
    net::HttpService service;
    service.screen = [](const net::HttpRequest&) { return net::Admission::with_body(1 << 20); };
    service.handle = [this](const net::HttpRequest& request, net::BodyReader& reader) {
      auto body = reader.read(1 << 20);
      const std::string nonce = body ? body->substr(0, net::kNonceBytes) : std::string();
      std::string answer = R"({"ok":{}})";
      if (request.path == "/rpc/login")
        answer = R"({"token":"t","user":{"id":1,"username":"admin","display_name":"المدير",)"
                 R"("role":"admin"}})";
      if (request.path == "/rpc/call") answer = call_answer_;
      net::HttpReply reply;
      reply.content_type = "application/octet-stream";
      reply.headers = {{"X-Orvel-Json", "1"}};
      reply.body = net::seal_message(key_, net::reply_ad(request.path, nonce), answer).value_or("");
      return reply;
    };
    service.refusal = [](int status) {
      net::HttpReply reply;
      reply.status = status;
      return reply;
    };
    auto started = net::HttpServer::start("127.0.0.1", 0, net::HttpLimits{}, std::move(service));
    EXPECT_TRUE(started) << (started ? "" : started.error());
    if (started) server_ = std::move(*started);
  }
  std::uint16_t port() const { return server_ ? server_->port() : 0; }

 private:
  std::string key_;
  std::string call_answer_;
  std::unique_ptr<net::HttpServer> server_;
};

// The main device is of an earlier version that cannot tell past which
// number a write would run: a new press refused as closed is told so, with
// what to do, never as a write its computer was told of before. And a main
// device that refuses every number as out of its order, its floor moved on
// each time by another computer under the same pairing: the write is
// numbered past it a few times, then the user is told that the pairing is
// in use on another computer, and what to do.
TEST_F(UnknownOutcome, AMainDeviceThatCannotReorderOrKeepsRefusingTheOrderIsToldSo) {
  const std::string moving_floor = R"({"err":)" +
                                   json::write(json::Value(std::string(net::kOutOfOrder))) +
                                   R"(,"floor":9000000000000000,"reach":9000086400000000})";
  const struct {
    std::string answer;
    std::string_view told;
  } kCases[] = {{"", net::kMainDeviceCannotReorder}, {moving_floor, net::kPairingCopied}};
  const std::string key = key_holder_of(*client_, relay_->addr()).key;
  const fs::path link = client_->app_dir() / "net_client.json";
  std::string linked_to = relay_->addr();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.told);
    ScriptedMainDevice other(key, c.answer);
    ASSERT_NE(other.port(), 0);
    client_->stop();
    std::string text;
    {
      std::ifstream in(link);
      text.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string to = "127.0.0.1:" + std::to_string(other.port());
    ASSERT_NE(text.find(linked_to), std::string::npos) << text;
    text.replace(text.find(linked_to), linked_to.size(), to);
    std::ofstream(link, std::ios::trunc) << text;
    linked_to = to;
    client_->start();
    sign_in();
    const json::Value refused = add_node(*client_, data_, "بعد الترجيع");
    EXPECT_EQ(text_member(refused, "err"), c.told) << json::write(refused);
  }
}

// A write whose reply was lost, pressed again after the main device let
// its entry go with its age: it may have run, and nothing can tell now, so
// it is not numbered past the floor and sent once more — the user is told
// to look before doing it again, and it stays stored once.
TEST_F(UnknownOutcome, AWritePressedAgainAfterItsEntryWentIsNotSentAgain) {
  const WriteKind& kind = kWriteKinds[0];
  const std::string name = "قبل عشر أيام";
  press_unanswered(kind, name);
  ASSERT_EQ(nodes_named(*main_, data_, name), 1u);
  main_->stop();
  {
    auto db = open_database((main_->app_dir() / "corvantis.db").string());
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(sql::execute(*db, "UPDATE office_requests SET at = at - 10 * 86400"));
  }
  restart_main();
  sign_in();
  // Another write lands, and lets the old entry go; the asks stay lost.
  const json::Value landed = add_node(*client_, data_, "بعدها");
  ASSERT_TRUE(landed.find("ok")) << json::write(landed);
  const json::Value again = press(kind, name);
  EXPECT_EQ(text_member(again, "err"), net::kOrderForgotten) << json::write(again);
  EXPECT_EQ(nodes_named(*main_, data_, name), 1u);
}

// A relay answers reads itself, after the main device ran them: in clear, a
// refusal in its own words and a claim that this computer is not paired;
// and a reply broken off on the way. None is shown or acted on: the user is told in the program's
// own words and stays signed in, and the next read and write go through. A computer that was really
// revoked is still told to pair again, each time.
TEST_F(UnknownOutcome, WhatARelaySaysInClearOfAReadOrASessionIsNotBelieved) {
  const std::string own_words = "الطلب مرفوض من عندي";
  auto reply = [](const std::string& head, const std::string& body) {
    return "HTTP/1.1 " + head +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  };
  const std::string read = R"({"cmd":"list_calendars","args":{}})";
  const struct {
    std::string reply;
    std::string told;  // what the user is told begins so
  } kForged[] = {
      {reply("403 Forbidden", R"({"err":")" + own_words + "\"}"), "خطأ 403 من الجهاز الرئيسي"},
      {reply("403 Forbidden", R"({"err":")" + own_words + R"(","unpaired":true})"),
       std::string(net::kUnsealedRefusal)},
      // Broken off: it says it holds more than it does.
      {reply("200 OK\r\nX-Orvel-Json: 1", std::string(64, 'x')).substr(0, 150),
       std::string(net::kReplyBroken)},
  };
  for (const auto& forged : kForged) {
    relay_->replace_next("/rpc/call", forged.reply, 1);
    const std::string told = client_->err("net_call", read);
    EXPECT_TRUE(told.starts_with(forged.told)) << told;
    EXPECT_EQ(told.find(own_words), std::string::npos) << told;
    EXPECT_FALSE(client_->ok("net_client_status").find("user")->is_null()) << "still signed in";
    EXPECT_TRUE(client_->ok("net_call", read).is_array()) << "the next read";
    const std::string name = "بعد رد " + std::to_string(&forged - kForged);
    expect_stored_once_and_told(kWriteKinds[0], name, press(kWriteKinds[0], name));
  }

  const std::string device = main_->ok("net_devices").as_array().at(0).find("id")->as_string();
  main_->ok("net_device_revoke", R"({"id":")" + device + "\"}");
  for (int call = 0; call < 2; ++call)
    EXPECT_EQ(client_->err("net_call", read), net::kLinkUnpaired) << "call " << call;
}

// A phone paired from the linked computer: its link (whose token is the
// phone's only credential) and QR reach the user who asked, and nothing on
// the main device keeps them — not the record of the write, its log or a
// backup. A pairing whose reply was lost is told truly when it is sent
// again: the phone is paired, once, and its link is shown no more.
TEST_F(UnknownOutcome, APhonePairedFromALinkedComputerLeavesItsLinkNowhere) {
  const json::Value paired = client_->ok(
      "net_call", R"({"cmd":"mobile_pair","args":{"name":"موبايل الموقع"},"press":"pair/1"})");
  const std::string link = text_member(paired, "url");
  const std::string token = link.substr(link.find("#t=") + 3);
  ASSERT_EQ(token.size(), 48u) << link;
  EXPECT_NE(text_member(paired, "svg").find("<svg"), std::string::npos);

  relay_->lose_next("/rpc/call", 0, 1);
  const json::Value again = client_->call(
      "net_call", R"({"cmd":"mobile_pair","args":{"name":"موبايل المخزن"},"press":"pair/2"})");
  EXPECT_EQ(relay_->lost(), 1);
  EXPECT_EQ(text_member(again, "err"), *net::secret_reply_kept("mobile_pair"))
      << json::write(again);
  EXPECT_EQ(main_->ok("mobile_devices").as_array().size(), 2u) << "each phone paired once";

  // Every reply of a third pairing lost, and of the asks about it: once the
  // main device is asked, it is told as paired, with what to do.
  const json::Value told = outcome_when_every_reply_is_lost(
      "net_call", R"({"cmd":"mobile_pair","args":{"name":"موبايل المكتب"},"press":"pair/3"})");
  EXPECT_EQ(text_member(told, "outcome"), "landed");
  EXPECT_EQ(text_member(told, "err"), *net::secret_reply_kept("mobile_pair"));
  EXPECT_EQ(main_->ok("mobile_devices").as_array().size(), 3u);

  const std::string backup = text_member(main_->ok("create_backup", R"({"stamp":"1"})"), "path");
  const fs::path db = main_->app_dir() / "corvantis.db";
  ASSERT_TRUE(fs::exists(backup)) << backup;
  for (const fs::path& file : {db, fs::path(db.string() + "-wal"), fs::path(backup)}) {
    const std::string bytes = testing::file_bytes(file);
    for (const std::string& mark : {token, std::string("/#t="), std::string("<svg")})
      EXPECT_EQ(bytes.find(mark), std::string::npos) << file << " holds " << mark;
  }
}

// A write that waits says so within seconds, and a refused connection is
// "not sent" at once. The main device stopped (SIGSTOP): the press is told
// as waiting on it, named, while it waits; let go, it lands once. Nobody
// listening at the main device's address: the press is told at once that
// it was not sent, and nothing of it lands or is told later.
TEST_F(UnknownOutcome, AWriteThatWaitsIsToldSoAndARefusedConnectionIsNotSent) {
  const WriteKind& kind = kWriteKinds[0];
  const std::string name = "والجهاز واقف";
  ASSERT_EQ(::kill(main_->pid(), SIGSTOP), 0);
  const std::string id = client_->send("net_call", forwarded(kind, name));
  const std::optional<json::Value> waits = client_->next_event("write-waits");
  ::kill(main_->pid(), SIGCONT);
  ASSERT_TRUE(waits) << "nothing said the write waits";
  EXPECT_EQ(text_member(*waits, "why"), "main") << json::write(*waits);
  EXPECT_EQ(text_member(*waits, "cmd"), kind.cmd);
  EXPECT_EQ(text_member(*waits, "press"), std::string(kind.cmd) + "/" + name);
  expect_stored_once_and_told(kind, name, client_->reply(id));

  const std::string refused = "والجهاز مقفول";
  relay_->refuse(true);
  EXPECT_EQ(client_->err("net_call", forwarded(kind, refused)),
            std::string(net::kMainUnreachable) + " — " + std::string(net::kWriteNotSent));
  relay_->refuse(false);
  client_->ok("net_call", R"({"cmd":"sync_rev","args":{}})");
  EXPECT_TRUE(kind.stored(*main_, data_, refused).empty());
  EXPECT_TRUE(client_->take_events("write-outcomes").empty()) << "nothing to tell of it later";
}

// A backup made on the main device whose download died with the linked
// program (killed while the file was on its way): after the program starts
// again, its user is told, once, that the file was made there and never
// came.
TEST_F(UnknownOutcome, AFileWhoseDownloadDiedWithTheLinkedProgramIsToldAfterItsRestart) {
  const fs::path place = root_ / "office.db";
  relay_->delay_next("/rpc/download", 0);
  client_->send("net_file_call",
                R"({"cmd":"backup_to_file","args":{"projectId":)" + data_.villa +
                    R"(,"now":"2026-01-01T10:00:00","stamp":"2026-01-01_10-00-00","path":)" +
                    json::write(json::Value(place.string())) + R"(},"press":"backup"})");
  ASSERT_TRUE(testing_support::wait_until([&] { return relay_->delayed() == 1; }))
      << "the file never went on its way";
  client_->kill();
  client_->start();
  sign_in();
  client_->ok("net_call", R"({"cmd":"sync_rev","args":{}})");
  const json::Value told = outcomes_told();
  ASSERT_EQ(told.as_array().size(), 1u) << json::write(told);
  const json::Value& backup = told.as_array()[0];
  EXPECT_EQ(text_member(backup, "cmd"), "backup_to_file") << json::write(told);
  EXPECT_EQ(text_member(backup, "outcome"), "landed") << json::write(told);
  EXPECT_EQ(text_member(backup, "press"), "backup") << json::write(told);
  EXPECT_TRUE(backup.find("file") && backup.find("file")->as_bool()) << json::write(told);
  EXPECT_FALSE(fs::exists(place));
  client_->ok("net_call", R"({"cmd":"sync_rev","args":{}})");
  EXPECT_TRUE(client_->take_events("write-outcomes").empty()) << "told once";
}

// The linked program's record of waiting writes damaged while the program
// was down. A page of its index spoilt: after the start its waiting write,
// which still reads, is asked about and told as it landed, and the next
// press goes. Spoilt beyond reading: the next press is not sent, and the
// user is told that writes made before may have landed there, and to look
// before doing one again — not to press again.
TEST_F(UnknownOutcome, ADamagedRecordAsksWhatStillReadsAndWarnsOfWhatDoesNot) {
  const WriteKind& kind = kWriteKinds[0];
  const std::string record = (client_->app_dir() / net::kPendingFile).string();
  const std::string before = "قبل التلف";
  press_unanswered(kind, before);
  client_->kill();
  const std::string root = testing_support::shell_output(
      "sqlite3 '" + record +
      "' \"PRAGMA wal_checkpoint(TRUNCATE); SELECT rootpage FROM sqlite_schema WHERE name = "
      "'pending_writes_press'\" | tail -n 1");
  ASSERT_GT(std::atoi(root.c_str()), 1) << root;
  {
    std::fstream f(record, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(std::atoi(root.c_str()) - 1) * 4096);
    const std::string junk(4096, 'Z');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  client_->start();
  sign_in();
  lose_outcome_replies(false);
  const std::string after = "بعد التلف";
  expect_stored_once_and_told(kind, after, press(kind, after));
  const json::Value told = outcomes_told();
  EXPECT_EQ(text_member(told_of(told, kind, before), "outcome"), "landed") << json::write(told);
  expect_stored_once_and_told(kind, before, told_of(told, kind, before));

  const std::string lost = "قبل الضياع";
  press_unanswered(kind, lost);
  client_->kill();
  fs::remove(record + "-wal");
  std::ofstream(record, std::ios::binary | std::ios::trunc) << "not a record";
  client_->start();
  sign_in();
  lose_outcome_replies(false);
  const std::string refused = client_->err("net_call", forwarded(kind, "بعد الضياع"));
  EXPECT_TRUE(refused.starts_with("سجل التعديلات اللي مستنية رد الجهاز الرئيسي كان تالف"))
      << refused;
  EXPECT_NE(refused.find("ممكن تكون تعديلات عملتها قبل كده"), std::string::npos) << refused;
  EXPECT_NE(refused.find("راجع البيانات على الشاشة الأول"), std::string::npos) << refused;
  EXPECT_FALSE(refused.ends_with("اضغط تاني")) << refused;
  EXPECT_TRUE(kind.stored(*main_, data_, "بعد الضياع").empty());
  EXPECT_EQ(kind.stored(*main_, data_, lost).size(), 1u) << "what it warned of is there";
  expect_stored_once_and_told(kind, "بعد الضياع", press(kind, "بعد الضياع"));
  // The new record's files are its owner's alone, and it keeps no shared
  // memory.
  for (const std::string& file : {record, record + "-wal"}) {
    if (!fs::exists(file)) continue;
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << file;
  }
  EXPECT_FALSE(fs::exists(record + "-shm"));
}

}  // namespace
}  // namespace orvel
