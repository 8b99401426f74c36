/*
 * Moves a project's drawing between JSON files, the page and the database. Reading and importing
 * take the same path: role gate, given path or dialog, size and text checks, then parsing, and
 * only the import stores the result. Export goes the other way, from the stored record to an
 * indented file. The commands pass their gate before they open a dialog or take the database lock,
 * and the table at the end ties them to the names they are called by.
 */
#include "app/cmd/villa_models.h"

#include <utility>

#include "app/cmd/areas.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/net/server/file_transfer.h"
#include "app/state.h"
#include "core/file_io.h"
#include "core/json/write.h"
#include "core/part_files.h"
#include "core/path_name.h"
#include "core/unicode.h"
#include "platform/files.h"
#include "store/export_names.h"
#include "store/villa_model.h"

namespace orvel {
namespace {

const platform::FileFilter& drawing_filter() {
  static const platform::FileFilter filter{std::string(kVillaModelFilter), "json"};
  return filter;
}

// The path given, else the one chosen in the open dialog (none: cancelled).
std::optional<std::string> chosen_file(AppHandle& app, std::optional<std::string> path) {
  // Only a missing path opens the dialog; an empty string counts as given and goes on to the file
  // reader, which has to refuse it.
  if (path) return path;
  return show_file_dialog(app, false, kVillaModelOpenTitle, drawing_filter(), "");
}

// The file's name without its extension ("plan.rev" of "plan.rev.json").
std::string name_without_extension(std::string_view path) {
  std::string name = net::given_file_name(path);
  const std::string_view extension = path_extension(name);
  // The extra 1 is the dot: "plan.rev.json" has 13 characters and its extension 4, which leaves 8,
  // "plan.rev". Without an extension there is no dot to drop, so the name stays whole.
  if (!extension.empty()) name.resize(name.size() - extension.size() - 1);
  return name;
}

}  // namespace

Result<std::string> read_villa_model_file(const std::string& path) {
  // The limit goes to the reader itself, and its too_large flag separates this case from system
  // errors, whose text is passed on.
  auto bytes = platform::read_regular_file(path, kVillaModelMaxBytes);
  if (!bytes) {
    if (bytes.error().too_large) return fail(std::string(kVillaModelTooLarge));
    return fail("تعذّرت قراءة الملف: " + bytes.error().text);
  }
  if (!is_valid_utf8(*bytes)) return fail("الملف ليس نصاً (JSON UTF-8)");
  return std::move(*bytes);
}

std::string villa_model_file_name(std::string_view model_name) {
  // The test is made on the cleaned name, so a name with only blanks left after cleaning also gets
  // the default.
  if (trim(safe_export_file_name(model_name)).empty()) return "villa_model.json";
  return export_file_name(model_name, ".json");
}

Result<std::optional<VillaModelRecord>> villa_model_get(AppState& state, std::int64_t project_id) {
  // Any signed-in user may look at a drawing; the writer roles are asked for only where a file is
  // read in or the stored drawing changes.
  ORVEL_TRY(current_user(state));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return load_villa_model(*db, project_id);
}

Result<std::optional<json::Value>> villa_model_read(AppHandle& app, AppState& state,
                                                    std::optional<std::string> path) {
  ORVEL_TRY(require_writer(state, kWriterRoles));
  path = chosen_file(app, std::move(path));
  // A cancelled dialog is a success without a value, so the caller can tell it from a failure.
  if (!path) return std::optional<json::Value>();
  ORVEL_ASSIGN(std::string text, read_villa_model_file(*path));
  ORVEL_ASSIGN(json::Value model, parse_villa_model(text));
  json::Value out = json::Value::object();
  out.set("file", net::given_file_name(*path));
  out.set("model", std::move(model));
  out.set("name", name_without_extension(*path));
  return std::optional<json::Value>(std::move(out));
}

Result<VillaModelRecord> villa_model_save(AppState& state, std::int64_t project_id,
                                          std::string name, std::string model) {
  ORVEL_ASSIGN(User user, require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return store_villa_model(*db, project_id, name, model, user.id);
}

Result<std::optional<VillaModelRecord>> villa_model_import(AppHandle& app, AppState& state,
                                                           std::int64_t project_id,
                                                           std::optional<std::string> path) {
  ORVEL_ASSIGN(User user, require_writer(state, kWriterRoles));
  path = chosen_file(app, std::move(path));
  if (!path) return std::optional<VillaModelRecord>();
  ORVEL_ASSIGN(std::string text, read_villa_model_file(*path));
  // Locked only now, because the dialog may stay open for as long as the user likes and other
  // commands need the database meanwhile.
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(VillaModelRecord stored,
               store_villa_model(*db, project_id, name_without_extension(*path), text, user.id));
  return std::optional<VillaModelRecord>(std::move(stored));
}

Result<std::optional<std::string>> villa_model_export(AppHandle& app, AppState& state,
                                                      std::int64_t project_id,
                                                      std::optional<std::string> path) {
  ORVEL_TRY(current_user(state));
  std::optional<VillaModelRecord> stored;
  {
    // The block copies the record out and frees the lock before the dialog and the file write. A
    // project without a drawing then fails before any dialog opens.
    ORVEL_ASSIGN(auto db, state.db.lock());
    ORVEL_READ(stored, load_villa_model(*db, project_id));
  }
  if (!stored) return fail("المشروع مالوش موديل");
  if (!path) {
    path = show_file_dialog(app, true, kVillaModelSaveTitle, drawing_filter(),
                            villa_model_file_name(stored->name));
    if (!path) return std::optional<std::string>();
  }
  // A new file beside the old one, renamed over it: a failed write never
  // leaves a half-written drawing.
  const std::string text = json::write(stored->model, {.pretty = true, .sorted = true});
  if (Status written = write_chosen_file(*path, text); !written)
    return fail("تعذّر الحفظ: " + written.error());
  return path;
}

Status villa_model_delete(AppState& state, std::int64_t project_id) {
  ORVEL_ASSIGN(User user, require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(auto db, state.db.lock());
  return remove_villa_model(*db, project_id, user.id);
}

namespace {

// The trailing names are the payload keys, in the order of the function's parameters after app and
// state; swapping two would feed values to the wrong parameters. Export counts as reading because
// it changes a file but not the database.
constexpr CommandRow kRows[] = {
    command<&villa_model_delete>("villa_model_delete", kOffice, kSync, kWrites, "projectId"),
    command<&villa_model_export>("villa_model_export", kOffice, kSync, kReads, "projectId", "path"),
    command<&villa_model_get>("villa_model_get", kOffice, kSync, kReads, "projectId"),
    command<&villa_model_import>("villa_model_import", kOffice, kSync, kWrites, "projectId",
                                 "path"),
    command<&villa_model_read>("villa_model_read", kOffice, kSync, kReads, "path"),
    command<&villa_model_save>("villa_model_save", kOffice, kSync, kWrites, "projectId", "name",
                               "model"),
};
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> villa_models_commands() { return kRows; }

}  // namespace orvel
