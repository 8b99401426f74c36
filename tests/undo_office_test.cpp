// Undo across changes that push no undo step, end to end. An undo or redo
// puts the whole project back as its snapshot holds it, so every change of a
// project that pushes no step of its own (a phone's update through the site
// server's socket, a revert of one, a new data date, a scratch tree edit) and
// a restored backup must end the histories, or the undo takes that change
// back with it; the refusal then says which change it was. Checked as a table
// of those writers through `orvel --headless`, on the four roads a site
// office takes (an engineer on a linked computer and the main device's own
// user beside a phone), with calendars deleted under waiting steps, and over
// an office day: three linked computers and two phones at once, undo-heavy,
// with no acknowledged change overwritten at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/cmd/undo.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "headless_testing.h"
#include "office_instance.h"
#include "platform/test_dir.h"
#include "store/site_updates.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using testing_support::free_port_pair;
using testing_support::Instance;
using testing_support::shell_output;

const std::string kNoUndo(kNothingToUndo);
const std::string kNoRedo(kNothingToRedo);
// The refusal of an undo (or a redo) whose list CAUSE emptied.
std::string ended_by(std::optional<UndoEnd> cause, bool redo) {
  return nothing_to_undo(redo, cause);
}
constexpr const char* kPassword = "secret-pass";
constexpr std::int64_t kToday = 46100;
// The label of a step of set_project_calendar.
const std::string kCalendarStep = "تقويم المشروع";

std::string number(double v) {
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  return std::string(buf, end);
}
std::int64_t integer(const json::Value* v) {
  return v && v->is_number() ? static_cast<std::int64_t>(v->to_double()) : -1;
}
std::string text(const json::Value* v) { return v && v->is_string() ? v->as_string() : ""; }
const std::vector<json::Value>& items(const json::Value* v) {
  static const std::vector<json::Value> none;
  return v && v->is_array() ? v->as_array() : none;
}
std::string err_of(const json::Value& reply) {
  const json::Value* e = reply.find("err");
  return e && e->is_string() ? e->as_string() : "(no error: " + json::write(reply) + ")";
}
std::string project_args(std::int64_t project, const std::string& more = "") {
  return R"({"projectId":)" + std::to_string(project) + more + "}";
}
std::string undo_args(std::int64_t project, bool redo) {
  return project_args(project, redo ? R"(,"redo":true)" : R"(,"redo":false)");
}

// The label undo_state shows for KEY ("undo" or "redo"), none for null.
std::optional<std::string> label_of(const json::Value& state, const char* key) {
  const json::Value* v = state.find(key);
  if (v && v->is_string()) return v->as_string();
  EXPECT_TRUE(v && v->is_null()) << json::write(state);
  return std::nullopt;
}

// One update as the phone page sends it: the activity's progress only.
std::string update(const std::string& uid, std::int64_t project, const std::string& act,
                   double pct) {
  return R"({"uid":")" + uid + R"(","project_id":)" + std::to_string(project) + R"(,"act_id":")" +
         act + R"(","at":"2026-01-02 10:00","pct":)" + number(pct) + R"(,"photos":[]})";
}

// A paired phone: batches of updates posted to the site server's socket
// with curl, as the phone page posts them, and the office's data it reads.
class Phone {
 public:
  Phone(std::string base, std::string token, fs::path body)
      : base_(std::move(base)), token_(std::move(token)), body_(std::move(body)) {}

  // The reply's HTTP status and body.
  std::pair<int, json::Value> post(const std::vector<std::string>& updates) const {
    std::string batch = R"({"updates":[)";
    for (std::size_t i = 0; i < updates.size(); ++i) batch += (i ? "," : "") + updates[i];
    std::ofstream(body_) << batch << "]}";
    return exchange("--data-binary @'" + body_.string() + "'", "/api/updates");
  }
  // Posts one update and expects it applied.
  void post_applied(const std::string& one) const {
    auto [status, reply] = post({one});
    EXPECT_EQ(status, 200) << json::write(reply);
    EXPECT_EQ(integer(reply.find("applied")), 1) << json::write(reply);
  }
  json::Value data() const {
    return exchange("--compressed", "/api/data?today=" + std::to_string(kToday)).second;
  }

 private:
  std::pair<int, json::Value> exchange(const std::string& args, const std::string& path) const {
    const std::string out = shell_output(
        "curl -s --noproxy '*' --max-time 60 -w '\\n%{http_code}' -H 'X-Orvel-Token: " + token_ +
        "' " + args + " '" + base_ + path + "'");
    const auto nl = out.rfind('\n');
    if (nl == std::string::npos) return {0, json::Value()};
    auto body = json::parse(std::string_view(out).substr(0, nl));
    return {std::atoi(out.c_str() + nl + 1), body ? *body : json::Value()};
  }

  std::string base_, token_;
  fs::path body_;
};

// A user at a desk: the main device's own user, or one signed in on a linked
// computer, whose calls go to the main device.
struct Desk {
  Instance* at = nullptr;
  bool linked = false;

