/*
 * Serves the calendar screen: it reads calendars into view structures and copies, renames and
 * deletes their rows. load_calendar_view gathers the whole of one calendar, and copy_calendar also
 * uses it to prove that the source exists. New names pass through check_calendar_name before
 * anything is written. Copying and deleting finish their checks first and then write inside a
 * transaction, so an early return leaves without a commit.
 */
#include "store/calendar_store.h"

#include <algorithm>
#include <utility>

#include "core/unicode.h"
#include "engine/holidays.h"
#include "store/calendar_load.h"
#include "store/catalog.h"
#include "store/db.h"

namespace orvel {

namespace {

// A failure here also fails list_calendar_infos and delete_calendar_row, before either touches a
// calendar.
Result<std::int64_t> default_calendar_id(sql::Connection& db) {
  ORVEL_ASSIGN(TemplateAndCalendar defaults, default_template_and_calendar(db));
  return defaults.calendar_id;
}

Result<std::vector<HolidayKindView>> read_kinds(sql::Connection& db, std::int64_t calendar_id) {
  // The subquery counts a kind's official days whether or not the kind is enabled, and gives 0 for
  // a kind without any. Ordering by rowid keeps the kinds in the order they were inserted.
  ORVEL_ASSIGN(sql::Statement st,
               sql::query(db,
                          "SELECT k.key,k.name,k.enabled,(SELECT count(*) FROM official_holidays "
                          "o WHERE o.calendar_id=k.calendar_id AND o.key=k.key) FROM "
                          "holiday_kinds k WHERE k.calendar_id=? ORDER BY k.rowid",
                          calendar_id));
  std::vector<HolidayKindView> out;
  ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
    HolidayKindView& k = out.emplace_back();
    return sql::read_columns(r, k.key, k.name, k.enabled, k.count);
  }));
  return out;
}

}  // namespace

Status require_calendar(sql::Connection& db, std::int64_t calendar_id) {
  auto row = sql::query_row(db, "SELECT name FROM calendars WHERE id=?", calendar_id);
  // Only the no-rows error becomes the calendar message; any other database error passes through
  // unchanged, so a real fault is not reported as a missing calendar.
  if (!row) return fail(row.error() == sql::kNoRows ? std::string(kCalendarMissing) : row.error());
  return ok();
}

Result<std::vector<CalendarListItem>> list_calendar_infos(sql::Connection& db) {
  ORVEL_ASSIGN(std::int64_t default_id, default_calendar_id(db));
  ORVEL_ASSIGN(sql::Statement st,
               sql::query(db,
                          "SELECT c.id,c.name,(SELECT count(*) FROM projects p WHERE "
                          "p.calendar_id=c.id AND p.deleted_at IS NULL) FROM calendars c "
                          "ORDER BY c.id"));
  std::vector<CalendarListItem> out;
  ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
    // The reference is used only within this callback, before the next emplace_back can move the
    // elements. If a read fails, the half-filled item is dropped with the whole list.
    CalendarListItem& c = out.emplace_back();
    ORVEL_TRY(sql::read_columns(r, c.id, c.name, c.projects));
    c.is_default = c.id == default_id;
    return ok();
  }));
  return out;
}

// The query must select date and name first, in that order. An unknown calendar gives an empty
// list, not an error, so callers check that the calendar exists by other means.
Result<std::vector<HolidayDayView>> query_holiday_entries(sql::Connection& db,
                                                          std::int64_t calendar_id,
                                                          std::string_view sql, bool with_key) {
  ORVEL_ASSIGN(sql::Statement st, sql::query(db, sql, calendar_id));
  std::vector<HolidayDayView> out;
  ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
    HolidayDayView& d = out.emplace_back();
    ORVEL_TRY(sql::read_columns(r, d.date, d.name));
    // A query without a third column must pass false, or this would read a column that is not
    // there. The key then stays empty.
    if (with_key) ORVEL_READ(d.key, r.opt_text(2));
    return ok();
  }));
  return out;
}

