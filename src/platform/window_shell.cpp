#include "platform/window_shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <future>
#include <mutex>
#include <set>

#include "platform/request_limit.h"
#include "platform/task_pool.h"

namespace orvel::platform {
namespace {

constexpr const char* kScheme = "orvel";
constexpr const char* kOrigin = "orvel://app";
constexpr unsigned kCommandThreads = 4;

// Heap-held task for g_main_context_invoke.
gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void drop_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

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

// The length of a script string in UTF-16 units, without copying it out.
double js_length(JSCContext* ctx, JSCValue* text) {
  JSCValue* length_of = jsc_context_evaluate(ctx, "(s) => s.length", -1);
  JSCValue* n = jsc_value_function_call(length_of, JSC_TYPE_VALUE, text, G_TYPE_NONE);
  double out = n && jsc_value_is_number(n) ? jsc_value_to_double(n) : 0;
  if (n) g_object_unref(n);
  g_object_unref(length_of);
  return out;
}

}  // namespace

struct WindowShell::Impl {
  const PageTable& page;
  Invoke invoke;
  WindowConfig config;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<TaskPool> pool;

  // The last button press inside the page, for starting a window drag.
  guint press_button = 0;
  gdouble press_x = 0, press_y = 0;
  guint32 press_time = 0;

  std::function<void()> loaded;
  bool closing = false;
  int exit_code = 0;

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
      : page(p), invoke(std::move(inv)), config(std::move(c)) {}

  void post(std::function<void()> task) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task,
                               new std::function<void()>(std::move(task)), drop_task);
  }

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

  // --- serving the page -------------------------------------------------

  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = impl->config.start_path;
    auto bytes = impl->page.get(path);
    if (!bytes) {
      GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    gsize len = bytes->size();
    GBytes* gb = g_bytes_new(bytes->data(), len);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(len));
    webkit_uri_scheme_response_set_content_type(response, media_type(path));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (path.ends_with(".html"))
      soup_message_headers_append(headers, "Content-Security-Policy",
                                  page_policy(impl->page, path).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(gb);
  }

  // Only the page itself is shown in the window; any other address is refused.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitURIRequest* req = webkit_navigation_action_get_request(
        webkit_navigation_policy_decision_get_navigation_action(nav));
    std::string_view uri = webkit_uri_request_get_uri(req);
    if (uri.starts_with(std::string(kOrigin) + "/") || uri == kOrigin) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // --- commands from the page -------------------------------------------

  // Answers the page's call on the main thread with {ok: TEXT} or {err: TEXT};
  // takes over one reference to REPLY and to CTX.
  void answer_page(WebKitScriptMessageReply* reply, JSCContext* ctx, bool ok, std::string text) {
    post([reply, ctx, ok, text = std::move(text)] {
      JSCValue* obj = jsc_value_new_object(ctx, nullptr, nullptr);
      JSCValue* str = jsc_value_new_string(ctx, text.c_str());
      jsc_value_object_set_property(obj, ok ? "ok" : "err", str);
      webkit_script_message_reply_return_value(reply, obj);
      g_object_unref(str);
      g_object_unref(obj);
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
  }

  static gboolean on_command(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    JSCContext* ctx = jsc_value_get_context(message);
    const RequestLimits limits;
    bool too_long = false;
    // A text property, copied only when it is within the request limit: its
    // length in UTF-16 units is a lower bound of its UTF-8 size.
    auto text_property = [&](const char* name) -> std::optional<std::string> {
      if (!jsc_value_is_object(message)) return std::nullopt;
      JSCValue* v = jsc_value_object_get_property(message, name);
      std::optional<std::string> out;
      if (jsc_value_is_string(v)) {
        if (js_length(ctx, v) > double(limits.bytes)) {
          too_long = true;
        } else {
          char* s = jsc_value_to_string(v);
          out = s;
          g_free(s);
        }
      }
      g_object_unref(v);
      return out;
    };
    auto cmd = text_property("cmd");
    auto args = text_property("args");
    if (!cmd && !too_long) {
      webkit_script_message_reply_return_error_message(reply, "invalid command request");
      return TRUE;
    }
    webkit_script_message_reply_ref(reply);
    g_object_ref(ctx);
    Status sized =
        too_long ? fail(request_too_long_text(limits)) : check_request(args.value_or("{}"), limits);
    if (!sized) {
      impl->answer_page(reply, ctx, false, sized.error());
      return TRUE;
    }
    auto answer = [impl, reply, ctx](bool ok, std::string text) {
      impl->answer_page(reply, ctx, ok, std::move(text));
    };
    impl->pool->submit([impl, cmd = *cmd, args = args.value_or("{}"), answer]() mutable {
      const std::size_t size = args.size();
      auto once = std::make_shared<std::once_flag>();
      impl->invoke(cmd, args, [answer, once](bool ok, std::string text) {
        std::call_once(*once, [&] { answer(ok, std::move(text)); });
      });
      // The command has read its arguments: a large request's memory goes back now.
      std::string().swap(args);
      release_request_memory(size);
    });
    return TRUE;
  }

  // The plain handler's signal hands over a WebKitJavascriptResult in this
  // API version (only the handler with reply passes the JSCValue itself).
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
      if (gtk_window_is_maximized(w))
        gtk_window_unmaximize(w);
      else
        gtk_window_maximize(w);
    } else if (op == "close") {
      gtk_window_close(w);
    } else if (op == "start-drag" && impl->press_button == 1) {
      gtk_window_begin_move_drag(w, gint(impl->press_button), gint(impl->press_x),
                                 gint(impl->press_y), impl->press_time);
    }
  }

  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->press_button = event->button;
    impl->press_x = event->x_root;
    impl->press_y = event->y_root;
    impl->press_time = event->time;
    return FALSE;  // the page handles the press as usual
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (event == WEBKIT_LOAD_FINISHED && impl->loaded) impl->loaded();
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->window = nullptr;
    impl->view = nullptr;
    gtk_main_quit();
  }

  void build() {
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, kScheme, serve, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "orvel",
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::orvel", G_CALLBACK(on_command),
                     this);
    webkit_user_content_manager_register_script_message_handler(content, "orvelWindow");
    g_signal_connect(content, "script-message-received::orvelWindow", G_CALLBACK(on_window_op),
                     this);

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", content, nullptr));
    g_object_unref(context);
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_zoom_text_only(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window, "main");
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    gtk_widget_show_all(window);
    std::string uri = std::string(kOrigin) + config.start_path;
    webkit_web_view_load_uri(view, uri.c_str());
  }

  std::optional<std::string> run_file_dialog(const FileDialogRequest& r) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        r.title.c_str(), window ? GTK_WINDOW(window) : nullptr,
        r.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    GtkFileFilter* own = gtk_file_filter_new();
    gtk_file_filter_set_name(own, r.filter.name.c_str());
    for (const auto& p : filter_patterns(r.filter)) gtk_file_filter_add_pattern(own, p.c_str());
    GtkFileFilter* all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, kAllFilesName);
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(fc, own);
    gtk_file_chooser_add_filter(fc, all);
    gtk_file_chooser_set_filter(fc, own);
    gtk_file_chooser_set_local_only(fc, TRUE);
    if (r.save) {
      gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
      std::string name = clean_initial_name(r.initial_name);
      if (!name.empty()) gtk_file_chooser_set_current_name(fc, name.c_str());
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    std::optional<std::string> out;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      if (char* file = gtk_file_chooser_get_filename(fc)) {
        out = r.save ? with_default_extension(r.filter, file) : std::string(file);
        g_free(file);
      }
    }
    g_object_unref(chooser);
    return out;
  }

  void run_error_box(std::string_view text) {
    std::string t(text);
    GtkWidget* box =
        gtk_message_dialog_new(window ? GTK_WINDOW(window) : nullptr,
                               GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", t.c_str());
    gtk_window_set_title(GTK_WINDOW(box), kWindowTitle);
    gtk_widget_set_direction(box, GTK_TEXT_DIR_RTL);
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
  }
};