  json::Value call(const std::string& cmd, const std::string& args) const {
    if (!linked) return at->call(cmd, args);
    return at->call("net_call", R"({"cmd":")" + cmd + R"(","args":)" + args + "}");
  }
  json::Value ok(const std::string& cmd, const std::string& args) const {
    json::Value reply = call(cmd, args);
    const json::Value* value = reply.find("ok");
    EXPECT_TRUE(value) << cmd << " " << args << ": " << json::write(reply);
    return value ? *value : json::Value();
  }
};

// The main device with its site server, its administrator signed in there,
// engineers signed in on linked computers, and two projects of the built-in
// company template.
class Office {
 public:
  Office(const std::string& name, int linked_computers)
      : root_(platform::fresh_test_dir(name)),
        port_(free_port_pair()),
        site_port_(free_port_pair()),
        main_(root_ / "main", port_, {{"ORVEL_SITE_PORT", std::to_string(site_port_)}}) {
    for (int i = 0; i < linked_computers; ++i)
      linked_.push_back(
          std::make_unique<Instance>(root_ / ("linked-" + std::to_string(i + 1)), port_));
  }
  ~Office() {
    for (auto& l : linked_)
      if (l->running()) l->stop();
    if (main_.running()) main_.stop();
    fs::remove_all(root_);
  }

  void open() {
    ASSERT_NE(port_, 0);
    // The computers start beside the main device's preparations.
    main_.start();
    for (auto& computer : linked_) computer->start();
    main_.ok("create_admin", R"({"username":"admin","displayName":"المدير","password":")" +
                                 std::string(kPassword) + "\"}");
    const json::Value models = main_.ok("list_models");
    ASSERT_FALSE(items(&models).empty());
    const std::int64_t model = integer(items(&models)[0].find("index"));
    for (const char* code : {"V-1", "V-2"}) {
      const json::Value made =
          main_.ok("create_project", R"({"input":{"code":")" + std::string(code) +
                                         R"(","name":"فيلا","client":null,"model_idx":)" +
                                         std::to_string(model) +
                                         R"(,"start":46000,"target":null,)"
                                         R"("footing":null,"end_phase":20}})");
      projects.push_back(integer(made.find("project_id")));
    }
    if (linked_.empty()) return;
    main_.ok("net_server_enable", R"({"on":true})");
    for (std::size_t i = 0; i < linked_.size(); ++i) {
      const std::string user = "eng" + std::to_string(i + 1);
      main_.ok("add_user", R"({"username":")" + user + R"(","displayName":"مهندس )" +
                               std::to_string(i + 1) + R"(","password":")" + kPassword +
                               R"(","role":"engineer"})");
      const std::string code = text(main_.ok("net_pair_code").find("code"));
      Instance& computer = *linked_[i];
      computer.ok("net_client_set", R"({"server":"127.0.0.1:)" + std::to_string(port_) +
                                        R"(","code":")" + code + "\"}");
      computer.ok("net_login", R"({"username":")" + user + R"(","password":")" + kPassword + "\"}");
    }
  }

  Phone pair_phone(const std::string& name) {
    const std::string url =
        text(main_.ok("mobile_pair", R"({"name":")" + name + "\"}").find("url"));
    EXPECT_NE(url.find("#t="), std::string::npos) << url;
    return Phone("http://127.0.0.1:" + std::to_string(site_port_), url.substr(url.find("#t=") + 3),
                 root_ / ("batch-" + std::to_string(++phones_) + ".json"));
  }

  Instance& main() { return main_; }
  Desk own_desk() { return Desk{&main_, false}; }
  Desk linked_desk(std::size_t i) { return Desk{linked_[i].get(), true}; }

  // Activities whose duration and progress may be set, in schedule order.
  std::vector<std::string> activities(std::int64_t project) {
    const json::Value schedule = main_.ok("project_schedule", project_args(project));
    std::vector<std::string> out;
    for (const json::Value& row : items(schedule.find("rows")))
      if (integer(row.find("dur")) >= 2) out.push_back(text(row.find("act_id")));
    return out;
  }
  std::map<std::string, std::int64_t> durations(std::int64_t project) {
    const json::Value schedule = main_.ok("project_schedule", project_args(project));
    std::map<std::string, std::int64_t> out;
    for (const json::Value& row : items(schedule.find("rows")))
      out[text(row.find("act_id"))] = integer(row.find("dur"));
    return out;
  }
  json::Value tracking(std::int64_t project) {
    return main_.ok("project_tracking",
                    project_args(project, R"(,"today":)" + std::to_string(kToday)));
  }
  // Each activity's progress fraction, none where it has none.
  std::map<std::string, std::optional<double>> progress(std::int64_t project) {
    const json::Value view = tracking(project);
    std::map<std::string, std::optional<double>> out;
    for (const json::Value& line : items(view.find("lines"))) {
      const json::Value* pct = line.find("pct");
      out[text(line.find("id"))] =
          pct && pct->is_number() ? std::optional<double>(pct->to_double()) : std::nullopt;
    }
    return out;
  }
  // The calendar the project is on.
  std::int64_t calendar_of(std::int64_t project) {
    const json::Value list = main_.ok("list_projects");
    for (const json::Value& row : items(&list))
      if (integer(row.find("id")) == project) return integer(row.find("calendar_id"));
    return -1;
  }
  // A copy of calendar SOURCE named NAME, made by the administrator.
  std::int64_t copy_calendar(std::int64_t source, const std::string& name) {
    const json::Value id = main_.ok("calendar_copy", R"({"sourceId":)" + std::to_string(source) +
                                                         R"(,"name":")" + name + "\"}");
    return integer(&id);
  }
  // The site updates the office lists: uid → reverted.
  std::map<std::string, bool> site_updates() {
    const json::Value list = main_.ok("site_updates_list", R"({"projectId":null,"limit":1000})");
    std::map<std::string, bool> out;
    for (const json::Value& u : items(&list))
      out[text(u.find("uid"))] = u.find("reverted") && u.find("reverted")->as_bool();
    return out;
  }

  std::vector<std::int64_t> projects;

 private:
  fs::path root_;
  std::uint16_t port_;
  std::uint16_t site_port_;
  Instance main_;
  std::vector<std::unique_ptr<Instance>> linked_;
  int phones_ = 0;
};

