// The toolkit's own dialogs for the window: the file chooser and the error
// box, run on the thread of the window's event loop.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/dialogs.h"

namespace orvel::platform {

// Runs the file chooser for R over PARENT (may be null) until it closes;
// the chosen path, or nothing when cancelled.
std::optional<std::string> run_file_dialog(GtkWindow* parent, const FileDialogRequest& r);

// Shows TEXT in the error box over PARENT (may be null) until it is closed.
void run_error_box(GtkWindow* parent, std::string_view text);

// Closes every chooser and error box open now, as their Cancel would (the
// program is closing): each run above returns as cancelled. Whether any was
// open; its run ends once the main loop gets back to it.
bool close_open_dialogs();

}  // namespace orvel::platform
