/*
 * Exercises the exchange from both ends: projects stored in a seeded database are exported and
 * read back, and documents written by hand are parsed, matched to a model and previewed. The
 * database tests share a fixture that creates the projects, while the text, floor-name and model
 * tests are plain functions of their inputs. Error texts are compared in full, columns included,
 * so a change of wording in the reader shows up here.
 */
#include "store/hasr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/days.h"
#include "core/json/codec.h"
#include "store/projects_testing.h"
#include "store/schedule_view.h"

namespace orvel {
namespace {

class Hasr : public testing_support::SeededDb {
 protected:
  // Creates a project from the seeded default template and returns its id, or 0 after a recorded
  // failure. Only area and block of the plot are set, which lets the export test look at absent
  // plot values too.
  std::int64_t project(const std::string& code, std::int64_t model) {
    auto d = default_template_and_calendar(db);
    NewProjectRecord r;
    r.code = code;
    r.name = "فيلا " + code;
    r.client = "العميل";
    r.model_idx = model;
    r.start_date = 46030;
    r.calendar_id = d->calendar_id;
    r.template_id = d->template_id;
    r.plot.area = "المطلاع";
    r.plot.block = "3";
    auto id = insert_project_from_template(db, r);
    EXPECT_TRUE(id) << id.error();
    return id.value_or(0);
  }

  // Inserts the project row directly, bypassing the template, so the project has no activities.
  // The row still carries model 1 and a start date, and the export is expected to show neither.
  std::int64_t scratch_project(const std::string& code) {
    auto d = default_template_and_calendar(db);
    EXPECT_TRUE(sql::execute(db,
                             "INSERT INTO projects(code,name,model_idx,calendar_id,template_id,"
                             "template_version,kind,start_date) VALUES (?,'من الصفر',1,?,?,1,"
                             "'scratch',46030)",
                             code, d->calendar_id, d->template_id));
    return db.last_insert_rowid();
  }

