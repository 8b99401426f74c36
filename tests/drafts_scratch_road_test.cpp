// The headless program on a fresh home (the built-in template seeded on its
// first start): a template draft edited, compared, measured and published;
// a project built from scratch with its WBS tree, activities, links, views,
// a stale and a real branch deletion and its undo; a villa-model drawing
// saved, refused, exported and read back by Python; layer maps; and an
// engineer kept away from the template.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "headless_testing.h"
#include "platform/test_dir.h"
#include "store/db.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using testing::HeadlessSession;

// The engineer checks at the end compare this text whole, so a change in its wording fails them.
constexpr const char* kRefused = "هذه الصلاحية غير متاحة لحسابك";

// Returns a pointer into REPLY, so the reply must outlive every use of the result. A reply without
// "ok" records a failure that doesn't stop the test and gives null. Callers that go on to read the
// value therefore wrap the call in ASSERT_TRUE, which stops them before a null is followed.
const json::Value* ok_in(const json::Value& reply) {
  const json::Value* ok = reply.find("ok");
  const json::Value* err = reply.find("err");
  EXPECT_TRUE(ok) << (err && err->is_string() ? err->as_string() : json::write(reply));
  return ok;
}

// A missing field gives -1 instead of a crash. The number passes through a double, which is exact
// for whole numbers up to 2^53.
std::int64_t int_of(const json::Value* v) {
  return v ? static_cast<std::int64_t>(v->to_double()) : -1;
}

// A missing field and one that isn't a string both read as "", so a comparison with real text
// fails with a message and no null is followed.
std::string text_of(const json::Value* v) { return v && v->is_string() ? v->as_string() : ""; }

// The one answer of a python3 program run on `file`.
std::string python_answer(const std::string& program, const fs::path& file) {
  // The shell sees PROGRAM and the path inside single quotes, so neither may contain one; the
  // Python passed in uses double quotes for its own strings. Sending stderr to the same pipe puts
  // a Python traceback into the answer, where the failed comparison prints it.
  const std::string cmd = "/usr/bin/python3 -c '" + program + "' '" + file.string() + "' 2>&1";
  std::string out;
  // When the shell can't be started the answer stays empty, which no caller expects.
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Gives the test a fresh home folder. The session is a local of the test body, so it is destroyed
// before TearDown removes the folder.
class DraftsScratchRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform::fresh_test_dir("road17");
    fs::create_directories(root_ / "run");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The enabled villa models of the program's database.
  std::int64_t enabled_models() {
    // Reads the count straight from the database file, beside the running program, so the expected
    // number doesn't come from the reply being tested. A failure gives -1, which can't equal the
    // size of a list.
    auto db = open_database(testing::headless_db_path(root_).string());
    EXPECT_TRUE(db) << db.error();
    if (!db) return -1;
    auto n = sql::query_i64(*db, "SELECT count(*) FROM models WHERE enabled=1");
    return n ? *n : -1;
  }

  fs::path root_;
};

