// Resizing the window from its border: the window has no system frame, so
// a press within a few pixels of its border starts the toolkit's resize
// drag from that edge or corner, and the pointer there shows the resize
// cursor.
#pragma once

#include <gtk/gtk.h>

#include <optional>

namespace orvel::platform {

// The edge or corner of a window of W x H that the point X, Y (from the
// window's top left corner) is on; nothing inside the border.
std::optional<GdkWindowEdge> edge_at(int x, int y, int w, int h);

// The edge of WINDOW under the pointer at X_ROOT, Y_ROOT when the window
// may be resized from there (not while maximised, tiled or full screen).
std::optional<GdkWindowEdge> resize_edge(GtkWidget* window, double x_root, double y_root);

// Starts the resize drag of WINDOW when EVENT, a press of the first
// button, is on its border; true then (the press is the window's, not the
// page's).
bool begin_edge_resize(GtkWidget* window, const GdkEventButton& event);

// The resize cursor over the page while the pointer is on the border, and
// the page's own cursor back when it leaves.
struct EdgeCursor {
  // Follows a move of the pointer over VIEW, the page inside WINDOW; true
  // when the pointer is on the border (the page does not see the move then).
  bool follow(GtkWidget* window, GtkWidget* view, const GdkEventMotion& event);
  // Drops the page's cursor kept meanwhile (the window goes).
  void release();

  bool shown = false;
  GdkCursor* page_cursor = nullptr;
};

}  // namespace orvel::platform
