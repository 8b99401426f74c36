/*
 * Runs the report store against a seeded database with one project and one user. The fixture's
 * `report` builds a valid report that single fields are then changed on, so each refusal has one
 * cause. The long test is a sequence: its later counts and codes depend on the reports issued and
 * removed before them. The last test makes the audit insert fail to show that the report goes with
 * it.
 */
#include "store/reports.h"

#include <gtest/gtest.h>

#include "core/json/parse.h"
#include "store/projects_testing.h"

namespace orvel {
namespace {

class Reports : public testing_support::SeededDb {
 protected:
  void SetUp() override {
    SeededDb::SetUp();
    project = add_project("P-1");
    // The tests pass 1 as the issuer, so a user with that id has to exist.
    ASSERT_TRUE(sql::execute(db,
                             "INSERT INTO users(id,username,display_name,pass_hash,role) "
                             "VALUES (1,'u','u','x','engineer')"));
    // Seeding may write audit rows itself, so later checks compare with this count and not with
    // zero.
    audits = count("SELECT count(*) FROM audit_log");
  }

  // The defaults give a monthly report over 30 days with the data date on its last day; the photos
  // stay null, which the store accepts as none.
  NewReport report(std::string kind = "", std::int64_t from = 46000, std::int64_t to = 46030) {
    NewReport r;
    r.kind = std::move(kind);
    r.period_from = from;
    r.period_to = to;
    r.data_date = to;
    return r;
  }

  std::int64_t project = 0;
  std::int64_t audits = 0;
};

TEST(ReportKinds, BlankIsMonthlyAndOnlyLowerCaseLettersAndUnderscorePass) {
  EXPECT_EQ(normalize_report_kind("").value_or("?"), "monthly");
  EXPECT_EQ(normalize_report_kind(" \t").value_or("?"), "monthly");
  EXPECT_EQ(normalize_report_kind(" weekly_site ").value_or("?"), "weekly_site");
  // The last text has 21 letters, one over the limit; the others fail on a capital, a digit and a
  // hyphen.
  for (const char* bad : {"Weekly", "week1", "week-ly", "abcdefghijklmnopqrstu"}) {
    EXPECT_EQ(error_of(normalize_report_kind(bad)), "نوع تقرير غير صالح") << bad;
  }
  EXPECT_EQ(report_code_text("monthly", 1), "MPR-01");
  EXPECT_EQ(report_code_text("weekly", 12), "RPT-12");
  EXPECT_EQ(report_code_text("monthly", 100), "MPR-100");
}

TEST_F(Reports, ChecksOfANewReport) {
  struct Case {
    NewReport in;
    std::string error;
  };
  // Nine small photos pass the size limit, so only the count of eight can refuse them.
  NewReport nine = report();
  nine.photos = json::Value(json::Array(9, json::Value("p")));
  NewReport object_photos = report();
  object_photos.photos = json::Value(json::Object{});
  NewReport big_snapshot = report();
  // The string alone fills the limit, and the two quotes JSON puts around it take the text over.
  big_snapshot.snapshot = json::Value(std::string(kReportSnapshotBytes, 'x'));
  NewReport big_photos = report();
  // A single photo, so that the size is refused and not the count.
  big_photos.photos = json::Value(json::Array{json::Value(std::string(kReportPhotosBytes, 'x'))});
  // 46000 to 46401 is 401 days, one too many. The period from INT64_MIN to INT64_MAX would
  // overflow a signed difference and must still be reported as too long.
  const Case cases[] = {
      {report("Monthly"), "نوع تقرير غير صالح"},
      {report("", 46010, 46009), "بداية فترة التقرير بعد نهايتها"},
      {report("", 46000, 46401), "فترة التقرير طويلة جداً"},
      {report("", INT64_MIN, INT64_MAX), "فترة التقرير طويلة جداً"},
      {nine, fill("أقصى عدد للصور {}", {"8"})},
      {object_photos, "صيغة الصور غير صالحة"},
      {big_snapshot, "بيانات التقرير كبيرة جداً"},
      {big_photos, "حجم الصور كبير جداً — اختر صوراً أقل أو أصغر"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(insert_report(db, project, c.in, 1)), c.error);
  EXPECT_EQ(error_of(insert_report(db, 999, report(), 1)), "المشروع غير موجود");
  EXPECT_EQ(count("SELECT count(*) FROM prj_reports"), 0);
  // Refused reports must leave no audit row either.
  EXPECT_EQ(count("SELECT count(*) FROM audit_log"), audits);
}

TEST_F(Reports, NumberingListingReadingAndRemovingTheNewest) {
  NewReport first = report("", 46000, 46400);  // 400 days is allowed
  first.header = json::Value(json::Array{});   // not an object: stored as {}
  first.photos = json::Value(json::Array(8, json::Value(json::Object{})));
  auto a = insert_report(db, project, first, 1);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->code, "MPR-01");
  EXPECT_EQ(a->photos, 8u);
  EXPECT_TRUE(a->header.is_object());
  // The weekly report starts its own run at 1, and a period that begins and ends on the same day
  // is valid.
  auto weekly = insert_report(db, project, report("weekly", 46000, 46000), 1);
  ASSERT_TRUE(weekly) << weekly.error();
  EXPECT_EQ(weekly->code, "RPT-01");
  // These take the monthly numbers 2 to 5, so the next one is MPR-06; the weekly report does not
  // count.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(insert_report(db, project, report(), 1));
  EXPECT_EQ(report_code(db, project, "").value_or(ReportCode{}).code, "MPR-06");

  auto listed = query_reports(db, project, " ");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 5u);
  // The list is ordered by number, so index 2 is report 3 and index 4 is report 5, the newest.
  const std::int64_t third = (*listed)[2].id;
  const std::int64_t fifth = (*listed)[4].id;
  EXPECT_EQ(error_of(remove_report(db, project, third, 1)),
            fill("يمكن حذف آخر تقرير فقط ({}) حتى يبقى الترقيم متسلسلاً", {"MPR-05"}));
  // The report is the newest of its kind, but under another project's id it counts as missing.
  EXPECT_EQ(error_of(remove_report(db, project + 1, fifth, 1)), "التقرير غير موجود");
  ASSERT_TRUE(remove_report(db, project, fifth, 1));
  // Removing report 5 frees its number for the next one.
  EXPECT_EQ(report_code(db, project, "monthly").value_or(ReportCode{}).seq, 5);
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action='report_delete'"), 1);
  // Five monthly reports and one weekly; removing one keeps its issue entry, and the refused
  // removals added none.
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action='report'"), 6);