// The progress of ACT in PROJECT as the phone's data shows it.
std::optional<double> phone_progress(const json::Value& data, std::int64_t project,
                                     const std::string& act) {
  for (const json::Value& p : items(data.find("projects"))) {
    if (integer(p.find("id")) != project) continue;
    for (const json::Value& a : items(p.find("acts")))
      if (text(a.find("id")) == act) {
        const json::Value* pct = a.find("actual");
        return pct && pct->is_number() ? std::optional<double>(pct->to_double()) : std::nullopt;
      }
  }
  ADD_FAILURE() << "the phone's data has no " << act << " in project " << project;
  return std::nullopt;
}

// Each writer of a project's rows that pushes no step, after a step of an
// engineer on a linked computer (undo refused) and after a step and its undo
// (redo refused): the history is gone, the writer's change stays, and the
// refusal names the writer, also when it is the engineer's own change (a
// data date, a tree edit) or another user's step. Then a restored backup.
TEST(UndoAcrossChanges, EveryChangeWithoutAStepEndsTheHistoriesAndSaysWhy) {
  Office office("undo-writers", 1);
  office.open();
  Instance& main = office.main();
  const Desk own = office.own_desk();
  const Desk eng = office.linked_desk(0);
  const Phone phone = office.pair_phone("موبايل الموقع");
  const std::int64_t p = office.projects.at(0);
  const std::vector<std::string> acts = office.activities(p);
  ASSERT_GE(acts.size(), 4u);
  const std::int64_t q = integer(
      main.ok("create_scratch_project",
              R"({"input":{"code":"S-1","name":"ملحق","client":null,"start":46000,"target":null}})")
          .find("project_id"));
  auto add_node = [&](const std::string& name) {
    const json::Value id = main.ok(
        "wbs_add", project_args(q, R"(,"parent":null,"name":")" + name + R"(","code":null)"));
    return integer(&id);
  };
  const std::int64_t a = add_node("أ");
  const std::int64_t b = add_node("ب");
  std::string b_code;
  const json::Value tree = main.ok("scratch_view", project_args(q));
  for (const json::Value& node : items(tree.find("wbs")))
    if (integer(node.find("id")) == b) b_code = text(node.find("code"));
  ASSERT_FALSE(b_code.empty());

  int n = 0;  // makes every value and uid of a round its own
  auto view = [&](std::int64_t project) {
    return json::write(project == p ? office.tracking(p)
                                    : main.ok("scratch_view", project_args(q)));
  };
  auto step = [&](const Desk& desk, std::int64_t project) {
    if (project == p) {
      desk.ok("set_duration",
              project_args(p, R"(,"actId":")" + acts[0] + R"(","dur":)" + std::to_string(10 + n)));
    } else {
      desk.ok("set_project_info",
              project_args(q, R"(,"name":"ملحق )" + std::to_string(n) +
                                  R"(","client":null,"plot":{"company":null,"area":null,)"
                                  R"("suburb":null,"block":null,"plot_no":null})"));
    }
  };
  struct Writer {
    const char* what;
    UndoEnd cause;
    std::int64_t project;
    std::function<void()> before_step;  // what the writer needs, made before the step
    std::function<void()> write;
  };
  const Writer writers[] = {
      {"a phone's update", UndoEnd::kSiteUpdate, p, nullptr,
       [&] { phone.post_applied(update("u-" + std::to_string(n), p, acts[1], n / 100.0)); }},
      {"site_revert", UndoEnd::kSiteRevert, p,
       [&] { phone.post_applied(update("r-" + std::to_string(n), p, acts[2], n / 100.0)); },
       [&] { own.ok("site_revert", R"({"uid":"r-)" + std::to_string(n) + "\"}"); }},
      {"the engineer's own set_data_date", UndoEnd::kDataDate, p, nullptr,
       [&] {
         eng.ok("set_data_date", project_args(p, R"(,"date":)" + std::to_string(46050 + n)));
       }},
      {"the engineer's own wbs_add", UndoEnd::kWbs, q, nullptr,
       [&] {
         eng.ok("wbs_add",
                project_args(q, R"(,"parent":)" + std::to_string(a) + R"(,"name":"فرع )" +
                                    std::to_string(n) + R"(","code":null)"));
       }},
      {"the engineer's own wbs_update", UndoEnd::kWbs, q, nullptr,
       [&] {
         eng.ok("wbs_update",
                project_args(q, R"(,"id":)" + std::to_string(b) + R"(,"name":"ب )" +
                                    std::to_string(n) + R"(","code":")" + b_code + "\""));
       }},
      {"the engineer's own wbs_move", UndoEnd::kWbs, q, nullptr,
       [&] {
         // Before its sibling, then back after it.
         eng.ok("wbs_move",
                project_args(q, R"(,"id":)" + std::to_string(b) + R"(,"parent":null,"index":)" +
                                    (n % 2 ? "0" : "1")));
       }},
      {"another user's step", UndoEnd::kOtherUser, p, nullptr,
       [&] {
         own.ok("set_duration", project_args(p, R"(,"actId":")" + acts[3] + R"(","dur":)" +
                                                    std::to_string(20 + n)));
       }},
  };
  for (const Writer& w : writers) {
    for (const bool redo : {false, true}) {
      SCOPED_TRACE(std::string(w.what) + (redo ? ", then redo" : ", then undo"));
      ++n;
      if (w.before_step) w.before_step();
      step(eng, w.project);
      if (redo) eng.ok("undo_redo", undo_args(w.project, false));
      const std::string before = view(w.project);
      w.write();
      const std::string written = view(w.project);
      EXPECT_NE(written, before);
      EXPECT_EQ(err_of(eng.call("undo_redo", undo_args(w.project, redo))), ended_by(w.cause, redo));
      // The other list: after a step, the redo list was the step's to
      // empty; after its undo, the undo list was emptied by this writer in
      // the round before.
      EXPECT_EQ(err_of(eng.call("undo_redo", undo_args(w.project, !redo))),
                redo ? ended_by(w.cause, false) : kNoRedo);
      const json::Value state = eng.ok("undo_state", project_args(w.project));
      EXPECT_EQ(label_of(state, "undo"), std::nullopt) << json::write(state);
      EXPECT_EQ(label_of(state, "redo"), std::nullopt) << json::write(state);
      EXPECT_EQ(view(w.project), written);
    }
  }
  const std::map<std::string, bool> listed = office.site_updates();
  for (const auto& [uid, reverted] : listed) EXPECT_EQ(reverted, uid.starts_with("r-")) << uid;

  // A restore ends every history: no step taken before it is applied to the
  // restored data, and the undo and redo lists it emptied say so.
  step(eng, p);
  step(eng, q);
  const std::string saved = text(main.ok("create_backup", R"({"stamp":"1"})").find("path"));
  const std::string kept = view(p);
  ++n;
  step(eng, p);
  step(eng, q);
  eng.ok("undo_redo", undo_args(p, false));
  main.ok("restore_backup",
          R"({"file":")" + fs::path(saved).filename().string() + R"(","stamp":"2"})");
  main.ok("login", R"({"username":"admin","password":")" + std::string(kPassword) + "\"}");
  for (const std::int64_t project : {p, q}) {
    SCOPED_TRACE(project == p ? "after an undo" : "after a step");
    EXPECT_EQ(err_of(eng.call("undo_redo", undo_args(project, false))),
              ended_by(UndoEnd::kRestore, false));
    EXPECT_EQ(err_of(eng.call("undo_redo", undo_args(project, true))),
              project == p ? ended_by(UndoEnd::kRestore, true) : kNoRedo);
  }
  EXPECT_EQ(view(p), kept);
}

