/*
 * Runs the progress and duration edits on a new fixture database for each test and compares the
 * stored rows, as text, with what is expected. Most refusals are listed in tables together with
 * their exact message, and the stored data is compared afterwards to show that a refused edit
 * wrote nothing. The last test repeats the edits, along with those of activities, relations and
 * undo, on a deleted project.
 */
#include "store/progress.h"

#include <gtest/gtest.h>

#include <cmath>

#include "store/custom_activities.h"
#include "store/edits_testing.h"
#include "store/relations.h"
#include "store/undo.h"

namespace orvel {
namespace {

using namespace testing_edits;

// quote() makes a NULL visible as the word NULL and puts text in quotes, so an absent value cannot
// be confused with an empty one. An empty table gives an empty string.
std::string progress_rows(sql::Connection& db) {
  return rows(db,
              "SELECT act_id,quote(actual_start),quote(actual_finish),quote(pct),"
              "quote(delay_cause),quote(delay_note) FROM prj_progress ORDER BY act_id");
}

TEST(SaveActuals, ReplacesAllThreeAndClearsWithNone) {
  auto db = fixture_db();
  ASSERT_TRUE(save_actuals(db, kProject, "A100", 46000, 46004, 1.0));
  // Gives the start alone, so the finish and the progress of the call before must disappear: the
  // three values are replaced together, not merged.
  ASSERT_TRUE(save_actuals(db, kProject, "A100", 46001, std::nullopt, std::nullopt));
  EXPECT_EQ(progress_rows(db), "A100|46001|NULL|NULL|NULL|NULL");
  ASSERT_TRUE(save_delay(db, kProject, "A100", "owner", std::nullopt));
  // Clearing keeps the row while it holds a delay, removes it otherwise.
  ASSERT_TRUE(save_actuals(db, kProject, "A100", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(progress_rows(db), "A100|NULL|NULL|NULL|'owner'|NULL");
  // Zero progress is a value and creates a row. A200 has no delay, so the clearing call that
  // follows must delete the row, unlike that of A100 above.
  ASSERT_TRUE(save_actuals(db, kProject, "A200", std::nullopt, std::nullopt, 0.0));
  ASSERT_TRUE(save_actuals(db, kProject, "A200", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(progress_rows(db), "A100|NULL|NULL|NULL|'owner'|NULL");
  // Nothing to clear is no error; slots and cancelled activities take progress.
  EXPECT_TRUE(save_actuals(db, kProject, "A300", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_TRUE(save_actuals(db, kProject, "N001", std::nullopt, std::nullopt, 0.5));
}

// The progress values lie just outside both ends of the range, and NaN is there because
// comparisons with it are false. The other two cases pass a valid progress, so their refusal comes
// from the activity or the project.
TEST(SaveActuals, Refusals) {
  auto db = fixture_db();
  struct Case {
    std::int64_t project;
    const char* id;
    double pct;
    const char* error;
  } cases[] = {
      {kProject, "A100", 1.0000001, "يجب أن تكون نسبة الإنجاز من 0% إلى 100%"},
      {kProject, "A100", -0.0001, "يجب أن تكون نسبة الإنجاز من 0% إلى 100%"},
      {kProject, "A100", std::nan(""), "يجب أن تكون نسبة الإنجاز من 0% إلى 100%"},
      {kProject, "Z1", 0.5, "النشاط «Z1» غير موجود في المشروع"},
      {7, "A100", 0.5, "النشاط «A100» غير موجود في المشروع"},
  };
  for (const Case& c : cases) {
    auto r = save_actuals(db, c.project, c.id, std::nullopt, std::nullopt, c.pct);
    ASSERT_FALSE(r) << c.pct;
    EXPECT_EQ(r.error(), c.error);
  }
  // The table began empty, so a single row here would mean that a refused call had written
  // something.
  EXPECT_EQ(progress_rows(db), "");
}

TEST(SaveDelay, CauseAndNoteRules) {
  auto db = fixture_db();
  // The letter takes two bytes in UTF-8, so this text is 300 characters but 600 bytes; a limit
  // counted in bytes would refuse it.
  const std::string arabic300 = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "ب";
    return s;
  }();
  // The cases run in order on one activity and build on each other. The first stores "weather",
  // and the three refusals after it must leave that in place. The fifth replaces it with a note
  // alone, a blank cause counting as none, and the last clears the note too, after which no row is
  // left.
  struct Case {
    std::optional<std::string> cause, note;
    const char* error;  // nullptr: accepted
    const char* after;  // progress rows after the call
  } cases[] = {
      {"  weather\t", std::nullopt, nullptr, "A100|NULL|NULL|NULL|'weather'|NULL"},
      {" Weather ", std::nullopt, "سبب تأخير غير معروف: Weather",
       "A100|NULL|NULL|NULL|'weather'|NULL"},
      {"late", "x", "سبب تأخير غير معروف: late", "A100|NULL|NULL|NULL|'weather'|NULL"},
      {"other", arabic300 + "ب", "الملاحظة طويلة جداً (300 حرف بحد أقصى)",
       "A100|NULL|NULL|NULL|'weather'|NULL"},
      {" ", "  note ", nullptr, "A100|NULL|NULL|NULL|NULL|'note'"},
      {std::nullopt, " ", nullptr, ""},
  };
  for (const Case& c : cases) {
    auto r = save_delay(db, kProject, "A100", c.cause, c.note);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
    EXPECT_EQ(progress_rows(db), c.after) << (c.cause ? *c.cause : "-");
  }
  // Exactly 300 characters are accepted, the counterpart of the refused 301 in the table above.
  ASSERT_TRUE(save_delay(db, kProject, "A200", "other", arabic300));
  EXPECT_EQ(cell(db, "SELECT length(delay_note) FROM prj_progress WHERE act_id='A200'"), "300");
  // With actuals the row stays and only the delay columns are cleared.
  ASSERT_TRUE(save_actuals(db, kProject, "A200", 46000, std::nullopt, std::nullopt));
  ASSERT_TRUE(save_delay(db, kProject, "A200", std::nullopt, std::nullopt));
  EXPECT_EQ(progress_rows(db), "A200|46000|NULL|NULL|NULL|NULL");
  EXPECT_EQ(save_delay(db, kProject, "Z1", "owner", {}).error(),
            "النشاط «Z1» غير موجود في المشروع");
}

TEST(DataDateAndManualDuration, StoreOrReportTheMissingRow) {
  auto db = fixture_db();
  ASSERT_TRUE(update_data_date(db, kProject, 46100));
  EXPECT_EQ(cell(db, "SELECT data_date FROM projects WHERE id=1"), "46100");
  EXPECT_EQ(update_data_date(db, 5, 46100).error(), "المشروع غير موجود");

  ASSERT_TRUE(set_manual_duration(db, kProject, "A100", 12.0));
  // typeof() shows that the column holds a real number, which printing the value alone might not.
  EXPECT_EQ(
      cell(db, "SELECT typeof(manual_dur)||manual_dur FROM prj_activities WHERE act_id='A100'"),
      "real12.0");
  ASSERT_TRUE(set_manual_duration(db, kProject, "A100", std::nullopt));
  EXPECT_EQ(cell(db, "SELECT quote(manual_dur) FROM prj_activities WHERE act_id='A100'"), "NULL");
  // The id stands without quotation marks here, unlike in the refusals of actuals and delays: this
  // message is written by set_manual_duration itself.
  EXPECT_EQ(set_manual_duration(db, kProject, "Z1", 3.0).error(), "النشاط Z1 غير موجود في المشروع");
}

TEST(ResizeToFinish, CountsWorkingDaysFromTheScheduledStart) {
  auto db = fixture_db();
  // 46000 is a Tuesday; Friday (46003) is the default calendar's day off.
  run(db,
      "INSERT INTO prj_results(project_id,act_id,start,finish) VALUES "
      "(1,'A100',46000,46004),(1,'A200',46003,46005)");
  // From 46000, a Tuesday, to 46003 are four days less the Friday, so 3; to 46007 are eight days
  // less the same Friday, so 7. A200 starts and ends on that Friday, which counts 0 and is raised
  // to 1. The span of 10001 days is cut to 3650. A300 is an activity of the project but was given
  // no result row above, so it is refused as not scheduled.
  struct Case {
    const char* id;
    Day finish;
    std::int64_t dur;   // when accepted
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"A100", 46000, 1, nullptr},
      {"A100", 46003, 3, nullptr},
      {"A100", 46007, 7, nullptr},
      {"A200", 46003, 1, nullptr},  // a span without a working day
      {"A100", 46000 + 10000, 3650, nullptr},
      {"A100", 45999, 0, "النهاية قبل بداية النشاط"},
      {"A300", 46010, 0, "النشاط A300 غير موجود في الجدول"},
  };
  for (const Case& c : cases) {
    auto r = resize_to_finish(db, kProject, c.id, c.finish);
    if (c.error) {
      ASSERT_FALSE(r) << c.finish;
      EXPECT_EQ(r.error(), c.error);
      // A refused call holds no value, so the checks of the duration below must not be reached.
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.dur) << c.finish;
    // Reads the column back, so the returned and the stored duration are both checked.
    // std::to_string writes a double with six decimals: 3 is compared as "3.000000".
    EXPECT_EQ(
        cell(db, "SELECT manual_dur FROM prj_activities WHERE act_id='" + std::string(c.id) + "'"),
        std::to_string(static_cast<double>(c.dur)));
  }
}

// Drops the value and keeps the error, so that edits returning a Result fit the Status column of
// the table below.
template <class T>
Status status_of(const Result<T>& r) {
  if (!r) return fail(r.error());
  return ok();
}

TEST(RemovedProject, EveryEditAnswersAsForAMissingRow) {
  auto db = fixture_db();
  // Made while the project is still live, so the revert of change 5 further down has a real change
  // to refer to and is refused because of the deletion alone.
  ASSERT_TRUE(upsert_relation(db, kProject, "A000", "A300", "FS", 0));  // custom seq 5
  // Has to be captured before the project is marked deleted, so that the undo case gets a valid
  // snapshot and only restoring it is refused.
  auto snap = capture_undo_snapshot(db, kProject);
  ASSERT_TRUE(snap);
  run(db, "UPDATE projects SET deleted_at=datetime('now') WHERE id=1");
  // Taken after the project is marked deleted and before the first edit, so that it differs from
  // the text compared at the end only if one of the edits wrote something.
  const std::string before = rows(db, "SELECT * FROM prj_relations") + "/" +
                             rows(db, "SELECT * FROM prj_activities") + "/" +
                             rows(db, "SELECT data_date FROM projects");
  NewActivity a;
  a.name = "X";
  a.wbs = "P1";
  // The edits run while the array is being filled, from top to bottom, not in the loop below,
  // which only looks at their results. A new case therefore acts on the database before any
  // earlier one has been checked.
  struct Case {
    const char* what;
    Status result;
    const char* error;
  } cases[] = {
      {"actuals", save_actuals(db, kProject, "A100", 46000, {}, {}),
       "النشاط «A100» غير موجود في المشروع"},
      {"delay", save_delay(db, kProject, "A100", "owner", {}),
       "النشاط «A100» غير موجود في المشروع"},
      {"data date", update_data_date(db, kProject, 46001), "المشروع غير موجود"},
      {"manual", set_manual_duration(db, kProject, "A100", 3.0),
       "النشاط A100 غير موجود في المشروع"},
      {"labels", update_activity_labels(db, kProject, "A100", "x", {}, {}, false),
       "النشاط «A100» غير موجود في المشروع"},
      {"cancel", set_activity_cancelled(db, kProject, "A100", true),
       "النشاط «A100» غير موجود في المشروع"},
      {"remove activity", delete_custom_activity(db, kProject, "A100"),
       "النشاط «A100» غير موجود في المشروع"},
      {"set relation", status_of(upsert_relation(db, kProject, "A100", "A300", "FS", 0)),
       "النشاط «A100» غير موجود في المشروع"},
      {"delete relation", remove_relation(db, kProject, "A100", "A200"),
       "لا توجد علاقة A100 → A200"},
      {"revert", status_of(revert_relation_change(db, kProject, 5)), "هذا التعديل غير موجود"},
      {"undo", apply_undo_snapshot(db, kProject, *snap), "المشروع غير موجود"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(c.result.error(), c.error) << c.what;
  }
  // The messages alone do not show that nothing was stored; comparing the relations, the
  // activities and the data date with the text taken before does.
  EXPECT_EQ(rows(db, "SELECT * FROM prj_relations") + "/" +
                rows(db, "SELECT * FROM prj_activities") + "/" +
                rows(db, "SELECT data_date FROM projects"),
            before);
}

}  // namespace
}  // namespace orvel
