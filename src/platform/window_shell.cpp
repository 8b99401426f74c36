#include "platform/window_shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/request_limit.h"
#include "platform/task_pool.h"

namespace orvel::platform {
namespace {

constexpr const char* kScheme = "orvel";
constexpr const char* kOrigin = "orvel://app";
constexpr unsigned kCommandThreads = 4;
// Pixels of the window's border from which a press resizes the window, and
// pixels along an edge from a corner that count as that corner.
constexpr int kResizeBorder = 5;
constexpr int kResizeCorner = 16;
// A page whose process ends again this soon after a restart is loaded
// after a pause instead of at once, so a page that cannot run is no loop.
constexpr gint64 kQuickRestartMicros = 10 * G_USEC_PER_SEC;
constexpr guint kRestartPauseMillis = 2000;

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

// The edge or corner of a window of W x H that the point X, Y (from the
// window's top left corner) is on; nothing inside the border.
std::optional<GdkWindowEdge> edge_at(int x, int y, int w, int h) {
  const bool left = x < kResizeBorder, right = x >= w - kResizeBorder;
  const bool top = y < kResizeBorder, bottom = y >= h - kResizeBorder;
  if (!left && !right && !top && !bottom) return std::nullopt;
  const bool near_left = x < kResizeCorner, near_right = x >= w - kResizeCorner;
  const bool near_top = y < kResizeCorner, near_bottom = y >= h - kResizeCorner;
  if ((top && near_left) || (left && near_top)) return GDK_WINDOW_EDGE_NORTH_WEST;
  if ((top && near_right) || (right && near_top)) return GDK_WINDOW_EDGE_NORTH_EAST;
  if ((bottom && near_left) || (left && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if ((bottom && near_right) || (right && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  return left ? GDK_WINDOW_EDGE_WEST : GDK_WINDOW_EDGE_EAST;
}

const char* edge_cursor(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
      return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH:
      return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
      return "ne-resize";
    case GDK_WINDOW_EDGE_WEST:
      return "w-resize";
    case GDK_WINDOW_EDGE_EAST:
      return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH:
      return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      return "se-resize";
  }
  return "default";
}

// The address the page is loaded at again after its process ended: the
// address it had, its route kept, marked "?restarted=1" for the page to say
// so; the start page when it had none of ours.
std::string restarted_uri(std::string_view current, const std::string& start_path) {
  std::string_view base = current, hash;
  if (!current.starts_with(std::string(kOrigin) + "/")) base = {};
  if (auto at = base.find('#'); at != std::string_view::npos) {
    hash = base.substr(at);
    base = base.substr(0, at);
  }
  if (auto at = base.find('?'); at != std::string_view::npos) base = base.substr(0, at);
  std::string out = base.empty() ? std::string(kOrigin) + start_path : std::string(base);
  out += "?restarted=1";
  out += hash;
  return out;
}

}  // namespace

std::pair<int, int> restored_size(std::pair<int, int> wanted, std::pair<int, int> min,
                                  std::pair<int, int> area) {
  auto fit = [](int want, int least, int room) {
    if (room <= 0) return std::max(want, least);
    return std::max(std::min(want, room - room / 40), least);
  };
  return {fit(wanted.first, min.first, area.first), fit(wanted.second, min.second, area.second)};
}

std::optional<std::pair<int, int>> read_size_text(std::string_view text) {
  int w = 0, h = 0;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  auto r = std::from_chars(p, end, w);
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ') return std::nullopt;
  r = std::from_chars(r.ptr + 1, end, h);
  if (r.ec != std::errc() || w <= 0 || h <= 0 || w > 100000 || h > 100000) return std::nullopt;
  while (r.ptr != end && (*r.ptr == '\n' || *r.ptr == '\r')) ++r.ptr;
  if (r.ptr != end) return std::nullopt;
  return std::pair{w, h};
}

struct WindowShell::Impl {
  const PageTable& page;
  Invoke invoke;
  WindowConfig config;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<TaskPool> pool;

  // The last two button presses inside the page, for starting a window
  // drag and telling a double click on the drag region; PRESS_BUTTON is the
  // last press's button while it is held, else 0.
  struct Press {
    guint button = 0;
    gdouble x = 0, y = 0;
    guint32 time = 0;
  };
  Press last, earlier;
  guint press_button = 0;
  guint32 toggled_at = 0;

  // The cursor of the page's window before a resize cursor replaced it.
  bool edge_cursor_shown = false;
  GdkCursor* page_cursor = nullptr;

  // The window's last size while neither maximised nor iconified.
  std::pair<int, int> restored{0, 0};

  // Restarts of the page after its web process ended.
  int restarts = 0;
  gint64 last_restart = 0;
  guint reload_source = 0;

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
    } else if (op == "start-drag") {
      // Each press on the page's drag region asks for a move. When the last
      // two presses make a double click (the toolkit's time and distance),
      // the window is maximised or restored instead, once for the pair: the
      // window manager's move takes the pointer after the first press, so
      // the page never sees the double click itself, and the page's asks
      // may come after both presses.
      gint double_time = 400, double_distance = 5;
      g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &double_time,
                   "gtk-double-click-distance", &double_distance, nullptr);
      const Press& a = impl->earlier;
      const Press& b = impl->last;
      const bool twice = a.time != 0 && a.button == 1 && b.button == 1 &&
                         b.time - a.time <= guint32(double_time) &&
                         std::abs(b.x - a.x) <= double_distance &&
                         std::abs(b.y - a.y) <= double_distance;
      if (twice) {
        if (impl->toggled_at == b.time) return;
        impl->toggled_at = b.time;
        if (gtk_window_is_maximized(w))
          gtk_window_unmaximize(w);
        else
          gtk_window_maximize(w);
      } else if (impl->press_button == 1) {
        gtk_window_begin_move_drag(w, 1, gint(b.x), gint(b.y), b.time);
      }
    }
  }

  // The edge of the window under the pointer at X_ROOT, Y_ROOT when the
  // window may be resized from there (not while maximised or full screen).
  std::optional<GdkWindowEdge> resize_edge(double x_root, double y_root) const {
    GdkWindow* w = window ? gtk_widget_get_window(window) : nullptr;
    if (!w) return std::nullopt;
    if (gdk_window_get_state(w) &
        (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED))
      return std::nullopt;
    int ox = 0, oy = 0;
    gdk_window_get_origin(w, &ox, &oy);
    return edge_at(int(x_root) - ox, int(y_root) - oy, gtk_widget_get_allocated_width(window),
                   gtk_widget_get_allocated_height(window));
  }

  void show_edge_cursor(std::optional<GdkWindowEdge> edge) {
    GdkWindow* w = view ? gtk_widget_get_window(GTK_WIDGET(view)) : nullptr;
    if (!w) return;
    if (edge) {
      if (!edge_cursor_shown) {
        page_cursor = gdk_window_get_cursor(w);
        if (page_cursor) g_object_ref(page_cursor);
        edge_cursor_shown = true;
      }
      GdkCursor* c = gdk_cursor_new_from_name(gdk_window_get_display(w), edge_cursor(*edge));
      gdk_window_set_cursor(w, c);
      if (c) g_object_unref(c);
    } else if (edge_cursor_shown) {
      gdk_window_set_cursor(w, page_cursor);
      if (page_cursor) g_object_unref(page_cursor);
      page_cursor = nullptr;
      edge_cursor_shown = false;
    }
  }

  // On the border the pointer shows the resize cursor, and the page does
  // not see the move.
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (event->state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) return FALSE;
    auto edge = impl->resize_edge(event->x_root, event->y_root);
    impl->show_edge_cursor(edge);
    return edge ? TRUE : FALSE;
  }

  static gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (event->button == impl->press_button) impl->press_button = 0;
    return FALSE;
  }

  // The tooltip shown goes with a press or a key (a dialog opens, the
  // screen changes): it would stay where it was, over what comes next. The
  // web view gives the next one when the pointer finds another.
  static void hide_tooltip(GtkWidget* view) {
    gtk_widget_set_has_tooltip(view, FALSE);
    gtk_widget_trigger_tooltip_query(view);
  }

  static gboolean on_key(GtkWidget* view, GdkEventKey*, gpointer) {
    hide_tooltip(view);
    return FALSE;
  }

  static gboolean on_leave(GtkWidget* view, GdkEventCrossing*, gpointer) {
    hide_tooltip(view);
    return FALSE;
  }

  static gboolean on_press(GtkWidget* view, GdkEventButton* event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    hide_tooltip(view);
    if (event->type != GDK_BUTTON_PRESS) return FALSE;  // the toolkit's double-click events
    if (event->button == 1) {
      if (auto edge = impl->resize_edge(event->x_root, event->y_root)) {
        impl->press_button = 0;
        gtk_window_begin_resize_drag(GTK_WINDOW(impl->window), *edge, gint(event->button),
                                     gint(event->x_root), gint(event->y_root), event->time);
        return TRUE;  // a press on the border is the window's, not the page's
      }
    }
    impl->press_button = event->button;
    impl->earlier = impl->last;
    impl->last = {event->button, event->x_root, event->y_root, event->time};
    return FALSE;  // the page handles the press as usual
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (event == WEBKIT_LOAD_FINISHED && impl->loaded) impl->loaded();
  }

  // The page's web process ended: the page comes back at once (after a
  // pause when it ended again right after its last restart).
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                        gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->closing || !impl->window) return;
    const gint64 now = g_get_monotonic_time();
    const bool quick = impl->restarts > 0 && now - impl->last_restart < kQuickRestartMicros;
    impl->restarts++;
    impl->last_restart = now;
    const char* current = webkit_web_view_get_uri(view);
    struct Load {
      Impl* impl;
      std::string uri;
    };
    auto load = [](gpointer p) -> gboolean {
      auto* l = static_cast<Load*>(p);
      l->impl->reload_source = 0;
      if (l->impl->view && !l->impl->closing)
        webkit_web_view_load_uri(l->impl->view, l->uri.c_str());
      return G_SOURCE_REMOVE;
    };
    auto drop = [](gpointer p) { delete static_cast<Load*>(p); };
    auto* job = new Load{impl, restarted_uri(current ? current : "", impl->config.start_path)};
    impl->reload_source =
        quick ? g_timeout_add_full(G_PRIORITY_DEFAULT, kRestartPauseMillis, load, job, drop)
              : g_idle_add_full(G_PRIORITY_DEFAULT, load, job, drop);
  }

  // A select's list of options, opened by the window in place of the web
  // view's own: laid out right to left and aligned with the select's right
  // edge, as the page reads.
  struct OptionList {
    WebKitOptionMenu* options;
    GtkWidget* menu;
    gulong on_close = 0;
  };

  static gboolean on_show_option_menu(WebKitWebView* view, WebKitOptionMenu* options,
                                      GdkEvent* event, GdkRectangle* rect, gpointer) {
    GdkWindow* where = gtk_widget_get_window(GTK_WIDGET(view));
    if (!where || !rect) return FALSE;  // the web view's own list then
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
        gtk_label_set_xalign(GTK_LABEL(text), 1.0);
      }
      if (const char* tip = webkit_option_menu_item_get_tooltip(option); tip && *tip)
        gtk_widget_set_tooltip_text(item, tip);
      if (webkit_option_menu_item_is_group_label(option) ||
          !webkit_option_menu_item_is_enabled(option)) {
        gtk_widget_set_sensitive(item, FALSE);
      } else {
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
                       g_idle_add(
                           [](gpointer p) -> gboolean {
                             auto* l = static_cast<OptionList*>(p);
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
    gtk_menu_popup_at_rect(GTK_MENU(menu), where, rect, GDK_GRAVITY_SOUTH_EAST,
                           GDK_GRAVITY_NORTH_EAST, event);
    if (chosen) gtk_menu_shell_select_item(GTK_MENU_SHELL(menu), chosen);
    return TRUE;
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

  // Writes the restored size to the size file; a failure loses only the size.
  void keep_size() const {
    if (config.size_file.empty() || restored.first <= 0) return;
    std::error_code ec;
    auto temp = config.size_file;
    temp += ".new";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      if (!out) return;
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, restored.first);
      *r.ptr++ = ' ';
      r = std::to_chars(r.ptr, buf + sizeof buf, restored.second);
      *r.ptr++ = '\n';
      out.write(buf, r.ptr - buf);
      if (!out.flush()) {
        out.close();
        std::filesystem::remove(temp, ec);
        return;
      }
    }
    std::filesystem::rename(temp, config.size_file, ec);
    if (ec) std::filesystem::remove(temp, ec);
  }

  // The size the window opens at: the one kept from the last run, else
  // the configured one, within the screen's work area.
  std::pair<int, int> opening_size() const {
    std::pair<int, int> wanted{config.width, config.height};
    if (!config.size_file.empty()) {
      std::ifstream in(config.size_file, std::ios::binary);
      char buf[64] = {};
      in.read(buf, sizeof buf - 1);
      if (auto kept = read_size_text(std::string_view(buf, std::size_t(in.gcount()))))
        wanted = *kept;
    }
    std::pair<int, int> area{0, 0};
    if (GdkDisplay* d = gdk_display_get_default()) {
      GdkMonitor* m = gdk_display_get_primary_monitor(d);
      if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
      if (m) {
        GdkRectangle r{};
        gdk_monitor_get_workarea(m, &r);
        area = {r.width, r.height};
      }
    }
    return restored_size(wanted, {config.min_width, config.min_height}, area);
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->keep_size();
    if (impl->reload_source) g_source_remove(impl->reload_source);
    impl->reload_source = 0;
    if (impl->page_cursor) g_object_unref(impl->page_cursor);
    impl->page_cursor = nullptr;
    impl->window = nullptr;
    impl->view = nullptr;
    if (gtk_main_level() > 0) gtk_main_quit();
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
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_release), this);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view, "show-option-menu", G_CALLBACK(on_show_option_menu), this);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key), this);
    g_signal_connect(view, "leave-notify-event", G_CALLBACK(on_leave), this);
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
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
    gtk_widget_show_all(window);
    std::string uri = std::string(kOrigin) + config.start_path;
    webkit_web_view_load_uri(view, uri.c_str());
  }

  std::optional<std::string> run_file_dialog(const FileDialogRequest& r) {
    const std::string title = isolate_ltr_runs(r.title);
    const std::string filter_name = isolate_ltr_runs(r.filter.name);
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), window ? GTK_WINDOW(window) : nullptr,
        r.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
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

  void run_error_box(std::string_view text) {
    std::string t = isolate_ltr_runs(text);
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

}  // namespace

bool open_display() {
  // Without a session bus the settings store (dconf) cannot save what the
  // file chooser writes and prints a warning for every write: the toolkit's
  // settings then stay in memory for the run. A choice of the user's stands.
  if (!g_getenv("GSETTINGS_BACKEND") && !session_bus_reachable())
    g_setenv("GSETTINGS_BACKEND", "memory", FALSE);
  return gtk_init_check(nullptr, nullptr);
}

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

int WindowShell::page_restarts() const { return impl_->restarts; }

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
