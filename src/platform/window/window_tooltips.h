// The tooltip shown goes with a press or a key (a dialog opens, the screen
// changes), and when the pointer leaves the page: it would stay where it
// was, over what comes next. The web view gives the next one when the
// pointer finds another.
//
// After a press the view offers no tooltip at all until the pointer moves:
// the page names the pressed element's tooltip as it handles the pointer's
// arrival, which may come after the press when the pointer came just before
// it, and that tooltip would then stand over the dialog or panel the press
// opened for as long as the pointer rests.
#pragma once

#include <gtk/gtk.h>

namespace orvel::platform {

// Where the last press was while the view keeps its tooltips back.
struct QuietTooltips {
  bool quiet = false;
  bool held = false;    // the view named a tooltip meanwhile
  double x = 0, y = 0;  // the press, on the screen
};

void hide_tooltip(GtkWidget* view);

// Hides VIEW's tooltip for PRESS and keeps the next one back until the
// pointer moves from where it was pressed.
void hide_tooltip_for_press(GtkWidget* view, QuietTooltips& quiet, const GdkEventButton& press);

// Hides VIEW's tooltip on every key and when the pointer leaves VIEW, and
// keeps tooltips back while QUIET says so (presses call
// hide_tooltip_for_press themselves). QUIET must outlive VIEW.
void follow_tooltips(GtkWidget* view, QuietTooltips& quiet);

}  // namespace orvel::platform