// One session runs from start to end and each part builds on the ones before. The drawing part
// names projects 1 and 2 by number, so it depends on the villa project and then the scratch
// project being the first two created. The engineer part reuses the draft and project prefixes
// made earlier.
TEST_F(DraftsScratchRoad, DraftScratchProjectDrawingAndLayerMaps) {
  HeadlessSession s(root_);
  ASSERT_TRUE(ok_in(s.call(
      "create_admin", R"({"username":"admin","displayName":"المدير","password":"secret-pass"})")));

  // --- The template draft ---
  const json::Value overview = s.call("template_overview", "{}");
  ASSERT_TRUE(ok_in(overview));
  EXPECT_TRUE(overview.find("ok")->find("draft_id")->is_null());
  // Kept to show that the draft is a separate template with its own id, not the published one
  // opened for editing.
  const std::int64_t published = int_of(overview.find("ok")->find("published_id"));

  const json::Value draft_reply = s.call("template_create_draft", "{}");
  ASSERT_TRUE(ok_in(draft_reply));
  const std::int64_t draft = int_of(draft_reply.find("ok"));
  EXPECT_NE(draft, published);
  // Left without its closing brace on purpose: each command appends its own fields and the brace.
  // With draft 2, adding ,"start":46000} gives {"draft":2,"start":46000}.
  const std::string d = R"({"draft":)" + std::to_string(draft);

  const json::Value view =
      s.call("template_view", R"({"templateId":)" + std::to_string(draft) + "}");
  ASSERT_TRUE(ok_in(view));
  // An activity with a duration, sent back as shown with one more day.
  const json::Value* chosen = nullptr;
  // CHOSEN points into VIEW, which therefore has to stay alive and unchanged until the edit has
  // been sent.
  for (const json::Value& a : view.find("ok")->find("activities")->as_array()) {
    if (a.find("dur_default")->to_double() > 0 && !a.find("cancelled")->as_bool()) {
      chosen = &a;
      break;
    }
  }
  ASSERT_TRUE(chosen);
  // The other fields go back exactly as they were shown, so that the longer default duration is
  // the one difference the diff can find for this activity.
  json::Value edit = json::Value::object();
  for (const char* key : {"name", "department", "executor", "dur_basement", "dur_roof"})
    edit.set(key, *chosen->find(key));
  edit.set("dur_default", chosen->find("dur_default")->to_double() + 1);
  const std::string act_id = text_of(chosen->find("act_id"));
  ASSERT_TRUE(
      ok_in(s.call("template_update_activity",
                   d + R"(,"actId":")" + act_id + R"(","edit":)" + json::write(edit) + "}")));
  // A link that is scheduled, disabled with its kind and lag unchanged.
  const json::Value* link = nullptr;
  for (const json::Value& r : view.find("ok")->find("relations")->as_array()) {
    if (!r.find("disabled")->as_bool()) {
      link = &r;
      break;
    }
  }
  ASSERT_TRUE(link);
  // Kind and lag are sent back as read, which leaves the disabled flag as the only change to this
  // link.
  ASSERT_TRUE(
      ok_in(s.call("template_update_relation",
                   d + R"(,"seq":)" + std::to_string(int_of(link->find("seq"))) + R"(,"kind":")" +
                       text_of(link->find("kind")) + R"(","lag":)" +
                       std::to_string(int_of(link->find("lag"))) + R"(,"disabled":true})")));

  const json::Value diff = s.call("template_diff", d + "}");
  ASSERT_TRUE(ok_in(diff));
  // One entry for the longer duration and one for the disabled link. A third would mean that a
  // value sent back unchanged was counted as an edit.
  ASSERT_EQ(diff.find("ok")->as_array().size(), 2u) << json::write(diff);
  std::set<std::string> fields;
  for (const json::Value& c : diff.find("ok")->as_array()) fields.insert(text_of(c.find("field")));
  // A set drops duplicates, so a size of 2 proves that the two entries name different fields.
  EXPECT_EQ(fields.size(), 2u) << json::write(diff);

  const json::Value impact = s.call("template_impact", d + R"(,"start":46000})");
  ASSERT_TRUE(ok_in(impact));
  // The impact list has one entry for each enabled model.
  EXPECT_EQ(static_cast<std::int64_t>(impact.find("ok")->as_array().size()), enabled_models());

  const json::Value publish = s.call("template_publish", d + R"(,"start":46000})");
  ASSERT_TRUE(ok_in(publish));
  // Publishing answers with the new version number, not the template's id; the overview below
  // finds this version as the published one.
  EXPECT_EQ(int_of(publish.find("ok")), 2);
  ASSERT_TRUE(ok_in(s.call(
      "create_project",
      R"({"input":{"code":"V-1","name":"فيلا","client":null,"model_idx":13,"start":46000,"target":null,"footing":null,"start_phase":null,"end_phase":null,"plot":{"company":null,"area":null,"suburb":null,"block":null,"plot_no":null}}})")));
  const json::Value after = s.call("template_overview", "{}");
  ASSERT_TRUE(ok_in(after));
  EXPECT_TRUE(after.find("ok")->find("draft_id")->is_null());
  // The draft itself became the published template and kept its id.
  EXPECT_EQ(int_of(after.find("ok")->find("published_id")), draft);
  for (const json::Value& t : after.find("ok")->find("templates")->as_array()) {
    const std::int64_t version = int_of(t.find("version"));
    // The villa project was created after publishing, so it counts under version 2 and any other
    // version has none.
    EXPECT_EQ(int_of(t.find("projects")), version == 2 ? 1 : 0) << json::write(t);
    EXPECT_EQ(text_of(t.find("status")), version == 2 ? "published" : "archived");
  }

  // --- A project built from scratch ---
  const json::Value scratch =
      s.call("create_scratch_project",
             R"({"input":{"code":"S-1","name":"ملحق","client":null,"start":46000,"target":null}})");
  ASSERT_TRUE(ok_in(scratch));
  // An open JSON object like the draft's prefix: each command adds its fields and the closing
  // brace.
  const std::string p =
      R"({"projectId":)" + std::to_string(int_of(scratch.find("ok")->find("project_id")));
  const json::Value top = s.call("wbs_add", p + R"(,"parent":null,"name":"الأساسات","code":null})");
  ASSERT_TRUE(ok_in(top));
  const std::string n1 = std::to_string(int_of(top.find("ok")));
  const json::Value sub =
      s.call("wbs_add", p + R"(,"parent":)" + n1 + R"(,"name":"الحفر","code":null})");
  ASSERT_TRUE(ok_in(sub));
  const std::string n2 = std::to_string(int_of(sub.find("ok")));
  // NODE is pasted in as a bare number, so it must be the text of a node id.
  auto add = [&](const std::string& id, const std::string& node, int dur) {
    return s.call("scratch_add_activity",
                  p + R"(,"activity":{"act_id":")" + id + R"(","name":"نشاط )" + id +
                      R"(","wbs_node":)" + node + R"(,"dur":)" + std::to_string(dur) +
                      R"(,"act_type":"task","department":null,"notes":null,"cons_start":null}})");
  };
  // A1 sits on the top node, A2 and A3 on its child. A3 follows both A1 and A2, so deleting the
  // child's branch later cuts one link that crosses its edge and one that lies wholly inside, and
  // the undo has to bring back both.
  ASSERT_TRUE(ok_in(add("A1", n1, 3)));
  ASSERT_TRUE(ok_in(add("A2", n2, 2)));
  ASSERT_TRUE(ok_in(add("A3", n2, 4)));
  ASSERT_TRUE(
      ok_in(s.call("set_relation", p + R"(,"pred":"A1","succ":"A3","kind":"FS","lag":0})")));
  ASSERT_TRUE(
      ok_in(s.call("set_relation", p + R"(,"pred":"A2","succ":"A3","kind":"FS","lag":2})")));

  const json::Value sv = s.call("scratch_view", p + "}");
  ASSERT_TRUE(ok_in(sv));
  std::vector<std::string> codes;
  for (const json::Value& n : sv.find("ok")->find("wbs")->as_array())
    codes.push_back(text_of(n.find("full_code")));
  EXPECT_EQ(codes, (std::vector<std::string>{"1", "1.1"}));
  std::vector<std::string> placed;
  for (const json::Value& a : sv.find("ok")->find("activities")->as_array())
    placed.push_back(text_of(a.find("act_id")) + "@" + text_of(a.find("wbs_code")));
  EXPECT_EQ(placed, (std::vector<std::string>{"A1@1", "A2@1.1", "A3@1.1"}));
  EXPECT_EQ(sv.find("ok")->find("relations")->as_array().size(), 2u);

  const json::Value schedule = s.call("project_schedule", p + "}");
  ASSERT_TRUE(ok_in(schedule));
  // Without this flag the loop would pass in silence if the schedule had no row for A3.
  bool saw_a3 = false;
  for (const json::Value& r : schedule.find("ok")->find("rows")->as_array()) {
    if (text_of(r.find("act_id")) != "A3") continue;
    saw_a3 = true;
    EXPECT_EQ(text_of(r.find("wbs")), "1.1");
    // A lag of 0 is left out of the text and a lag of 2 is written "+2".
    EXPECT_EQ(json::write(*r.find("preds")), R"(["A1 FS","A2 FS+2"])");
  }
  EXPECT_TRUE(saw_a3);
  std::vector<std::string> phases;
  for (const json::Value& ph : schedule.find("ok")->find("phases")->as_array())
    phases.push_back(text_of(ph.find("wbs")));
  EXPECT_EQ(phases, (std::vector<std::string>{"1", "1.1"}));

  const json::Value info = s.call("wbs_delete_info", p + R"(,"id":)" + n2 + "}");
  ASSERT_TRUE(ok_in(info));
  EXPECT_EQ(json::write(*info.find("ok")), R"({"nodes":1,"activities":2})");
  // The branch changed since its counts were shown: refused, nothing gone.
  EXPECT_EQ(s.error_of("wbs_delete", p + R"(,"id":)" + n2 + R"(,"confirmedActivities":1})"),
            "عدد الأنشطة تغيّر (2 نشاط الآن) — أعد المحاولة");
  // The count now matches. That it is still 2 also shows that the refused attempt removed neither
  // activity.
  const json::Value deleted =
      s.call("wbs_delete", p + R"(,"id":)" + n2 + R"(,"confirmedActivities":2})");
  ASSERT_TRUE(ok_in(deleted));
  EXPECT_EQ(text_of(deleted.find("ok")->find("message")), "✔ حُذف عنصر WBS (1 عنصر، 2 نشاط)");
  const json::Value pruned = s.call("scratch_view", p + "}");
  ASSERT_TRUE(ok_in(pruned));
  EXPECT_EQ(pruned.find("ok")->find("activities")->as_array().size(), 1u);
  const json::Value undo = s.call("undo_redo", p + R"(,"redo":false})");
  ASSERT_TRUE(ok_in(undo));
  EXPECT_EQ(text_of(undo.find("ok")->find("message")),
            "↶ تم التراجع عن: حُذف عنصر WBS (1 عنصر، 2 نشاط)");
  const json::Value restored = s.call("scratch_view", p + "}");
  ASSERT_TRUE(ok_in(restored));
  // Compared with the view taken before the deletion, so order and every field must come back, not
  // just the number of activities.
  EXPECT_EQ(json::write(*restored.find("ok")->find("activities")),
            json::write(*sv.find("ok")->find("activities")));
  EXPECT_EQ(restored.find("ok")->find("relations")->as_array().size(), 2u);

  // --- The villa-model drawing ---
  const std::string drawing =
      R"({"plot":{"w":20,"d":30},"floors":[{"rects":[[0,0,10,8]],"name":"أرضي"}],)"
      R"("axesY":{"1":0},"axesX":{"B":5,"A":0},"levels":[0,3],"columns":[["A","1"]]})";
  json::Value save_args = json::Value::object();
  save_args.set("projectId", std::int64_t{1});
  save_args.set("name", " فيلا أ ");
  // The drawing goes in with a byte order mark in front and its keys out of order; the name has a
  // space at each end. The checks below expect the mark and outer spaces gone and the keys sorted
  // at every level, so {"B":5,"A":0} returns as {"A":0,"B":5}.
  save_args.set("model", "\xEF\xBB\xBF" + drawing);
  ASSERT_TRUE(ok_in(s.call("villa_model_save", json::write(save_args))));
  const json::Value got = s.call("villa_model_get", R"({"projectId":1})");
  ASSERT_TRUE(ok_in(got));
  EXPECT_EQ(text_of(got.find("ok")->find("name")), "فيلا أ");
  EXPECT_FALSE(got.find("ok")->find("inherited")->as_bool());
  EXPECT_EQ(json::write(*got.find("ok")->find("model")),
            R"({"axesX":{"A":0,"B":5},"axesY":{"1":0},"columns":[["A","1"]],)"
            R"("floors":[{"name":"أرضي","rects":[[0,0,10,8]]}],"levels":[0,3],)"
            R"("plot":{"d":30,"w":20}})");

  // Refusals, each with its text, and the stored drawing kept.
  {
    // 5242881 is 5 × 1024 × 1024 + 1. Each stream is a temporary that closes at the end of its
    // statement, so the files are complete before the program reads them.
    std::ofstream(root_ / "big.json") << std::string(5242881, ' ');
    // The byte E9 opens a three-byte UTF-8 sequence, but a quote follows it, so the file isn't
    // valid UTF-8.
    std::ofstream(root_ / "latin.json") << "{\"plot\":\"\xE9\"}";
    // Well-formed JSON, but a list where a drawing is an object, so it gets past the text check
    // and is refused for its shape.
    std::ofstream(root_ / "list.json") << "[1,2]";
  }
  auto read_error = [&](const char* name) {
    return s.error_of("villa_model_import",
                      R"({"projectId":1,"path":")" + (root_ / name).string() + R"("})");
  };
  EXPECT_EQ(read_error("big.json"), "ملف الموديل كبير جداً");
  EXPECT_EQ(read_error("latin.json"), "الملف ليس نصاً (JSON UTF-8)");
  EXPECT_TRUE(read_error("list.json")
                  .starts_with(
                      "الملف ليس موديل فيلا (plot / axesX / axesY / levels / floors / columns): "));
  EXPECT_TRUE(read_error("missing.json").starts_with("تعذّرت قراءة الملف: "));
  EXPECT_EQ(s.error_of("villa_model_export",
                       R"({"projectId":2,"path":")" + (root_ / "none.json").string() + R"("})"),
            "المشروع مالوش موديل");
  // A refused export must not leave an empty file behind.
  EXPECT_FALSE(fs::exists(root_ / "none.json"));
  const json::Value still = s.call("villa_model_get", R"({"projectId":1})");
  ASSERT_TRUE(ok_in(still));
  EXPECT_EQ(json::write(*still.find("ok")), json::write(*got.find("ok")));

  const fs::path exported = root_ / "فيلا أ.json";
  const json::Value wrote =
      s.call("villa_model_export", R"({"projectId":1,"path":")" + exported.string() + R"("})");
  ASSERT_TRUE(ok_in(wrote));
  EXPECT_EQ(text_of(wrote.find("ok")), exported.string());
  // Python's list(d) follows the order in the file, so this checks the sorted keys as written to
  // disk as well as the values.
  EXPECT_EQ(python_answer("import json,sys; d=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
                          "print(list(d), d[\"axesX\"][\"B\"], d[\"floors\"][0][\"name\"])",
                          exported),
            "['axesX', 'axesY', 'columns', 'floors', 'levels', 'plot'] 5 أرضي\n");

  // --- Layer maps ---
  ASSERT_TRUE(ok_in(
      s.call("dxf_template_save", R"({"name":" مكتب النخبة ","map":"{\"axes\":\"A-GRID\"}"})")));
  // The map travels as a string holding JSON. This one parses, but to a list and not an object.
  EXPECT_EQ(s.error_of("dxf_template_save", R"({"name":"x","map":"[1]"})"), "القالب شكله غلط");
  const json::Value maps = s.call("dxf_templates", "{}");
  ASSERT_TRUE(ok_in(maps));
  // A single entry also shows that the refused "x" was not stored.
  ASSERT_EQ(maps.find("ok")->as_array().size(), 1u);
  EXPECT_EQ(text_of(maps.find("ok")->as_array()[0].find("name")), "مكتب النخبة");
  // The map comes back as an object; had it stayed a string, the written text would be quoted.
  EXPECT_EQ(json::write(*maps.find("ok")->as_array()[0].find("map")), R"({"axes":"A-GRID"})");
  ASSERT_TRUE(ok_in(s.call("dxf_template_delete", R"({"name":"مكتب النخبة"})")));
  const json::Value none = s.call("dxf_templates", "{}");
  ASSERT_TRUE(ok_in(none));
  EXPECT_TRUE(none.find("ok")->as_array().empty());

  // --- An engineer: no template commands ---
  ASSERT_TRUE(ok_in(s.call(
      "add_user",
      R"({"username":"eng","displayName":"مهندس","password":"password-1","role":"engineer"})")));
  // The same session changes user here, so the commands below run as the engineer.
  ASSERT_TRUE(ok_in(s.call("login", R"({"username":"eng","password":"password-1"})")));
  EXPECT_EQ(s.error_of("template_overview", "{}"), kRefused);
  EXPECT_EQ(s.error_of("template_create_draft", "{}"), kRefused);
  // The draft named here is already published, yet the answer is still the one about permission.
  EXPECT_EQ(s.error_of("template_diff", d + "}"), kRefused);
  EXPECT_EQ(s.error_of("template_publish", d + R"(,"start":46000})"), kRefused);
  // Engineers do build scratch projects.
  EXPECT_EQ(s.error_of("scratch_resize", p + R"(,"actId":"A1","finish":46010})"), "ok");
}

}  // namespace
}  // namespace orvel
