/*
 * Makes single changes to a stored calendar: its weekend, its Ramadan and summer modes, its
 * holiday kinds, and the dates of holidays and Ramadan periods. Each operation checks its values,
 * runs one SQL statement and turns a missing row or a known conflict into a message for the user.
 * apply_calendar_edit picks the operation from a variant and answers a short text describing what
 * was done. Projects that use the calendar are not rescheduled here.
 */
#include "store/calendar_edits.h"

#include <cstdlib>
#include <utility>
#include <variant>

#include "core/unicode.h"

namespace orvel {

namespace {

// The same range that import_calendar_json accepts for both modes.
bool is_mode(std::int64_t mode) { return mode >= 0 && mode <= 2; }

// Recognised by SQLite's own wording, "UNIQUE constraint failed: ...", so the database's text must
// reach this check unchanged.
bool unique_violation(const std::string& error) {
  return error.find("UNIQUE") != std::string::npos;
}

std::string decimal(std::int64_t n) { return std::to_string(n); }

// |a - b| > limit, for any two day numbers: the distance of two 64-bit
// numbers always fits 64 unsigned bits.
bool farther_than(Day a, Day b, std::uint64_t limit) {
  // Signed subtraction could overflow for days far apart. Taking the smaller from the larger as
  // unsigned numbers gives the true distance, even for negative days: for -3 and 4 the result
  // wraps round to 7.
  const std::uint64_t distance =
      a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
            : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
  return distance > limit;
}

}  // namespace

Status set_calendar_weekend(sql::Connection& db, std::int64_t calendar_id, bool fri_sat) {
  // The number of changed rows is not looked at, so an id that matches no calendar also answers
  // ok.
  ORVEL_TRY(sql::execute(db, "UPDATE calendars SET weekend=? WHERE id=?",
                         fri_sat ? "0000011" : "0000010", calendar_id));
  return ok();
}

Status set_calendar_ramadan_mode(sql::Connection& db, std::int64_t calendar_id, std::int64_t mode) {
  // Checked before the update, so a refused mode leaves the stored one as it was.
  if (!is_mode(mode)) return fail("وضع رمضان: 0 عادي، 1 = 25%، 2 = 50%");
  ORVEL_TRY(sql::execute(db, "UPDATE calendars SET ramadan_mode=? WHERE id=?", mode, calendar_id));
  return ok();
}

Status set_calendar_summer_mode(sql::Connection& db, std::int64_t calendar_id, std::int64_t mode) {
  if (!is_mode(mode)) return fail("حظر الظهيرة في الصيف: 0 عادي، 1 = 25%، 2 = 50%");
  ORVEL_TRY(sql::execute(db, "UPDATE calendars SET summer_mode=? WHERE id=?", mode, calendar_id));
  return ok();
}

Status set_holiday_kind_enabled(sql::Connection& db, std::int64_t calendar_id, std::string_view key,
                                bool enabled) {
  ORVEL_ASSIGN(std::int64_t changed,
               sql::execute(db, "UPDATE holiday_kinds SET enabled=? WHERE calendar_id=? AND key=?",
                            enabled ? 1 : 0, calendar_id, key));
  // SQLite counts the rows an UPDATE matches, even if the value stays the same, so setting a kind
  // to its present state succeeds and 0 means there is no such key. Direction controls in the key
  // are escaped because they could reorder the Arabic sentence around it.
  if (changed == 0) return fail("نوع العطلة «" + escape_direction_controls(key) + "» غير موجود");
  return ok();
}

Status move_official_holiday(sql::Connection& db, std::int64_t calendar_id, std::string_view key,
                             Day date, Day new_date) {
  // The limit itself is allowed: 46000 to 46007 passes, 46000 to 46008 does not.
  if (farther_than(date, new_date, 7))
    return fail("التاريخ الجديد يبعد أكثر من أسبوع عن الأصلي — تحقّق منه");
  auto changed = sql::execute(db,
                              "UPDATE official_holidays SET date=? WHERE calendar_id=? AND key=? "
                              "AND date=?",
                              new_date, calendar_id, key, date);
  // The error is examined here instead of being passed straight on, because a second holiday of
  // the same kind on the new date gets its own message; other errors keep the database's text.
  if (!changed) {
    if (unique_violation(changed.error())) return fail("توجد عطلة من النوع نفسه في هذا التاريخ");
    return fail(std::move(changed).error());
  }
  // `date` is part of the search, so this also happens when the kind exists but is stored on
  // another day.
  if (*changed == 0) return fail("العطلة غير موجودة");
  return ok();
}

Status move_ramadan_period(sql::Connection& db, std::int64_t calendar_id, Day start, Day new_start,
                           std::int64_t days) {
  // Only these two lengths are accepted here, although an imported block may hold any length from
  // 0 to 366.
  if (days != 29 && days != 30) return fail("رمضان 29 أو 30 يوماً");
  if (farther_than(start, new_start, 3))
    return fail("بداية رمضان الجديدة تبعد أكثر من 3 أيام عن المسجّلة — تحقّق منها");
  // Start and length change in one statement, so neither is stored without the other. With
  // new_start equal to start, the distance is 0 and only the length changes.
  ORVEL_ASSIGN(std::int64_t changed,
               sql::execute(db,
                            "UPDATE ramadan_periods SET start=?, days=? WHERE calendar_id=? AND "
                            "start=?",
                            new_start, days, calendar_id, start));
  if (changed == 0) return fail("فترة رمضان هذه غير موجودة");
  return ok();
}

Status add_emergency_holiday(sql::Connection& db, std::int64_t calendar_id, Day date,
                             const std::optional<std::string>& name) {
  // Both ends of the range are accepted.
  if (date < 40000 || date > 60000) return fail("التاريخ غير صحيح");
  // Stays empty, and is stored as NULL, when no name is given or when it is only white space;
  // other names lose the space around them.
  std::optional<std::string> stored;
  if (name && !trim(*name).empty()) stored = std::string(trim(*name));
  auto inserted = sql::execute(db,
                               "INSERT INTO holidays(calendar_id,date,name,kind) VALUES "
                               "(?,?,?,'emergency')",
                               calendar_id, date, stored);
  if (!inserted) {
    // The day is already stored as an emergency holiday of this calendar, and the existing row
    // keeps its name.
    if (unique_violation(inserted.error())) return fail("هذا اليوم مسجّل عطلةً طارئة بالفعل");
    return fail(std::move(inserted).error());
  }
  return ok();
}

Status remove_emergency_holiday(sql::Connection& db, std::int64_t calendar_id, Day date) {
  // The condition on `kind` protects other holidays on the same day: an official one stays and, if
  // it is the only one, the answer is that there is no such emergency holiday.
  ORVEL_ASSIGN(std::int64_t removed,
               sql::execute(db,
                            "DELETE FROM holidays WHERE calendar_id=? AND date=? AND "
                            "kind='emergency'",
                            calendar_id, date));
  if (removed == 0) return fail("هذه العطلة الطارئة غير موجودة");
  return ok();
}

// Each branch runs its operation first, and a failure returns at once with that operation's error,
// so a description is only given for an edit that succeeded.
Result<std::string> apply_calendar_edit(sql::Connection& db, std::int64_t calendar_id,
                                        const CalendarEdit& edit) {
  using Ops = CalendarEditOps;
  return std::visit(
      [&](const auto& op) -> Result<std::string> {
        using Op = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<Op, Ops::Weekend>) {
          ORVEL_TRY(set_calendar_weekend(db, calendar_id, op.fri_sat));
          return std::string("weekend fri_sat=") + (op.fri_sat ? "true" : "false");
        } else if constexpr (std::is_same_v<Op, Ops::RamadanMode>) {
          ORVEL_TRY(set_calendar_ramadan_mode(db, calendar_id, op.mode));
          return "ramadan_mode=" + decimal(op.mode);
        } else if constexpr (std::is_same_v<Op, Ops::SummerMode>) {
          ORVEL_TRY(set_calendar_summer_mode(db, calendar_id, op.mode));
          return "summer_mode=" + decimal(op.mode);
        } else if constexpr (std::is_same_v<Op, Ops::Kind>) {
          ORVEL_TRY(set_holiday_kind_enabled(db, calendar_id, op.key, op.enabled));
          return "kind " + op.key + "=" + (op.enabled ? "true" : "false");
        } else if constexpr (std::is_same_v<Op, Ops::MoveOfficial>) {
          ORVEL_TRY(move_official_holiday(db, calendar_id, op.key, op.date, op.new_date));
          // Gives, for example, "official eid 46000→46001": the dates stay plain day numbers.
          return "official " + op.key + " " + decimal(op.date) + "→" + decimal(op.new_date);
        } else if constexpr (std::is_same_v<Op, Ops::RamadanPeriod>) {
          ORVEL_TRY(move_ramadan_period(db, calendar_id, op.start, op.new_start, op.days));
          // Gives, for example, "ramadan 45700→45701 30d"; the last number is the new length.
          return "ramadan " + decimal(op.start) + "→" + decimal(op.new_start) + " " +
                 decimal(op.days) + "d";
        } else if constexpr (std::is_same_v<Op, Ops::AddEmergency>) {
          ORVEL_TRY(add_emergency_holiday(db, calendar_id, op.date, op.name));
          return "emergency +" + decimal(op.date);
        } else {
          // This branch names no type: it takes whatever the tests above leave over, which must be
          // the removal of an emergency holiday. A new kind of edit needs its own branch above,
          // because one with a `date` field would compile here and delete a holiday.
          ORVEL_TRY(remove_emergency_holiday(db, calendar_id, op.date));
          return "emergency -" + decimal(op.date);
        }
      },
      static_cast<const CalendarEdit::variant&>(edit));
}

}  // namespace orvel