Result<CalendarView> load_calendar_view(sql::Connection& db, std::int64_t calendar_id) {
  CalendarView view;
  view.id = calendar_id;
  std::string weekend;
  {
    // This comes first so that a missing calendar gets kCalendarMissing; load_holiday_rules would
    // answer with the bare no-rows text.
    auto row = sql::query_row(db,
                              "SELECT name,weekend,ramadan_mode,summer_mode FROM calendars "
                              "WHERE id=?",
                              calendar_id);
    if (!row)
      return fail(row.error() == sql::kNoRows ? std::string(kCalendarMissing) : row.error());
    ORVEL_TRY(sql::read_columns(*row, view.name, weekend, view.ramadan_mode, view.summer_mode));
  }
  ORVEL_ASSIGN(view.kinds, read_kinds(db, calendar_id));
  // Official days are read here as well as in load_holiday_rules because the view keeps a NULL
  // name as absent, while the rules turn it into an empty string.
  ORVEL_ASSIGN(view.official,
               query_holiday_entries(db, calendar_id,
                                     "SELECT date,name,key FROM official_holidays WHERE "
                                     "calendar_id=? ORDER BY date",
                                     true));
  ORVEL_ASSIGN(view.emergency,
               query_holiday_entries(db, calendar_id,
                                     "SELECT date,name FROM holidays WHERE calendar_id=? AND "
                                     "kind='emergency' ORDER BY date",
                                     false));
  ORVEL_ASSIGN(HolidayRules rules, load_holiday_rules(db, calendar_id));
  view.fixed.assign(rules.fixed.begin(), rules.fixed.end());
  view.ramadan = rules.ramadan;
  // The same days off load_work_calendar gives the scheduler, built from the
  // rules already read.
  WorkCalendar calendar;
  calendar.weekend = weekend_from_text(weekend);
  // A calendar with no working weekday fails the whole view, and copy_calendar with it, since
  // copying loads this view of its source.
  ORVEL_TRY(check_calendar(calendar));
  ORVEL_ASSIGN(std::vector<Day> built, build_calendar(rules, calendar.weekend));
  // unique removes only neighbouring repeats, so the sort has to come first: 46072, 46070, 46072
  // becomes 46070, 46072.
  std::sort(built.begin(), built.end());
  built.erase(std::unique(built.begin(), built.end()), built.end());
  view.built.assign(built.begin(), built.end());
  {
    ORVEL_ASSIGN(sql::Statement st,
                 sql::query(db,
                            "SELECT code FROM projects WHERE calendar_id=? AND deleted_at IS NULL "
                            "ORDER BY code",
                            calendar_id));
    ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
      ORVEL_ASSIGN(std::string code, r.text(0));
      view.projects.push_back(std::move(code));
      return ok();
    }));
  }
  // An exact match of the text: "1000011" also has Friday and Saturday off but gives false,
  // because Sunday is off too.
  view.fri_sat = weekend == "0000011";
  return view;
}

Result<std::string> check_calendar_name(sql::Connection& db, std::string_view name,
                                        std::optional<std::int64_t> except) {
  std::string trimmed(trim(name));
  if (trimmed.empty()) return fail("اكتب اسم التقويم");
  // Characters are counted, not bytes, so 60 Arabic letters pass although they take 120 bytes in
  // UTF-8.
  if (count_chars(trimmed) > 60) return fail("اسم التقويم طويل جداً (60 حرفاً بحد أقصى)");
  // Without an exception, -1 stands in so that the id test is still a plain comparison. The name
  // comparison is by letter case: "friday" and "Friday" can both exist.
  ORVEL_ASSIGN(sql::Statement st, sql::query(db, "SELECT id FROM calendars WHERE name=? AND id<>?",
                                             trimmed, except.value_or(-1)));
  ORVEL_ASSIGN(bool taken, st.step());
  // step answers true when a row was found, which means another calendar has the name. Only the
  // message shows the escaped form; the name returned is the trimmed one.
  if (taken)
    return fail(fill("يوجد تقويم بالاسم «{}» بالفعل", {escape_direction_controls(trimmed)}));
  return trimmed;
}

