/*
 * Runs calendar edits through the same JSON text the page sends, then checks the answer string and
 * the rows left in the database. A seeded calendar holds two holiday kinds, three official days,
 * one fixed day and two Ramadan periods, and the edit helper parses one command and applies it to
 * that calendar. One test walks through accepted edits in sequence, one proves that refusals leave
 * the database as it was, and one covers a calendar id that does not exist.
 */
#include "store/calendar_edits.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/codec.h"
#include "store/calendar_store.h"
#include "store/edits_testing.h"
#include "store/projects_testing.h"

namespace orvel {
namespace {

using testing_edits::cell;
using testing_edits::rows;
using testing_edits::run;

class CalendarEdits : public testing_support::SeededDb {
 protected:
  void SetUp() override {
    SeededDb::SetUp();
    // The eid day 46072 lies between the national days 46070 and 46075, so one national day can be
    // moved onto a day of its own kind (refused) or of the other kind (allowed). Day 46090 starts
    // as an 'official' row in holidays, which lets the emergency edits show that they leave other
    // kinds on the same date alone.
    run(db, R"sql(
INSERT INTO holiday_kinds(calendar_id,key,name,enabled) VALUES (1,'national','وطني',1),
  (1,'eid','عيد',1);
INSERT INTO official_holidays(calendar_id,date,name,key) VALUES
  (1,46070,'وطني','national'),(1,46072,'عيد','eid'),(1,46075,'وطني 2','national');
INSERT INTO holidays(calendar_id,date,name,kind) VALUES (1,46090,'رسمي','official');
INSERT INTO ramadan_periods(calendar_id,start,days) VALUES (1,46080,30),(1,46440,29);
)sql");
  }

