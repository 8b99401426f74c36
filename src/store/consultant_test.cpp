/*
 * Checks how a project's imported programme is kept in the database and how the same record is
 * written and read as JSON. The store tests save a programme built by one helper, then edit the
 * table row directly with SQL to reach states that saving alone would not give: an old import
 * time, cut-off JSON, a shorter JSON form. The JSON test needs no database and pins the exact
 * output and error texts, positions included.
 */
#include "store/consultant.h"

#include <gtest/gtest.h>

#include "core/json/codec.h"
#include "core/json/record.h"
#include "store/projects_testing.h"

namespace orvel {
namespace {

// The two activities cover both states of the optional fields: the first has a progress and a
// negative tf, the second has neither. `code` changes only the first activity, which lets a test
// tell one saved programme from another.
ConsultantSchedule programme(const std::string& file, const std::string& code) {
  ConsultantSchedule s;
  s.source = "xer";
  s.file = file;
  s.project = "فيلا";
  s.acts.push_back({code, "حفر \"عميق\"", 45000, 45003, 0.5, -1, true});
  s.acts.push_back({"B", "صب", 45004, 45004, std::nullopt, std::nullopt, false});
  return s;
}

class ConsultantStore : public testing_support::SeededDb {};

TEST_F(ConsultantStore, SaveReplaceReadAndClear) {
  const std::int64_t p = add_project("V-1");
  auto none = get_consultant_schedule(db, p);
  ASSERT_TRUE(none) << none.error();
  // A project without a programme is a success holding nothing, so a caller has to check the
  // result and then the optional inside it.
  EXPECT_FALSE(*none);

  auto first = save_consultant_schedule(db, p, programme("a.xer", "A"));
  ASSERT_TRUE(first) << first.error();
  // The helper leaves imported_at empty, so the value found here was filled in by the save.
  EXPECT_FALSE(first->imported_at.empty());
  EXPECT_EQ(first->acts[0].name, "حفر \"عميق\"");
  EXPECT_EQ(first->data_date, std::nullopt);

  // An earlier time on the row shows that the second save sets it anew.
  ASSERT_TRUE(sql::execute(db, "UPDATE prj_consultant SET imported_at='2000-01-01 00:00:00'"));
  ConsultantSchedule second = programme("b.xml", "Z");
  second.source = "xml";
  second.data_date = 45010;
  auto stored = save_consultant_schedule(db, p, second);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(count("SELECT count(*) FROM prj_consultant"), 1);
  EXPECT_EQ(stored->file, "b.xml");
  EXPECT_EQ(stored->source, "xml");
  EXPECT_EQ(stored->data_date, 45010);
  EXPECT_EQ(stored->acts[0].code, "Z");
  EXPECT_NE(stored->imported_at, "2000-01-01 00:00:00");
  // The file and source also stand in columns of their own, so a replacing save has to renew them
  // together with the JSON text.
  auto row = sql::query_row(db, "SELECT file, source FROM prj_consultant WHERE project_id=?", p);
  ASSERT_TRUE(row);
  EXPECT_EQ(*row->text(0), "b.xml");
  EXPECT_EQ(*row->text(1), "xml");

  ASSERT_TRUE(clear_consultant_schedule(db, p));
  EXPECT_FALSE(*get_consultant_schedule(db, p));
  EXPECT_TRUE(clear_consultant_schedule(db, p));  // nothing to clear is no error
}

TEST_F(ConsultantStore, DamagedRowsMissingProjectsAndDeletion) {
  const std::int64_t p = add_project("V-1");
  ASSERT_TRUE(save_consultant_schedule(db, p, programme("a.xer", "A")));
  // The JSON breaks off after its first key. Such a row reads as no programme instead of failing
  // the call.
  ASSERT_TRUE(sql::execute(db, "UPDATE prj_consultant SET data='{\"source\":'"));
  EXPECT_FALSE(*get_consultant_schedule(db, p));

  // A stored text without imported_at takes the row's time.
  ASSERT_TRUE(sql::execute(db,
                           "UPDATE prj_consultant SET data='[\"xer\",\"f\",\"\",null,[]]', "
                           "imported_at='2025-01-02 03:04:05'"));
  auto short_form = get_consultant_schedule(db, p);
  ASSERT_TRUE(short_form && *short_form);
  EXPECT_EQ((*short_form)->imported_at, "2025-01-02 03:04:05");

  EXPECT_EQ(error_of(save_consultant_schedule(db, 999, programme("a.xer", "A"))),
            "FOREIGN KEY constraint failed");
  EXPECT_EQ(count("SELECT count(*) FROM prj_consultant WHERE project_id=999"), 0);

  // Nothing here deletes from prj_consultant itself: its row goes with the project.
  ASSERT_TRUE(sql::execute(db, "DELETE FROM projects WHERE id=?", p));
  EXPECT_EQ(count("SELECT count(*) FROM prj_consultant"), 0);
}

// The record's JSON form: what the store writes and what it accepts back.
TEST(ConsultantRecord, JsonForm) {
  ConsultantSchedule s = programme("a.xer", "A");
  // A whole progress value is still written as a floating-point number, 40.0, while the day
  // numbers are written as integers.
  s.acts[1].pct = 40;
  EXPECT_EQ(json::to_text(s),
            "{\"source\":\"xer\",\"file\":\"a.xer\",\"project\":\"فيلا\",\"data_date\":null,"
            "\"acts\":[{\"code\":\"A\",\"name\":\"حفر \\\"عميق\\\"\",\"start\":45000,"
            "\"finish\":45003,\"pct\":0.5,\"tf\":-1,\"critical\":true},{\"code\":\"B\","
            "\"name\":\"صب\",\"start\":45004,\"finish\":45004,\"pct\":40.0,\"tf\":null,"
            "\"critical\":false}],\"imported_at\":\"\"}");
  auto back = json::from_text<ConsultantSchedule>(json::to_text(s) + " \n");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(json::to_text(*back), json::to_text(s));

  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // Leaves out pct and tf, which may be absent; the cases below show that critical may not.
  const std::string act = R"({"code":"A","name":"n","start":1,"finish":2,"critical":false})";
  // An unknown key is ignored, and two activities may share a code. The array form gives its
  // values in field order and may stop before imported_at, so five values read and four do not.
  // Columns count from 1: the four-value array is 17 characters long and fails at its closing
  // bracket, column 17.
  const Case cases[] = {
      {R"({"source":"x","file":"f","project":"","acts":[],"wbs":"1.2"})", ""},
      {R"(["x","f","",null,[]])", ""},
      {R"(["x","f","",null])",
       "invalid length 4, expected struct ConsultantSchedule with 6 elements at line 1 column 17"},
      {R"({"source":"x","file":"f","project":"","acts":[],"imported_at":null})",
       "invalid type: null, expected a string at line 1 column 66"},
      {R"({"source":"x","file":"f","project":"","acts":[{"code":"A","name":"n","start":1,"finish":2}]})",
       "missing field `critical` at line 1 column 90"},
      {R"({"source":"x","file":"f","project":"","acts":[{"code":"A","name":"n","start":45000.5,"finish":2,"critical":false}]})",
       "invalid type: floating point `45000.5`, expected i64 at line 1 column 84"},
      {R"({"source":"x","file":"f","project":"","acts":[)" + act + "," + act + "]}", ""},
      {R"({"source":"x","source":"y"})", "duplicate field `source` at line 1 column 22"},
      {R"("text")",
       "invalid type: string \"text\", expected struct ConsultantSchedule at line 1 column 6"},
      {R"({"source":"x","file":"f","project":"","acts":[]} x)",
       "trailing characters at line 1 column 50"},
  };
  for (const Case& c : cases) {
    auto r = json::from_text<ConsultantSchedule>(c.text);
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace orvel
