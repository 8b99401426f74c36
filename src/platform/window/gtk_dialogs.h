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

// Closes every dialog of the toolkit open now, as its Cancel would (the
// program is closing): the choosers and error boxes above, each of whose
// runs returns as cancelled, and those the page opened through the toolkit
// (the print dialog, and the dialogs it opened in turn). Whether any was
// open; its run ends once the main loop gets back to it.
bool close_open_dialogs();

}  // namespace orvel::platform