  // Applies the edit written as the page sends it; answers the error or the
  // audit details.
  std::string edit(const std::string& json) {
    // The prefix keeps a mistyped case apart from a refusal: text that does not parse can never
    // match an expected error by accident.
    auto e = json::from_text<CalendarEdit>(json);
    if (!e) return "unreadable: " + e.error();
    auto r = apply_calendar_edit(db, 1, *e);
    return r ? *r : r.error();
  }
};

// The cases share one database and run in order, so later rows build on earlier ones. Moving 46070
// to 46063 comes first, which is why the next move lists 46063national. The count of 3 emergency
// days is 46090, 40000 and 60000 together. Inserting or reordering a case means rechecking every
// expectation after it.
TEST_F(CalendarEdits, EveryOperationAndItsAuditDetails) {
  struct Case {
    const char* edit;
    const char* answer;
    const char* check;     // a query
    const char* expected;  // its rows
  } cases[] = {
      {R"({"op":"weekend","fri_sat":true})", "weekend fri_sat=true",
       "SELECT weekend FROM calendars WHERE id=1", "0000011"},
      {R"({"op":"weekend","fri_sat":false})", "weekend fri_sat=false",
       "SELECT weekend FROM calendars WHERE id=1", "0000010"},
      {R"({"op":"ramadan_mode","mode":2})", "ramadan_mode=2",
       "SELECT ramadan_mode FROM calendars WHERE id=1", "2"},
      {R"({"op":"summer_mode","mode":1})", "summer_mode=1",
       "SELECT summer_mode FROM calendars WHERE id=1", "1"},
      {R"({"op":"kind","key":"eid","enabled":false})", "kind eid=false",
       "SELECT key||enabled FROM holiday_kinds ORDER BY rowid", "national1;eid0"},
      {R"({"op":"move_official","key":"national","date":46070,"new_date":46063})",
       "official national 46070→46063", "SELECT date FROM official_holidays ORDER BY date",
       "46063;46072;46075"},
      // Onto a day another kind holds.
      {R"({"op":"move_official","key":"national","date":46075,"new_date":46072})",
       "official national 46075→46072", "SELECT date||key FROM official_holidays ORDER BY rowid",
       "46063national;46072eid;46072national"},
      {R"({"op":"ramadan_period","start":46080,"new_start":46083,"days":29})",
       "ramadan 46080→46083 29d", "SELECT start||'/'||days FROM ramadan_periods ORDER BY start",
       "46083/29;46440/29"},
      {R"({"op":"add_emergency","date":46090,"name":"  "})", "emergency +46090",
       "SELECT date||kind||ifnull(name,'-') FROM holidays ORDER BY rowid",
       "46090officialرسمي;46090emergency-"},
      {R"({"op":"add_emergency","date":40000,"name":" مطر "})", "emergency +40000",
       "SELECT ifnull(name,'-') FROM holidays WHERE date=40000", "مطر"},
      {R"({"op":"add_emergency","date":60000})", "emergency +60000",
       "SELECT count(*) FROM holidays WHERE kind='emergency'", "3"},
      {R"({"op":"remove_emergency","date":46090})", "emergency -46090",
       "SELECT date||kind FROM holidays WHERE date=46090", "46090official"},
  };
  for (const Case& c : cases) {
    // Names the failing edit in the output, since all cases share the same two assertions.
    SCOPED_TRACE(c.edit);
    EXPECT_EQ(edit(c.edit), c.answer);
    EXPECT_EQ(rows(db, c.check), c.expected);
  }
}

// Each case breaks one limit, mostly by a single step: 46070 to 46078 is 8 days where 7 are
// allowed, 46080 to 46084 is 4 where 3 are, and 39999 and 60001 sit just outside the emergency
// range. The date near the lowest 64-bit value would overflow a plain subtraction, yet must still
// get the too-far message. Removing emergency 46090 fails because that day is only an 'official'
// row.
TEST_F(CalendarEdits, RefusalsChangeNothing) {
  struct Case {
    const char* edit;
    const char* error;
  } cases[] = {
      {R"({"op":"ramadan_mode","mode":3})", "وضع رمضان: 0 عادي، 1 = 25%، 2 = 50%"},
      {R"({"op":"ramadan_mode","mode":-1})", "وضع رمضان: 0 عادي، 1 = 25%، 2 = 50%"},
      {R"({"op":"summer_mode","mode":3})", "حظر الظهيرة في الصيف: 0 عادي، 1 = 25%، 2 = 50%"},
      {R"({"op":"kind","key":"Eid","enabled":true})", "نوع العطلة «Eid» غير موجود"},
      {R"({"op":"move_official","key":"national","date":46070,"new_date":46078})",
       "التاريخ الجديد يبعد أكثر من أسبوع عن الأصلي — تحقّق منه"},
      {R"({"op":"move_official","key":"national","date":46070,"new_date":46075})",
       "توجد عطلة من النوع نفسه في هذا التاريخ"},
      {R"({"op":"move_official","key":"eid","date":46070,"new_date":46071})", "العطلة غير موجودة"},
      {R"({"op":"move_official","key":"eid","date":-9223372036854775807,"new_date":46071})",
       "التاريخ الجديد يبعد أكثر من أسبوع عن الأصلي — تحقّق منه"},
      {R"({"op":"ramadan_period","start":46080,"new_start":46080,"days":31})",
       "رمضان 29 أو 30 يوماً"},
      {R"({"op":"ramadan_period","start":46080,"new_start":46084,"days":30})",
       "بداية رمضان الجديدة تبعد أكثر من 3 أيام عن المسجّلة — تحقّق منها"},
      {R"({"op":"ramadan_period","start":46081,"new_start":46082,"days":30})",
       "فترة رمضان هذه غير موجودة"},
      {R"({"op":"add_emergency","date":39999})", "التاريخ غير صحيح"},
      {R"({"op":"add_emergency","date":60001})", "التاريخ غير صحيح"},
      {R"({"op":"remove_emergency","date":46090})", "هذه العطلة الطارئة غير موجودة"},
  };
  // One dump before the loop is enough: if any refused edit wrote something, the comparison after
  // the loop fails.
  const std::string before = testing::database_dump(db);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit);
    EXPECT_EQ(edit(c.edit), c.error);
  }
  EXPECT_EQ(testing::database_dump(db), before);
  // Adding the same day twice needs a first success, so this pair comes after the dump comparison.
  EXPECT_EQ(edit(R"({"op":"add_emergency","date":46100})"), "emergency +46100");
  EXPECT_EQ(edit(R"({"op":"add_emergency","date":46100})"), "هذا اليوم مسجّل عطلةً طارئة بالفعل");
  // Another period already starts on the new start: the database says so.
  run(db, "INSERT INTO ramadan_periods(calendar_id,start,days) VALUES (1,46082,30)");
  // A move of 2 days with a length of 30 passes both limits, so only the table's uniqueness rule
  // can stop it. The test looks for part of the text because the message is the database's own.
  EXPECT_NE(
      edit(R"({"op":"ramadan_period","start":46080,"new_start":46082,"days":30})").find("UNIQUE"),
      std::string::npos);
}

TEST_F(CalendarEdits, WeekendOfAMissingCalendarIsTheViewsToReport) {
  // Setting the weekend of an absent calendar reports success, so a caller learns that the id is
  // wrong only from loading the view afterwards.
  EXPECT_TRUE(set_calendar_weekend(db, 42, true));
  EXPECT_EQ(error_of(load_calendar_view(db, 42)), "التقويم غير موجود");
  EXPECT_FALSE(add_emergency_holiday(db, 42, 46000, std::nullopt));  // refused by the key
}

}  // namespace
}  // namespace orvel