// The roads of a site office beside a phone: whoever took the step (an
// engineer on a linked computer or the main device's own user), an undo or
// redo after the phone's update or the office's revert of one is refused,
// and the phone's value (or the reverted state) stays.
TEST(UndoAcrossChanges, TheSiteOfficesRoadsKeepThePhonesValue) {
  Office office("undo-roads", 1);
  office.open();
  const Phone phone = office.pair_phone("موبايل الموقع");
  const std::int64_t p = office.projects.at(0);
  const std::vector<std::string> acts = office.activities(p);
  ASSERT_GE(acts.size(), 8u);
  const Desk eng = office.linked_desk(0);
  const Desk own = office.own_desk();
  auto set_duration = [&](const Desk& d, const std::string& act, int dur) {
    d.ok("set_duration",
         project_args(p, R"(,"actId":")" + act + R"(","dur":)" + std::to_string(dur)));
  };
  auto undo = [&](const Desk& d, bool redo) { return d.call("undo_redo", undo_args(p, redo)); };
  std::map<std::string, std::optional<double>> expected;  // activity → progress

  // 1, 2: a step, the phone's 0.4 on another activity, the undo refused.
  int road = 0;
  for (const Desk& d : {eng, own}) {
    SCOPED_TRACE(d.linked ? "engineer on a linked computer" : "the main device's own user");
    const std::string& stepped = acts[road * 2];
    const std::string& phoned = acts[road * 2 + 1];
    set_duration(d, stepped, 17);
    phone.post_applied(update("site-" + std::to_string(++road), p, phoned, 0.4));
    EXPECT_EQ(err_of(undo(d, false)), ended_by(UndoEnd::kSiteUpdate, false));
    expected[phoned] = 0.4;
    EXPECT_EQ(office.durations(p)[stepped], 17);
  }
  // 3: a phone's update, a step, the office reverts the update, the undo is
  // refused: the reverted 0.4 stays reverted.
  phone.post_applied(update("site-3", p, acts[4], 0.4));
  set_duration(eng, acts[0], 18);
  office.main().ok("site_revert", R"({"uid":"site-3"})");
  EXPECT_EQ(err_of(undo(eng, false)), ended_by(UndoEnd::kSiteRevert, false));
  expected[acts[4]] = std::nullopt;
  // 4: a step, its undo, the phone's 0.7, the redo refused.
  set_duration(eng, acts[5], 19);
  ASSERT_TRUE(undo(eng, false).find("ok"));
  phone.post_applied(update("site-4", p, acts[6], 0.7));
  EXPECT_EQ(err_of(undo(eng, true)), ended_by(UndoEnd::kSiteUpdate, true));
  expected[acts[6]] = 0.7;

  const auto progress = office.progress(p);
  const json::Value data = phone.data();
  for (const auto& [act, pct] : expected) {
    SCOPED_TRACE(act);
    EXPECT_EQ(progress.at(act), pct);
    if (pct) {
      EXPECT_EQ(phone_progress(data, p, act), pct);
    }
  }
  EXPECT_EQ(office.site_updates(),
            (std::map<std::string, bool>{
                {"site-1", false}, {"site-2", false}, {"site-3", true}, {"site-4", false}}));
}

