// Drawing commands: importing an AutoCAD drawing (DXF, or DWG through an
// installed converter) as a `DxfDrawing`, which converter is installed, and
// reading a drawing sheet (PDF or image) for the assistant.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/payload/drawing.h"
#include "core/result.h"

namespace orvel {

struct AppState;
class AppHandle;

inline constexpr std::string_view kDxfOpenTitle = "استيراد لوحة أوتوكاد (DXF / DWG)";
inline constexpr std::string_view kDxfOpenFilter = "لوحات أوتوكاد (*.dxf; *.dwg)";
inline constexpr std::string_view kDrawingsOpenTitle = "لوحات المشروع (PDF / صور)";
inline constexpr std::string_view kDrawingsOpenFilter = "لوحات (*.pdf; *.png; *.jpg)";

// The drawing at PATH (the open dialog without one; null when cancelled). A
// DWG drawing is converted first; `file` names the chosen file.
Result<std::optional<DxfDrawing>> dxf_open(AppHandle& app, std::optional<std::string> path);

// Reads the drawing at PATH, converting a DWG drawing in a private folder
// under TEMP_ROOT that is removed after a successful read.
Result<DxfDrawing> import_drawing(const std::string& path, const std::string& temp_root);

// "ODA" when a converter is installed, else null.
std::optional<std::string> dxf_converter();

// The sheet at PATH (the open dialog without one; null when cancelled).
Result<std::optional<DrawingFile>> drawings_open(AppHandle& app, AppState& state,
                                                 std::optional<std::string> path);

}  // namespace orvel
