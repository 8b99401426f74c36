// The tooltip shown goes with a press or a key (a dialog opens, the screen
// changes), and when the pointer leaves the page: it would stay where it
// was, over what comes next. The web view gives the next one when the
// pointer finds another.
#pragma once

#include <gtk/gtk.h>

namespace orvel::platform {

void hide_tooltip(GtkWidget* view);

// Hides VIEW's tooltip on every key and when the pointer leaves VIEW
// (presses call hide_tooltip themselves).
void hide_tooltips_on_keys(GtkWidget* view);

}  // namespace orvel::platform
