/*
 * Writes a project's schedule into the export folder as a workbook, an XER file or an MS Project
 * document. Each export builds its content from the database, makes the folder ready, checks the
 * file name and replaces the file whole. The workbook and MS Project exports hold one transaction
 * across the file write, so a failed write also drops the schedule they recalculated. The XER
 * export lets the database go while it writes and locks it again for the audit row.
 */
#include "app/cmd/exports.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/cmd/areas.h"
#include "app/cmd/files.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/state.h"
#include "core/failure_text.h"
#include "core/unicode.h"
#include "store/audit.h"
#include "store/export_names.h"
#include "store/mspdi.h"
#include "store/projects.h"
#include "store/xer.h"
#include "store/xlsx.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// The export folder, created with its parents.
Result<std::string> ready_export_dir(AppHandle& app) {
  ORVEL_ASSIGN(std::string dir, export_dir(app));
  std::error_code ec;
  // A folder that already exists is no error here; ec is set only when the folder cannot be made.
  fs::create_directories(dir, ec);
  if (ec) return fail(folder_failure_text(dir, ec.value()));
  return dir;
}

}  // namespace

// An explicit choice wins before the environment is looked at, so "1256" gives false even under a
// UTF-8 locale.
bool xer_encoding_is_utf8(std::string_view choice) {
  if (choice == "utf8") return true;
  if (choice == "1256") return false;
  std::string_view locale;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    // An empty variable counts as unset. The first one with a value decides, even without a
    // codeset: LC_ALL=C with LANG=ar_KW.UTF-8 stops at "C", finds no dot and gives false.
    if (v && *v) {
      locale = v;
      break;
    }
  }
  std::size_t dot = locale.find('.');
  if (dot == std::string_view::npos) return false;
  // Takes the text between the dot and any "@" modifier: in "ar_KW.utf8@x" the dot is at 5 and the
  // "@" at 10, so 4 characters, "utf8", are kept. Without an "@" the length wraps to a huge
  // number, which substr cuts at the end of the text.
  std::string codeset(locale.substr(dot + 1, locale.find('@', dot) - dot - 1));
  // Only A to Z are folded, so the result does not depend on the locale being examined.
  for (char& c : codeset)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return codeset == "utf-8" || codeset == "utf8";
}

Result<std::string> export_file_path(const std::string& folder, std::string_view name) {
  // The explicit length 2 keeps the NUL in the search set; a view built from the bare literal
  // would end before it.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
    return fail("اسم ملف التصدير غير صالح");
  // Joining an absolute name would discard the folder, which the refusal of "/" above rules out.
  return (fs::path(folder) / fs::path(std::string(name))).string();
}

Result<ExportResult> export_excel(AppHandle& app, AppState& state, std::int64_t project_id) {
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(auto db, state.db.lock());
  // The fresh schedule is kept only when the workbook is written.
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  // Must run before the workbook is built, which reads the project through the same open
  // transaction.
  ORVEL_TRY(recalc_project_results(*db, project_id));
  ORVEL_ASSIGN(sql::Statement row,
               sql::query_row(*db, "SELECT code FROM projects WHERE id=?", project_id));
  ORVEL_ASSIGN(std::string code, row.text(0));
  ORVEL_ASSIGN(std::string bytes, write_schedule_xlsx(*db, project_id));
  ORVEL_ASSIGN(std::string dir, ready_export_dir(app));
  ORVEL_ASSIGN(std::string path, export_file_path(dir, export_file_name(code, ".xlsx")));
  Status written = write_file_replacing(path, bytes);
  if (!written)
    return fail(write_failure_text(written.error(), "تعذّرت كتابة الملف (قد يكون مفتوحاً في Excel)"));
  ORVEL_TRY(tx.commit());
  // The number means something different in each export: lines for XER, tasks for MS Project, and
  // a plain 0 here.
  return ExportResult{path, 0, "xlsx"};
}

Result<ExportResult> export_xer(AppHandle& app, AppState& state, std::int64_t project_id,
                                std::string encoding, std::int64_t today) {
  ORVEL_ASSIGN(User user, require_writer(state, kWriterRoles));
  // Decided once, so the bytes, the audit text and the answer name the same encoding.
  const bool utf8 = xer_encoding_is_utf8(encoding);
  XerExport xer;
  {
    // The lock ends with this block, so other users of the database do not wait for the disk.
    ORVEL_ASSIGN(auto db, state.db.lock());
    ORVEL_ASSIGN(xer, build_xer(*db, project_id, today, utf8));
  }
  ORVEL_ASSIGN(std::string dir, ready_export_dir(app));
  ORVEL_ASSIGN(std::string path, export_file_path(dir, xer.file_name));
  Status written = write_file_replacing(path, xer.bytes);
  if (!written) return fail(write_failure_text(written.error()));
  {
    // In a transaction of its own, which a linked computer's record that the
    // export ran rides with.
    ORVEL_ASSIGN(auto db, state.db.lock());
    ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
    // Reached only after the file is written, so a failed write leaves no audit row.
    ORVEL_TRY(audit(*db, user.id, "export_xer", "project", std::to_string(project_id),
                    path + " [" + (utf8 ? "UTF-8" : "1256") + "]"));
    ORVEL_TRY(tx.commit());
  }
  return ExportResult{path, xer.lines, utf8 ? "UTF-8" : "Windows-1256"};
}

Result<ExportResult> export_msp(AppHandle& app, AppState& state, std::int64_t project_id) {
  ORVEL_ASSIGN(User user, require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  // The export stores a fresh schedule; it and the audit row are kept only
  // when the file is written.
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  ORVEL_ASSIGN(MspdiExport doc, export_mspdi(*db, project_id));
  ORVEL_ASSIGN(std::string dir, ready_export_dir(app));
  ORVEL_ASSIGN(std::string path, export_file_path(dir, doc.file_name));
  Status written = write_file_replacing(path, doc.text);
  if (!written)
    return fail(
        write_failure_text(written.error(), "تعذّرت كتابة الملف (قد يكون مفتوحاً في MS Project)"));
  // The row joins the transaction that holds the new schedule, so the commit below stores both or
  // neither.
  ORVEL_TRY(audit(*db, user.id, "export_msp", "project", std::to_string(project_id),
                  path + " [" + std::to_string(doc.tasks) + " tasks, " + std::to_string(doc.links) +
                      " links, " + std::to_string(doc.snet) + " SNET]"));
  ORVEL_TRY(tx.commit());
  return ExportResult{path, doc.tasks, "MSPDI"};
}

namespace {

constexpr CommandRow kRows[] = {
    command<&export_excel>("export_excel", kOffice, kSync, kReads, "projectId"),
    command<&export_msp>("export_msp", kOffice, kSync, kRecords, "projectId"),
    command<&export_xer>("export_xer", kOffice, kSync, kRecords, "projectId", "encoding", "today"),
};
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> exports_commands() { return kRows; }

}  // namespace orvel
