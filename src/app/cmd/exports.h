// The exports into the export folder (Documents/Orvel), without a dialog:
// the schedule workbook, the Primavera XER file and the MS Project XML
// document. An existing file of the same name is replaced whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "store/types/exchange.h"

namespace orvel {

struct AppState;
class AppHandle;

// "utf8" and "1256" choose; any other text follows the codeset of the
// locale (LC_ALL, else LC_CTYPE, else LANG): UTF-8 when it is UTF-8, else
// Windows-1256.
bool xer_encoding_is_utf8(std::string_view choice);

// The path of a file named `name` directly inside `folder`; a name that is
// empty, ".", "..", or holds "/" or NUL is refused.
Result<std::string> export_file_path(const std::string& folder, std::string_view name);

Result<ExportResult> export_excel(AppHandle& app, AppState& state, std::int64_t project_id);
Result<ExportResult> export_xer(AppHandle& app, AppState& state, std::int64_t project_id,
                                std::string encoding, std::int64_t today);
Result<ExportResult> export_msp(AppHandle& app, AppState& state, std::int64_t project_id);

}  // namespace orvel
