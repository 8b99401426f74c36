#include "platform/window/window_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>
#include <mutex>
#include <set>

#include "core/json/value.h"
#include "core/json/write.h"
#include "platform/window/display.h"
#include "platform/window/gtk_dialogs.h"
#include "platform/window/main_thread.h"
#include "platform/window/page_calls.h"
#include "platform/window/page_commands.h"
#include "platform/window/page_restart.h"
#include "platform/window/page_scheme.h"
#include "platform/window/print_folder.h"
#include "platform/window/select_menu.h"
#include "platform/window/window_drag.h"
#include "platform/window/window_edges.h"
#include "platform/window/window_size.h"
#include "platform/window/window_tooltips.h"

namespace orvel::platform {
namespace {

constexpr unsigned kCommandThreads = 4;

// Event names travel inside a script: only these characters are allowed.
bool plain_event_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_' || c == '.'))
      return false;
  return true;
}

// A JSON text made safe to embed in a script: U+2028/U+2029 are fine in
// modern script, so only "</" needs care in no context here; the payload is
// inserted as an expression.
std::string event_script(std::string_view name, std::string_view payload) {
  std::string s = "window.__orvel_event && window.__orvel_event(\"";
  s += name;
  s += "\", ";
  s += payload.empty() ? std::string_view("null") : payload;
  s += ");";
  return s;
}

}  // namespace

struct WindowShell::Impl {
  const PageTable& page;
  PageCommands commands;
  WindowConfig config;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;

  DragPresses presses;
  EdgeCursor edge_cursor;
  QuietTooltips tooltips;
  PageRestart restart;

  // The window's last size while neither maximised nor iconified.
  std::pair<int, int> restored{0, 0};

  std::function<void()> loaded;
  bool closing = false;
  int exit_code = 0;
  // Whether the page agreed that the window closes (its own close button,
  // after asking about unsaved input); and the source that closes it anyway
  // when the page does not answer the window manager's close, or 0.
  bool close_agreed = false;
  guint close_unanswered = 0;
  // This, for the page's late answers: empty once the shell has gone.
  std::shared_ptr<Impl*> self = std::make_shared<Impl*>(this);
  // The source that ends the window once its dialogs have closed, or 0.
  guint ending = 0;

  // Dialog waits of command threads, answered with "nothing" when the
  // window closes before the main thread got to them.
  struct Wait {
    std::promise<std::optional<std::string>> promise;
    std::once_flag once;
    void answer(std::optional<std::string> v) {
      std::call_once(once, [&] { promise.set_value(std::move(v)); });
    }
  };
  std::mutex waits_mutex;
  std::set<std::shared_ptr<Wait>> waits;

  Impl(const PageTable& p, Invoke inv, WindowConfig c)
      : page(p), commands{std::move(inv), nullptr}, config(std::move(c)) {}

  void post(std::function<void()> task) { post_to_main(std::move(task)); }

  // Runs TASK on the main thread and waits for its answer; nothing when the
  // window closes first.
  std::optional<std::string> on_main_and_wait(
      std::function<void(std::function<void(std::optional<std::string>)>)> task) {
    auto wait = std::make_shared<Wait>();
    auto answered = wait->promise.get_future();
    {
      std::lock_guard g(waits_mutex);
      if (closing) return std::nullopt;
      waits.insert(wait);
    }
    post([this, wait, task = std::move(task)] {
      if (closing) return wait->answer(std::nullopt);
      task([wait](std::optional<std::string> v) { wait->answer(std::move(v)); });
    });
    auto v = answered.get();
    std::lock_guard g(waits_mutex);
    waits.erase(wait);
    return v;
  }

  void close_waits() {
    std::lock_guard g(waits_mutex);
    closing = true;
    for (auto& w : waits) w->answer(std::nullopt);
  }

  GtkWindow* parent() const { return window ? GTK_WINDOW(window) : nullptr; }

  // --- the window's own operations ----------------------------------------

