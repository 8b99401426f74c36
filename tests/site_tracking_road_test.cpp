// A planner's site road through the headless program, from a fresh database
// with the built-in company template and calendar: progress, delays, the QA
// gate and the data date in the tracking view; baselines beside the
// schedule; a calendar copied, assigned and edited by every operation;
// catch-up options; a scenario; the gates of engineers and viewers; and a
// project at the end of the supported dates that no calendar change may
// leave half done. The calendar's dates are checked against Debian's python3.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "headless_testing.h"
#include "platform/test_dir.h"
#include "store/qa.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using testing::HeadlessSession;

constexpr const char* kDenied = "هذه الصلاحية غير متاحة لحسابك";
constexpr const char* kBeyondTheDates = "الجدول يتجاوز النطاق المدعوم للتواريخ";
// Day numbers count from 1899-12-30 as day 0, the base the python3 script below uses; 46000 is
// 2025-12-09. Day 0 was a Saturday, so day % 7 gives 0 for Saturday, 1 for Sunday and 6 for
// Friday.
constexpr std::int64_t kLastDay = 2958465;  // 9999-12-31

// An absent, null or non-numeric value reads as -1, so the checks on ids ask for more than 0 and a
// missing id fails them. Fractions are cut off.
std::int64_t num(const json::Value* v) {
  return v && v->is_number() ? static_cast<std::int64_t>(v->to_double()) : -1;
}
std::int64_t num(const json::Value& v, std::string_view key) { return num(v.find(key)); }
// An absent key and an explicit null count as the same thing.
bool is_null(const json::Value& v, std::string_view key) {
  const json::Value* f = v.find(key);
  return !f || f->is_null();
}
// An absent or non-string field reads as an empty string, so a check for "" also passes when the
// key is not there.
std::string text(const json::Value& v, std::string_view key) {
  const json::Value* f = v.find(key);
  return f && f->is_string() ? f->as_string() : std::string();
}
// The result refers into v, so v must outlive it; a temporary reply will do only within a single
// expression. The fallback is static so that the reference stays valid when the key is absent or
// not an array. An empty key means v itself is the list.
const std::vector<json::Value>& items(const json::Value& v, std::string_view key = {}) {
  static const std::vector<json::Value> none;
  const json::Value* list = key.empty() ? &v : v.find(key);
  return list && list->is_array() ? list->as_array() : none;
}
std::vector<std::int64_t> days(const json::Value& v, std::string_view key) {
  std::vector<std::int64_t> out;
  for (const json::Value& d : items(v, key)) out.push_back(num(&d));
  return out;
}
bool has(const std::vector<std::int64_t>& list, std::int64_t day) {
  return std::find(list.begin(), list.end(), day) != list.end();
}

// The program over a fresh data folder, answering the "ok" of each call.
class Road {
 public:
  explicit Road(const fs::path& root) : session_(root) {}

  // A refused call is recorded as a non-fatal failure with its command and arguments, and an empty
  // value comes back, so the test runs on. Use it for calls that must succeed, and err() for
  // refusals.
  json::Value ok(const std::string& cmd, const std::string& args = "{}") {
    json::Value reply = session_.call(cmd, args);
    const json::Value* got = reply.find("ok");
    const json::Value* err = reply.find("err");
    EXPECT_TRUE(got) << cmd << " " << args << ": "
                     << (err && err->is_string() ? err->as_string() : "no reply");
    return got ? *got : json::Value();
  }
  // For a call that succeeds this gives "ok"; the loop that places V-END near the last day relies
  // on that.
  std::string err(const std::string& cmd, const std::string& args = "{}") {
    return session_.error_of(cmd, args);
  }
  // The whole reply as one string, so that two states can be compared in a single check and any
  // changed field shows up.
  std::string dump(const std::string& cmd, const std::string& args) {
    return json::write(ok(cmd, args));
  }

 private:
  HeadlessSession session_;
};

