/*
 * Hides the view's tooltip on a press, a key or a leave, and after a press holds new ones back. A
 * press sets the shared QuietTooltips, the property handler notes in it a tooltip named meanwhile,
 * and the first real motion offers that one again. The event handlers return FALSE, so the view
 * still gets its events.
 */
#include "platform/window/window_tooltips.h"

#include <utility>

namespace orvel::platform {
namespace {

gboolean on_key(GtkWidget* view, GdkEventKey*, gpointer) {
  hide_tooltip(view);
  return FALSE;
}

gboolean on_leave(GtkWidget* view, GdkEventCrossing*, gpointer) {
  hide_tooltip(view);
  return FALSE;
}

gboolean on_motion(GtkWidget* view, GdkEventMotion* event, gpointer data) {
  auto* quiet = static_cast<QuietTooltips*>(data);
  if (!quiet->quiet || (event->x_root == quiet->x && event->y_root == quiet->y)) return FALSE;
  // Cleared before the tooltip is turned on: that change runs on_has_tooltip, which would
  // otherwise hold it back again.
  quiet->quiet = false;
  // The toolkit looks for a tooltip after the view has had the motion.
  if (std::exchange(quiet->held, false)) gtk_widget_set_has_tooltip(view, TRUE);
  return FALSE;
}

// The view names a tooltip while quiet: held back until the pointer moves.
void on_has_tooltip(GObject* view, GParamSpec*, gpointer data) {
  auto* quiet = static_cast<QuietTooltips*>(data);
  // Turning the property off below notifies this handler once more; the second test ends that
  // call.
  if (!quiet->quiet || !gtk_widget_get_has_tooltip(GTK_WIDGET(view))) return;
  quiet->held = true;
  gtk_widget_set_has_tooltip(GTK_WIDGET(view), FALSE);
}

}  // namespace

void hide_tooltip(GtkWidget* view) {
  gtk_widget_set_has_tooltip(view, FALSE);
  gtk_widget_trigger_tooltip_query(view);
}

void hide_tooltip_for_press(GtkWidget* view, QuietTooltips& quiet, const GdkEventButton& press) {
  quiet = {true, false, press.x_root, press.y_root};
  hide_tooltip(view);
}

void follow_tooltips(GtkWidget* view, QuietTooltips& quiet) {
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(view, "leave-notify-event", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), &quiet);
  g_signal_connect(view, "notify::has-tooltip", G_CALLBACK(on_has_tooltip), &quiet);
}

}  // namespace orvel::platform