  // Window operations come through the handler "orvelWindow". The plain
  // handler's signal hands over a WebKitJavascriptResult in this API
  // version (only the handler with reply passes the JSCValue itself).
  static void on_window_op(WebKitUserContentManager*, WebKitJavascriptResult* result,
                           gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    JSCValue* message = result ? webkit_javascript_result_get_js_value(result) : nullptr;
    if (!message || !jsc_value_is_string(message)) return;
    char* raw = jsc_value_to_string(message);
    std::string op = raw;
    g_free(raw);
    GtkWindow* w = GTK_WINDOW(impl->window);
    if (op == "minimize") {
      gtk_window_iconify(w);
    } else if (op == "toggle-maximize") {
      toggle_maximized(w);
    } else if (op == "close") {
      impl->close_agreed = true;
      gtk_window_close(w);
    } else if (op == "start-drag") {
      start_drag(w, impl->presses);
    } else if (op == "late-answers") {
      impl->commands.life->ready = true;
      impl->deliver_late();
    }
  }

  // A press hides the tooltip; on the border it resizes the window, inside
  // it goes to the page and is noted for the drag region.
  static gboolean on_press(GtkWidget* view, GdkEventButton* event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    hide_tooltip_for_press(view, impl->tooltips, *event);
    if (event->type != GDK_BUTTON_PRESS) return FALSE;  // the toolkit's double-click events
    if (event->button == 1 && begin_edge_resize(impl->window, *event)) {
      impl->presses.held = 0;
      return TRUE;
    }
    impl->presses.pressed(*event);
    return FALSE;  // the page handles the press as usual
  }

