// The page's drag region: a press there moves the window, and a double
// click there maximises or restores it.
#pragma once

#include <gtk/gtk.h>

namespace orvel::platform {

// The last two button presses inside the page, for starting a window drag
// and telling a double click on the drag region.
struct DragPresses {
  struct Press {
    guint button = 0;
    gdouble x = 0, y = 0;
    guint32 time = 0;
  };
  Press last, earlier;
  // The last press's button while it is held, else 0.
  guint held = 0;
  // The time of the press whose double click last maximised or restored.
  guint32 toggled_at = 0;

  void pressed(const GdkEventButton& event);
  void released(const GdkEventButton& event);
};

// Maximises W, or restores it when it is maximised.
void toggle_maximized(GtkWindow* w);

// The page asks to move W ("start-drag") after a press on its drag region:
// the window moves with the held first button, or, when the last two
// presses make a double click, is maximised or restored once for the pair.
void start_drag(GtkWindow* w, DragPresses& presses);

}  // namespace orvel::platform