// DESK's user moves PROJECT to CALENDAR.
void set_project_calendar(const Desk& desk, std::int64_t project, std::int64_t calendar) {
  desk.ok("set_project_calendar",
          project_args(project, R"(,"calendarId":)" + std::to_string(calendar)));
}

// A phone's update that leaves every activity's progress as it was (a note,
// or a fraction already stored) changes nothing an undo step holds: the
// histories stay, and the step is taken back and forth as usual. One that
// moves progress ends them.
TEST(UndoAcrossChanges, APhonesUpdateThatMovesNoProgressKeepsTheHistories) {
  Office office("undo-note-only", 0);
  office.open();
  const Phone phone = office.pair_phone("موبايل الموقع");
  const std::int64_t p = office.projects.at(0);
  const std::vector<std::string> acts = office.activities(p);
  ASSERT_GE(acts.size(), 2u);
  const Desk own = office.own_desk();
  phone.post_applied(update("site-0", p, acts[1], 0.3));
  const std::int64_t dur = office.durations(p)[acts[0]];
  own.ok("set_duration",
         project_args(p, R"(,"actId":")" + acts[0] + R"(","dur":)" + std::to_string(dur + 3)));
  const std::string at = R"(,"at":"2026-01-02 10:00","photos":[]})";
  const std::string note_only = R"({"uid":"note-1","project_id":)" + std::to_string(p) +
                                R"(,"act_id":")" + acts[1] + R"(","note":"وصلت الخرسانة")" + at;
  const std::string same_pct = R"({"uid":"note-2","project_id":)" + std::to_string(p) +
                               R"(,"act_id":")" + acts[1] + R"(","pct":0.3,"note":"كما هي")" + at;
  for (const std::string& kept : {note_only, same_pct}) {
    phone.post_applied(kept);
    const json::Value state = own.ok("undo_state", project_args(p));
    EXPECT_NE(label_of(state, "undo"), std::nullopt) << kept << ": " << json::write(state);
  }
  own.ok("undo_redo", undo_args(p, false));
  EXPECT_EQ(office.durations(p)[acts[0]], dur);
  EXPECT_EQ(office.progress(p)[acts[1]], 0.3);
  phone.post_applied(update("site-1", p, acts[1], 0.5));
  EXPECT_EQ(err_of(own.call("undo_redo", undo_args(p, true))),
            ended_by(UndoEnd::kSiteUpdate, true));
}

// Everything of one project that an undo may change, with the audit log's
// length, as the main device's database file holds it.
std::string stored_project(const fs::path& db, std::int64_t project) {
  const std::string id = std::to_string(project);
  std::string sql = "SELECT * FROM projects WHERE id=" + id + ";";
  for (const char* table :
       {"prj_wbs", "prj_activities", "prj_relations", "prj_progress", "prj_results"})
    sql += std::string("SELECT * FROM ") + table + " WHERE project_id=" + id + " ORDER BY rowid;";
  return testing::sqlite3_value(db, sql + "SELECT count(*) FROM audit_log");
}

