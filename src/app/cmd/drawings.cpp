/*
 * Turns a drawing file into a `DxfDrawing` and reads a PDF or image sheet as an attachment. A DWG
 * file first goes through an installed converter into a work folder, and the DXF reader then takes
 * the converted file. Both open commands check the writer role, show a dialog when no path is
 * given, and answer an empty optional when it is cancelled.
 */
#include "app/cmd/drawings.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "app/ai/attachment.h"
#include "app/cmd/areas.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/dxf/dwg.h"
#include "app/dxf/reader.h"
#include "app/net/server/file_transfer.h"
#include "app/state.h"
#include "core/path_name.h"
#include "platform/folders.h"

namespace orvel {

// The extension alone picks the branch, in any letter case: "PLAN.DWG" is converted, and any other
// name goes to the DXF reader as it is.
Result<DxfDrawing> import_drawing(const std::string& path, const std::string& temp_root) {
  if (!equals_ascii_nocase(path_extension(path), "dwg")) {
    ORVEL_ASSIGN(DxfDrawing drawing, read_dxf(path));
    drawing.file = net::given_file_name(path);
    return drawing;
  }
  std::optional<DwgConverter> converter = find_dwg_converter();
  if (!converter) return fail(std::string(kDwgNoConverter));
  ORVEL_ASSIGN(DwgConversion conversion, convert_dwg_to_dxf(path, *converter, temp_root));
  // After a failed read the work folder stays, as after a failed conversion.
  ORVEL_ASSIGN(DxfDrawing drawing, read_dxf(conversion.dxf.string()));
  // The reader saw the converted file, so the name is taken from the path the caller gave.
  drawing.file = net::given_file_name(path);
  std::error_code ec;
  // The error code keeps a failed removal from throwing, and it is not looked at: the drawing is
  // already in memory, so the import still succeeds.
  std::filesystem::remove_all(conversion.work_dir, ec);
  return drawing;
}

Result<std::optional<DxfDrawing>> dxf_open(AppHandle& app, std::optional<std::string> path) {
  AppState* state = app.state();
  // The state comes from the app rather than as a parameter, so it may be absent and is checked
  // before the gate uses it.
  if (!state) return fail(state_not_managed("dxf_open"));
  ORVEL_TRY(require_writer(*state, kWriterRoles));
  if (!path) {
    path =
        show_file_dialog(app, false, kDxfOpenTitle, {std::string(kDxfOpenFilter), "dxf;*.dwg"}, "");
    if (!path) return std::optional<DxfDrawing>();
  }
  // Any chooser has closed: the page says that the drawing is being read.
  app.emit("dxf-reading", "null");
  // An error from here on reaches the caller after "dxf-reading" was sent, so the event does not
  // promise a drawing.
  ORVEL_ASSIGN(DxfDrawing drawing, import_drawing(*path, platform::temp_dir().string()));
  return std::optional<DxfDrawing>(std::move(drawing));
}

std::optional<std::string> dxf_converter() {
  std::optional<DwgConverter> converter = find_dwg_converter();
  if (!converter) return std::nullopt;
  return std::move(converter->label);
}

Result<std::optional<DrawingFile>> drawings_open(AppHandle& app, AppState& state,
                                                 std::optional<std::string> path) {
  ORVEL_TRY(require_writer(state, kWriterRoles));
  if (!path) {
    path = show_file_dialog(app, false, kDrawingsOpenTitle,
                            {std::string(kDrawingsOpenFilter), "pdf;*.png;*.jpg;*.jpeg"}, "");
    if (!path) return std::optional<DrawingFile>();
  }
  // The attachment is read from the path alone; the state serves only the role check above.
  ORVEL_ASSIGN(DrawingFile file, read_attachment(*path));
  return std::optional<DrawingFile>(std::move(file));
}

namespace {

constexpr CommandRow kRows[] = {
    command<&drawings_open>("drawings_open", kOffice, kSync, kReads, "path"),
    command<&dxf_converter>("dxf_converter", kLocalOnly, kSync, kReads),
    command<&dxf_open>("dxf_open", kLocalOnly, kAsync, kReads, "path"),
};
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> drawings_commands() { return kRows; }

}  // namespace orvel
