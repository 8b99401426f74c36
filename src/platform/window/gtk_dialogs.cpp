#include "platform/window/gtk_dialogs.h"

#include <mutex>
#include <vector>

#include "platform/dialog_texts.h"

namespace orvel::platform {
namespace {

// The toolkit's chooser hands the keyboard to its location entry as the
// user starts typing a path, before the entry is realized; a key that
// comes meanwhile (a quick typist's next letters, Return's release after a
// completed name confirmed the chooser) reaches a widget that cannot take
// it: the key is lost and the toolkit prints a Gtk-CRITICAL. The entry is
// realized as such a key comes, so that it takes the key.
gboolean realize_chooser_focus(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
  GObject* target = n > 0 ? static_cast<GObject*>(g_value_get_object(&params[0])) : nullptr;
  if (!target || !GTK_IS_FILE_CHOOSER_DIALOG(target)) return TRUE;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(target));
  if (focus && !gtk_widget_get_realized(focus) && gtk_widget_get_realized(GTK_WIDGET(target)))
    gtk_widget_realize(focus);
  return TRUE;  // keeps the hook
}

void watch_chooser_keys() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* name : {"key-press-event", "key-release-event"})
      g_signal_add_emission_hook(g_signal_lookup(name, GTK_TYPE_WIDGET), 0, realize_chooser_focus,
                                 nullptr, nullptr);
  });
}

// The choosers running now, on the main thread only.
std::vector<GtkNativeDialog*> g_choosers;

// Keeps CHOOSER in g_choosers while it runs.
struct Open {
  GtkNativeDialog* chooser;
  explicit Open(GtkNativeDialog* c) : chooser(c) { g_choosers.push_back(chooser); }
  ~Open() { std::erase(g_choosers, chooser); }
};

// Set on a dialog once it has been answered as cancelled.
constexpr const char* kAnswered = "orvel-answered";

}  // namespace

std::optional<std::string> run_file_dialog(GtkWindow* parent, const FileDialogRequest& r) {
  watch_chooser_keys();
  const std::string title = isolate_ltr_runs(r.title);
  const std::string filter_name = isolate_ltr_runs(r.filter.name);
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), parent, r.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  GtkFileFilter* own = gtk_file_filter_new();
  gtk_file_filter_set_name(own, filter_name.c_str());
  for (const auto& p : filter_patterns(r.filter)) gtk_file_filter_add_pattern(own, p.c_str());
  GtkFileFilter* all = gtk_file_filter_new();
  gtk_file_filter_set_name(all, kAllFilesName);
  gtk_file_filter_add_pattern(all, "*");
  gtk_file_chooser_add_filter(fc, own);
  gtk_file_chooser_add_filter(fc, all);
  gtk_file_chooser_set_filter(fc, own);
  gtk_file_chooser_set_local_only(fc, TRUE);
  if (!r.folder.empty()) gtk_file_chooser_set_current_folder(fc, r.folder.c_str());
  if (r.save) {
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    std::string name = clean_initial_name(r.initial_name);
    if (!name.empty()) gtk_file_chooser_set_current_name(fc, name.c_str());
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  std::optional<std::string> out;
  const Open open(GTK_NATIVE_DIALOG(chooser));
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(fc)) {
      out = r.save ? with_default_extension(r.filter, file) : std::string(file);
      g_free(file);
    }
  }
  // The chooser goes a moment later: the release of the double click that
  // chose the file still comes to its widgets, which must exist then.
  gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser));
  g_timeout_add_seconds(
      1, [](gpointer c) -> gboolean { return g_object_unref(c), G_SOURCE_REMOVE; }, chooser);
  return out;
}

void run_error_box(GtkWindow* parent, std::string_view text) {
  std::string t = isolate_ltr_runs(text);
  GtkWidget* box = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_ERROR,
      GTK_BUTTONS_OK, "%s", t.c_str());
  gtk_window_set_title(GTK_WINDOW(box), kWindowTitle);
  gtk_widget_set_direction(box, GTK_TEXT_DIR_RTL);
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

bool close_open_dialogs() {
  bool any = !g_choosers.empty();
  // Hiding a chooser ends its run as a cancel, wherever it shows.
  for (GtkNativeDialog* chooser : std::vector(g_choosers)) gtk_native_dialog_hide(chooser);
  // Every other dialog of the toolkit on screen (an error box, the print
  // dialog of the page and what that opens) is answered as cancelled; one
  // still shown after that is hidden, which ends a run of it too.
  // An answer may destroy a dialog: each is held until the sweep is done.
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) g_object_ref(l->data);
  for (GList* l = tops; l; l = l->next) {
    auto* dialog = static_cast<GtkWidget*>(l->data);
    if (!GTK_IS_DIALOG(dialog) || !gtk_widget_get_visible(dialog)) continue;
    any = true;
    if (g_object_get_data(G_OBJECT(dialog), kAnswered)) {
      gtk_widget_hide(dialog);
    } else {
      g_object_set_data(G_OBJECT(dialog), kAnswered, GINT_TO_POINTER(1));
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    }
  }
  g_list_free_full(tops, g_object_unref);
  return any;
}

}  // namespace orvel::platform
