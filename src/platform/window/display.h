// The display the window opens on.
#pragma once

#include <string_view>
#include <utility>

namespace orvel::platform {

// Opens the display (gtk_init_check); false when there is none. Without a
// session bus the toolkit's settings are kept in memory (GSETTINGS_BACKEND).
bool open_display();

// The error box over no window, once the display is open: for a start that
// ends before it has a window. Returns once it is closed.
void show_error_box(std::string_view text);

// The width and height of the main screen's work area (the screen less its
// panels); {0, 0} when no screen is known.
std::pair<int, int> work_area();

}  // namespace orvel::platform