  // Stored texts that do not read: null header, no photos, [] as photos_data.
  ASSERT_TRUE(sql::execute(db,
                           "UPDATE prj_reports SET header='{', photos='[1,', snapshot='x' "
                           "WHERE id=?",
                           third));
  auto detail = read_report(db, project, third);
  ASSERT_TRUE(detail) << detail.error();
  EXPECT_TRUE(detail->header.is_null());
  EXPECT_EQ(detail->photos, 0u);
  EXPECT_TRUE(detail->snapshot.is_null());
  EXPECT_TRUE(detail->photos_data.is_array());
  // This text is valid JSON but no array: the count is 0, while the value comes back as the object
  // it is, because the fallback applies only to text that does not parse.
  ASSERT_TRUE(sql::execute(db, "UPDATE prj_reports SET photos='{\"a\":1}' WHERE id=?", third));
  detail = read_report(db, project, third);
  ASSERT_TRUE(detail) << detail.error();
  EXPECT_EQ(detail->photos, 0u);
  EXPECT_TRUE(detail->photos_data.is_object());
  EXPECT_EQ(error_of(read_report(db, project + 1, third)), "التقرير غير موجود");
}

TEST_F(Reports, AFailingAuditLeavesNoReportBehind) {
  // The trigger stops the audit entry after the report row has been inserted, so an empty table
  // below proves that the transaction was rolled back.
  ASSERT_TRUE(
      db.exec("CREATE TRIGGER no_audit BEFORE INSERT ON audit_log "
              "BEGIN SELECT RAISE(ABORT, 'audit refused'); END"));
  EXPECT_EQ(error_of(insert_report(db, project, report(), 1)), "audit refused");
  EXPECT_EQ(count("SELECT count(*) FROM prj_reports"), 0);
  ASSERT_TRUE(db.exec("DROP TRIGGER no_audit"));
  auto stored = insert_report(db, project, report(), 1);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->code, "MPR-01");  // the refused attempt took no number
}

}  // namespace
}  // namespace orvel