// Day numbers as "{day} {iso date} {weekday 0=Monday}" lines by Debian's
// python3 and its calendar module.
std::map<std::int64_t, std::pair<std::string, int>> python_dates(
    const fs::path& root, const std::vector<std::int64_t>& list) {
  // The script lies inside the test's own folder and goes with it when the folder is removed at
  // the end.
  const fs::path script = root / "dates.py";
  {
    std::FILE* f = std::fopen(script.c_str(), "w");
    // Adding the day count to 1899-12-30 lets python3 work out the date independently of the
    // program: for 46000 it prints "46000 2025-12-09 1", a Tuesday.
    std::fputs(
        "import calendar, datetime, sys\n"
        "for a in sys.argv[1:]:\n"
        "    d = datetime.date(1899, 12, 30) + datetime.timedelta(days=int(a))\n"
        "    print(a, d.isoformat(), calendar.weekday(d.year, d.month, d.day))\n",
        f);
    // Closing flushes the buffered text to disk, which must happen before python3 reads the
    // script.
    std::fclose(f);
  }
  std::string cmd = "/usr/bin/python3 " + script.string();
  // The arguments are plain integers, so they need no shell quoting.
  for (std::int64_t d : list) cmd += " " + std::to_string(d);
  // Keyed by day, so a day asked for twice gives one entry; the caller therefore compares the size
  // with that of a set.
  std::map<std::int64_t, std::pair<std::string, int>> out;
  std::FILE* p = ::popen(cmd.c_str(), "r");
  // An empty map fails the caller's size check, so a python3 that could not be started does not
  // pass unnoticed.
  if (!p) return out;
  long long day = 0;
  // The %31s below leaves room for the terminator; an ISO date takes ten characters.
  char iso[32];
  int weekday = 0;
  while (std::fscanf(p, "%lld %31s %d", &day, iso, &weekday) == 3) out[day] = {iso, weekday};
  // pclose waits for python3 and returns its exit status, so a script that stops on an error fails
  // here even if some lines were read.
  EXPECT_EQ(::pclose(p), 0);
  return out;
}

// The extra fields are pasted in after the id, so a non-empty "more" must begin with a comma.
std::string project_args(std::int64_t id, const std::string& more = "") {
  return R"({"projectId":)" + std::to_string(id) + more + "}";
}
// The edit is a complete JSON object, inserted as it stands and not as a quoted string.
std::string edit_args(std::int64_t calendar, const std::string& edit) {
  return R"({"calendarId":)" + std::to_string(calendar) + R"(,"edit":)" + edit + "}";
}
// The code goes into the JSON unescaped, so it must hold no quotes or backslashes. The target is
// null, which the catch-up checks depend on when no baseline is active.
std::string new_project(const std::string& code, std::int64_t model, std::int64_t start) {
  return R"({"input":{"code":")" + code + R"(","name":"فيلا","client":null,"model_idx":)" +
         std::to_string(model) + R"(,"start":)" + std::to_string(start) +
         R"(,"target":null,"footing":null}})";
}

