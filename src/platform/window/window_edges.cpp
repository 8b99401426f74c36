/*
 * Maps a pointer position to a window edge and acts on it. Presses and moves both go through
 * resize_edge, which rules out window states that must not resize, converts root coordinates to
 * window ones and leaves the geometry to edge_at. A press on the border then starts a resize drag,
 * while a move swaps the cursor on the view's window. EdgeCursor holds the page's cursor between
 * entering the border and leaving it.
 */
#include "platform/window/window_edges.h"

namespace orvel::platform {
namespace {

// Pixels of the window's border from which a press resizes the window, and
// pixels along an edge from a corner that count as that corner.
constexpr int kResizeBorder = 5;
constexpr int kResizeCorner = 16;

const char* edge_cursor(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
      return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH:
      return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
      return "ne-resize";
    case GDK_WINDOW_EDGE_WEST:
      return "w-resize";
    case GDK_WINDOW_EDGE_EAST:
      return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH:
      return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      return "se-resize";
  }
  return "default";
}

}  // namespace

std::optional<GdkWindowEdge> edge_at(int x, int y, int w, int h) {
  const bool left = x < kResizeBorder, right = x >= w - kResizeBorder;
  const bool top = y < kResizeBorder, bottom = y >= h - kResizeBorder;
  // Corners reach along the border, not inward: in an 800 x 600 window (10, 2) is the north-west
  // corner, (10, 10) is nothing and (100, 2) is the north edge.
  if (!left && !right && !top && !bottom) return std::nullopt;
  const bool near_left = x < kResizeCorner, near_right = x >= w - kResizeCorner;
  const bool near_top = y < kResizeCorner, near_bottom = y >= h - kResizeCorner;
  // Corners are tested before plain edges, since every corner point also lies on an edge.
  if ((top && near_left) || (left && near_top)) return GDK_WINDOW_EDGE_NORTH_WEST;
  if ((top && near_right) || (right && near_top)) return GDK_WINDOW_EDGE_NORTH_EAST;
  if ((bottom && near_left) || (left && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if ((bottom && near_right) || (right && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  return left ? GDK_WINDOW_EDGE_WEST : GDK_WINDOW_EDGE_EAST;
}

std::optional<GdkWindowEdge> resize_edge(GtkWidget* window, double x_root, double y_root) {
  GdkWindow* w = window ? gtk_widget_get_window(window) : nullptr;
  if (!w) return std::nullopt;
  if (gdk_window_get_state(w) &
      (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED))
    return std::nullopt;
  int ox = 0, oy = 0;
  gdk_window_get_origin(w, &ox, &oy);
  return edge_at(int(x_root) - ox, int(y_root) - oy, gtk_widget_get_allocated_width(window),
                 gtk_widget_get_allocated_height(window));
}

bool begin_edge_resize(GtkWidget* window, const GdkEventButton& event) {
  auto edge = resize_edge(window, event.x_root, event.y_root);
  if (!edge) return false;
  gtk_window_begin_resize_drag(GTK_WINDOW(window), *edge, gint(event.button), gint(event.x_root),
                               gint(event.y_root), event.time);
  return true;
}

bool EdgeCursor::follow(GtkWidget* window, GtkWidget* view, const GdkEventMotion& event) {
  // With a button held, a drag begun in the page keeps getting its moves, even across the border.
  if (event.state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) return false;
  auto edge = resize_edge(window, event.x_root, event.y_root);
  GdkWindow* w = view ? gtk_widget_get_window(view) : nullptr;
  if (!w) return edge.has_value();
  if (edge) {
    // Saved only on entering the border; a later move along it would save the resize cursor as the
    // page's. A null cursor is a valid saved value, so shown tells whether one was saved.
    if (!shown) {
      page_cursor = gdk_window_get_cursor(w);
      if (page_cursor) g_object_ref(page_cursor);
      shown = true;
    }
    GdkCursor* c = gdk_cursor_new_from_name(gdk_window_get_display(w), edge_cursor(*edge));
    gdk_window_set_cursor(w, c);
    // The GDK window holds its own reference, so the one from creation is dropped.
    if (c) g_object_unref(c);
  } else if (shown) {
    // A null cursor makes the window use its parent's again.
    gdk_window_set_cursor(w, page_cursor);
    if (page_cursor) g_object_unref(page_cursor);
    page_cursor = nullptr;
    shown = false;
  }
  return edge.has_value();
}

void EdgeCursor::release() {
  if (page_cursor) g_object_unref(page_cursor);
  page_cursor = nullptr;
}

}  // namespace orvel::platform
