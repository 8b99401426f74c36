// The window shell on GTK 3 and WebKitGTK 4.1: the one window "main",
// without the system frame, showing the page from the built-in page table.
//
// - The page is served under orvel://app/ from the page table, the HTML page
//   with its content security policy header (page_policy).
// - The page calls commands through the script-message handler "orvel" with
//   reply: window.webkit.messageHandlers.orvel.postMessage({cmd, args}) where
//   args is the JSON text of the arguments; the promise resolves to {ok: JSON
//   text} or {err: text}. Commands run on the shell's command threads.
// - Window operations come through the handler "orvelWindow" as one of the
//   texts "minimize", "toggle-maximize", "close", "start-drag", and
//   "late-answers": the page is up and takes the answers kept for it
//   (page_commands.h).
// - Beside it: the page's scheme (page_scheme.h), its commands
//   (page_commands.h), resizing from the border (window_edges.h), the drag
//   region and its double click (window_drag.h), tooltips
//   (window_tooltips.h), the page's restart after its process ended
//   (page_restart.h), select lists (select_menu.h), the kept size
//   (window_size.h) and the toolkit's dialogs (gtk_dialogs.h).
// - Events reach the page as a call of window.__orvel_event(name, payload).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "platform/page_table.h"
#include "platform/shell.h"
#include "platform/window/display.h"
#include "platform/window/window_size.h"

namespace orvel::platform {

struct WindowConfig {
  std::string title = kWindowTitle;
  int width = 1366, height = 820;
  int min_width = 1024, min_height = 640;
  std::string start_path = "/index.html";
  // Where the window's restored size is kept between runs; empty: not kept.
  std::filesystem::path size_file;
};

class WindowShell : public Shell {
 public:
  // Needs open_display() first. Creates the window "main" and starts loading the page.
  // Commands go to INVOKE (hooks.invoke is not used here: the hooks come later).
  static std::unique_ptr<WindowShell> create(const PageTable& page, Invoke invoke,
                                             WindowConfig config = {});
  ~WindowShell() override;

  // Runs the set-up hook on the main thread (the window exists), then the event loop
  // until the window closes. Returns the exit code: 0, or 1 after a failed set-up.
  int run(const ShellHooks& hooks);
  // Closes the window from any thread, asking the page nothing (a stop
  // signal); a dialog open on it (a file chooser, an error box, the print
  // dialog) is closed first, as cancelled.
  void quit();

  // Shell
  void emit(std::string_view name, std::string_view payload_json) override;
  void present() override;
  void post(std::function<void()> task) override;
  std::optional<std::string> file_dialog(const FileDialogRequest& request) override;
  void error_box(std::string_view text) override;

  // For tests: the window's title and inner size, a callback when the page
  // has loaded, and running an async script body in the page whose result
  // (a string) comes back on the main thread.
  std::string title() const;
  std::pair<int, int> size() const;
  std::pair<int, int> min_size() const;
  void on_loaded(std::function<void()> callback);
  // How many times the page's web process ended and the page was loaded again.
  int page_restarts() const;
  void run_script(std::string body, std::function<void(Result<std::string>)> done);
  // Saves what the window's page shows now as a PNG file at PATH; DONE runs
  // on the main thread.
  void snapshot(std::string path, std::function<void(Status)> done);

  struct Impl;

 private:
  explicit WindowShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvel::platform