// One long test, because the steps build on each other: the baselines, the copied calendar and the
// scenario all come from the project made first, and later checks compare with finishes and
// snapshots taken earlier. Moving a step changes what those comparisons mean.
TEST(SiteTrackingRoad, ProgressBaselinesCalendarsCatchUpAndScenarios) {
  const fs::path root = platform::fresh_test_dir("site-road");
  fs::create_directories(root / "data");
  fs::create_directories(root / "run");
  Road road(root);

  // Everything up to the gates at the end runs as this administrator.
  road.ok("create_admin",
          R"({"username":"admin","displayName":"المدير","password":"secret-pass"})");
  road.ok("login", R"({"username":"admin","password":"secret-pass"})");
  const json::Value models = road.ok("list_models");
  ASSERT_FALSE(items(models).empty());
  const std::int64_t model = num(items(models)[0], "index");
  const std::int64_t p =
      num(road.ok("create_project", new_project("V-1", model, 46000)), "project_id");
  ASSERT_GT(p, 0);

  // --- Progress, delays and the data date -------------------------------
  json::Value schedule = road.ok("project_schedule", project_args(p));
  // A copy, so that sorting it leaves "schedule" as it was; that first reply serves below as the
  // original plan.
  std::vector<json::Value> rows = items(schedule, "rows");
  ASSERT_GE(rows.size(), 3u);
  // Activities that start on the same day keep the order of the schedule, so the choice of the
  // first three is repeatable.
  std::stable_sort(rows.begin(), rows.end(), [](const json::Value& a, const json::Value& b) {
    return num(a, "start") < num(b, "start");
  });
  // These refer into rows, which must not be changed from here on.
  const json::Value& a1 = rows[0];
  const json::Value& a2 = rows[1];
  const json::Value& a3 = rows[2];
  const std::string id1 = text(a1, "act_id"), id2 = text(a2, "act_id"), id3 = text(a3, "act_id");
  // The first activity is finished exactly as planned, so its actual finish can be checked against
  // the plan.
  road.ok("set_actual", project_args(p, R"(,"actId":")" + id1 + R"(","start":)" +
                                            std::to_string(num(a1, "start")) + R"(,"finish":)" +
                                            std::to_string(num(a1, "finish")) + R"(,"pct":1.0)"));
  // The second is started on time but left open at 30%, which makes it the late one once the data
  // date passes its planned finish.
  road.ok("set_actual",
          project_args(p, R"(,"actId":")" + id2 + R"(","start":)" +
                              std::to_string(num(a2, "start")) + R"(,"finish":null,"pct":0.3)"));
  // The spaces around the cause are deliberate: the tracking view must show it trimmed, as
  // "weather".
  road.ok("set_delay",
          project_args(p, R"(,"actId":")" + id2 + R"(","cause":" weather ","note":"أمطار")"));
  // Ten days past the planned finish of the unfinished second activity, so that it has to show as
  // late.
  const std::int64_t data_date = num(a2, "finish") + 10;
  road.ok("set_data_date", project_args(p, R"(,"date":)" + std::to_string(data_date)));
  EXPECT_EQ(road.err("set_data_date", R"({"projectId":999,"date":46000})"), "المشروع غير موجود");

  // Day 40000 lies years before the project's start at 46000, so a view that took it in place of
  // the stored data date would be noticed in the checks below.
  const std::string tracking_args = project_args(p, R"(,"today":40000)");
  // Taken before the refused calls, to be compared after them. It stays usable until the next
  // accepted change, the 50% recorded under the QA gate.
  const std::string tracked = road.dump("project_tracking", tracking_args);
  EXPECT_EQ(
      road.err("set_actual", project_args(p, R"(,"actId":")" + id3 +
                                                 R"(","start":null,"finish":null,"pct":1.5)")),
      "يجب أن تكون نسبة الإنجاز من 0% إلى 100%");
  EXPECT_EQ(road.err("set_delay",
                     project_args(p, R"(,"actId":")" + id3 + R"(","cause":"rain","note":null)")),
            "سبب تأخير غير معروف: rain");
  EXPECT_EQ(road.dump("project_tracking", tracking_args), tracked);  // refusals change nothing

  const json::Value tracking = road.ok("project_tracking", tracking_args);
  EXPECT_EQ(num(tracking, "data_date"), data_date);
  // A reference into "tracking", which is const and lives to the end of the test.
  const std::vector<json::Value>& lines = items(tracking, "lines");
  ASSERT_EQ(lines.size(), items(schedule, "rows").size());
  std::map<std::string, json::Value> line_of;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const json::Value& l = lines[i];
    line_of[text(l, "id")] = l;
    EXPECT_TRUE(testing::kTrackingStatuses.contains(text(l, "status"))) << text(l, "status");
    // The flag and the label are separate fields of the reply and must agree on every line.
    EXPECT_EQ(l.find("late")->as_bool(), text(l, "status").starts_with("● متأخر"));
    // Ties on the start are ordered by finish: after 46000 to 46003 may come 46000 to 46005 or
    // 46002 to 46002, but not 46000 to 46001.
    if (i > 0) {  // planned order
      const json::Value& prev = lines[i - 1];
      EXPECT_TRUE(num(prev, "planned_start") < num(l, "planned_start") ||
                  (num(prev, "planned_start") == num(l, "planned_start") &&
                   num(prev, "planned_finish") <= num(l, "planned_finish")));
    }
  }
  EXPECT_TRUE(text(line_of[id1], "status").starts_with("✔"));
  EXPECT_EQ(num(line_of[id1], "actual_finish"), num(a1, "finish"));
  EXPECT_TRUE(line_of[id2].find("late")->as_bool());
  EXPECT_EQ(text(line_of[id2], "delay_cause"), "weather");
  EXPECT_EQ(text(line_of[id2], "delay_note"), "أمطار");
  // Both refused calls named the third activity, so it must still have no progress.
  EXPECT_TRUE(is_null(line_of[id3], "pct"));

  // The QA gate: closing an activity of an inspected trade needs a passed
  // inspection; recording its progress does not.
  road.ok("qa_gate_set", R"({"on":true})");
  // Takes the first activity whose name maps to a trade, passing over the two that already have
  // actuals.
  std::string gated_id, gated_name;
  for (const json::Value& r : items(schedule, "rows"))
    if (trade_of_activity(text(r, "name")) && text(r, "act_id") != id1 &&
        text(r, "act_id") != id2) {
      gated_id = text(r, "act_id");
      gated_name = text(r, "name");
      break;
    }
  ASSERT_FALSE(gated_id.empty());
  EXPECT_EQ(
      road.err("set_actual", project_args(p, R"(,"actId":")" + gated_id +
                                                 R"(","start":46000,"finish":46003,"pct":1.0)")),
      "«" + gated_name + "» محتاج استلام جودة مقبول قبل ما يتقفل (من نافذة النشاط ← ✅ الاستلام)");
  // Compared before the accepted call below, which does change the tracking view.
  EXPECT_EQ(road.dump("project_tracking", tracking_args), tracked);
  // Same activity and same start as the refused call, but without a finish and at 50%: with the
  // gate still on, this must go through.
  road.ok("set_actual", project_args(p, R"(,"actId":")" + gated_id +
                                            R"(","start":46000,"finish":null,"pct":0.5)"));
  // Switched off again so that the gate plays no part in the later steps.
  road.ok("qa_gate_set", R"({"on":false})");

  // --- Baselines beside the schedule ------------------------------------
  json::Value list = road.ok("save_baseline", project_args(p, R"(,"name":" العقد الأصلي ")"));
  ASSERT_EQ(items(list).size(), 1u);
  const std::int64_t b1 = num(items(list)[0], "id");
  EXPECT_EQ(text(items(list)[0], "name"), "العقد الأصلي");
  EXPECT_TRUE(items(list)[0].find("active")->as_bool());
  EXPECT_EQ(road.err("save_baseline", project_args(p, R"(,"name":"العقد الأصلي")")),
            "يوجد Baseline بالاسم «العقد الأصلي» بالفعل");
  // A longer critical activity moves the finish; the second baseline keeps it.
  std::string crit;
  for (const json::Value& r : items(schedule, "rows"))
    if (r.find("critical")->as_bool() && num(r, "dur") >= 4 && text(r, "act_id") != id1 &&
        text(r, "act_id") != id2) {
      crit = text(r, "act_id");
      break;
    }
  ASSERT_FALSE(crit.empty());
  // Being critical, the activity carries the project's finish with it when it grows to 60 days.
  // The first baseline was saved before this and so keeps the earlier dates.
  road.ok("set_duration", project_args(p, R"(,"actId":")" + crit + R"(","dur":60)"));
  // Saving a baseline also makes it the active one, which is why the first is expected to be
  // inactive afterwards.
  list = road.ok("save_baseline", project_args(p, R"(,"name":"بعد التعديل")"));
  ASSERT_EQ(items(list).size(), 2u);
  const std::int64_t b2 = num(items(list)[1], "id");
  EXPECT_FALSE(items(list)[0].find("active")->as_bool());
  list = road.ok("rename_baseline", project_args(p, R"(,"baselineId":)" + std::to_string(b2) +
                                                        R"(,"name":"المراجعة")"));
  EXPECT_EQ(text(items(list)[1], "name"), "المراجعة");
  EXPECT_EQ(road.err("rename_baseline", project_args(p, R"(,"baselineId":999,"name":"x")")),
            "الـ Baseline غير موجود");

  // Back to the first baseline, so that the schedule's baseline columns show the dates from before
  // the longer duration.
  road.ok("set_active_baseline", project_args(p, R"(,"baselineId":)" + std::to_string(b1)));
  json::Value current = road.ok("project_schedule", project_args(p));
  EXPECT_EQ(num(*current.find("baseline"), "id"), b1);
  // The original dates come from the reply read before any progress was recorded, so a match also
  // shows that the actuals did not move the plan that the baseline saved.
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> planned;
  for (const json::Value& r : items(schedule, "rows"))
    planned[text(r, "act_id")] = {num(r, "start"), num(r, "finish")};
  for (const json::Value& r : items(current, "rows")) {
    EXPECT_EQ(num(r, "bl_start"), planned[text(r, "act_id")].first) << text(r, "act_id");
    EXPECT_EQ(num(r, "bl_finish"), planned[text(r, "act_id")].second) << text(r, "act_id");
  }
  const std::int64_t late_finish = num(*current.find("project"), "finish");
  // "list" is still the reply to the rename, with the first baseline in front.
  const std::int64_t baseline_finish = num(items(list)[0], "finish");
  EXPECT_GT(late_finish, baseline_finish);

  // Catch-up: the active baseline is the target; without one there is none.
  json::Value plan = road.ok("recovery_options", project_args(p));
  EXPECT_EQ(text(plan, "target_kind"), "baseline");
  EXPECT_EQ(num(plan, "target"), baseline_finish);
  EXPECT_EQ(num(plan, "finish"), late_finish);
  EXPECT_FALSE(items(plan, "options").empty());
  EXPECT_GT(num(plan, "tried"), 0);

  // A null id clears the active baseline. As the project has no target date either, the catch-up
  // options are then left without a target.
  list = road.ok("set_active_baseline", project_args(p, R"(,"baselineId":null)"));
  for (const json::Value& b : items(list)) EXPECT_FALSE(b.find("active")->as_bool());
  current = road.ok("project_schedule", project_args(p));
  EXPECT_TRUE(is_null(current, "baseline"));
  for (const json::Value& r : items(current, "rows")) EXPECT_TRUE(is_null(r, "bl_start"));
  plan = road.ok("recovery_options", project_args(p));
  EXPECT_EQ(text(plan, "target_kind"), "");
  EXPECT_TRUE(is_null(plan, "target"));

  list = road.ok("delete_baseline", project_args(p, R"(,"baselineId":)" + std::to_string(b2)));
  ASSERT_EQ(items(list).size(), 1u);
  // Active again for the scenario further down, whose copied baseline is expected to be active
  // too.
  road.ok("set_active_baseline", project_args(p, R"(,"baselineId":)" + std::to_string(b1)));

  // --- Calendars --------------------------------------------------------
  json::Value calendars = road.ok("list_calendars");
  ASSERT_EQ(items(calendars).size(), 1u);
  const std::int64_t standard = num(items(calendars)[0], "id");
  EXPECT_TRUE(items(calendars)[0].find("is_default")->as_bool());
  const json::Value copied_id = road.ok(
      "calendar_copy", R"({"sourceId":)" + std::to_string(standard) + R"(,"name":"جمعة وسبت"})");
  // The reply is the bare new id and not an object, hence the pointer form of num().
  const std::int64_t copy = num(&copied_id);
  ASSERT_GT(copy, standard);
  road.ok("calendar_rename",
          R"({"calendarId":)" + std::to_string(copy) + R"(,"name":"الجمعة والسبت"})");
  json::Value change =
      road.ok("set_project_calendar", project_args(p, R"(,"calendarId":)" + std::to_string(copy)));
  EXPECT_EQ(num(change, "new_finish"), late_finish);  // the copy has the same rules
  EXPECT_EQ(road.err("calendar_delete", R"({"calendarId":)" + std::to_string(standard) + "}"),
            "لا يمكن حذف تقويم الشركة الافتراضي");
  // The copy cannot be deleted because V-1 was moved to it just above; that is the 1 project in
  // the message.
  EXPECT_EQ(road.err("calendar_delete", R"({"calendarId":)" + std::to_string(copy) + "}"),
            "التقويم مستخدم في 1 مشروع — انقل المشاريع لتقويم آخر أولاً");

  json::Value edited =
      road.ok("calendar_edit", edit_args(copy, R"({"op":"weekend","fri_sat":true})"));
  // V-1 is the one project on the copy, so one recalculation is reported.
  ASSERT_EQ(items(edited, "recalc").size(), 1u);
  const json::Value& moved = items(edited, "recalc")[0];
  EXPECT_EQ(text(moved, "code"), "V-1");
  EXPECT_EQ(num(moved, "old_finish"), late_finish);
  EXPECT_GT(num(moved, "new_finish"), late_finish);  // Saturdays off: later
  EXPECT_TRUE(edited.find("view")->find("fri_sat")->as_bool());

  json::Value view = *edited.find("view");
  // Applies an edit that must succeed and returns the calendar as it stands afterwards. Each use
  // must recalculate the one project on the copy, so moving another project to that calendar would
  // break the count.
  auto edit = [&](const std::string& op) {
    json::Value r = road.ok("calendar_edit", edit_args(copy, op));
    EXPECT_EQ(items(r, "recalc").size(), 1u) << op;
    return r.find("view") ? *r.find("view") : json::Value();
  };
  // An emergency day on a working Sunday is built in, and goes again.
  std::int64_t sunday = 46001;
  while (sunday % 7 != 1 || has(days(view, "built"), sunday)) ++sunday;
  // The search starts at 46001, where 46001 % 7 is 4, a Wednesday; the first candidate is 46005,
  // where the remainder is 1. A Sunday that is already off is passed over, since adding it would
  // prove nothing.
  view = edit(R"({"op":"add_emergency","name":"مطر","date":)" + std::to_string(sunday) + "}");
  EXPECT_TRUE(has(days(view, "built"), sunday));
  EXPECT_EQ(num(items(view, "emergency")[0], "date"), sunday);
  EXPECT_EQ(
      road.err("calendar_edit", edit_args(copy, R"({"op":"add_emergency","name":null,"date":)" +
                                                    std::to_string(sunday) + "}")),
      "هذا اليوم مسجّل عطلةً طارئة بالفعل");
  view = edit(R"({"op":"remove_emergency","date":)" + std::to_string(sunday) + "}");
  EXPECT_FALSE(has(days(view, "built"), sunday));

  // Official days: a kind off and on, a holiday moved by a day.
  std::map<std::string, std::vector<std::int64_t>> official;
  // Collected before any holiday is moved, so these are the unmoved dates; the python3 checks
  // below count on that.
  std::vector<std::int64_t> official_days;
  for (const json::Value& o : items(view, "official")) {
    official[text(o, "key")].push_back(num(o, "date"));
    official_days.push_back(num(o, "date"));
  }
  // Checked first because operator[] would otherwise create an empty list, and taking its first
  // element would be undefined.
  ASSERT_TRUE(official.contains("ND") && official.contains("NY"));
  const std::int64_t national = official["ND"][0];
  // The day must be off to begin with, or its absence after the kind is switched off would show
  // nothing.
  ASSERT_TRUE(has(days(view, "built"), national));
  view = edit(R"({"op":"kind","key":"ND","enabled":false})");
  EXPECT_FALSE(has(days(view, "built"), national));
  view = edit(R"({"op":"kind","key":"ND","enabled":true})");
  EXPECT_TRUE(has(days(view, "built"), national));
  const std::int64_t new_year = official["NY"][0];
  // A holiday is picked by its key and its current date, so the next call has to name the moved
  // date.
  view = edit(R"({"op":"move_official","key":"NY","date":)" + std::to_string(new_year) +
              R"(,"new_date":)" + std::to_string(new_year + 1) + "}");
  EXPECT_TRUE(has(days(view, "built"), new_year + 1));
  // The new date is 9 days after the original and 8 after the moved one, beyond a week by either
  // count.
  EXPECT_EQ(road.err("calendar_edit",
                     edit_args(copy, R"({"op":"move_official","key":"NY","date":)" +
                                         std::to_string(new_year + 1) + R"(,"new_date":)" +
                                         std::to_string(new_year + 9) + "}")),
            "التاريخ الجديد يبعد أكثر من أسبوع عن الأصلي — تحقّق منه");

  // Ramadan: its period moves, and thinning adds days off inside it.
  ASSERT_FALSE(items(view, "ramadan").empty());
  const std::int64_t ramadan = num(items(view, "ramadan")[0], "start");
  view = edit(R"({"op":"ramadan_period","start":)" + std::to_string(ramadan) + R"(,"new_start":)" +
              std::to_string(ramadan + 1) + R"(,"days":30})");
  EXPECT_EQ(num(items(view, "ramadan")[0], "start"), ramadan + 1);
  EXPECT_EQ(num(items(view, "ramadan")[0], "days"), 30);
  // Counts the days off from "from" up to but not including "to": ramadan + 1 to ramadan + 31
  // covers exactly the 30 days set above.
  auto inside = [&](const json::Value& v, std::int64_t from, std::int64_t to) {
    std::size_t n = 0;
    for (std::int64_t d : days(v, "built")) n += d >= from && d < to;
    return n;
  };
  // Weekends and holidays already fall inside the period, so the thinning is measured as an
  // increase over this count.
  const std::size_t ramadan_off = inside(view, ramadan + 1, ramadan + 31);
  view = edit(R"({"op":"ramadan_mode","mode":2})");
  EXPECT_GT(inside(view, ramadan + 1, ramadan + 31), ramadan_off);
  EXPECT_EQ(road.err("calendar_edit", edit_args(copy, R"({"op":"ramadan_mode","mode":3})")),
            "وضع رمضان: 0 عادي، 1 = 25%، 2 = 50%");
  // Taken with the Ramadan thinning in force, so that the increase below is due to the summer mode
  // alone.
  const std::size_t all_off = days(view, "built").size();
  view = edit(R"({"op":"summer_mode","mode":1})");
  EXPECT_GT(days(view, "built").size(), all_off);
  EXPECT_EQ(num(view, "summer_mode"), 1);
  EXPECT_EQ(num(view, "ramadan_mode"), 2);

  // Every dated day off and every scheduled start, by python3's calendar.
  std::vector<std::int64_t> asked = official_days;
  json::Value on_copy = road.ok("project_schedule", project_args(p));
  for (const json::Value& r : items(on_copy, "rows"))
    if (num(r, "dur") > 0) asked.push_back(num(r, "start"));
  const auto dates = python_dates(root, asked);
  ASSERT_EQ(dates.size(), std::set<std::int64_t>(asked.begin(), asked.end()).size());
  // This holds although the first New Year was moved to the next day, because the list was taken
  // before the move.
  for (std::int64_t d : official["NY"]) EXPECT_TRUE(dates.at(d).first.ends_with("-01-01"));
  for (std::int64_t d : official["ND"]) EXPECT_TRUE(dates.at(d).first.ends_with("-02-25"));
  for (std::int64_t d : official["LD"]) EXPECT_TRUE(dates.at(d).first.ends_with("-02-26"));
  for (const json::Value& r : items(on_copy, "rows")) {
    if (num(r, "dur") <= 0) continue;
    // python3 counts from Monday as 0, unlike the program's day % 7, where Friday is 6 and
    // Saturday 0.
    const int weekday = dates.at(num(r, "start")).second;  // 4 Friday, 5 Saturday
    EXPECT_TRUE(weekday != 4 && weekday != 5)
        << text(r, "act_id") << " " << dates.at(num(r, "start")).first;
  }

  // --- A scenario -------------------------------------------------------
  const json::Value scenario_calc =
      road.ok("create_scenario", project_args(p, R"(,"name":"زيادة فرقة النجارة")"));
  const std::int64_t s = num(scenario_calc, "project_id");
  ASSERT_GT(s, p);
  const json::Value scenario = road.ok("project_schedule", project_args(s));
  EXPECT_EQ(text(*scenario.find("project"), "code"), "V-1-S1");
  EXPECT_EQ(num(*scenario.find("project"), "scenario_of"), p);
  EXPECT_EQ(num(*scenario.find("project"), "finish"),
            num(*on_copy.find("project"), "finish"));  // compared: the same plan
  const json::Value copied = road.ok("list_baselines", project_args(s));
  ASSERT_EQ(items(copied).size(), 1u);
  EXPECT_EQ(text(items(copied)[0], "name"), "العقد الأصلي");
  EXPECT_TRUE(items(copied)[0].find("active")->as_bool());
  EXPECT_EQ(road.err("create_scenario", project_args(s, R"(,"name":"ثانٍ")")),
            "هذا سيناريو بالفعل — أنشئ السيناريو من المشروع الأصلي");
  // The source keeps 60 days for this activity while the scenario gets 20, so the scenario must
  // finish earlier and the source must not move.
  road.ok("set_duration", project_args(s, R"(,"actId":")" + crit + R"(","dur":20)"));
  EXPECT_LT(num(*road.ok("project_schedule", project_args(s)).find("project"), "finish"),
            num(*on_copy.find("project"), "finish"));
  EXPECT_EQ(num(*road.ok("project_schedule", project_args(p)).find("project"), "finish"),
            num(*on_copy.find("project"), "finish"));  // the source is untouched
  road.ok("promote_scenario", project_args(s));
  // Once promoted, the project no longer counts as a scenario, so a second promotion finds none.
  EXPECT_EQ(road.err("promote_scenario", project_args(s)), "السيناريو غير موجود");

  // --- The end of the supported dates ------------------------------------
  // A project on the default calendar whose schedule ends just before the
  // last supported day: Saturdays off would carry it past.
  const json::Value end_calc = road.ok("create_project", new_project("V-END", model, 46000));
  const std::int64_t e = num(end_calc, "project_id");
  // The length in calendar days from start to finish, used to estimate where the schedule would
  // end after a move.
  const std::int64_t span = num(end_calc, "finish") - 46000;
  bool placed = false;
  // Aims the finish at k days before the last supported day and keeps the first start that is
  // accepted, so the margin is as small as possible. With a span of 200 and k = 7 the start is
  // 2958258 and the estimated finish 2958458; the real one can differ, as other days off fall
  // within the new dates.
  for (std::int64_t k = 7; k < 30 && !placed; ++k)
    placed = road.err("set_project_dates",
                      project_args(e, R"(,"start":)" + std::to_string(kLastDay - span - k) +
                                          R"(,"target":null,"footing":null)")) == "ok";
  ASSERT_TRUE(placed);
  // Both the calendar and the schedule are recorded, because a refused change must leave neither
  // of them altered.
  const std::string standard_view =
      road.dump("calendar_view", R"({"calendarId":)" + std::to_string(standard) + "}");
  const std::string end_schedule = road.dump("project_schedule", project_args(e));
  const std::string failed =
      road.err("calendar_edit", edit_args(standard, R"({"op":"weekend","fri_sat":true})"));
  // A calendar edit can reach several projects, so its error names the one that failed; assigning
  // a calendar to a given project returns the bare message.
  EXPECT_EQ(failed, std::string("V-END: ") + kBeyondTheDates);
  EXPECT_EQ(
      road.err("set_project_calendar", project_args(e, R"(,"calendarId":)" + std::to_string(copy))),
      kBeyondTheDates);
  EXPECT_EQ(road.dump("calendar_view", R"({"calendarId":)" + std::to_string(standard) + "}"),
            standard_view);
  EXPECT_EQ(road.dump("project_schedule", project_args(e)), end_schedule);

  // --- Gates ------------------------------------------------------------
  road.ok("add_user",
          R"({"username":"eng","displayName":"مهندس","password":"password-1","role":"engineer"})");
  road.ok("add_user",
          R"({"username":"view","displayName":"مشاهد","password":"password-2","role":"viewer"})");
  // Logging in again switches the same session to the other user; the accounts had to be added
  // while the administrator was still logged in.
  road.ok("login", R"({"username":"eng","password":"password-1"})");
  EXPECT_EQ(road.err("calendar_edit", edit_args(copy, R"({"op":"summer_mode","mode":0})")),
            kDenied);
  EXPECT_EQ(road.err("calendar_copy", R"({"sourceId":1,"name":"x"})"), kDenied);
  // Reading stays open to the engineer, and the count of two, the standard calendar and the copy,
  // shows that the refused copy added nothing.
  EXPECT_EQ(items(road.ok("list_calendars")).size(), 2u);
  road.ok("set_actual",
          project_args(p, R"(,"actId":")" + id3 + R"(","start":null,"finish":null,"pct":0.1)"));
  road.ok("login", R"({"username":"view","password":"password-2"})");
  // A new snapshot is needed, since the engineer's 10% has just changed the view. It also shows
  // that a viewer may read it.
  const std::string seen = road.dump("project_tracking", tracking_args);
  EXPECT_EQ(
      road.err("set_actual", project_args(p, R"(,"actId":")" + id3 +
                                                 R"(","start":null,"finish":null,"pct":0.5)")),
      kDenied);
  EXPECT_EQ(road.err("set_data_date", project_args(p, R"(,"date":46100)")), kDenied);
  EXPECT_EQ(road.dump("project_tracking", tracking_args), seen);
  // A failed ASSERT returns before this point, which leaves the folder in place for a look at its
  // data.
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvel
