#include "platform/window/window_drag.h"

#include <cmath>

namespace orvel::platform {

void DragPresses::pressed(const GdkEventButton& event) {
  held = event.button;
  earlier = last;
  last = {event.button, event.x_root, event.y_root, event.time};
}

void DragPresses::released(const GdkEventButton& event) {
  if (event.button == held) held = 0;
}

void toggle_maximized(GtkWindow* w) {
  if (gtk_window_is_maximized(w))
    gtk_window_unmaximize(w);
  else
    gtk_window_maximize(w);
}

void start_drag(GtkWindow* w, DragPresses& presses) {
  // Each press on the page's drag region asks for a move. When the last
  // two presses make a double click (the toolkit's time and distance),
  // the window is maximised or restored instead, once for the pair: the
  // window manager's move takes the pointer after the first press, so
  // the page never sees the double click itself, and the page's asks
  // may come after both presses.
  gint double_time = 400, double_distance = 5;
  g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &double_time,
               "gtk-double-click-distance", &double_distance, nullptr);
  const DragPresses::Press& a = presses.earlier;
  const DragPresses::Press& b = presses.last;
  const bool twice =
      a.time != 0 && a.button == 1 && b.button == 1 && b.time - a.time <= guint32(double_time) &&
      std::abs(b.x - a.x) <= double_distance && std::abs(b.y - a.y) <= double_distance;
  if (twice) {
    if (presses.toggled_at == b.time) return;
    presses.toggled_at = b.time;
    toggle_maximized(w);
  } else if (presses.held == 1) {
    gtk_window_begin_move_drag(w, 1, gint(b.x), gint(b.y), b.time);
  }
}

}  // namespace orvel::platform