bool open_display() { return gtk_init_check(nullptr, nullptr); }

std::unique_ptr<WindowShell> WindowShell::create(const PageTable& page, Invoke invoke,
                                                 WindowConfig config) {
  auto impl = std::make_unique<Impl>(page, std::move(invoke), std::move(config));
  impl->pool = std::make_unique<TaskPool>(kCommandThreads);
  impl->build();
  auto shell = std::unique_ptr<WindowShell>(new WindowShell(std::move(impl)));
  return shell;
}

WindowShell::WindowShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WindowShell::~WindowShell() {
  impl_->close_waits();
  impl_->pool.reset();  // lets running commands finish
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
  post([this] {
    if (impl_->window) gtk_widget_destroy(impl_->window);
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
  if (on_main_thread()) return impl_->run_file_dialog(request);
  return impl_->on_main_and_wait(
      [impl = impl_.get(), request](auto answer) { answer(impl->run_file_dialog(request)); });
}

void WindowShell::error_box(std::string_view text) {
  if (on_main_thread()) return impl_->run_error_box(text);
  impl_->on_main_and_wait([impl = impl_.get(), t = std::string(text)](auto answer) {
    impl->run_error_box(t);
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

void WindowShell::run_script(std::string body, std::function<void(Result<std::string>)> done) {
  auto* cb = new std::function<void(Result<std::string>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      impl_->view, body.c_str(), gssize(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(Result<std::string>)>> f(
            static_cast<std::function<void(Result<std::string>)>*>(data));
        GError* err = nullptr;
        JSCValue* v =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (!v) {
          std::string msg = err ? err->message : "script failed";
          if (err) g_error_free(err);
          (*f)(fail(msg));
          return;
        }
        char* s = jsc_value_to_string(v);
        std::string out = s ? s : "";
        g_free(s);
        g_object_unref(v);
        (*f)(out);
      },
      cb);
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
