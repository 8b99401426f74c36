/*
 * Checks that a project survives the trip out to a file and back in, and that damaged or foreign
 * files are turned away with the exact message expected. The database tests share a fixture that
 * builds one recalculated project, export it, parse the text and edit copies of that document. The
 * edited copies mostly go straight to the document forms of preview and import, which skip the
 * text check; that check has its own test without a database. Results are read back with SQL
 * counts, so a refused import is also judged by the rows it leaves behind. An empty string from
 * error_of stands for success throughout.
 */
#include "store/project_file.h"

#include <gtest/gtest.h>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "store/baseline.h"
#include "store/db.h"
#include "store/projects_testing.h"

namespace orvel {
namespace {

// Uses EXPECT, not ASSERT, because googletest's ASSERT macros only compile in functions returning
// void. Text that does not parse marks the test as failed and yields a null value.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << v.error();
  if (!v) return json::Value();
  return std::move(*v);
}

// Keeps the object's own order, so comparing the result with a list checks the order of the keys
// as well as which ones are there.
std::vector<std::string> keys(const json::Value& object) {
  std::vector<std::string> out;
  for (const json::Member& m : object.as_object()) out.push_back(m.key);
  return out;
}

// googletest builds a new fixture object for each test and runs SetUp on it, so the rows one test
// changes are not carried over through `project`.
class ProjectFile : public testing_support::SeededDb {
 protected:
  void SetUp() override {
    SeededDb::SetUp();
    project = add_project("P/01");
    // The project is recalculated here so that tests start from one that has its results. A fatal
    // failure in SetUp makes googletest skip the test body.
    ASSERT_TRUE(recalc_project_results(db, project));
  }

  // The exported document, parsed.
  json::Value exported(std::int64_t id) {
    auto file = export_project(db, id);
    EXPECT_TRUE(file) << file.error();
    // After a failed export the empty text fails to parse as well, so the caller gets a null value
    // and the test reports both failures.
    return parse(file ? file->text : "");
  }

  // A scratch project with the WBS A (sort 2) > C and B (sort 1).
  std::int64_t scratch_project() {
    std::int64_t id = add_project("S-1");
    EXPECT_TRUE(sql::execute(db, "UPDATE projects SET kind='scratch' WHERE id=?", id));
    EXPECT_TRUE(sql::execute(db,
                             "INSERT INTO prj_wbs(project_id,parent_id,code,name,sort) VALUES "
                             "(?,NULL,'A','أ',2),(?,NULL,'B','ب',1)",
                             id, id));
    // A is inserted ahead of B, so the smaller of the project's two ids is A's; C needs it as its
    // parent.
    const std::int64_t a =
        *sql::query_i64(db, "SELECT min(id) FROM prj_wbs WHERE project_id=?", id);
    EXPECT_TRUE(sql::execute(
        db, "INSERT INTO prj_wbs(project_id,parent_id,code,name,sort) VALUES (?,?,'C','ج',1)", id,
        a));
    // The inner query has no project filter: it relies on C being the newest row of prj_wbs, and
    // so on running right after the insert above. All activities of the project then hang on C, a
    // nested node, which lets the import test follow both the activity's link and the parent's.
    EXPECT_TRUE(sql::execute(db,
                             "UPDATE prj_activities SET wbs_node=(SELECT max(id) FROM prj_wbs) "
                             "WHERE project_id=?",
                             id));
    return id;
  }

