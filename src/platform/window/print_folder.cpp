#include "platform/window/print_folder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/folders.h"
#include "platform/window/pdf_dates.h"

namespace orvel::platform {
namespace {

using Printed = std::function<void(const std::string& path)>;

// One print under way: whom to tell, and when it began.
struct PrintWatch {
  std::shared_ptr<Printed> printed;
  std::time_t began;
};

// Once a print has ended: when it went to the toolkit's file printer and
// wrote its file (the dialog may have been cancelled, and the file be an
// older print's), the file gets the office's time, and PRINTED its path.
void on_finished(WebKitPrintOperation* operation, gpointer data) {
  const auto& watch = *static_cast<PrintWatch*>(data);
  GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation);
  if (!settings) return;
  const char* printer = gtk_print_settings_get_printer(settings);
  const char* uri = gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI);
  // The toolkit names its file printer in the language of its texts.
  if (!printer || !uri || std::string_view(printer) != g_dgettext("gtk30", "Print to File")) return;
  gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
  if (!path) return;
  struct stat written {};
  if (::stat(path, &written) == 0 && S_ISREG(written.st_mode) && written.st_mtime >= watch.began) {
    // A file it could not stamp keeps the web view's dates; it is there all the same.
    (void)restamp_pdf_file(path, std::time(nullptr));
    gchar* shown = g_filename_display_name(path);
    if (*watch.printed) (*watch.printed)(shown);
    g_free(shown);
  }
  g_free(path);
}

// Runs before the default handler, which opens the print dialog with the
// operation's settings.
gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
  GtkPrintSettings* had = webkit_print_operation_get_print_settings(operation);
  GtkPrintSettings* settings = had ? gtk_print_settings_copy(had) : gtk_print_settings_new();
  if (!gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_DIR)) {
    // The toolkit's file printer takes a plain path here.
    const std::string folder = print_folder().string();
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_DIR, folder.c_str());
  }
  webkit_print_operation_set_print_settings(operation, settings);
  g_object_unref(settings);
  // Held by the operation's handler, so that a view gone first leaves it
  // whole. A second's slack: file times may be kept to the second.
  g_signal_connect_data(
      operation, "finished", G_CALLBACK(on_finished),
      new PrintWatch{*static_cast<std::shared_ptr<Printed>*>(data), std::time(nullptr) - 1},
      +[](gpointer held, GClosure*) { delete static_cast<PrintWatch*>(held); }, GConnectFlags(0));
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

void propose_print_folder(WebKitWebView* view, Printed printed) {
  g_signal_connect_data(
      view, "print", G_CALLBACK(on_print),
      new std::shared_ptr<Printed>(std::make_shared<Printed>(std::move(printed))),
      +[](gpointer held, GClosure*) { delete static_cast<std::shared_ptr<Printed>*>(held); },
      GConnectFlags(0));
}

}  // namespace orvel::platform
