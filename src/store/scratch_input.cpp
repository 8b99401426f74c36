/*
 * Loads a project's dates, activities and enabled links from SQLite, converts their stored texts
 * and reals into engine types, and hands them to schedule_network with the project's calendar. The
 * converters accept any stored value, falling back to a default where a text is unknown. A failed
 * query or a missing start date ends the computation with an error.
 */
#include "store/scratch_input.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/network.h"
#include "store/calendar_load.h"

namespace orvel {
namespace {

// Any text other than the two milestone names counts as a task, including the empty text that
// stands in for NULL.
ActType act_type_from_text(const std::string& text) {
  if (text == "start_ms") return ActType::start_ms;
  if (text == "finish_ms") return ActType::finish_ms;
  return ActType::task;
}

// Whole working days from a stored real: the fraction dropped toward zero,
// NaN as 0 and values beyond the 64-bit range held at its ends (a damaged
// row must not make the conversion undefined).
std::int64_t whole_days(double dur) {
  if (std::isnan(dur)) return 0;
  // The two bounds differ on purpose: 2^63 is one past the largest 64-bit integer, while -2^63 is
  // exactly the smallest and converts normally.
  if (dur >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  if (dur < -0x1p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(dur);
}

// An unknown kind falls back to FS, so the link still takes part in the network.
RelKind rel_kind_from_text(const std::string& text) {
  if (text == "SS") return RelKind::SS;
  if (text == "FF") return RelKind::FF;
  if (text == "SF") return RelKind::SF;
  return RelKind::FS;
}

}  // namespace

Result<ModelSchedule> compute_scratch_schedule(sql::Connection& db, std::int64_t project_id) {
  std::optional<Day> start, target;
  std::int64_t calendar_id = 0;
  {
    // A deleted project matches no row, so it fails with the same error as an unknown id.
    ORVEL_ASSIGN(sql::Statement row,
                 sql::query_row(db,
                                "SELECT start_date,target_date,calendar_id FROM projects "
                                "WHERE id=? AND deleted_at IS NULL",
                                project_id));
    ORVEL_TRY(sql::read_columns(row, start, target, calendar_id));
  }
  if (!start) return fail("تاريخ بداية المشروع مطلوب");

  std::vector<NetActivity> activities;
  {
    ORVEL_ASSIGN(
        sql::Statement st,
        db.prepare_cached("SELECT act_id,dur_default,act_type,cons_start FROM prj_activities "
                          "WHERE project_id=? ORDER BY seq"));
    ORVEL_TRY(st.bind_all(project_id));
    ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
      NetActivity a;
      double dur = 0;
      // Read as optional because the type may be NULL, whereas a link's kind is read as plain
      // text.
      std::optional<std::string> type;
      ORVEL_TRY(sql::read_columns(r, a.id, dur, type, a.cons_start));
      a.dur = whole_days(dur);
      a.act_type = act_type_from_text(type.value_or(""));
      activities.push_back(std::move(a));
      return ok();
    }));
  }

  // Disabled links are left out by the query, so they cannot close a loop in the network.
  std::vector<NetLink> links;
  {
    ORVEL_ASSIGN(sql::Statement st,
                 db.prepare_cached("SELECT pred,succ,kind,lag FROM prj_relations "
                                   "WHERE project_id=? AND disabled=0 ORDER BY seq"));
    ORVEL_TRY(st.bind_all(project_id));
    ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
      NetLink l;
      std::string kind;
      ORVEL_TRY(sql::read_columns(r, l.pred, l.succ, kind, l.lag));
      l.kind = rel_kind_from_text(kind);
      links.push_back(std::move(l));
      return ok();
    }));
  }

  ORVEL_ASSIGN(WorkCalendar calendar, load_work_calendar(db, calendar_id));
  // The start is dereferenced only because its absence was refused above; the target may still be
  // none.
  ORVEL_ASSIGN(ScheduleResult schedule,
               schedule_network(activities, links, calendar, *start, target));
  ModelSchedule out;
  out.schedule = std::move(schedule);
  out.start = *start;
  return out;
}

}  // namespace orvel