  static gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    static_cast<Impl*>(data)->presses.released(*event);
    return FALSE;
  }

  static gboolean on_motion(GtkWidget* view, GdkEventMotion* event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    return impl->edge_cursor.follow(impl->window, view, *event) ? TRUE : FALSE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (event == WEBKIT_LOAD_FINISHED && impl->loaded) impl->loaded();
  }

  // The size the window has while neither maximised nor iconified is the
  // one kept for the next run.
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    GdkWindow* w = gtk_widget_get_window(widget);
    if (w && !(gdk_window_get_state(w) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                                          GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_TILED))) {
      int width = 0, height = 0;
      gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
      if (width > 0 && height > 0) impl->restored = {width, height};
    }
    return FALSE;
  }

  // The size the window opens at: the one kept from the last run, else
  // the configured one, within the screen's work area.
  std::pair<int, int> opening_size() const {
    std::pair<int, int> wanted{config.width, config.height};
    if (!config.size_file.empty())
      if (auto kept = read_size_file(config.size_file)) wanted = *kept;
    return restored_size(wanted, {config.min_width, config.min_height}, work_area());
  }

  // The window's end as its close button makes it, once no dialog is open
  // on it: one that is (a file chooser, an error box, the print dialog) is
  // closed first, as its Cancel would, and the window goes once that
  // dialog's run has ended.
  static gboolean end_window(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (close_open_dialogs()) return G_SOURCE_CONTINUE;
    impl->ending = 0;
    if (impl->window) gtk_widget_destroy(impl->window);
    return G_SOURCE_REMOVE;
  }

  // The window manager's close (its key or menu) would drop what an open
  // dialog of the page holds: the page is asked first, and closes the
  // window itself once the user agrees. A page that does not answer within
  // a few seconds (stuck, or loading again) does not keep the window open.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->close_agreed || impl->closing || !impl->view) return FALSE;
    if (impl->close_unanswered) return TRUE;  // asked already
    impl->close_unanswered = g_timeout_add_seconds(3, close_anyway, impl);
    static constexpr std::string_view kAsk =
        "const frame = await import('/frame.js'); return String(frame.closeAsked());";
    call_page(impl->view, kAsk, [self = impl->self](Result<std::string> asked) {
      Impl* impl = *self;
      if (!impl || !impl->close_unanswered) return;  // closed meanwhile
      g_source_remove(impl->close_unanswered);
      impl->close_unanswered = 0;
      if (!asked || *asked != "true") close_anyway(impl);
    });
    return TRUE;
  }

  static gboolean close_anyway(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->close_unanswered = 0;
    impl->close_agreed = true;
    if (impl->window) gtk_window_close(GTK_WINDOW(impl->window));
    return G_SOURCE_REMOVE;
  }

  // Hands the answers kept for this page (their own page had gone) to it,
  // as the event "late-answers": [{id, keep, ok, text, handed}]. A page that did not
  // take them (nothing of it hears them, or it went before the script ran)
  // leaves them to the next one. A page that went after it ran the script,
  // before its answer was read, may have shown them (and told the change
  // revision): they are never handed to the page after it.
  void deliver_late() {
    PageLife& life = *commands.life;
    if (!view || life.late.empty()) return;
    std::vector<LateAnswer> batch = std::move(life.late);
    life.late.clear();
    json::Value list = json::Value::array();
    for (const LateAnswer& a : batch) {
      json::Value one = json::Value::object();
      one.set("id", a.id);
      one.set("keep", a.keep);
      one.set("ok", a.ok);
      one.set("text", a.text);
      one.set("handed", a.handed);
      list.push_back(std::move(one));
    }
    const std::string body =
        "return String(window.__orvel_event?.('late-answers', " + json::write(list) + ") > 0);";
    call_page(view, body, [self = self, batch = std::move(batch)](Result<std::string> taken) {
      Impl* impl = *self;
      const bool shown = taken ? *taken == "true" : taken.error() == kPageLoadWent;
      if (impl && !shown) put_back_late(*impl->commands.life, batch);
    });
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->close_unanswered) g_source_remove(impl->close_unanswered);
    impl->close_unanswered = 0;
    if (!impl->config.size_file.empty() && impl->restored.first > 0)
      write_size_file(impl->config.size_file, impl->restored);
    impl->restart.cancel();
    impl->edge_cursor.release();
    // The page goes with its view: an answer of a command still running
    // (finished while the window closes) finds its page gone, and is never
    // handed to a view that no longer exists.
    impl->commands.life->page++;
    impl->commands.life->ready = false;
    impl->window = nullptr;
    impl->view = nullptr;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  void build() {
    WebKitWebContext* context = page_context(page, config.start_path);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    receive_commands(content, commands);
    webkit_user_content_manager_register_script_message_handler(content, "orvelWindow");
    g_signal_connect(content, "script-message-received::orvelWindow", G_CALLBACK(on_window_op),
                     this);

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", content, nullptr));
    g_object_unref(context);
    g_object_unref(content);
    follow_page(view, commands);
    commands.life->deliver = [this] { deliver_late(); };
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_zoom_text_only(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    keep_to_page(view);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_release), this);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), this);
    restart.watch(view, config.start_path, [this] { return closing || !window; });
    use_select_menus(view);
    // A print made to a file says where it went, as the event "printed"
    // with the file's path.
    propose_print_folder(view, [this](const std::string& path) {
      if (!view) return;
      json::Value where = json::Value::object();
      where.set("path", path);
      const std::string script = event_script("printed", json::write(where));
      webkit_web_view_evaluate_javascript(view, script.c_str(), gssize(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    });
    follow_tooltips(GTK_WIDGET(view), tooltips);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window, "main");
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    const auto [width, height] = opening_size();
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
    gtk_widget_show_all(window);
    std::string uri = std::string(kPageOrigin) + config.start_path;
    webkit_web_view_load_uri(view, uri.c_str());
  }
};

std::unique_ptr<WindowShell> WindowShell::create(const PageTable& page, Invoke invoke,
                                                 WindowConfig config) {
  auto impl = std::make_unique<Impl>(page, std::move(invoke), std::move(config));
  impl->commands.pool = std::make_unique<TaskPool>(kCommandThreads);
  impl->build();
  auto shell = std::unique_ptr<WindowShell>(new WindowShell(std::move(impl)));
  return shell;
}

