/*
 * Reads a stored calendar and turns it into the set of days off that the engine works with. The
 * weekend text is parsed and checked first, then the holiday rules are collected table by table,
 * and build_calendar combines both into days. Any failed query or unreadable column ends the load
 * with that error, so a caller never gets a partly filled calendar.
 */
#include "store/calendar_load.h"

#include "core/unicode.h"
#include "engine/holidays.h"

namespace orvel {

// One unreadable value fails the whole list. No matching rows gives an empty list, so an unknown
// calendar id is not noticed here.
Result<std::vector<Day>> query_day_list(sql::Connection& conn, std::string_view sql,
                                        std::int64_t calendar_id) {
  auto st = sql::query(conn, sql, calendar_id);
  if (!st) return fail(std::move(st).error());
  std::vector<Day> days;
  ORVEL_TRY(sql::each_row(*st, [&](const sql::Statement& row) -> Status {
    Day d = 0;
    ORVEL_READ(d, row.i64(0));
    days.push_back(d);
    return ok();
  }));
  return days;
}

ReductionMode reduction_mode_from_code(std::int64_t code) {
  return code == 1   ? ReductionMode::Quarter
         : code == 2 ? ReductionMode::Half
                     : ReductionMode::Normal;
}

Result<std::string> query_weekend(sql::Connection& conn, std::int64_t calendar_id) {
  auto row = sql::query_row(conn, "SELECT weekend FROM calendars WHERE id=?", calendar_id);
  if (!row) return fail(std::move(row).error());
  return row->text(0);
}

Result<std::int64_t> query_ramadan_mode(sql::Connection& conn, std::int64_t calendar_id) {
  return sql::query_i64(conn, "SELECT ramadan_mode FROM calendars WHERE id=?", calendar_id);
}

Result<std::int64_t> query_summer_mode(sql::Connection& conn, std::int64_t calendar_id) {
  return sql::query_i64(conn, "SELECT summer_mode FROM calendars WHERE id=?", calendar_id);
}

// The list queries simply come back empty for an unknown id. It is the two mode queries at the
// end, which need a row in calendars, that make such an id fail.
Result<HolidayRules> load_holiday_rules(sql::Connection& conn, std::int64_t calendar_id) {
  HolidayRules rules;
  // Both 'official' and 'computed' rows count as fixed days. Rows of other kinds, such as
  // 'ramadan', are left out.
  ORVEL_READ(rules.fixed,
             query_day_list(conn,
                            "SELECT date FROM holidays WHERE calendar_id=? AND kind IN "
                            "('official','computed') ORDER BY date",
                            calendar_id));
  ORVEL_READ(
      rules.emergency,
      query_day_list(
          conn, "SELECT date FROM holidays WHERE calendar_id=? AND kind='emergency' ORDER BY date",
          calendar_id));
  // Days of disabled kinds are loaded too; enabled_keys travels beside them so that build_calendar
  // can tell which ones count. A NULL name becomes an empty string here.
  auto official = sql::query(conn,
                             "SELECT date,COALESCE(name,'') AS name,key FROM official_holidays "
                             "WHERE calendar_id=? ORDER BY date",
                             calendar_id);
  if (!official) return fail(std::move(official).error());
  ORVEL_READ(rules.official, sql::read_rows<OfficialHoliday>(*official));
  auto kinds = sql::query(conn, "SELECT key FROM holiday_kinds WHERE calendar_id=? AND enabled=1",
                          calendar_id);
  if (!kinds) return fail(std::move(kinds).error());
  ORVEL_TRY(sql::each_row(*kinds, [&](const sql::Statement& row) -> Status {
    std::string key;
    ORVEL_READ(key, row.text(0));
    rules.enabled_keys.insert(std::move(key));
    return ok();
  }));
  auto ramadan_rows =
      sql::query(conn, "SELECT start,days FROM ramadan_periods WHERE calendar_id=? ORDER BY start",
                 calendar_id);
  if (!ramadan_rows) return fail(std::move(ramadan_rows).error());
  ORVEL_READ(rules.ramadan, sql::read_rows<RamadanPeriod>(*ramadan_rows));
  std::int64_t ramadan = 0, summer = 0;
  ORVEL_READ(ramadan, query_ramadan_mode(conn, calendar_id));
  ORVEL_READ(summer, query_summer_mode(conn, calendar_id));
  rules.ramadan_mode = reduction_mode_from_code(ramadan);
  rules.summer_mode = reduction_mode_from_code(summer);
  return rules;
}

Weekend weekend_from_text(std::string_view text) {
  Weekend w{};
  std::size_t pos = 0;
  // The index counts characters, not bytes, because next_char moves pos past a whole character.
  // For a two-byte character followed by "1", i=0 consumes both bytes and stays false, and i=1
  // reads the "1" and sets Monday off.
  for (std::size_t i = 0; i < w.size() && pos < text.size(); ++i)
    w[i] = next_char(text, pos) == U'1';
  return w;
}

Result<WorkCalendar> load_work_calendar(sql::Connection& conn, std::int64_t calendar_id) {
  // Reading the weekend first means an unknown id fails here, before any holiday table is read.
  auto text = query_weekend(conn, calendar_id);
  if (!text) return fail(std::move(text).error());
  WorkCalendar cal;
  cal.weekend = weekend_from_text(*text);
  // Every day off would leave nothing to schedule on; refuse it here rather
  // than let a later walk over working days find none.
  ORVEL_TRY(check_calendar(cal));
  auto rules = load_holiday_rules(conn, calendar_id);
  if (!rules) return fail(std::move(rules).error());
  auto days = build_calendar(*rules, cal.weekend);
  if (!days) return fail(std::move(days).error());
  cal.holidays.insert(days->begin(), days->end());
  return cal;
}

}  // namespace orvel