  // Exports and reads the text back, so the tests see what survives the whole round trip. Failures
  // use EXPECT and an empty document, because ASSERT cannot be used in a function that returns a
  // value.
  HxFile exported(std::int64_t id, std::string* name = nullptr) {
    auto out = export_hasr(db, id, "0.1.0", "2025-03-01T14:05:00");
    EXPECT_TRUE(out) << out.error();
    if (!out) return {};
    if (name) *name = out->first;
    auto file = read_hx_file(out->second);
    EXPECT_TRUE(file) << file.error();
    return file.value_or(HxFile{});
  }
};

// Joins name and kind as "name/kind", so that one comparison covers the names, the kinds and the
// order of the floors.
std::vector<std::string> floor_names(const HxProject& p) {
  std::vector<std::string> out;
  for (const HxFloor& f : p.floors) out.push_back(f.name + "/" + f.kind);
  return out;
}

TEST_F(Hasr, ExportOfATemplateProject) {
  const std::int64_t id = project("A/7:B", 11);  // half basement, 2 floors, stair roof
  // The mask has one character per weekday; the ones at zero-based positions 5 and 6 must come out
  // as the list {5, 6} below.
  ASSERT_TRUE(sql::execute(db, "UPDATE calendars SET weekend='0000011'"));
  std::string name;
  const HxFile f = exported(id, &name);
  // The slash and the colon of "A/7:B" each become an underscore in the file name, while the code
  // inside the document keeps them.
  EXPECT_EQ(name, "A_7_B_أورفل_لحصر.ohx");
  EXPECT_EQ(f.format, "orvel-hasr");
  EXPECT_EQ(f.version, 1u);
  EXPECT_EQ(f.from, "orvel");
  EXPECT_EQ(f.app_version, "0.1.0");
  EXPECT_EQ(f.created, "2025-03-01T14:05:00");
  EXPECT_EQ(f.project.code, "A/7:B");
  EXPECT_EQ(f.project.client, "العميل");
  EXPECT_EQ(f.project.consultant, "");
  EXPECT_EQ(f.project.plot.area, "المطلاع");
  EXPECT_EQ(f.project.plot.block, "3");
  EXPECT_EQ(f.project.plot.company, "");  // absent values are empty texts, never null
  ASSERT_TRUE(f.project.model);
  EXPECT_EQ(f.project.model->index, 11);
  EXPECT_EQ(f.project.model->basement, "half");
  EXPECT_EQ(f.project.model->roof, "stair");
  EXPECT_EQ(f.project.model->floors, 2);
  // The floors run from the bottom up and follow from the model: its half basement, two floors and
  // stair roof give four entries.
  EXPECT_EQ(floor_names(f.project), (std::vector<std::string>{"القبو/basement", "الأرضي/ground",
                                                              "الأول/upper", "السطح/roof"}));
  EXPECT_EQ(f.project.floors[0].area_m2, std::nullopt);
  EXPECT_TRUE(f.quantities.empty());
  EXPECT_EQ(f.currency, "");

  ASSERT_TRUE(f.schedule);
  const HxSchedule& s = *f.schedule;
  EXPECT_EQ(s.calendar, "التقويم");
  EXPECT_EQ(s.weekend, (std::vector<std::uint8_t>{5, 6}));

  // Activities and phases agree with the stored schedule the export recalculated.
  auto view = load_schedule(db, id);
  ASSERT_TRUE(view) << view.error();
  // Must stop the test on a mismatch, since the loop below indexes both lists with the same i.
  ASSERT_EQ(s.activities.size(), view->rows.size());
  std::int64_t first = view->rows[0].start, last = view->rows[0].finish;
  for (std::size_t i = 0; i < view->rows.size(); ++i) {
    const ScheduleRow& r = view->rows[i];
    const HxActivity& a = s.activities[i];
    EXPECT_EQ(a.id, r.act_id);
    EXPECT_EQ(a.wbs, r.wbs);
    EXPECT_EQ(a.dur, r.dur);
    EXPECT_EQ(a.start, format_day(r.start));
    // A row that finishes before it starts is exported as finishing on its start day: start 46030
    // with finish 46029 gives day 46030 for both.
    EXPECT_EQ(a.finish, format_day(std::max(r.start, r.finish)));
    EXPECT_EQ(a.critical, r.critical);
    first = std::min(first, r.start);
    last = std::max(last, std::max(r.start, r.finish));
  }
  EXPECT_EQ(s.start, format_day(first));
  EXPECT_EQ(s.finish, format_day(last));
  // Recomputes each phase's span from the rows that have exactly its wbs. A phase without such
  // rows would keep the extreme starting values and fail the comparison.
  for (const HxPhase& ph : s.phases) {
    std::int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (const ScheduleRow& r : view->rows)
      if (r.wbs == ph.wbs)
        lo = std::min(lo, r.start), hi = std::max(hi, std::max(r.start, r.finish));
    EXPECT_EQ(ph.start, format_day(lo)) << ph.wbs;
    EXPECT_EQ(ph.finish, format_day(hi)) << ph.wbs;
  }
  // Without this, an export with no phases would pass the loop above unchecked.
  EXPECT_FALSE(s.phases.empty());
}

TEST_F(Hasr, FloorsOfOtherModelsAndScratchProjects) {
  // Model 2 has no basement, two floors and no roof; model 4 has one floor and a stair roof; model
  // 18 has a full basement, three floors and a stair roof. The basement's name follows its kind:
  // السرداب for the full one here, القبو for the half one in the test above.
  EXPECT_EQ(floor_names(exported(project("P2", 2)).project),
            (std::vector<std::string>{"الأرضي/ground", "الأول/upper"}));
  EXPECT_EQ(floor_names(exported(project("P1", 4)).project),
            (std::vector<std::string>{"الأرضي/ground", "السطح/roof"}));
  EXPECT_EQ(floor_names(exported(project("P18", 18)).project),
            (std::vector<std::string>{"السرداب/basement", "الأرضي/ground", "الأول/upper",
                                      "الثاني/upper", "السطح/roof"}));

  std::string name;
  const std::int64_t s = scratch_project("   ");
  const HxFile f = exported(s, &name);
  // A code of spaces leaves nothing in front of the underscore.
  EXPECT_EQ(name, "_أورفل_لحصر.ohx");
  EXPECT_FALSE(f.project.model);
  EXPECT_TRUE(f.project.floors.empty());
  ASSERT_TRUE(f.schedule);
  // With no activities the span falls back to 1899-12-30 at both ends; the project's own start
  // date is not used.
  EXPECT_EQ(f.schedule->start, "1899-12-30");
  EXPECT_EQ(f.schedule->finish, "1899-12-30");
  EXPECT_TRUE(f.schedule->activities.empty());
  EXPECT_TRUE(f.schedule->phases.empty());

  // An unknown project fails in the recalculation, and the export must pass that error on
  // unchanged.
  EXPECT_EQ(error_of(export_hasr(db, 999, "v", "")), error_of(recalc_project_results(db, 999)));
}

TEST(HxFileText, PrettyLayout) {
  HxFile f;
  f.format = "orvel-hasr";
  f.version = 1;
  // The quote and the tab have to be escaped, while the Arabic letters stay as they are.
  f.project.name = "فيلا \"الندى\"\t";
  f.project.floors.push_back({"الأرضي", "ground", std::nullopt, 3.5});
  f.schedule = HxSchedule{};
  f.schedule->weekend = {5, 6};
  f.schedule->activities.push_back(
      {"A1010", "حفر", "1", "", "", 0, "2026-03-01", "2026-03-01", true});
  f.quantities.push_back({"Q", "", "m3", "", "", 5, 12, std::nullopt});
  const std::string text = write_hx_file(f);
  EXPECT_TRUE(text.starts_with("{\n  \"format\": \"orvel-hasr\",\n  \"version\": 1,\n"));
  EXPECT_FALSE(text.ends_with("\n"));
  EXPECT_NE(text.find("\"name\": \"فيلا \\\"الندى\\\"\\t\""), std::string::npos);
  EXPECT_NE(text.find("\"model\": null"), std::string::npos);
  EXPECT_NE(text.find("\"area_m2\": null,\n        \"height_m\": 3.5"), std::string::npos);
  EXPECT_NE(text.find("\"weekend\": [\n      5,\n      6\n    ]"), std::string::npos);
  EXPECT_NE(text.find("\"phases\": []"), std::string::npos);
  EXPECT_NE(text.find("\"dur\": 0"), std::string::npos);
  // Floating-point members keep a decimal part even for whole values (5 is written as 5.0), unlike
  // the integer dur above.
  EXPECT_NE(text.find("\"net\": 5.0,\n      \"gross\": 12.0,\n      \"unit_price\": null"),
            std::string::npos);
  // Two marks in a row, because the reader strips them in a loop and not just once. Writing the
  // result again must give the same text.
  auto back = read_hx_file("\xEF\xBB\xBF\xEF\xBB\xBF" + text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(write_hx_file(*back), text);
}

// The lenient reading rules of the exchange records and their errors.
TEST(HxFileText, ReadingRules) {
  // Calls the parser directly, so the format and version checks of read_hx_file do not apply and
  // "{}" is accepted. An empty result means success.
  auto read = [](const std::string& text) -> std::string {
    auto f = json::from_text<HxFile>(text);
    return f ? std::string() : f.error();
  };
  EXPECT_EQ(read("{}"), "");
  // A record may also be an array, whose elements fill the members in declaration order.
  EXPECT_EQ(read("[\"orvel-hasr\", 1]"), "");
  // Columns count from 1 and point at the last character of the offending value: 1.0 fills columns
  // 13 to 15. A number with a decimal point is refused for an integer member even when it is
  // whole.
  EXPECT_EQ(read("{\"version\": 1.0}"),
            "invalid type: floating point `1.0`, expected u32 at line 1 column 15");
  EXPECT_EQ(read("{\"version\": -1}"),
            "invalid value: integer `-1`, expected u32 at line 1 column 14");
  // A repeated member is reported at the closing quote of its second name, here column 25.
  EXPECT_EQ(read("{\"project\": {}, \"project\": {}}"),
            "duplicate field `project` at line 1 column 25");
  EXPECT_EQ(read("{\"project\": {\"plot\": null}}"),
            "invalid type: null, expected struct HxPlot at line 1 column 25");
  EXPECT_EQ(read("{\"project\": {\"model\": {\"floors\": 256}}}"),
            "invalid value: integer `256`, expected u8 at line 1 column 36");
  EXPECT_EQ(read("{\"project\": {\"model\": {\"floors\": 2.0}}}"),
            "invalid type: floating point `2.0`, expected u8 at line 1 column 36");
  // Unknown members are skipped together with everything nested in them.
  EXPECT_EQ(read("{\"project\": {\"floors\": [{\"x\": {\"a\": [1]}}]}}"), "");
  EXPECT_EQ(read("{\"quantities\": [{\"code\": \"a\", \"code\": \"b\"}]}"),
            "duplicate field `code` at line 1 column 36");
  EXPECT_EQ(read("{\"quantities\": [{\"net\": null}]}"),
            "invalid type: null, expected f64 at line 1 column 28");
  // Null is allowed for the optional unit_price, but not for net in the case before.
  EXPECT_EQ(read("{\"quantities\": [{\"net\": 5, \"unit_price\": null}]}"), "");
  EXPECT_EQ(read("{\"schedule\": {\"weekend\": [5, 256]}}"),
            "invalid value: integer `256`, expected u8 at line 1 column 32");
  EXPECT_EQ(read("{\"schedule\": {\"weekend\": null}}"),
            "invalid type: null, expected a sequence at line 1 column 29");
  EXPECT_EQ(read("{\"schedule\": {\"activities\": [{\"dur\": 3.0}]}}"),
            "invalid type: floating point `3.0`, expected i64 at line 1 column 40");
  EXPECT_EQ(read("{\"schedule\": {\"activities\": [{\"critical\": 1}]}}"),
            "invalid type: integer `1`, expected a boolean at line 1 column 43");
  EXPECT_EQ(read("{\"schedule\": {\"phases\": [{\"wbs\": \"1\", \"wbs\": \"2\"}]}}"),
            "duplicate field `wbs` at line 1 column 43");
  // The project takes nine elements in array form, with null for the model and [] for the floors.
  // The tenth, the 1 at column 49, is refused.
  EXPECT_EQ(read("{\"project\": [\"a\",\"b\",\"c\",\"d\",\"e\",{},null,[],\"n\",1]}"),
            "trailing characters at line 1 column 49");
  EXPECT_EQ(read("{} \n"), "");
  EXPECT_EQ(read("{} x"), "trailing characters at line 1 column 4");

  // A shorter array is fine: the members it does not reach keep their defaults, such as a dur of
  // 0.
  auto activity = json::from_text<HxActivity>("[\"A1010\", \"حفر\"]");
  ASSERT_TRUE(activity);
  EXPECT_EQ(activity->name, "حفر");
  EXPECT_EQ(activity->dur, 0);
  auto schedule = json::from_text<HxFile>("{\"schedule\": {}}");
  ASSERT_TRUE(schedule && schedule->schedule);
  // Member names are case-sensitive, so "FORMAT" counts as unknown and format stays empty. A null
  // schedule reads as absent, whereas "{}" above makes an empty one.
  auto no_schedule = json::from_text<HxFile>("{\"schedule\": null, \"FORMAT\": \"orvel-hasr\"}");
  ASSERT_TRUE(no_schedule);
  EXPECT_FALSE(no_schedule->schedule);
  EXPECT_EQ(no_schedule->format, "");
}

TEST(ReadHxFile, FormatAndVersionChecks) {
  const std::string json_error = "الملف ليس ملف تبادل أورفل–حصر صحيحاً: ";
  const std::string format_error = "الملف ليس ملف تبادل أورفل–حصر (*.ohx)";
  struct Case {
    std::string text;
    std::string error;
  };
  // An empty error marks a document that must be accepted. A missing version and version 0 both
  // pass, but the format tag has to match to the letter.
  const Case cases[] = {
      {"{\"format\": \"orvel-hasr\"}", ""},
      {"{\"format\": \"orvel-hasr\", \"version\": 0}", ""},
      {"\xEF\xBB\xBF{\"format\": \"orvel-hasr\", \"version\": 1}", ""},
      {"{}", format_error},
      {"{\"format\": \"Orvel-Hasr\"}", format_error},
      {"{\"format\": \"orvel-hasr\", \"version\": 2}",
       "الملف من إصدار أحدث من الصيغة (2) — حدّث أورفل"},
      {"{\"format\": \"orvel-hasr\",}", json_error + "trailing comma at line 1 column 25"},
      {"", json_error + "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    auto f = read_hx_file(c.text);
    EXPECT_EQ(f ? std::string() : f.error(), c.error) << c.text;
  }
}

TEST(ParseFloorKind, Groups) {
  // "ملحق أول" also contains an upper word and checks that roof words are tried first; "الدور
  // الثانى" checks the spelling with a final ى.
  const std::pair<const char*, const char*> cases[] = {
      {"القبو", "basement"},
      {" Basement ", "basement"},
      {"سطح", "roof"},
      {"ملحق أول", "roof"},
      {"Penthouse", "roof"},
      {"الدور الأرضي", "ground"},
      {"ارضي", "ground"},
      {"Ground floor", "ground"},
      {"الدور الثانى", "upper"},
      {"Upper floor", "upper"},
      {"TYPICAL", "upper"},
      {"مخزن", "other"},
      {"", "other"},
  };
  for (auto [name, kind] : cases) EXPECT_EQ(parse_floor_kind(name), kind) << name;
}

// Leaving the kind empty makes propose_model work it out from the name.
HxFloor floor(std::string name, std::string kind = "") {
  return {std::move(name), std::move(kind), std::nullopt, std::nullopt};
}

std::vector<VillaModel> catalogue() {
  // As the store tests' catalogue: 1-6 no basement, 7-12 half, 13-18 full;
  // floors 1, 2, 3 in turn; a stair roof on 4-6, 10-12 and 16-18.
  std::vector<VillaModel> out;
  // For i = 11: 10 / 6 = 1 gives Half, 10 % 3 + 1 = 2 floors, and 10 / 3 = 3 is odd, so a stair
  // roof. The cast relies on None, Half and Full having the values 0, 1 and 2.
  for (int i = 1; i <= 18; ++i)
    out.push_back({static_cast<std::uint64_t>(i), "نموذج " + std::to_string(i),
                   static_cast<BasementKind>((i - 1) / 6),
                   static_cast<std::uint8_t>((i - 1) % 3 + 1),
                   ((i - 1) / 3) % 2 ? RoofKind::Stair : RoofKind::None, true});
  return out;
}

TEST(ProposeModel, FileModelThenFloors) {
  std::vector<VillaModel> models = catalogue();
  HxProject p;
  // A half basement and two storeys leave models 8 and 11, and the roof decides for 11.
  p.floors = {floor("قبو"), floor("الأرضي"), floor("الأول"), floor("السطح")};
  ModelProposal m = propose_model(p, models);
  EXPECT_EQ(m.index, 11);
  EXPECT_EQ(m.reason, "من أدوار الملف (قبو، الأرضي، الأول، السطح) ← نموذج 11");

  // Without a roofed candidate the one that fits basement and floors is taken.
  models[10].enabled = false;
  EXPECT_EQ(propose_model(p, models).index, 8);
  // Model 8 was the last one with a half basement and two floors, so nothing is left to propose.
  models[7].enabled = false;
  m = propose_model(p, models);
  EXPECT_EQ(m.index, std::nullopt);
  EXPECT_EQ(m.reason, "مفيش نموذج بنفس الأدوار (قبو، الأرضي، الأول، السطح) — اختر النموذج بنفسك");

  // Only the higher index agrees on the roof.
  models = catalogue();
  // Four storeys are capped at 3, which leaves models 15 and 18 for a full basement. Without a
  // roof floor 15 fits, and with one added 18 does.
  p.floors = {floor("سرداب", "basement"), floor("g", "ground"), floor("u1", "upper"),
              floor("u2", "upper"), floor("u3", "upper")};
  EXPECT_EQ(propose_model(p, models).index, 15);
  p.floors.push_back(floor("x", "roof"));
  EXPECT_EQ(propose_model(p, models).index, 18);

  // A kind written with a capital counts as none; an empty kind reads the name.
  p.floors = {floor("Upper floor"), floor("x", "Upper"), floor("ملحق أول")};
  // Only "Upper floor" counts as a storey, and a count of 1 still asks for two floors.
  EXPECT_EQ(propose_model(p, models).index, 5);  // no basement, 2 floors, a roof

  // The file's model wins although the floors still point to 5. It is looked up by index alone,
  // and the reason quotes the file's name for it, not the catalogue's.
  p.model = HxModel{3, "من الملف", "none", 3, "none"};
  m = propose_model(p, models);
  EXPECT_EQ(m.index, 3);
  EXPECT_EQ(m.reason, "نفس نموذج المشروع في الملف: من الملف");
  models[2].enabled = false;  // a disabled model falls through to the floors
  EXPECT_EQ(propose_model(p, models).index, 5);
  p.model->index = 0;  // index 0 is never looked up
  // An enabled entry with index 0 would be found if the lookup ran, so getting 5 proves that it is
  // skipped.
  models.push_back({0, "صفر", BasementKind::None, 1, RoofKind::None, true});
  EXPECT_EQ(propose_model(p, models).index, 5);

  HxProject empty;
  m = propose_model(empty, models);
  EXPECT_EQ(m.index, std::nullopt);
  EXPECT_EQ(m.reason, "الملف مفيهوش أدوار — اختر النموذج بنفسك");
}

TEST_F(Hasr, PreviewOfAFile) {
  // The plot names no company, its area holds a suburb and its block has spaces around it, so that
  // each clean-up step of the preview has something to do.
  const std::string text = R"({"format": "orvel-hasr", "version": 1, "from": "hasr",
    "created": "2025-01-01T10:00:00", "project": {"name": "فيلا", "contractor": "المقاول",
    "plot": {"area": "المطلاع N5", "block": " 2 "}, "floors": [{"name": "قبو"}, {"name": "الأرضي"},
    {"name": "الأول"}, {"name": "السطح"}]}, "schedule": null,
    "quantities": [{"code": "1", "net": 5}, {"code": "2", "net": 1.5}]})";
  auto p = read_hasr(db, text);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->from, "hasr");
  EXPECT_EQ(p->created, "2025-01-01T10:00:00");
  EXPECT_EQ(p->project.name, "فيلا");
  EXPECT_EQ(p->suggested_model, 11);
  // A null schedule counts as no activities.
  EXPECT_EQ(p->activities, 0u);
  EXPECT_EQ(p->quantities, 2u);
  EXPECT_EQ(p->plot.company, "المقاول");
  EXPECT_EQ(p->plot.area, "المطلاع");
  EXPECT_EQ(p->plot.suburb, "N5");
  EXPECT_EQ(p->plot.block, "2");
  EXPECT_EQ(p->plot.plot_no, std::nullopt);

  EXPECT_EQ(error_of(read_hasr(db, "{\"format\": \"x\"}")),
            "الملف ليس ملف تبادل أورفل–حصر (*.ohx)");
}

}  // namespace
}  // namespace orvel