// An engineer on a linked computer moves a project from calendar to
// calendar; the administrator at the main device deletes one of them, and
// on two of the roads copies a new calendar that is given the deleted one's
// id. The undo (or redo) of the step whose snapshot is on the deleted
// calendar is refused with its text, changes nothing and is gone from the
// history with the steps below it on its list; after a redo's refusal the
// steps to undo are taken back as usual, and the project never lands on the
// new calendar.
TEST(UndoAcrossChanges, AStepOnADeletedCalendarIsRefusedAndRemoved) {
  Office office("undo-calendars", 1);
  office.open();
  Instance& main = office.main();
  const Desk eng = office.linked_desk(0);
  const std::int64_t p = office.projects.at(0);
  const std::string act = office.activities(p).at(0);
  const fs::path db = main.app_dir() / "corvantis.db";
  auto calendar_of_project = [&] { return office.calendar_of(p); };
  const std::int64_t home = calendar_of_project();
  ASSERT_GT(home, 0);
  auto copy = [&](const std::string& name) { return office.copy_calendar(home, name); };
  auto set_calendar = [&](std::int64_t calendar) { set_project_calendar(eng, p, calendar); };
  auto undo_ok = [&](const std::string& label) {
    const json::Value done = eng.ok("undo_redo", undo_args(p, false));
    EXPECT_EQ(text(done.find("message")), "↶ تم التراجع عن: " + label);
  };
  const std::string duration_step = "مدة " + act;

  struct Road {
    const char* what;
    bool redo;
    bool id_taken;  // a new calendar is given the deleted one's id
  };
  const Road roads[] = {
      {"undo, calendar deleted", false, false},
      {"undo, calendar deleted and its id given to a new one", false, true},
      {"redo, calendar deleted", true, false},
      {"redo, calendar deleted and its id given to a new one", true, true},
  };
  int n = 0;
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    const std::string tag = std::to_string(++n);
    // The older step, then the calendar moves.
    eng.ok("set_duration",
           project_args(p, R"(,"actId":")" + act + R"(","dur":)" + std::to_string(10 + n)));
    const std::int64_t other = copy("تقويم الموقع " + tag);
    const std::int64_t deleted = copy("تقويم مؤقت " + tag);  // the highest id
    set_calendar(deleted);
    if (road.redo) {
      undo_ok(kCalendarStep);  // the redo step is on the calendar to be deleted
    } else {
      set_calendar(other);  // this step's undo is on the calendar to be deleted
    }
    main.ok("calendar_delete", R"({"calendarId":)" + std::to_string(deleted) + "}");
    if (road.id_taken) {
      EXPECT_EQ(copy("جديد (رمضان) " + tag), deleted);
    }

    const std::string before = stored_project(db, p);
    EXPECT_EQ(err_of(eng.call("undo_redo", undo_args(p, road.redo))),
              step_calendar_deleted(road.redo, kCalendarStep));
    EXPECT_EQ(stored_project(db, p), before);
    EXPECT_EQ(calendar_of_project(), road.redo ? home : other);
    // The step is gone with those below it on its list, which were taken
    // before its change: after an undo's refusal nothing is left to undo;
    // after a redo's the steps to undo are as they were.
    const json::Value state = eng.ok("undo_state", project_args(p));
    EXPECT_EQ(label_of(state, "redo"), std::nullopt);
    if (road.redo) {
      EXPECT_EQ(label_of(state, "undo"), duration_step);
      undo_ok(duration_step);
    } else {
      EXPECT_EQ(label_of(state, "undo"), std::nullopt);
      EXPECT_EQ(err_of(eng.call("undo_redo", undo_args(p, false))),
                ended_by(UndoEnd::kCalendar, false));
      EXPECT_EQ(stored_project(db, p), before);
      set_calendar(home);  // the next road starts at home
    }
    EXPECT_EQ(calendar_of_project(), home);
  }
}

// An engineer on a linked computer sets one activity's duration, moves the
// project from calendar C1 to C2, sets another activity's duration and moves
// the project on to C3; the administrator deletes C2. The first undo is
// refused for the move to C3, whose snapshot is on C2, and every step below
// it goes too: each was taken before that move (and the second duration
// only on C2), so none may be undone without taking back a change the
// engineer was told cannot be. Every later undo says the history ended, and
// none changes anything.
TEST(UndoAcrossChanges, ARefusedStepEndsTheStepsBelowIt) {
  Office office("undo-refused-below", 1);
  office.open();
  const Desk eng = office.linked_desk(0);
  const std::int64_t p = office.projects.at(0);
  const fs::path db = office.main().app_dir() / "corvantis.db";
  const std::map<std::string, std::int64_t> initial = office.durations(p);
  ASSERT_TRUE(initial.contains("A1020") && initial.contains("A1030"));
  ASSERT_NE(initial.at("A1020"), 69);
  ASSERT_NE(initial.at("A1030"), 5);
  const std::int64_t c1 = office.calendar_of(p);
  const std::int64_t c2 = office.copy_calendar(c1, "C2");
  const std::int64_t c3 = office.copy_calendar(c1, "C3");
  auto set_duration = [&](const std::string& act, int dur) {
    eng.ok("set_duration",
           project_args(p, R"(,"actId":")" + act + R"(","dur":)" + std::to_string(dur)));
  };
  set_duration("A1030", 5);
  set_project_calendar(eng, p, c2);
  set_duration("A1020", 69);
  set_project_calendar(eng, p, c3);
  office.main().ok("calendar_delete", R"({"calendarId":)" + std::to_string(c2) + "}");

  const std::string after = stored_project(db, p);
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE("undo " + std::to_string(i));
    EXPECT_EQ(
        err_of(eng.call("undo_redo", undo_args(p, false))),
        i == 1 ? step_calendar_deleted(false, kCalendarStep) : ended_by(UndoEnd::kCalendar, false));
    EXPECT_EQ(stored_project(db, p), after);
    const std::map<std::string, std::int64_t> now = office.durations(p);
    EXPECT_EQ(now.at("A1020"), 69);
    EXPECT_EQ(now.at("A1030"), 5);
    EXPECT_EQ(office.calendar_of(p), c3);
    const json::Value state = eng.ok("undo_state", project_args(p));
    EXPECT_EQ(label_of(state, "undo"), std::nullopt);
    EXPECT_EQ(label_of(state, "redo"), std::nullopt);
  }
}

