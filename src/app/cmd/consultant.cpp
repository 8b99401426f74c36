/*
 * Imports, reads back and removes the consultant's schedule of one project. An import passes the
 * role gate, takes its path from the caller or a dialog, reads and parses the file, and only then
 * locks the database to save the result. Reading asks for no more than a signed-in user, while
 * importing and clearing ask for a writer role. The table at the end binds the functions to the
 * names they are called by.
 */
#include "app/cmd/consultant.h"

#include <utility>

#include "app/cmd/areas.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/net/server/file_transfer.h"
#include "app/state.h"
#include "core/file_io.h"
#include "store/consultant.h"
#include "store/consultant_xlsx.h"

namespace orvel {

// An empty optional is a success meaning that nothing is stored, so callers test the Result and
// the optional separately.
Result<std::optional<ConsultantSchedule>> consultant_get(AppState& state, std::int64_t project_id) {
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return get_consultant_schedule(*db, project_id);
}

Result<std::optional<ConsultantSchedule>> consultant_open(AppHandle& app, AppState& state,
                                                          std::int64_t project_id,
                                                          std::optional<std::string> path) {
  // The gate comes before the dialog and the read, so a refused account is never asked for a file.
  ORVEL_TRY(require_writer(state, kWriterRoles));
  if (!path) {
    path = show_file_dialog(app, false, "جدول الاستشاري (بريمافيرا / MS Project / Excel)",
                            {"جدول الاستشاري (*.xer; *.xml; *.xlsx)", "xer;*.xml;*.xlsx"}, "");
    if (!path) return std::optional<ConsultantSchedule>();
  }
  ConsultantSchedule schedule;
  {
    auto read = read_file_limited(*path, kMaxConsultantFile);
    if (!read) return fail("تعذّرت قراءة الملف: " + read.error());
    // The shift turns the byte limit back into MiB for the message: 67,108,864 >> 20 is 64.
    if (std::holds_alternative<FileTooLarge>(*read))
      return fail("تعذّرت قراءة الملف: حجمه أكبر من " + std::to_string(kMaxConsultantFile >> 20) +
                  " MiB");
    // A file sent from a linked computer keeps the name the user gave it.
    const std::string name = net::given_file_name(*path);
    // The name goes in beside the bytes because it is judged too: XER text under a .csv name is
    // refused.
    ORVEL_ASSIGN(schedule, read_consultant_file(std::get<std::string>(*read), name));
  }  // the file's bytes are let go before the database is locked

  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(ConsultantSchedule stored, save_consultant_schedule(*db, project_id, schedule));
  return std::optional<ConsultantSchedule>(std::move(stored));
}

Status consultant_clear(AppState& state, std::int64_t project_id) {
  ORVEL_TRY(require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return clear_consultant_schedule(*db, project_id);
}

namespace {

// The strings after the flags name the function's parameters in order, leaving out app and state.
constexpr CommandRow kRows[] = {
    command<&consultant_clear>("consultant_clear", kOffice, kSync, kWrites, "projectId"),
    command<&consultant_get>("consultant_get", kOffice, kSync, kReads, "projectId"),
    command<&consultant_open>("consultant_open", kOffice, kSync, kWrites, "projectId", "path"),
};
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> consultant_commands() { return kRows; }

}  // namespace orvel
