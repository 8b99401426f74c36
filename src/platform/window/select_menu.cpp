/*
 * Turns the option list WebKit hands over into a GTK menu. The show-option-menu handler fills the
 * menu and pops it up, and signal handlers then carry the rest. An activated item reports its
 * index to the option list, a close from the page deactivates the menu, and the menu's
 * deactivation schedules the cleanup. One heap-allocated OptionList per opened menu ties these
 * handlers together and is freed last, in an idle callback.
 */
#include "platform/window/select_menu.h"

namespace orvel::platform {
namespace {

struct OptionList {
  WebKitOptionMenu* options;
  GtkWidget* menu;
  gulong on_close = 0;
};

gboolean on_show_option_menu(WebKitWebView* view, WebKitOptionMenu* options, GdkEvent* event,
                             GdkRectangle* rect, gpointer) {
  GdkWindow* where = gtk_widget_get_window(GTK_WIDGET(view));
  if (!where || !rect) return FALSE;  // the web view's own list then
  // The handler returns while the menu is still open, so this reference keeps the options alive
  // until the idle callback drops it.
  auto* list = new OptionList{WEBKIT_OPTION_MENU(g_object_ref(options)), gtk_menu_new()};
  GtkWidget* menu = list->menu;
  gtk_widget_set_direction(menu, GTK_TEXT_DIR_RTL);
  GtkWidget* chosen = nullptr;
  const guint n = webkit_option_menu_get_n_items(options);
  for (guint i = 0; i < n; ++i) {
    WebKitOptionMenuItem* option = webkit_option_menu_get_item(options, i);
    const char* label = webkit_option_menu_item_get_label(option);
    GtkWidget* item = gtk_menu_item_new_with_label(label ? label : "");
    gtk_widget_set_direction(item, GTK_TEXT_DIR_RTL);
    if (GtkWidget* text = gtk_bin_get_child(GTK_BIN(item))) {
      gtk_widget_set_direction(text, GTK_TEXT_DIR_RTL);
      // The label's alignment counts from its start, which is the right
      // in a right-to-left label: 0 puts the text on the right.
      gtk_label_set_xalign(GTK_LABEL(text), 0.0);
    }
    if (const char* tip = webkit_option_menu_item_get_tooltip(option); tip && *tip)
      gtk_widget_set_tooltip_text(item, tip);
    // Group labels and disabled options stay in the menu but get no activate handler, so they
    // cannot be chosen.
    if (webkit_option_menu_item_is_group_label(option) ||
        !webkit_option_menu_item_is_enabled(option)) {
      gtk_widget_set_sensitive(item, FALSE);
    } else {
      // The index counts group labels and disabled options too: with a group label at 0, the first
      // option under it carries 1, the number WebKit expects back.
      g_object_set_data(G_OBJECT(item), "orvel-option", GUINT_TO_POINTER(i));
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer data) {
                         auto* l = static_cast<OptionList*>(data);
                         webkit_option_menu_activate_item(
                             l->options,
                             GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(it), "orvel-option")));
                       }),
                       list);
    }
    if (webkit_option_menu_item_is_selected(option)) chosen = item;
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  gtk_widget_set_size_request(menu, rect->width, -1);
  gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(view), nullptr);
  // The page closing the list (its select went away) closes the menu.
  list->on_close = g_signal_connect(
      options, "close", G_CALLBACK(+[](WebKitOptionMenu*, gpointer data) {
        gtk_menu_shell_deactivate(GTK_MENU_SHELL(static_cast<OptionList*>(data)->menu));
      }),
      list);
  // Closed: the page hears it after any choice was activated.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer data) {
                     // GTK deactivates the menu before it emits the item's activate, so cleaning
                     // up right here would free the list that handler still needs.
                     g_idle_add(
                         [](gpointer p) -> gboolean {
                           auto* l = static_cast<OptionList*>(p);
                           // Disconnected first, because closing the options emits "close", whose
                           // handler would reach back to the menu.
                           g_signal_handler_disconnect(l->options, l->on_close);
                           webkit_option_menu_close(l->options);
                           g_object_unref(l->options);
                           gtk_widget_destroy(l->menu);
                           delete l;
                           return G_SOURCE_REMOVE;
                         },
                         data);
                   }),
                   list);
  // The menu's top right corner hangs from the select's bottom right one: for a select at x 100,
  // 200 wide, a menu 260 wide spans 40 to 300.
  gtk_menu_popup_at_rect(GTK_MENU(menu), where, rect, GDK_GRAVITY_SOUTH_EAST,
                         GDK_GRAVITY_NORTH_EAST, event);
  if (chosen) gtk_menu_shell_select_item(GTK_MENU_SHELL(menu), chosen);
  return TRUE;
}

}  // namespace

void use_select_menus(WebKitWebView* view) {
  g_signal_connect(view, "show-option-menu", G_CALLBACK(on_show_option_menu), nullptr);
}

}  // namespace orvel::platform