// An office day in small: the main device's user and three engineers on
// linked computers set durations and undo and redo often, two phones post
// progress and the office reverts some of it, all at once on two projects.
// Every undo or redo that goes through takes back exactly the user's own
// latest step (a refusal empties that list in the model); at the end
// every duration is what its user's acknowledged steps left, and every
// activity's progress is its latest acknowledged update not reverted.
TEST(OfficeDay, NoAcknowledgedChangeIsOverwritten) {
  constexpr int kLinked = 3;
  constexpr int kPhones = 2;
  constexpr int kDeskRounds = 24;
  constexpr int kPhoneRounds = 16;
  Office office("office-day", kLinked);
  office.open();
  const std::vector<std::int64_t> projects = office.projects;
  std::map<std::int64_t, std::vector<std::string>> acts;
  std::map<std::pair<std::int64_t, std::string>, std::int64_t> initial;
  for (const std::int64_t p : projects) {
    acts[p] = office.activities(p);
    ASSERT_GE(acts[p].size(), 30u);
    for (const auto& [act, dur] : office.durations(p)) initial[{p, act}] = dur;
  }
  using Key = std::pair<std::int64_t, std::string>;
  // Activities of their own: desks 0..3 take 3 per project, phones 5.
  auto own_acts = [&](int slot, int count) {
    std::vector<Key> out;
    for (const std::int64_t p : projects)
      for (int i = 0; i < count; ++i) out.push_back({p, acts[p][slot * 5 + i]});
    return out;
  };

  std::mutex shared;                                               // guards the lists below
  std::vector<std::tuple<std::string, Key, double>> acknowledged;  // in order per activity
  std::set<std::string> reverted;
  struct Tally {
    int undone = 0, redone = 0, refused = 0, steps = 0, reverts = 0;
  };
  std::vector<Tally> tallies(kLinked + 1);
  std::vector<std::map<Key, std::int64_t>> expected_durations(kLinked + 1);

  auto desk_day = [&](int index, Desk desk, unsigned seed) {
    std::mt19937 rng(seed);
    const std::vector<Key> mine = own_acts(index, 3);
    std::map<Key, std::int64_t>& dur = expected_durations[index];
    for (const Key& k : mine) dur[k] = initial[k];
    struct Step {
      Key key;
      std::int64_t before, after;
    };
    std::map<std::int64_t, std::vector<Step>> undo, redo;  // per project
    Tally& tally = tallies[index];
    auto set_duration = [&](const Key& k) {
      const std::int64_t to = 1 + static_cast<std::int64_t>(rng() % 40);
      const json::Value reply = desk.call(
          "set_duration",
          project_args(k.first, R"(,"actId":")" + k.second + R"(","dur":)" + std::to_string(to)));
      ASSERT_TRUE(reply.find("ok")) << json::write(reply);
      undo[k.first].push_back({k, dur[k], to});
      redo[k.first].clear();
      dur[k] = to;
      ++tally.steps;
    };
    auto undo_redo = [&](std::int64_t p, bool is_redo) {
      auto& from = is_redo ? redo[p] : undo[p];
      auto& to = is_redo ? undo[p] : redo[p];
      const json::Value reply = desk.call("undo_redo", undo_args(p, is_redo));
      if (const json::Value* ok = reply.find("ok")) {
        ASSERT_FALSE(from.empty()) << "an undo with no step of this user: " << json::write(reply);
        const Step s = from.back();
        from.pop_back();
        EXPECT_EQ(text(ok->find("message")),
                  (is_redo ? "↷ أُعيد: مدة " : "↶ تم التراجع عن: مدة ") + s.key.second);
        dur[s.key] = is_redo ? s.after : s.before;
        to.push_back(s);
        ++(is_redo ? tally.redone : tally.undone);
        return;
      }
      // Emptied by the user's own steps, another user's step, a phone's
      // update or a revert of one.
      const std::string refusal = err_of(reply);
      EXPECT_TRUE(refusal == ended_by(std::nullopt, is_redo) ||
                  refusal == ended_by(UndoEnd::kOtherUser, is_redo) ||
                  refusal == ended_by(UndoEnd::kSiteUpdate, is_redo) ||
                  refusal == ended_by(UndoEnd::kSiteRevert, is_redo))
          << refusal;
      // The program's list is empty. The model's lists are the program's
      // with, below them, steps of a history ended unseen (by another user,
      // a phone or a revert): the other list may still hold steps taken
      // since that end (a step pushed after it and then undone), so only
      // this one is emptied; a step the program no longer holds there is
      // refused in its turn.
      from.clear();
      ++tally.refused;
    };
    auto revert_a_phones_update = [&] {
      std::string uid;
      {
        std::lock_guard hold(shared);
        // The latest update of its activity, unless reverted already.
        if (acknowledged.empty()) return;
        uid = std::get<0>(acknowledged.back());
      }
      const json::Value reply = desk.call("site_revert", R"({"uid":")" + uid + "\"}");
      if (reply.find("ok")) {
        std::lock_guard hold(shared);
        reverted.insert(uid);
        ++tally.reverts;
        return;
      }
      const std::string e = err_of(reply);
      EXPECT_TRUE(e == kUpdateNewerFirst || e == kUpdateReverted) << e;
    };
    for (int round = 0; round < kDeskRounds; ++round) {
      // Half the rounds a step taken back at once (and a third of those put
      // back again); the rest an undo or a redo later on, or, at the main
      // device, a revert of a phone's update.
      const int pick = static_cast<int>(rng() % 10);
      const Key k = mine[rng() % mine.size()];
      if (pick < 5) {
        set_duration(k);
        undo_redo(k.first, false);
        if (pick < 2) undo_redo(k.first, true);
      } else if (pick < 8) {
        undo_redo(k.first, false);
      } else if (pick == 8) {
        undo_redo(k.first, true);
      } else if (desk.linked) {
        set_duration(k);
      } else {
        revert_a_phones_update();
      }
    }
  };
  auto phone_day = [&](int index, const Phone& phone, unsigned seed) {
    std::mt19937 rng(seed);
    const std::vector<Key> mine = own_acts(kLinked + 1 + index, 5);
    std::map<Key, int> level;
    int uid = 0;
    for (int round = 0; round < kPhoneRounds; ++round) {
      std::vector<std::string> batch;
      std::vector<std::tuple<std::string, Key, double>> sent;
      for (int i = 1 + static_cast<int>(rng() % 3); i > 0; --i) {
        const Key k = mine[rng() % mine.size()];
        const double pct = std::min(++level[k], 95) / 100.0;
        const std::string id = "ph" + std::to_string(index + 1) + "-" + std::to_string(++uid);
        batch.push_back(update(id, k.first, k.second, pct));
        sent.emplace_back(id, k, pct);
      }
      // A phone sends what it saved now and then, not all the time.
      std::this_thread::sleep_for(std::chrono::milliseconds(50 + rng() % 150));
      const auto [status, reply] = phone.post(batch);
      ASSERT_EQ(status, 200) << json::write(reply);
      const std::vector<json::Value>& results = items(reply.find("results"));
      ASSERT_EQ(results.size(), sent.size()) << json::write(reply);
      std::lock_guard hold(shared);
      for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_TRUE(results[i].find("ok") && results[i].find("ok")->as_bool())
            << json::write(results[i]);
        acknowledged.push_back(sent[i]);
      }
    }
  };

  std::vector<Phone> phones;
  for (int i = 0; i < kPhones; ++i)
    phones.push_back(office.pair_phone("موبايل " + std::to_string(i + 1)));
  std::vector<std::thread> day;
  day.emplace_back(desk_day, 0, office.own_desk(), 7u);
  for (int i = 0; i < kLinked; ++i)
    day.emplace_back(desk_day, i + 1, office.linked_desk(i), 11u + static_cast<unsigned>(i));
  for (int i = 0; i < kPhones; ++i) day.emplace_back(phone_day, i, std::cref(phones[i]), 23u + i);
  for (std::thread& t : day) t.join();

  // Every duration is what its user's acknowledged steps, undos and redos left.
  std::map<std::int64_t, std::map<std::string, std::int64_t>> now;
  for (const std::int64_t p : projects) now[p] = office.durations(p);
  for (const auto& desk : expected_durations)
    for (const auto& [k, dur] : desk) EXPECT_EQ(now[k.first][k.second], dur) << k.second;
  // Every acknowledged update is listed, reverted exactly when the office
  // reverted it, and each activity shows its latest update not reverted.
  const std::map<std::string, bool> listed = office.site_updates();
  std::map<Key, std::optional<double>> latest;
  for (const auto& [uid, k, pct] : acknowledged) {
    ASSERT_TRUE(listed.contains(uid)) << uid;
    EXPECT_EQ(listed.at(uid), reverted.contains(uid)) << uid;
    if (!latest.contains(k)) latest[k] = std::nullopt;
    if (!reverted.contains(uid)) latest[k] = pct;
  }
  for (const std::int64_t p : projects) {
    const auto progress = office.progress(p);
    for (const auto& [k, pct] : latest)
      if (k.first == p) {
        EXPECT_EQ(progress.at(k.second), pct) << k.second;
      }
  }
  Tally all;
  for (const Tally& t : tallies) {
    all.steps += t.steps;
    all.undone += t.undone;
    all.redone += t.redone;
    all.refused += t.refused;
    all.reverts += t.reverts;
  }
  std::printf(
      "office day: %d steps, %d undone, %d redone, %d refused, %zu phone updates, %d reverted\n",
      all.steps, all.undone, all.redone, all.refused, acknowledged.size(), all.reverts);
  EXPECT_GT(all.undone, 0);
  EXPECT_GT(all.refused, 0);
}

}  // namespace
}  // namespace orvel
