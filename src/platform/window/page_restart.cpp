/*
 * Loads a web view's page again after its web process ends. watch() connects on_terminated(),
 * which chooses between an immediate and a delayed load and queues it on the main loop, its source
 * id kept in reload_source_. The load checks view_ and stopped_ again when it runs, since both may
 * change while it waits. The signal handler and the queued load hold a bare pointer to the
 * PageRestart, so it must outlive them.
 */
#include "platform/window/page_restart.h"

#include "platform/window/page_scheme.h"

namespace orvel::platform {
namespace {

// A page whose process ends again this soon after a restart is loaded
// after a pause instead of at once.
constexpr gint64 kQuickRestartMicros = 10 * G_USEC_PER_SEC;
constexpr guint kRestartPauseMillis = 2000;

}  // namespace

std::string restarted_uri(std::string_view current, const std::string& start_path) {
  std::string_view base = current, hash;
  if (!current.starts_with(std::string(kPageOrigin) + "/")) base = {};
  if (auto at = base.find('#'); at != std::string_view::npos) {
    hash = base.substr(at);
    base = base.substr(0, at);
  }
  if (auto at = base.find('?'); at != std::string_view::npos) base = base.substr(0, at);
  std::string out = base.empty() ? std::string(kPageOrigin) + start_path : std::string(base);
  out += "?restarted=1";
  out += hash;
  return out;
}

void PageRestart::watch(WebKitWebView* view, std::string start_path,
                        std::function<bool()> stopped) {
  view_ = view;
  start_path_ = std::move(start_path);
  stopped_ = std::move(stopped);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), this);
}

void PageRestart::cancel() {
  // Removing the source also runs its destroy callback, which frees the waiting Load.
  if (reload_source_) g_source_remove(reload_source_);
  reload_source_ = 0;
  view_ = nullptr;
}

void PageRestart::on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                gpointer data) {
  auto* self = static_cast<PageRestart*>(data);
  if (!self->view_ || self->stopped_()) return;
  const gint64 now = g_get_monotonic_time();
  // Measured between process ends, not loads: ends at 100 s and 106 s make the second wait, while
  // one at 111 s would not.
  const bool quick = self->restarts_ > 0 && now - self->last_restart_ < kQuickRestartMicros;
  self->restarts_++;
  self->last_restart_ = now;
  const char* current = webkit_web_view_get_uri(view);
  struct Load {
    PageRestart* self;
    std::string uri;
  };
  auto load = [](gpointer p) -> gboolean {
    auto* l = static_cast<Load*>(p);
    l->self->reload_source_ = 0;
    if (l->self->view_ && !l->self->stopped_())
      webkit_web_view_load_uri(l->self->view_, l->uri.c_str());
    return G_SOURCE_REMOVE;
  };
  auto drop = [](gpointer p) { delete static_cast<Load*>(p); };
  auto* job = new Load{self, restarted_uri(current ? current : "", self->start_path_)};
  self->reload_source_ =
      quick ? g_timeout_add_full(G_PRIORITY_DEFAULT, kRestartPauseMillis, load, job, drop)
            : g_idle_add_full(G_PRIORITY_DEFAULT, load, job, drop);
}

}  // namespace orvel::platform
