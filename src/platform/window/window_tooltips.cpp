#include "platform/window/window_tooltips.h"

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

}  // namespace

void hide_tooltip(GtkWidget* view) {
  gtk_widget_set_has_tooltip(view, FALSE);
  gtk_widget_trigger_tooltip_query(view);
}

void hide_tooltips_on_keys(GtkWidget* view) {
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(view, "leave-notify-event", G_CALLBACK(on_leave), nullptr);
}

}  // namespace orvel::platform