WindowShell::WindowShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WindowShell::~WindowShell() {
  *impl_->self = nullptr;
  if (impl_->ending) g_source_remove(impl_->ending);
  if (impl_->close_unanswered) g_source_remove(impl_->close_unanswered);
  impl_->close_waits();
  impl_->commands.pool.reset();  // lets running commands finish
  if (impl_->window) gtk_widget_destroy(impl_->window);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

int WindowShell::run(const ShellHooks& hooks) {
  int code = 1;
  if (!hooks.setup || hooks.setup(*this)) {
    if (impl_->window) gtk_main();
    code = impl_->exit_code;
  }
  impl_->close_waits();
  if (hooks.stop) hooks.stop();
  return code;
}

void WindowShell::quit() {
  post([impl = impl_.get()] {
    if (impl->ending == 0 && Impl::end_window(impl) == G_SOURCE_CONTINUE)
      impl->ending = g_timeout_add(10, Impl::end_window, impl);
  });
}

void WindowShell::emit(std::string_view name, std::string_view payload_json) {
  if (!plain_event_name(name)) return;
  std::string script = event_script(name, payload_json);
  impl_->post([impl = impl_.get(), script = std::move(script)] {
    if (impl->view)
      webkit_web_view_evaluate_javascript(impl->view, script.c_str(), gssize(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

void WindowShell::present() {
  impl_->post([impl = impl_.get()] {
    if (!impl->window) return;
    gtk_window_deiconify(GTK_WINDOW(impl->window));
    gtk_window_present(GTK_WINDOW(impl->window));
  });
}

void WindowShell::post(std::function<void()> task) { impl_->post(std::move(task)); }

std::optional<std::string> WindowShell::file_dialog(const FileDialogRequest& request) {
  if (on_main_thread()) return run_file_dialog(impl_->parent(), request);
  return impl_->on_main_and_wait([impl = impl_.get(), request](auto answer) {
    answer(run_file_dialog(impl->parent(), request));
  });
}

void WindowShell::error_box(std::string_view text) {
  if (on_main_thread()) return run_error_box(impl_->parent(), text);
  impl_->on_main_and_wait([impl = impl_.get(), t = std::string(text)](auto answer) {
    run_error_box(impl->parent(), t);
    answer(std::nullopt);
  });
}

std::string WindowShell::title() const {
  if (!impl_->window) return {};
  const char* t = gtk_window_get_title(GTK_WINDOW(impl_->window));
  return t ? t : "";
}

std::pair<int, int> WindowShell::size() const {
  int w = 0, h = 0;
  if (impl_->window) gtk_window_get_size(GTK_WINDOW(impl_->window), &w, &h);
  return {w, h};
}

std::pair<int, int> WindowShell::min_size() const {
  return {impl_->config.min_width, impl_->config.min_height};
}

void WindowShell::on_loaded(std::function<void()> callback) { impl_->loaded = std::move(callback); }

int WindowShell::page_restarts() const { return impl_->restart.count(); }

void WindowShell::run_script(std::string body, std::function<void(Result<std::string>)> done) {
  call_page(impl_->view, body, std::move(done));
}

void WindowShell::snapshot(std::string path, std::function<void(Status)> done) {
  struct Job {
    std::string path;
    std::function<void(Status)> done;
  };
  webkit_web_view_get_snapshot(
      impl_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        GError* err = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (!surface) {
          std::string msg = err ? err->message : "snapshot failed";
          if (err) g_error_free(err);
          return job->done(fail(msg));
        }
        cairo_status_t st = cairo_surface_write_to_png(surface, job->path.c_str());
        cairo_surface_destroy(surface);
        if (st != CAIRO_STATUS_SUCCESS) return job->done(fail(cairo_status_to_string(st)));
        job->done(ok());
      },
      new Job{std::move(path), std::move(done)});
}

}  // namespace orvel::platform
