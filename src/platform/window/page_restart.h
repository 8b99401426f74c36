// When the page's web process ends (a crash, a kill), the page is loaded
// again at once with "?restarted=1" in its address, keeping its route; when
// it ends again soon after a restart, after a pause, so that a page that
// cannot run is no loop.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

namespace orvel::platform {

// The address the page is loaded at again after its process ended: the
// address it had, its route kept, marked "?restarted=1" for the page to say
// so; the start page when it had none of ours.
std::string restarted_uri(std::string_view current, const std::string& start_path);

class PageRestart {
 public:
  // Watches VIEW's web process. STOPPED tells that the window is closing
  // (the page is not loaded again then).
  void watch(WebKitWebView* view, std::string start_path, std::function<bool()> stopped);
  // The window goes: a load still waiting is dropped.
  void cancel();
  // How many times the page was loaded again.
  int count() const { return restarts_; }

 private:
  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data);

  WebKitWebView* view_ = nullptr;
  std::string start_path_;
  std::function<bool()> stopped_;
  int restarts_ = 0;
  gint64 last_restart_ = 0;
  guint reload_source_ = 0;
};

}  // namespace orvel::platform
