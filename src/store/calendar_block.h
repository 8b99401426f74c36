// The calendar block of the project file: a working calendar's rules as JSON,
// so that a project is scheduled the same way on another installation.
//
//   {"holiday_kinds":[[key,name,enabled],...], "holidays":[[date,name,kind],...],
//    "official_holidays":[[date,name,key],...], "ramadan_mode":0,
//    "ramadan_periods":[[start,days],...], "summer_mode":1, "weekend":"0000010"}
//
// "summer_mode" is written only when it is not 0, and a block without it
// reads as summer mode 0 (files that always write it match the same
// calendars). Names travel as "" for none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/result.h"
#include "core/sqlite.h"

namespace orvel {

struct CalendarInfo {
  std::int64_t id = 0;
  std::string name;
};

// The block of one calendar; "التقويم غير موجود" for an unknown id.
Result<json::Value> export_calendar_json(sql::Connection& db, std::int64_t calendar_id);

// The first calendar (ascending id) whose block equals the given one.
Result<std::optional<CalendarInfo>> find_matching_calendar(sql::Connection& db,
                                                           const json::Value& block);

// Creates a calendar from a block under a free name made from `name` (cut to
// 50 characters; "تقويم من ملف مشروع" when blank; " (2)", " (3)" ... when
// taken) and answers its id. Every row is checked before it is stored:
// dates and Ramadan starts are whole day numbers the scheduler accepts,
// Ramadan lengths 0 to 366 days, flags whole numbers; anything else is
// "ملف المشروع تالف (التقويم)". Opens no transaction: the caller's import
// takes a partly made calendar back.
Result<std::int64_t> import_calendar_json(sql::Connection& db, std::string_view name,
                                          const json::Value& block);

// "ملف المشروع تالف (التقويم) (holidays): " + the database's text.
std::string project_file_calendar_error(std::string_view table, std::string_view db_error);

}  // namespace orvel
