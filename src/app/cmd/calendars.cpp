#include "app/cmd/calendars.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "app/cmd/areas.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/edit/undo_history.h"
#include "app/readers.h"
#include "app/state.h"
#include "store/audit.h"
#include "store/calendar_assign.h"
#include "store/calendar_edits.h"
#include "store/calendar_load.h"
#include "store/calendar_store.h"
#include "store/catalog.h"

namespace orvel {

namespace {

Result<std::int64_t> calendar_or_default(sql::Connection& db, std::optional<std::int64_t> id) {
  if (id) return *id;
  ORVEL_ASSIGN(TemplateAndCalendar defaults, default_template_and_calendar(db));
  return defaults.calendar_id;
}

// The calendar an edit changes: the one asked for, else the default one. A
// calendar that is not there is refused before anything is written, as a
// rename refuses it; an edit of its holidays would otherwise meet the
// database's own words for a missing key.
Result<std::int64_t> calendar_to_edit(sql::Connection& db, std::optional<std::int64_t> id) {
  ORVEL_ASSIGN(std::int64_t calendar, calendar_or_default(db, id));
  ORVEL_TRY(require_calendar(db, calendar));
  return calendar;
}

}  // namespace

Result<std::vector<CalendarListItem>> list_calendars(AppState& state) {
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(ReadDb db, read_db(state));
  return list_calendar_infos(*db);
}

Result<CalendarView> calendar_view(AppState& state, std::optional<std::int64_t> calendar_id) {
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(ReadDb db, read_db(state));
  ORVEL_ASSIGN(std::int64_t id, calendar_or_default(*db, calendar_id));
  return load_calendar_view(*db, id);
}

namespace {

// At most this many readers reschedule a calendar's projects at once, so
// that other users' reads still find readers free.
constexpr std::size_t kPlanningReaders = 5;

// The calendar edit with its projects rescheduled on readers beside the
// writer: the writer checks and applies the edit in its transaction, the
// readers then take their snapshots of the last commit (nothing else can
// commit while the writer's transaction holds the write lock) and reschedule
// the projects in parallel, and the writer writes each project's results as
// soon as they are ready; one commit ends it. Reads of other users go on
// meanwhile on the other readers. None when no reader can be spared or opened, when the edit
// is refused or its calendar missing: the caller then does it all under the
// writer, which answers those as it always did.
Result<std::optional<CalendarEditResult>> edit_beside_writer(
    AppState& state, const User& user, const CalendarEdit& edit,
    std::optional<std::int64_t> calendar_id) {
  const std::size_t wanted = std::min<std::size_t>(usable_processors(), kPlanningReaders);
  // Taken at once, never one by one: another edit or a restore waiting for
  // readers while this one holds some and waits for more would wait forever.
  std::vector<ReaderPool::Lease> leases = state.readers.take_some(wanted);
  if (leases.empty()) return std::nullopt;
  std::vector<sql::Connection*> readers;
  for (ReaderPool::Lease& lease : leases) readers.push_back(&*lease);
  ORVEL_ASSIGN(auto db, state.db.lock());
  std::optional<sql::Transaction> tx;
  std::int64_t id = 0;
  WorkCalendar calendar;
  std::vector<CalendarProject> projects;
  Status prepared = [&]() -> Status {
    ORVEL_ASSIGN(id, calendar_to_edit(*db, calendar_id));
    Result<sql::Transaction> begun = sql::Transaction::begin(*db);
    if (!begun) return fail(std::move(begun).error());
    tx.emplace(std::move(*begun));
    ORVEL_ASSIGN(std::string details, apply_calendar_edit(*db, id, edit));
    ORVEL_TRY(audit(*db, user.id, "calendar_edit", "calendar", std::to_string(id), details));
    ORVEL_ASSIGN(calendar, load_work_calendar(*db, id));
    ORVEL_ASSIGN(projects, calendar_projects(*db, id));
    return begin_snapshots(readers);
  }();
  if (!prepared) {
    end_snapshots(readers);
    return std::nullopt;  // tx, if open, takes the edit back
  }
  CalendarEditResult out;
  auto rescheduled = reschedule_on_readers(*db, readers, calendar, std::move(projects));
  end_snapshots(readers);
  if (!rescheduled) return fail(std::move(rescheduled).error());
  out.recalc = std::move(*rescheduled);
  ORVEL_ASSIGN(out.view, load_calendar_view(*db, id));
  ORVEL_TRY(tx->commit());
  return out;
}

}  // namespace

Result<CalendarEditResult> calendar_edit(AppState& state, CalendarEdit edit,
                                         std::optional<std::int64_t> calendar_id) {
  ORVEL_ASSIGN(User user, require_writer(state, kAdminRoles));
  if (state.readers.enabled()) {
    ORVEL_ASSIGN(std::optional<CalendarEditResult> done,
                 edit_beside_writer(state, user, edit, calendar_id));
    if (done) return std::move(*done);
  }
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(std::int64_t id, calendar_to_edit(*db, calendar_id));
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  ORVEL_ASSIGN(std::string details, apply_calendar_edit(*db, id, edit));
  ORVEL_TRY(audit(*db, user.id, "calendar_edit", "calendar", std::to_string(id), details));
  CalendarEditResult out;
  ORVEL_ASSIGN(out.recalc, recalc_calendar_projects(*db, id));
  ORVEL_ASSIGN(out.view, load_calendar_view(*db, id));
  ORVEL_TRY(tx.commit());
  return out;
}

Result<std::int64_t> calendar_copy(AppState& state, std::int64_t source_id, std::string name) {
  ORVEL_ASSIGN(User user, require_writer(state, kAdminRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  ORVEL_ASSIGN(std::int64_t id, copy_calendar(*db, source_id, name));
  ORVEL_TRY(audit(*db, user.id, "calendar_copy", "calendar", std::to_string(id),
                  "from " + std::to_string(source_id) + ": " + name));
  ORVEL_TRY(tx.commit());
  return id;
}

Status calendar_rename(AppState& state, std::int64_t calendar_id, std::string name) {
  ORVEL_ASSIGN(User user, require_writer(state, kAdminRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  ORVEL_TRY(rename_calendar_row(*db, calendar_id, name));
  ORVEL_TRY(audit(*db, user.id, "calendar_rename", "calendar", std::to_string(calendar_id), name));
  return tx.commit();
}

Status calendar_delete(AppState& state, std::int64_t calendar_id) {
  ORVEL_ASSIGN(User user, require_writer(state, kAdminRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  ORVEL_TRY(delete_calendar_row(*db, calendar_id));
  ORVEL_TRY(audit(*db, user.id, "calendar_delete", "calendar", std::to_string(calendar_id), ""));
  ORVEL_TRY(tx.commit());
  // Still under the lock: no undo runs before its steps know the calendar
  // is gone, whatever calendar takes its id later.
  mark_calendar_deleted(state, calendar_id);
  return ok();
}

namespace {

constexpr CommandRow kRows[] = {
    command<&calendar_copy>("calendar_copy", kOffice, kSync, kWrites, "sourceId", "name"),
    command<&calendar_delete>("calendar_delete", kOffice, kSync, kWrites, "calendarId"),
    command<&calendar_edit>("calendar_edit", kOffice, kSync, kWrites, "edit", "calendarId"),
    command<&calendar_rename>("calendar_rename", kOffice, kSync, kWrites, "calendarId", "name"),
    command<&calendar_view>("calendar_view", kOffice, kSync, kReads, "calendarId"),
    command<&list_calendars>("list_calendars", kOffice, kSync, kReads),
};
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> calendars_commands() { return kRows; }

}  // namespace orvel