  std::int64_t project = 0;
};

TEST_F(ProjectFile, TemplateProjectLayout) {
  // A whole number in a fractional column: the text check on "w_roof" below wants it written as
  // 1.0, not 1, so that it reads back as a fraction.
  ASSERT_TRUE(sql::execute(db, "UPDATE projects SET w_roof=1 WHERE id=?", project));
  // Bytes have no JSON form, so this note has to come out as null; the cell is looked at below.
  ASSERT_TRUE(
      sql::execute(db, "UPDATE prj_activities SET notes=X'00ff' WHERE project_id=?", project));
  auto file = export_project(db, project);
  ASSERT_TRUE(file) << file.error();
  // The slash of P/01 cannot stand in a file name; it becomes a space in the code and in the name
  // alike.
  EXPECT_EQ(file->file_name, "P 01 – مشروع P 01.cvproj");
  EXPECT_FALSE(file->text.ends_with("\n"));
  EXPECT_TRUE(file->text.starts_with("{\n  \"baselines\": [],\n  \"calendar\": {\n    \"name\": "));
  const json::Value doc = parse(file->text);
  EXPECT_EQ(keys(doc), (std::vector<std::string>{"baselines", "calendar", "exported", "format",
                                                 "project", "schema", "tables"}));
  EXPECT_EQ(doc.find("format")->as_string(), "Corvantis-Project-1");
  // A literal, not kSchemaVersion, so a change of the number the export writes makes this line
  // fail and has to be confirmed here by hand.
  EXPECT_EQ(doc.find("schema")->as_uint(), 19u);
  const json::Value& p = *doc.find("project");
  // First and last key in byte order, which pins the sorting without listing every column of the
  // projects row.
  EXPECT_EQ(keys(p).front(), "area");
  EXPECT_EQ(keys(p).back(), "xer_encoding");
  EXPECT_FALSE(p.find("id") || p.find("calendar_id") || p.find("created_at"));
  EXPECT_NE(file->text.find("\"w_roof\": 1.0"), std::string::npos);
  const json::Value& tables = *doc.find("tables");
  EXPECT_EQ(keys(tables), (std::vector<std::string>{
                              "prj_act_codes", "prj_activities", "prj_inspections", "prj_parties",
                              "prj_payments", "prj_progress", "prj_relations"}));
  // An empty table still carries its column list. The names inside it are values, not keys, so
  // they are not sorted: seq comes before dir.
  EXPECT_EQ(json::write(*tables.find("prj_parties")),
            R"({"columns":["seq","dir","name","amount"],"rows":[]})");
  const json::Value& acts = *tables.find("prj_activities");
  EXPECT_EQ(acts.find("columns")->as_array()[0].as_string(), "seq");
  // Cells are found by position only. An exported column added or moved ahead of the notes shifts
  // this index, and it then has to follow.
  EXPECT_TRUE(acts.find("rows")->as_array()[0].as_array()[31].is_null());  // the BLOB note
  // Building the document writes nothing: the command records the export
  // only once the file is written.
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action='export_project'"), 0);
  // Unchanged, the same document but for the time.
  auto again = export_project(db, project);
  json::Value a = parse(file->text), b = parse(again->text);
  // The time has seconds, so two exports in a row can differ in it; giving both the same text
  // leaves the rest to be compared.
  a.set("exported", "");
  b.set("exported", "");
  EXPECT_EQ(a, b);
}

TEST_F(ProjectFile, ScratchLayoutMissingAndRemovedProjects) {
  const std::int64_t id = scratch_project();
  const json::Value doc = exported(id);
  EXPECT_EQ(doc.find("format")->as_string(), "Corvantis-Project-2");
  EXPECT_EQ(keys(*doc.find("tables")).back(), "prj_wbs");
  EXPECT_EQ(json::write(*doc.find("tables")->find("prj_wbs")->find("columns")),
            R"(["id","parent_id","code","name","sort"])");
  // Any value in deleted_at marks the project as removed, and its export is then refused with the
  // same words as an id that never existed.
  ASSERT_TRUE(sql::execute(db, "UPDATE projects SET deleted_at='x' WHERE id=?", id));
  // Counted after the update, so the comparison at the end covers the two refused exports alone.
  const std::int64_t audits = count("SELECT count(*) FROM audit_log");
  EXPECT_EQ(error_of(export_project(db, id)), "المشروع غير موجود");
  EXPECT_EQ(error_of(export_project(db, 999)), "المشروع غير موجود");
  EXPECT_EQ(count("SELECT count(*) FROM audit_log"), audits);
}

TEST(ProjectFileCheck, RefusalsAndAcceptedForms) {
  // The messages are spelled out here instead of taken from the header's constants, so a changed
  // wording is noticed.
  const std::string not_file = "الملف ليس ملف مشروع أورفل (أو تالف)";
  const std::string wrong_format = "الملف ليس ملف مشروع أورفل (.cvproj)";
  const std::string incomplete = "ملف المشروع ناقص أو تالف";
  const std::string rows = R"("tables":{"prj_activities":{"rows":[[1]]}})";
  // Each text with its expected refusal, in the order the checks run: parsing, then the format,
  // then the code and the activity rows. Only format 2 together with kind "scratch" may lack
  // activity rows, so the same format with kind "template" is incomplete. The last case starts
  // with two byte-order marks and ends in white space, and is still accepted.
  const std::pair<std::string, std::string> cases[] = {
      {"", not_file},
      {"{} x", not_file},
      {"[1,2", not_file},
      {"[]", wrong_format},
      {R"({"format":"corvantis-project-1"})", wrong_format},
      {R"({"format":"Corvantis-Project-3"})", wrong_format},
      {R"({"format":1})", wrong_format},
      {R"({"format":"Corvantis-Project-1","project":{"code":1},)" + rows + "}", incomplete},
      {R"({"format":"Corvantis-Project-1","project":{"code":"V"}})", incomplete},
      {R"({"format":"Corvantis-Project-2","project":{"code":"V","kind":"template"},"tables":{"prj_activities":{"rows":[]}}})",
       incomplete},
      {R"({"format":"Corvantis-Project-2","project":{"code":"V","kind":"scratch"}})", ""},
      {"\xEF\xBB\xBF\xEF\xBB\xBF"
       R"({"format":"Corvantis-Project-1","project":{"code":"V"},)" +
           rows + "} \n",
       ""},
  };
  for (const auto& [text, error] : cases)
    EXPECT_EQ(error_of(check_project_file(text)), error) << text;

  // The version of the program that wrote the file: one newer than this
  // one, or no whole number, is refused before anything else of the file
  // is read; this version, an older one, or none (a file made by hand) is
  // read as today.
  const std::string newer = "ملف المشروع من إصدار أحدث من البرنامج (schema {}) — حدّث البرنامج أولاً";
  const std::string unknown =
      "ملف المشروع من إصدار لا يعرفه البرنامج (schema {}) — حدّث البرنامج أولاً";
  // SCHEMA is pasted in as raw text, not as a value, so a caller can close the value and add
  // further top members after it; the repeated keys below are made that way.
  const auto with_schema = [&](const std::string& schema) {
    return R"({"format":"Corvantis-Project-1","project":{"code":"V"},"schema":)" + schema + "," +
           rows + "}";
  };
  const std::string now = std::to_string(kSchemaVersion);
  // The form of the number decides before its size. 18446744073709551615 is the largest unsigned
  // 64-bit integer and so counts as newer; one more is read as a fraction and quoted as
  // 1.8446744073709552e19. 16.0 is refused as well, though whole in value. The long text is quoted
  // as JSON and cut after 24 characters, its opening quote and the combining mark included, so the
  // closing quote is lost.
  const std::pair<std::string, std::string> schemas[] = {
      {std::to_string(kSchemaVersion + 1), fill(newer, {std::to_string(kSchemaVersion + 1)})},
      {"1000000", fill(newer, {"1000000"})},
      {"18446744073709551615", fill(newer, {"18446744073709551615"})},
      {"18446744073709551616", fill(unknown, {"1.8446744073709552e19"})},
      {R"("16")", fill(unknown, {R"("16")"})},
      {"16.0", fill(unknown, {"16.0"})},
      {"15.5", fill(unknown, {"15.5"})},
      {"-1", fill(unknown, {"-1"})},
      {"null", ""},
      {"true", fill(unknown, {"true"})},
      {"[16]", fill(unknown, {"[16]"})},
      {R"("نسخة حديثة جداً من البرنامج")", fill(unknown, {R"("نسخة حديثة جداً من البر…)"})},
      {now, ""},
      {std::to_string(kSchemaVersion - 1), ""},
      {"1", ""},
  };
  for (const auto& [schema, error] : schemas)
    EXPECT_EQ(error_of(check_project_file(with_schema(schema))), error) << schema;
  // A value quoted into the refusal cannot turn the sentence around it:
  // direction marks and controls show as their codes.
  EXPECT_EQ(error_of(check_project_file(with_schema("\"\xE2\x80\xAE"
                                                    "61\\u2067\\u0007\""))),
            fill(unknown, {R"("\u202E61\u2067\u0007")"}));
  // One file, one reading: a top key named twice, in whatever spelling the
  // reader decodes to the same name and in either order, is refused whole;
  // two versions in their own words, any other key as a damaged file. The
  // word elsewhere in the file (a nested key, a text) is only a word.
  const std::string twice = "ملف المشروع تالف: رقم الإصدار (schema) مكتوب فيه أكتر من مرة";
  const std::string newer_one = std::to_string(kSchemaVersion + 1);
  // The base text has four top members. With "schema" repeated it has five while the parsed
  // document keeps four, and that difference is what refuses it. The repeat is looked for before
  // the version is judged, so a newer number beside the current one answers "twice", not "newer",
  // and two nulls are refused too. In the last two cases the repeats are nested or inside strings,
  // so text and document agree and the file passes.
  const std::pair<std::string, std::string> repeated[] = {
      {newer_one + R"(,"schema":)" + now, twice},
      {now + R"(,"schema":)" + newer_one, twice},
      {R"(null,"schema":null)", twice},
      {now + R"(,"sch\u0065ma":999)", twice},
      {R"(999,"sch\u0065ma":)" + now, twice},
      {now + R"(,"\u0073chema":)" + now, twice},
      {now + R"(,"form\u0061t":"Corvantis-Project-1")", incomplete},
      {now + R"(,"exported":"x","exp\u006frted":"y")", incomplete},
      {now + R"(,"pr\u006fject":{"code":"W"})", incomplete},
      {now + R"(,"notes":{"schema":1,"sch\u0065ma":2,"x":"\"schema\":1,"})", ""},
      {now + R"(,"notes":[{"a":1},{"a":2}],"x:y":"{\"format\":1,")", ""},
  };
  for (const auto& [schema, error] : repeated)
    EXPECT_EQ(error_of(check_project_file(with_schema(schema))), error) << schema;
  // Every refusal above is one of the reader's own texts.
  for (const std::string& text : {not_file, wrong_format, incomplete, twice, fill(newer, {"30"}),
                                  fill(unknown, {"{\"v\":1}"})})
    EXPECT_TRUE(is_project_file_refusal(text)) << text;
  // The head of a two-part refusal without its tail is not a refusal; both ends have to match.
  EXPECT_FALSE(is_project_file_refusal(newer.substr(0, newer.find('{'))));
  // Before the checks of what a newer version may have changed.
  const std::string next = std::to_string(kSchemaVersion + 1);
  // This file has neither a project nor tables, yet it is told about its version: calling it
  // incomplete would hide that a newer program may simply lay it out differently.
  EXPECT_EQ(
      error_of(check_project_file(R"({"format":"Corvantis-Project-1","schema":)" + next + "}")),
      fill(newer, {next}));

  // However crafted, a file is read within its budget of values.
  std::string flat = "[";
  // One for the start, one for "[" and 2,500,000 commas make 2,500,002, just over the limit. The
  // text is valid JSON, and an array that got parsed would be refused for its format, so the "not
  // a file" answer shows that it was stopped before parsing.
  for (std::size_t i = 0; i < kProjectFileMaxValues; ++i) flat += "0,";
  flat += "0]";
  EXPECT_EQ(error_of(check_project_file(flat)), not_file);
  std::string keyed = "{";
  // Each round adds a colon and a comma, so half the limit is enough: 2,500,000 from the rounds,
  // plus the start, the brace and the last colon. The one name repeated throughout does not lower
  // the count, which is taken from the text.
  for (std::size_t i = 0; i < kProjectFileMaxValues / 2; ++i) keyed += "\"\":0,";
  keyed += "\"\":0}";
  EXPECT_EQ(error_of(check_project_file(keyed)), not_file);
  // Brackets inside strings are text, not values.
  EXPECT_EQ(
      error_of(check_project_file(
          R"({"format":"Corvantis-Project-2","project":{"code":"[[[,,,:::{{{\"","kind":"scratch"}})")),
      "");
}

TEST_F(ProjectFile, PreviewOfThisInstallation) {
  json::Value doc = exported(project);
  auto preview = preview_project_document(db, doc);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->code, "P/01");
  EXPECT_EQ(preview->model_idx, 13);
  EXPECT_EQ(preview->model_name, "نموذج 13");
  EXPECT_EQ(preview->activities, 6u);
  // The document's own project is still in this database, so its code counts as taken.
  EXPECT_TRUE(preview->code_exists);
  EXPECT_EQ(preview->kind, "template");
  EXPECT_EQ(preview->calendar_name, "التقويم");
  EXPECT_EQ(preview->calendar_match, "التقويم");

  // Disabling the model leaves its row in place, and the preview still accepts the file.
  ASSERT_TRUE(sql::execute(db, "UPDATE models SET enabled=0 WHERE idx=13"));
  EXPECT_TRUE(preview_project_document(db, doc));
  // A name that is no text is left out rather than refused, and the changed weekend leaves no
  // calendar here with the same rules to match.
  json::Value other = doc;
  other.find("calendar")->set("name", 5);
  other.find("calendar")->find("rules")->set("weekend", "0000011");
  preview = preview_project_document(db, other);
  EXPECT_EQ(preview->calendar_name, std::nullopt);
  EXPECT_EQ(preview->calendar_match, std::nullopt);
  other.find("calendar")->set("rules", json::Value::array());
  EXPECT_EQ(preview_project_document(db, other)->calendar_name, std::nullopt);

  // The first four are not whole numbers that fit a signed 64-bit integer, 2^63 being one past its
  // largest, so the file is called incomplete. 19 and -1 are proper integers that name no model
  // here, which is a different message.
  const std::pair<json::Value, std::string> models[] = {
      {json::Value(3.0), "ملف المشروع ناقص (النموذج)"},
      {json::Value("13"), "ملف المشروع ناقص (النموذج)"},
      {json::Value(), "ملف المشروع ناقص (النموذج)"},
      {json::Value(std::uint64_t{1} << 63), "ملف المشروع ناقص (النموذج)"},
      {json::Value(19), "نموذج المشروع غير موجود في هذا البرنامج"},
      {json::Value(-1), "نموذج المشروع غير موجود في هذا البرنامج"},
  };
  for (const auto& [model, error] : models) {
    json::Value bad = doc;
    bad.find("project")->set("model_idx", model);
    EXPECT_EQ(error_of(preview_project_document(db, bad)), error);
  }
  // For a scratch project the model number is not looked up, so 99 does no harm. The kind alone
  // decides this: the document still says format 1.
  json::Value scratch = doc;
  scratch.find("project")->set("kind", "scratch");
  scratch.find("project")->set("model_idx", 99);
  EXPECT_EQ(preview_project_document(db, scratch)->model_name, "من الصفر");
}

TEST_F(ProjectFile, ImportRoundTripUnderANewCode) {
  // Gives prj_act_codes a row, so the count comparison below does not merely find zero equal to
  // zero.
  ASSERT_TRUE(sql::execute(
      db, "INSERT INTO prj_act_codes(project_id,act_id,code) VALUES (?,'A','K1')", project));
  ASSERT_TRUE(sql::execute(
      db, "INSERT INTO prj_baselines(project_id,name,start,finish) VALUES (?,'أ',1,2)", project));
  // last_insert_rowid() holds the baseline's id only until the next insert on this connection, so
  // this has to follow directly.
  ASSERT_TRUE(
      sql::execute(db, "UPDATE projects SET baseline_id=last_insert_rowid() WHERE id=?", project));
  auto file = export_project(db, project);
  ASSERT_TRUE(file);
  auto id = import_project(db, file->text, "  V-201 ", " فيلا ");
  ASSERT_TRUE(id) << id.error();
  auto row = sql::query_row(db,
                            "SELECT code,name,calendar_id,created_by,baseline_id IS NOT NULL "
                            "FROM projects WHERE id=?",
                            *id);
  EXPECT_EQ(*row->text(0), "V-201");
  EXPECT_EQ(*row->text(1), "فيلا");
  EXPECT_EQ(*row->i64(2), 1);  // the identical calendar is reused
  // Null, because the user who created the project in one installation means nothing in another.
  EXPECT_EQ(row->value(3), sql::Value());
  EXPECT_TRUE(*row->boolean(4));
  for (std::string table : {"prj_activities", "prj_relations", "prj_act_codes", "prj_baselines"})
    EXPECT_EQ(
        count("SELECT count(*) FROM " + table + " WHERE project_id=" + std::to_string(*id)),
        count("SELECT count(*) FROM " + table + " WHERE project_id=" + std::to_string(project)))
        << table;
  EXPECT_EQ(count("SELECT count(*) FROM calendars"), 1);
  EXPECT_EQ(
      count("SELECT count(*) FROM audit_log WHERE action='import_project' AND details='V-201'"), 1);
  // The imported project schedules to the same finish.
  auto a = recalc_project_results(db, project), b = recalc_project_results(db, *id);
  // Import computes no schedule, so both projects are scheduled here from their input data; equal
  // finishes show that what the dates depend on came across.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->schedule.finish, b->schedule.finish);
}

TEST_F(ProjectFile, RefusedImportsLeaveNothing) {
  // The new name and weekend match no stored calendar, so an import has to create one. That gives
  // a refused import something to leave behind if its transaction were not undone.
  json::Value doc = exported(project);
  doc.find("calendar")->set("name", "جديد");
  doc.find("calendar")->find("rules")->set("weekend", "0000011");
  auto projects = [&] { return count("SELECT count(*) FROM projects"); };
  auto calendars = [&] { return count("SELECT count(*) FROM calendars"); };
  const std::int64_t p0 = projects(), c0 = calendars();

  // Each change is made on a fresh copy, so one case's damage does not reach the next.
  auto with = [&](auto change) {
    json::Value d = doc;
    change(d);
    return import_project_document(db, d, "NEW", "جديد");
  };
  EXPECT_EQ(error_of(import_project_document(db, doc, " ", "x")), "أدخل رقم المشروع واسمه");
  EXPECT_EQ(error_of(import_project_document(db, doc, "P/01", "x")),
            "رقم المشروع P/01 مستخدم من قبل — اختر رقماً آخر");
  EXPECT_EQ(error_of(with([](json::Value& d) {
              d.find("tables")->find("prj_activities")->find("rows")->push_back(3);
            })),
            "ملف المشروع تالف");
  // The message ends in SQLite's own words: this row got as far as being written, so only the
  // rollback keeps the counts below unchanged.
  EXPECT_EQ(error_of(with([](json::Value& d) {
              d.find("tables")
                  ->find("prj_progress")
                  ->set("rows", parse(R"([["A",null,null,0.5,999,"x",null,null]])"));
            })),
            "ملف المشروع تالف (prj_progress): FOREIGN KEY constraint failed");
  EXPECT_EQ(error_of(with(
                [](json::Value& d) { d.set("baselines", parse(R"([{"name":" ","rows":[]}])")); })),
            "ملف المشروع تالف (Baseline)");
  EXPECT_EQ(error_of(with([](json::Value& d) {
              d.find("calendar")->find("rules")->set("ramadan_periods", parse("[[1,999]]"));
            })),
            "ملف المشروع تالف (التقويم)");
  EXPECT_EQ(projects(), p0);
  EXPECT_EQ(calendars(), c0);
  // Accepted, it makes exactly one new calendar.
  ASSERT_TRUE(import_project_document(db, doc, "NEW", "جديد"));
  // The same document goes through without its damage, which shows that the refusals came from the
  // changes and not from the new calendar.
  EXPECT_EQ(calendars(), c0 + 1);
}

TEST_F(ProjectFile, ImportTakesOnlyKnownColumnsAndNeverTheInstallationKeys) {
  json::Value doc = exported(project);
  json::Value& p = *doc.find("project");
  // Columns that belong to an installation, set to values that would show if they were taken over:
  // the checks below expect another id, template 1 and nulls.
  p.set("id", 77);
  p.set("created_by", 1);
  p.set("template_id", 99);
  p.set("scenario_of", 1);
  p.set("deleted_at", "x");
  p.set("name\" FROM projects; --", "x");
  p.set("no_such_column", 1);
  json::Value& tables = *doc.find("tables");
  // A table that is not part of a project file; the count of users has to stay at zero.
  tables.set("users", parse(R"({"columns":["username"],"rows":[["intruder"]]})"));
  tables.set("prj_parties",
             parse(R"({"columns":["seq","dir","name","amount","evil\"); DROP TABLE x; --",
      "project_id"],"rows":[[1,"in","المالك",5.0,1,999]]})"));
  json::Value& acts = *tables.find("prj_activities");
  // Without act_type the column takes its default.
  json::Array& cols = acts.find("columns")->as_array();
  // Renaming the column makes its cells belong to a name the database does not know, so they are
  // dropped and the stored rows fall back on the default, 'task'.
  for (std::size_t i = 0; i < cols.size(); ++i)
    if (cols[i].as_string() == "act_type") cols[i] = "no_act_type";
  // No column here is known, and the import still has to succeed.
  tables.set("prj_payments", parse(R"({"columns":["x"],"rows":[[1],[2]]})"));
  auto id = import_project_document(db, doc, "NEW", "جديد");
  ASSERT_TRUE(id) << id.error();
  EXPECT_NE(*id, 77);
  auto row = sql::query_row(db,
                            "SELECT template_id,scenario_of,deleted_at,created_by FROM projects "
                            "WHERE id=?",
                            *id);
  EXPECT_EQ(*row->i64(0), 1);
  EXPECT_EQ(row->value(1), sql::Value());
  EXPECT_EQ(row->value(2), sql::Value());
  EXPECT_EQ(row->value(3), sql::Value());
  EXPECT_EQ(count("SELECT count(*) FROM users"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM prj_parties WHERE project_id=" + std::to_string(*id)), 1);
  // The row asked for project 999; it is stored under the new project's id instead.
  EXPECT_EQ(count("SELECT count(*) FROM prj_parties WHERE project_id=999"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM prj_activities WHERE act_type='task' AND project_id=" +
                  std::to_string(*id)),
            6);
}

TEST_F(ProjectFile, WbsNodesGetNewIdsAndBrokenTreesAreRefused) {
  const std::int64_t id = scratch_project();
  const json::Value doc = exported(id);
  // The nodes in the file carry ids that are still in use by the source project, so each import
  // has to number them anew and move the parents and the activities' links along.
  auto first = import_project_document(db, doc, "S-2", "x");
  auto second = import_project_document(db, doc, "S-3", "x");
  ASSERT_TRUE(first && second) << error_of(first) << error_of(second);
  for (std::int64_t p : {*first, *second}) {
    EXPECT_EQ(count("SELECT count(*) FROM prj_wbs WHERE project_id=" + std::to_string(p)), 3);
    // Every activity names the copy of C, whose parent is the copy of A.
    EXPECT_EQ(count("SELECT count(*) FROM prj_activities a JOIN prj_wbs c ON c.id=a.wbs_node "
                    "JOIN prj_wbs p ON p.id=c.parent_id WHERE c.code='C' AND p.code='A' AND "
                    "a.project_id=" +
                    std::to_string(p)),
              6);
  }

  // Replaces the rows only; the cells stay in the order id, parent_id, code, name, sort. An
  // accepted tree would take the code S-9, so the one valid case comes last.
  auto wbs = [&](std::string rows) {
    json::Value d = doc;
    d.find("tables")->find("prj_wbs")->set("rows", parse(rows));
    return error_of(import_project_document(db, d, "S-9", "x"));
  };
  const std::int64_t before = count("SELECT count(*) FROM prj_wbs");
  EXPECT_EQ(wbs(R"([[1,1,"A","a",0]])"), "ملف المشروع تالف (WBS)");
  // Each parent exists here, 1 under 2, 2 under 3 and 3 under 1, so only a search for loops finds
  // the fault.
  EXPECT_EQ(wbs(R"([[1,2,"A","a",0],[2,3,"B","b",0],[3,1,"C","c",0]])"), "ملف المشروع تالف (WBS)");
  EXPECT_EQ(wbs(R"([[1,5,"A","a",0]])"), "ملف المشروع تالف (WBS: أب غير موجود)");
  EXPECT_EQ(wbs(R"([["1",null,"A","a",0]])"), "ملف المشروع تالف (WBS)");
  EXPECT_EQ(wbs(R"([7])"), "ملف المشروع تالف (WBS)");
  EXPECT_EQ(count("SELECT count(*) FROM prj_wbs"), before);
  // Odd cells take their defaults; a node the activities name is missing.
  EXPECT_EQ(wbs(R"([[1,null,5,null,2.5]])"), "");
  // The code 5 is no text and becomes '?', the null name becomes empty, and 2.5 is no whole
  // number, so sort becomes 0.
  EXPECT_EQ(count("SELECT count(*) FROM prj_wbs WHERE code='?' AND name='' AND sort=0"), 1);
  // The activities still name C's old id, which the replaced rows lack; the link is cleared and
  // the import goes on, unlike a node whose parent is missing.
  EXPECT_EQ(count("SELECT count(*) FROM prj_activities a JOIN projects p ON p.id=a.project_id "
                  "WHERE p.code='S-9' AND a.wbs_node IS NULL"),
            6);
}

TEST_F(ProjectFile, BaselinesTravelWithTheirActiveMark) {
  ASSERT_TRUE(sql::execute(db,
                           "INSERT INTO prj_baselines(project_id,name,start,finish) VALUES "
                           "(?,'أول',1,2),(?,'ثان',3,4)",
                           project, project));
  auto doc = exported(project);
  EXPECT_EQ(doc.find("baselines")->as_array().size(), 2u);
  // Neither id nor project_id is among the keys, so "active" is what can tell an import which
  // baseline the new project should point to.
  EXPECT_EQ(keys(doc.find("baselines")->as_array()[0]),
            (std::vector<std::string>{"active", "created_at", "data_date", "finish", "name", "rows",
                                      "start"}));
}

}  // namespace
}  // namespace orvel
