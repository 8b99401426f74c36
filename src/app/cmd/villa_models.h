// The commands of a project's villa-model drawing: checking a file without
// storing it, importing a file, storing the JSON the page sends, reading,
// exporting and deleting it. Files are read and written without the
// database lock; when no path is given the file dialog opens on the computer
// that runs the command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/value.h"
#include "core/result.h"
#include "store/types/template.h"

namespace orvel {

struct AppState;
class AppHandle;

inline constexpr std::string_view kVillaModelFilter = "موديل الفيلا (*.json)";
inline constexpr std::string_view kVillaModelOpenTitle = "استيراد موديل الفيلا من اللوحات";
inline constexpr std::string_view kVillaModelSaveTitle = "حفظ موديل الفيلا";

Result<std::optional<VillaModelRecord>> villa_model_get(AppState& state, std::int64_t project_id);
// {file, model, name} of a checked drawing file; null when the dialog is
// cancelled. Stores nothing.
Result<std::optional<json::Value>> villa_model_read(AppHandle& app, AppState& state,
                                                    std::optional<std::string> path);
Result<VillaModelRecord> villa_model_save(AppState& state, std::int64_t project_id,
                                          std::string name, std::string model);
Result<std::optional<VillaModelRecord>> villa_model_import(AppHandle& app, AppState& state,
                                                           std::int64_t project_id,
                                                           std::optional<std::string> path);
// The written file's path; null when the dialog is cancelled.
Result<std::optional<std::string>> villa_model_export(AppHandle& app, AppState& state,
                                                      std::int64_t project_id,
                                                      std::optional<std::string> path);
Status villa_model_delete(AppState& state, std::int64_t project_id);

// The text of a chosen drawing file: a regular file of at most the stored
// drawing's size (refused before anything is read), in UTF-8.
Result<std::string> read_villa_model_file(const std::string& path);

// The file name offered when a drawing is exported: its name made file-safe,
// "villa_model" for none, and ".json".
std::string villa_model_file_name(std::string_view model_name);

}  // namespace orvel
