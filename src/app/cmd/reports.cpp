/*
 * Owner reports are stored, listed, read and deleted through the store, each call under the
 * database lock after a check of the caller. Adding and deleting need a writer role and pass the
 * user's id to the store; the reads need only a signed-in user. save_report_image takes another
 * path: it never opens the database, but decodes a picture and writes it as a file in the export
 * folder.
 */
#include "app/cmd/reports.h"

#include <filesystem>

#include "app/cmd/areas.h"
#include "app/cmd/pictures.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/state.h"
#include "core/failure_text.h"
#include "core/part_files.h"
#include "core/unicode.h"
#include "store/reports.h"

namespace orvel {

namespace fs = std::filesystem;

Result<ReportSummary> add_report(AppState& state, std::int64_t project_id, NewReport input) {
  ORVEL_ASSIGN(User user, require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return insert_report(*db, project_id, input, user.id);
}

Result<ReportDetail> get_report(AppState& state, std::int64_t project_id, std::int64_t id) {
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return read_report(*db, project_id, id);
}

Result<std::vector<ReportSummary>> list_reports(AppState& state, std::int64_t project_id,
                                                std::string kind) {
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return query_reports(*db, project_id, kind);
}

Status delete_report(AppState& state, std::int64_t project_id, std::int64_t id) {
  ORVEL_ASSIGN(User user, require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return remove_report(*db, project_id, id, user.id);
}

// Only a read: the lock is released on return, so the code is a proposal and is not reserved for
// the caller.
Result<ReportCode> next_report_code(AppState& state, std::int64_t project_id, std::string kind) {
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return report_code(*db, project_id, kind);
}

Result<std::string> save_report_image(AppHandle& app, AppState& state, std::string name,
                                      std::string data) {
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(std::string bytes, picture_bytes(data));
  // Eight bytes is the length of the PNG signature, of which the first four are compared.
  if (bytes.size() < 8 || !bytes.starts_with("\x89PNG")) return fail("صورة غلط");
  // Characters that Windows forbids in file names become underscores, so "a/b:c" is saved as
  // "a_b_c" and cannot name a subfolder. All of them are ASCII, so the bytes of Arabic letters in
  // UTF-8 are left alone.
  for (char& c : name) {
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '_';
  }
  ORVEL_ASSIGN(std::string exports, export_dir(app));
  const fs::path folder = fs::path(exports) / "تقارير المالك";
  const fs::path file = folder / (std::string(trim(name)) + ".png");
  std::error_code ec;
  // True only when this call created the folder; one that was already there gives false without an
  // error.
  const bool made = fs::create_directories(folder, ec);
  if (ec) return fail(folder_failure_text(folder.string(), ec.value()));
  // Written whole beside its name, then renamed over it, once the door has
  // passed the place; a folder made for a picture refused there (in the
  // program's data, a name holding NUL) goes with it.
  if (Status written = write_chosen_file(file.string(), bytes); !written) {
    // Only a folder made by this call is removed, and fs::remove does not delete a folder that has
    // files in it. Its own error is ignored, since the failed write is what gets reported.
    if (made) fs::remove(folder, ec);
    return fail("تعذّر الحفظ: " + written.error());
  }
  return file.string();
}

namespace {

// save_report_image alone is kLocalOnly; the other rows are kOffice. It is listed under kReads
// because it writes a file and not the database.
constexpr CommandRow kRows[] = {
    command<&add_report>("add_report", kOffice, kSync, kWrites, "projectId", "input"),
    command<&delete_report>("delete_report", kOffice, kSync, kWrites, "projectId", "id"),
    command<&get_report>("get_report", kOffice, kSync, kReads, "projectId", "id"),
    command<&list_reports>("list_reports", kOffice, kSync, kReads, "projectId", "kind"),
    command<&next_report_code>("next_report_code", kOffice, kSync, kReads, "projectId", "kind"),
    command<&save_report_image>("save_report_image", kLocalOnly, kSync, kReads, "name", "data"),
};
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> reports_commands() { return kRows; }

}  // namespace orvel
