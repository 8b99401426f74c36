#include "platform/window/display.h"

#include <gtk/gtk.h>

#include <clocale>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/window/chooser_columns.h"
#include "platform/window/gtk_dialogs.h"

namespace orvel::platform {
namespace {

// Whether a D-Bus session bus can be reached (or started) for the toolkit's
// settings store.
bool session_bus_reachable() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  if (const char* run = g_getenv("XDG_RUNTIME_DIR"); run && *run) {
    gchar* bus = g_build_filename(run, "bus", nullptr);
    const bool there = g_file_test(bus, G_FILE_TEST_EXISTS);
    g_free(bus);
    if (there) return true;
  }
  gchar* launcher = g_find_program_in_path("dbus-launch");
  g_free(launcher);
  return launcher != nullptr;
}

// Whether the machine has a graphics device that draws (a DRM render node):
// without one, OpenGL is Mesa's software rasteriser.
bool has_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir))
    if (g_str_has_prefix(name, "renderD")) found = true;
  g_dir_close(dir);
  return found;
}

bool plain_c(std::string_view locale) {
  return locale == "C" || locale == "POSIX" || locale.starts_with("C.");
}

// The toolkit's own words (the file chooser's and the print dialog's
// buttons, columns, places and questions) come in Arabic whatever the
// session's language, as far as the toolkit's translations go: GNU gettext
// reads the language list LANGUAGE first, "ar" heads it, and the session's
// own choice follows as the fallback. gettext heeds LANGUAGE only when the
// messages locale is not plain "C", so such a session reads its messages
// under C.UTF-8 (glibc's own locale, always there; nothing else of the
// locale changes). Where no Arabic catalogue of the toolkit is installed
// (libgtk-3-common ships it), the toolkit's words come in the session's
// language, or in English.
void prefer_arabic_toolkit_texts() {
  static std::once_flag once;
  std::call_once(once, [] {
    gtk_disable_setlocale();  // done here, as the toolkit would, then adjusted
    std::setlocale(LC_ALL, "");
    const char* current = std::setlocale(LC_MESSAGES, nullptr);
    const std::string messages = current ? current : "C";
    std::string languages = "ar";
    const char* chosen = g_getenv("LANGUAGE");
    if (chosen && *chosen) {
      languages += ':';
      languages += chosen;
    } else if (!plain_c(messages)) {
      languages += ':';
      languages += messages;
    }
    if (plain_c(messages)) std::setlocale(LC_MESSAGES, "C.UTF-8");
    g_setenv("LANGUAGE", languages.c_str(), TRUE);
  });
}

}  // namespace

bool open_display() {
  // Without a session bus the settings store (dconf) cannot save what the
  // file chooser writes and prints a warning for every write: the toolkit's
  // settings then stay in memory for the run. A choice of the user's stands.
  if (!g_getenv("GSETTINGS_BACKEND") && !session_bus_reachable())
    g_setenv("GSETTINGS_BACKEND", "memory", FALSE);
  // The page's engine paints through OpenGL by default. On the software
  // rasteriser that stands in for a missing graphics device, a frame that
  // changes much of the page (a new screen, a dialog, the loading sign)
  // takes half a second and more to reach the window, where painting on the
  // processor takes tens of milliseconds: the window shows each change late,
  // and a screen stays blank past the moment its loading sign is due. The
  // engine paints on the processor then. A choice of the user's stands.
  if (!has_render_node()) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  prefer_arabic_toolkit_texts();
  if (!gtk_init_check(nullptr, nullptr)) return false;
  arabic_chooser_types();
  return true;
}

std::pair<int, int> work_area() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return {0, 0};
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  if (!m) return {0, 0};
  GdkRectangle r{};
  gdk_monitor_get_workarea(m, &r);
  return {r.width, r.height};
}

void show_error_box(std::string_view text) { run_error_box(nullptr, text); }

}  // namespace orvel::platform
