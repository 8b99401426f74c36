// DWG drawings: the reader takes ASCII DXF only, so a DWG drawing is first
// converted by a converter program already installed on the computer. On
// Linux that is the ODA File Converter, found as an executable
// "ODAFileConverter" on PATH.
//
// Each conversion works in a private folder of its own (mode 0700, made with
// mkdtemp in the temporary folder), so concurrent conversions stay apart and
// nobody else can plant or swap a file in it. The converter runs in a
// process group of its own; one that has not ended after the time limit is
// killed together with everything it started.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvel {

inline constexpr std::string_view kDwgNoConverter =
    "ملف DWG محتاج تحويل: احفظه من الأوتوكاد كـ DXF (Save As ← DXF)، أو نزّل ODA File "
    "Converter المجاني";
inline constexpr std::string_view kDwgCopyFailed = "تعذّر نسخ الملف: ";
inline constexpr std::string_view kOdaStartFailed = "تعذّر تشغيل ODA: ";
inline constexpr std::string_view kOdaTooLong = "التحويل بـ ODA أخد وقت طويل";

// How long the converter may run.
inline constexpr std::chrono::seconds kDwgConvertLimit{240};

struct DwgConverter {
  std::string label;  // "ODA"
  std::string exe;    // full path of the converter program
};

// The first executable "ODAFileConverter" in the folders of PATH, in order;
// empty and relative entries are passed over.
std::optional<DwgConverter> find_dwg_converter();

struct DwgConversion {
  std::filesystem::path work_dir;  // the private folder of this conversion
  std::filesystem::path dxf;       // the result: the drawing's stem + ".dxf" inside it
};

// Copies DRAWING into a new private folder under TEMP_ROOT as "in.dwg", runs
// CONVERTER on it with its seven arguments and gives the DXF it left. A
// failed conversion leaves its folder as it is.
Result<DwgConversion> convert_dwg_to_dxf(const std::string& drawing, const DwgConverter& converter,
                                         const std::filesystem::path& temp_root,
                                         std::chrono::milliseconds limit = kDwgConvertLimit);

}  // namespace orvel