Result<std::int64_t> copy_calendar(sql::Connection& db, std::int64_t source_id,
                                   std::string_view name) {
  ORVEL_ASSIGN(std::string trimmed, check_calendar_name(db, name, std::nullopt));
  // An INSERT ... SELECT from a missing source adds no row and raises no error, and the id read
  // after it would then belong to some earlier insert. Loading the view first rules that out.
  ORVEL_TRY(load_calendar_view(db, source_id));
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
  ORVEL_TRY(sql::execute(db,
                         "INSERT INTO calendars(name,weekend,ramadan_mode,summer_mode) SELECT "
                         "?,weekend,ramadan_mode,summer_mode FROM calendars WHERE id=?",
                         trimmed, source_id));
  // Has to be read before the loop, whose inserts change the last row id.
  const std::int64_t id = db.last_insert_rowid();
  // In each statement ?1 is the new calendar and ?2 the source. A new holiday table or column must
  // be added here, or copies will silently lack it.
  for (const char* copy : {
           "INSERT INTO holidays(calendar_id,date,name,kind) SELECT ?1,date,name,kind FROM "
           "holidays WHERE calendar_id=?2",
           "INSERT INTO holiday_kinds(calendar_id,key,name,enabled) SELECT ?1,key,name,enabled "
           "FROM holiday_kinds WHERE calendar_id=?2",
           "INSERT INTO official_holidays(calendar_id,date,name,key) SELECT ?1,date,name,key "
           "FROM official_holidays WHERE calendar_id=?2",
           "INSERT INTO ramadan_periods(calendar_id,start,days) SELECT ?1,start,days FROM "
           "ramadan_periods WHERE calendar_id=?2",
       }) {
    ORVEL_TRY(sql::execute(db, copy, id, source_id));
  }
  ORVEL_TRY(tx.commit());
  return id;
}

Status rename_calendar_row(sql::Connection& db, std::int64_t calendar_id, std::string_view name) {
  // Passing the calendar's own id lets it keep its name, for example when only the spaces around
  // it differ.
  ORVEL_ASSIGN(std::string trimmed, check_calendar_name(db, name, calendar_id));
  ORVEL_ASSIGN(std::int64_t changed,
               sql::execute(db, "UPDATE calendars SET name=? WHERE id=?", trimmed, calendar_id));
  // SQLite counts a matched row as changed even if the name stays the same, so 0 can only mean
  // that no calendar has this id.
  if (changed == 0) return fail(std::string(kCalendarMissing));
  return ok();
}

Status delete_calendar_row(sql::Connection& db, std::int64_t calendar_id) {
  ORVEL_ASSIGN(std::int64_t default_id, default_calendar_id(db));
  if (calendar_id == default_id) return fail("لا يمكن حذف تقويم الشركة الافتراضي");
  // Projects marked as deleted are not counted, so they never block the deletion.
  ORVEL_ASSIGN(std::int64_t used,
               sql::query_i64(db,
                              "SELECT count(*) FROM projects WHERE calendar_id=? AND deleted_at "
                              "IS NULL",
                              calendar_id));
  if (used > 0)
    return fail(
        fill("التقويم مستخدم في {} مشروع — انقل المشاريع لتقويم آخر أولاً", {std::to_string(used)}));
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
  // After the check above, only removed projects can still name this calendar. They are moved
  // before the delete so that none is left pointing at an id that is gone.
  ORVEL_TRY(sql::execute(db, "UPDATE projects SET calendar_id=? WHERE calendar_id=?", default_id,
                         calendar_id));
  // No statement here removes the calendar's holiday rows; the delete test expects them gone as
  // well, so that part rests on the database schema.
  ORVEL_ASSIGN(std::int64_t deleted,
               sql::execute(db, "DELETE FROM calendars WHERE id=?", calendar_id));
  // Returning before the commit also leaves the project update uncommitted.
  if (deleted == 0) return fail(std::string(kCalendarMissing));
  return tx.commit();
}

}  // namespace orvel
