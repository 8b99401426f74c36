#include "app/cmd/calendars.h"

#include <string>
#include <utility>

#include "app/cmd/areas.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/state.h"
#include "store/audit.h"
#include "store/calendar_assign.h"
#include "store/calendar_edits.h"
#include "store/calendar_store.h"
#include "store/catalog.h"

namespace orvel {

namespace {

Result<std::int64_t> calendar_or_default(sql::Connection& db, std::optional<std::int64_t> id) {
  if (id) return *id;
  ORVEL_ASSIGN(TemplateAndCalendar defaults, default_template_and_calendar(db));
  return defaults.calendar_id;
}

}  // namespace

Result<std::vector<CalendarListItem>> list_calendars(AppState& state) {
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return list_calendar_infos(*db);
}

Result<CalendarView> calendar_view(AppState& state, std::optional<std::int64_t> calendar_id) {
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(std::int64_t id, calendar_or_default(*db, calendar_id));
  return load_calendar_view(*db, id);
}

Result<CalendarEditResult> calendar_edit(AppState& state, CalendarEdit edit,
                                         std::optional<std::int64_t> calendar_id) {
  ORVEL_ASSIGN(User user, require_writer(state, kAdminRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(std::int64_t id, calendar_or_default(*db, calendar_id));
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
  return tx.commit();
}

namespace {

constexpr CommandRow kRows[] = {
    command<&calendar_copy>("calendar_copy", kOffice, kSync, "sourceId", "name"),
    command<&calendar_delete>("calendar_delete", kOffice, kSync, "calendarId"),
    command<&calendar_edit>("calendar_edit", kOffice, kSync, "edit", "calendarId"),
    command<&calendar_rename>("calendar_rename", kOffice, kSync, "calendarId", "name"),
    command<&calendar_view>("calendar_view", kOffice, kSync, "calendarId"),
    command<&list_calendars>("list_calendars", kOffice, kSync),
};
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> calendars_commands() { return kRows; }

}  // namespace orvel
