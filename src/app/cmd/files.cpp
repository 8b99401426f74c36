#include "app/cmd/files.h"

#include <sys/stat.h>

#include <utility>
#include <variant>

#include "app/cmd/areas.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/edit/frame.h"
#include "app/edit/undo_history.h"
#include "app/state.h"
#include "core/failure_text.h"
#include "core/file_io.h"
#include "core/part_files.h"
#include "core/unicode.h"
#include "store/audit.h"
#include "store/project_file.h"

namespace orvel {
namespace {

const platform::FileFilter& project_filter() {
  static const platform::FileFilter filter{"مشروع أورفل (*.cvproj)", "cvproj"};
  return filter;
}

// A schedule of an imported file that cannot be computed: a loop among its
// relations in the program's words (the engine's list of the file's ids
// kept after them, their marks escaped); the engine's own Arabic texts, a full disk or a read-only
// database as they are.
std::string import_schedule_error(std::string error) {
  constexpr std::string_view kLoop = "relation loop involving";
  if (error.starts_with(kLoop))
    return "ملف المشروع تالف: العلاقات فيها حلقة مغلقة (" + escape_direction_controls(error) + ")";
  if (!error.empty() && static_cast<unsigned char>(error[0]) < 0x80)
    return "ملف المشروع تالف: " + escape_direction_controls(error);
  return error;
}

// The file read and checked as a project file, before any lock is taken.
Result<json::Value> read_and_check(const std::string& path) {
  ORVEL_ASSIGN(std::string text, read_project_file_text(path));
  return check_project_file(text);
}

}  // namespace

Result<std::string> read_project_file_text(const std::string& path) {
  auto read = read_file_limited(path, kProjectFileMaxBytes);
  if (!read) return fail("تعذّرت قراءة الملف: " + read.error());
  if (std::holds_alternative<FileTooLarge>(*read))
    return fail("الملف كبير جداً — ليس ملف مشروع أورفل");
  std::string& text = std::get<std::string>(*read);
  if (!is_valid_utf8(text)) return fail("الملف ليس ملف مشروع أورفل (.cvproj)");
  return std::move(text);
}

Status write_file_replacing(const std::string& path, std::string_view bytes) {
  // A file written over keeps its permissions; a new one gets the usual mode.
  struct stat old {};
  const unsigned mode = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)
                            ? static_cast<unsigned>(old.st_mode & 07777)
                            : 0644u;
  return write_chosen_file(path, bytes, mode);
}

std::string write_failure_text(std::string_view error, std::string_view held_open) {
  constexpr std::string_view kCannotWrite = "تعذّرت كتابة الملف";
  std::string out(held_open.empty() || begins_in_arabic(error) ? kCannotWrite : held_open);
  out += ": ";
  out += error;
  return out;
}

Result<std::optional<std::string>> save_project_file(AppHandle& app, AppState& state,
                                                     std::int64_t project_id,
                                                     std::optional<std::string> path) {
  ORVEL_TRY(current_user(state));
  ProjectFileExport file;
  {
    ORVEL_ASSIGN(auto db, state.db.lock());
    ORVEL_ASSIGN(file, export_project(*db, project_id));
  }
  if (!path) {
    path = show_file_dialog(app, true, "حفظ المشروع كملف", project_filter(), file.file_name);
    if (!path) return std::optional<std::string>();
  }
  Status written = write_file_replacing(*path, file.text);
  if (!written) return fail(write_failure_text(written.error()));
  // Only a file that now exists is recorded; the row names no user, as the
  // export itself is not told who acts. Its own transaction: a linked
  // computer's record that it ran is stored with it.
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  ORVEL_TRY(audit(*db, std::nullopt, "export_project", "project", std::to_string(project_id),
                  file.file_name));
  ORVEL_TRY(tx.commit());
  return path;
}

Result<std::optional<ProjectFileOpenResult>> open_project_file(AppHandle& app, AppState& state,
                                                               std::optional<std::string> path) {
  ORVEL_TRY(require_writer(state, kWriterRoles));
  if (!path) {
    path = show_file_dialog(app, false, "فتح ملف مشروع", project_filter(), "");
    if (!path) return std::optional<ProjectFileOpenResult>();
  }
  // Read and parse without the lock: a large file holds up nobody else.
  ORVEL_ASSIGN(json::Value doc, read_and_check(*path));
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(ProjectFilePreview preview, preview_project_document(*db, doc));
  return std::optional<ProjectFileOpenResult>(ProjectFileOpenResult{*path, std::move(preview)});
}

Result<CalcSummary> import_project_file(AppState& state, std::string path, std::string code,
                                        std::string name) {
  ORVEL_ASSIGN(User user, require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(json::Value doc, read_and_check(path));
  ORVEL_ASSIGN(auto db, state.db.lock());
  // The project, its owner, its audit row and its first schedule are stored
  // together: a file whose schedule cannot be computed, or a stop half way,
  // leaves no project behind.
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  ORVEL_ASSIGN(std::int64_t id, import_project_document(*db, std::move(doc), code, name));
  ORVEL_TRY(sql::execute(*db, "UPDATE projects SET created_by=? WHERE id=?", user.id, id));
  auto calc = recalc_and_store(*db, id);
  if (!calc) return fail(import_schedule_error(std::move(calc).error()));
  ORVEL_TRY(tx.commit());
  return std::move(*calc);
}

namespace {

constexpr CommandRow kRows[] = {
    command<&import_project_file>("import_project_file", kOffice, kSync, kWrites, "path", "code",
                                  "name"),
    command<&open_project_file>("open_project_file", kOffice, kSync, kReads, "path"),
    command<&save_project_file>("save_project_file", kOffice, kSync, kRecords, "projectId", "path"),
};
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> files_commands() { return kRows; }

}  // namespace orvel
