#include "platform/window/print_folder.h"

#include <cstdlib>
#include <string>

#include "platform/folders.h"

namespace orvel::platform {
namespace {

// Runs before the default handler, which opens the print dialog with the
// operation's settings.
gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer) {
  GtkPrintSettings* had = webkit_print_operation_get_print_settings(operation);
  GtkPrintSettings* settings = had ? gtk_print_settings_copy(had) : gtk_print_settings_new();
  if (!gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_DIR)) {
    // The toolkit's file printer takes a plain path here.
    const std::string folder = print_folder().string();
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_DIR, folder.c_str());
  }
  webkit_print_operation_set_print_settings(operation, settings);
  g_object_unref(settings);
  return FALSE;
}

}  // namespace

std::filesystem::path print_folder() {
  std::error_code ec;
  if (auto documents = documents_dir(); documents && std::filesystem::is_directory(*documents, ec))
    return *documents;
  const char* home = std::getenv("HOME");
  return home && *home ? home : g_get_home_dir();
}

void propose_print_folder(WebKitWebView* view) {
  g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
}

}  // namespace orvel::platform
