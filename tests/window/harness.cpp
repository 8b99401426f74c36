/*
 * Drives the program's real window for the tests and gathers what they judge: answers of page
 * scripts, pictures, pixels read from the window, and keys and clicks sent through xdotool.
 * run_page_steps starts the program on a data folder and runs its steps one after another from the
 * main loop; answers_of then turns the PageRun into parsed values. A step's `then` hook runs
 * between its answer and its picture, which is where input is sent or the loading pictures are
 * read. Waits go through spin_until, which keeps the GTK main loop turning, so the page's answers
 * can arrive while a test is blocked. The window is looked up anew for each action, by its title
 * or by the web view inside it.
 */
#include "window/harness.h"

#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include "app/mobile/site_server.h"
#include "app/setup.h"
#include "app/shell_page.h"
#include "app/state.h"
#include "child_process.h"
#include "platform/opener.h"

// web/tests/page_helpers.js, linked in by the build.
extern "C" const unsigned char orvel_page_helpers[];
extern "C" const unsigned long orvel_page_helpers_size;

namespace orvel::window_testing {

// The size is passed along because the linked bytes need not end in a zero.
const std::string_view kPageHelpers(reinterpret_cast<const char*>(orvel_page_helpers),
                                    orvel_page_helpers_size);

// DONE is asked before the clock is read, so a condition that already holds gives true even with 0
// seconds. The main loop is turned without blocking, and the 5 ms sleep comes only when nothing
// was pending, so a waiting test does not keep a processor busy. DONE may run very many times and
// has to be cheap or bounded.
bool spin_until(const std::function<bool()>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  }
  return true;
}

Result<std::string> page_script(platform::WindowShell& shell, const std::string& body,
                                double seconds) {
  // Shared with the answer, which may come after this gave up waiting.
  auto out = std::make_shared<std::optional<Result<std::string>>>();
  // The helpers stand in front, so the body can call them. The callback holds its own share of OUT
  // and writes there even after the wait has ended.
  shell.run_script(std::string(kPageHelpers) + body,
                   [out](Result<std::string> r) { *out = std::move(r); });
  if (!spin_until([&] { return out->has_value(); }, seconds))
    return fail("the script never answered");
  return std::move(**out);
}

// Gives the first executable NAME in PATH's order. The loop runs while start <= size so that an
// empty last entry is tried too: for "/bin:" (size 5) the first entry ends at 4, start becomes 5,
// and one more round tries the empty entry. An empty entry leaves NAME alone, looked up in the
// current folder, and an unset PATH comes to the same.
std::optional<std::string> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "";
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    fs::path candidate = fs::path(p.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return std::nullopt;
}

// BOX is [x, y, width, height] relative to the program's window, fractions cut off. The result
// stays empty when there is no window, the box has not four numbers, a side is not positive, or no
// picture could be taken; ink_in tells these from a lost window by asking for the window again.
Pixels pixels_in(const json::Value& box) {
  Pixels out;
  GtkWindow* window = program_window();
  const auto& b = box.as_array();
  if (!window || b.size() != 4) return out;
  const int x = int(b[0].to_double()), y = int(b[1].to_double());
  const int w = int(b[2].to_double()), h = int(b[3].to_double());
  if (w <= 0 || h <= 0) return out;
  GdkPixbuf* shot =
      gdk_pixbuf_get_from_window(gtk_widget_get_window(GTK_WIDGET(window)), x, y, w, h);
  if (!shot) return out;
  // Rows lie STRIDE bytes apart, which may be more than width × channels, so a pixel is found
  // through both. A fourth channel, if there is one, is skipped.
  const int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  out.width = gdk_pixbuf_get_width(shot);
  out.height = gdk_pixbuf_get_height(shot);
  for (int row = 0; row < out.height; ++row)
    for (int col = 0; col < out.width; ++col) {
      const guchar* p = px + row * stride + col * channels;
      out.rgb.push_back({p[0], p[1], p[2]});
    }
  g_object_unref(shot);
  return out;
}

// Counts pixels of the accent colour, or dark ones. -1 means the window is gone; 0 also covers a
// box that could not be read. Accent needs each channel less than 30 away from (15, 118, 110).
// Otherwise the weighted brightness must be under 170: a grey of 160 counts, one of 180 does not.
// The accent colour itself comes to about 86, so it counts as dark ink too.
int ink_in(const json::Value& box, bool accent) {
  const Pixels shot = pixels_in(box);
  if (shot.rgb.empty()) return program_window() ? 0 : -1;
  int ink = 0;
  for (const auto& p : shot.rgb) {
    const bool teal =
        std::abs(p[0] - 15) < 30 && std::abs(p[1] - 118) < 30 && std::abs(p[2] - 110) < 30;
    if (accent ? teal : 0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2] < 170) ++ink;
  }
  return ink;
}

// Wall-clock time, unlike the steady clock of the waits: judge_loading subtracts the click's time
// from these readings, so both must count milliseconds from the same epoch.
double now_ms() {
  using namespace std::chrono;
  return double(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Reads the three boxes over and over until the content was there in 5 readings in a row, the
// window is gone, or SECONDS pass. One reading without content sets the count back to 0. The
// readings are kept in order of time, which judge_loading relies on.
std::vector<LoadingRead> read_while_loading(const LoadingBoxes& boxes, double seconds) {
  std::vector<LoadingRead> reads;
  int drawn = 0;
  spin_until(
      [&] {
        // The time is taken before the pictures, so a reading is never dated later than what it
        // shows. Sign and content count only under the tab's mark (at least 40 accent pixels);
        // without it, whatever lies in those boxes belongs to another screen.
        LoadingRead r{now_ms(), ink_in(boxes.mark, true) >= 40, false, false};
        r.sign = r.marked && ink_in(boxes.sign, true) >= 8;
        r.content = r.marked && ink_in(boxes.content) > 40;
        reads.push_back(r);
        drawn = r.content ? drawn + 1 : 0;
        return drawn >= 5 || !program_window();
      },
      seconds);
  return reads;
}

// For use as a step's `then`: the answer gives the boxes under "tab", "sign" and "rows". It is
// called from within the main loop and turns that loop further, so the page goes on drawing while
// the next step waits for the reading to end. READS is held by reference and must outlive the run.
std::function<void(const std::string&)> read_while_loading_into(std::vector<LoadingRead>& reads) {
  return [&reads](const std::string& answer) {
    auto v = json::parse(answer);
    ASSERT_TRUE(v) << answer;
    reads = read_while_loading({*v->find("tab"), *v->find("sign"), *v->find("rows")});
  };
}

// Walks the readings up to the first with content; later ones are not judged. A reading without
// the sign is blank once the tab is marked, a sign has been seen, or the deadline has passed;
// before that it is the old screen and is ignored. With a click at 10000, an unmarked reading at
// 10250 is passed over if no sign came yet and the deadline is still ahead, but after a sign it is
// noted as blank at 250.
LoadingVerdict judge_loading(const std::vector<LoadingRead>& reads, double clicked_at,
                             double after_ms) {
  LoadingVerdict out;
  const double deadline = clicked_at + after_ms + kSignSlackMs;
  for (const LoadingRead& r : reads) {
    if (r.content) {
      out.content = true;
      break;
    }
    if (r.sign) {
      if (out.first_sign < 0) out.first_sign = r.at - clicked_at;
      ++out.signs;
    } else if (r.marked || out.signs || r.at >= deadline) {
      out.blanks.push_back(r.at - clicked_at);
    }
  }
  return out;
}

// Times are cut to whole milliseconds after the click. Blanks at 250.0 and 900.0 end the text with
// "blank pictures at 250 900 ms", no blanks with "blank pictures at none".
std::string describe(const LoadingVerdict& v) {
  std::string out = "content " + std::string(v.content ? "drawn" : "never drawn") + ", " +
                    std::to_string(v.signs) + " picture(s) with the sign, the first at " +
                    std::to_string(int(v.first_sign)) + " ms; blank pictures at";
  for (double t : v.blanks) out += " " + std::to_string(int(t));
  return out + (v.blanks.empty() ? " none" : " ms");
}

// A widget that is not realized has no GdkWindow yet; that reads as no state flags at all.
GdkWindowState state_of(GtkWindow* window) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(window));
  return g ? gdk_window_get_state(g) : GdkWindowState(0);
}

// It is at work once it runs its start-up command, which it does after it
// has taken the display: the toolkit's own answer (the manager's name) is
// kept for a while and may still name the manager of a test before, gone.
std::unique_ptr<testing_support::Child> window_manager(const fs::path& home) {
  using namespace std::chrono_literals;
  // A null result means there is no openbox on the PATH, it did not start, or its word did not
  // come in time; the caller decides what a test does without a manager.
  auto openbox = find_on_path("openbox");
  if (!openbox) return nullptr;
  static constexpr std::string_view kAtWork = "window-manager-at-work";
  // Both folders point into the test's HOME, so the settings of the user running the tests are not
  // picked up from there.
  auto wm = std::make_unique<testing_support::Child>(
      std::vector<std::string>{*openbox, "--sm-disable", "--startup",
                               "echo " + std::string(kAtWork)},
      std::map<std::string, std::string>{{"HOME", home.string()},
                                         {"XDG_CONFIG_HOME", home.string()}});
  if (!wm->started()) return nullptr;
  const auto end = std::chrono::steady_clock::now() + 60s;
  // The time left is worked out anew for each line, so other output of the manager does not
  // stretch the 60 seconds.
  while (auto line = wm->read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
             end - std::chrono::steady_clock::now())))
    if (*line == kAtWork) return wm;
  return nullptr;
}

namespace {

// Searches depth first and returns the first view, or null. The view test comes before the
// container test because WebKit's view is a container itself. Only the list of children is freed;
// the widgets still belong to their parents.
WebKitWebView* web_view_in(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) found = web_view_in(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

// What the print handler needs at the time of printing. It owns the address but only borrows the
// flag, which must live until the print is over.
struct PrintTarget {
  std::string uri;
  bool* printed;
};

// Answers the view's "print" signal by printing straight to the PDF file, with no dialog in the
// way.
gboolean print_to_file(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
  auto* target = static_cast<PrintTarget*>(data);
  GtkPrintSettings* settings = gtk_print_settings_new();
  // The toolkit names its file printer in the language of its texts.
  gtk_print_settings_set_printer(settings, g_dgettext("gtk30", "Print to File"));
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, target->uri.c_str());
  GtkPageSetup* page = gtk_page_setup_new();
  GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
  gtk_page_setup_set_paper_size_and_default_margins(page, a4);
  webkit_print_operation_set_print_settings(operation, settings);
  webkit_print_operation_set_page_setup(operation, page);
  // Comes later, from the main loop, so a caller has to keep the loop turning until the flag is
  // set. WebKit emits "finished" after a failed print as well: the flag says that the operation
  // ended, and the file has to be checked on its own.
  g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer printed) {
                     *static_cast<bool*>(printed) = true;
                   }),
                   target->printed);
  webkit_print_operation_print(operation);
  gtk_paper_size_free(a4);
  g_object_unref(page);
  g_object_unref(settings);
  // TRUE marks the signal as handled; otherwise WebKit would go on to its own print dialog.
  return TRUE;
}

}  // namespace

// Prints nothing by itself: it ties the handler to the first web view found, and the file is made
// when the page asks to print. PRINTED must outlive that print.
void print_to_pdf(const fs::path& pdf, bool* printed) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    WebKitWebView* view = web_view_in(GTK_WIDGET(w->data));
    if (!view) continue;
    // Goes with the handler, when the view closes.
    g_signal_connect_data(
        view, "print", G_CALLBACK(print_to_file),
        new PrintTarget{"file://" + pdf.string(), printed},
        +[](gpointer target, GClosure*) { delete static_cast<PrintTarget*>(target); },
        GConnectFlags(0));
    break;
  }
  g_list_free(windows);
}

// From here until text() or the end of the object, all that the process writes to descriptor 2
// goes to a file. The flush comes first so that text already buffered still reaches the terminal.
StderrCapture::StderrCapture() {
  std::fflush(stderr);
  terminal_ = ::dup(2);
  // The process id and a counter keep names apart between processes and between captures of one
  // process: the first of process 4321 is captured-stderr.4321.1. A named file stays behind if the
  // process dies before text() removes it.
  if (const char* folder = std::getenv("ORVEL_CAPTURE_FOLDER")) {
    static int made = 0;
    kept_ = fs::path(folder) /
            ("captured-stderr." + std::to_string(::getpid()) + "." + std::to_string(++made));
    printed_ = std::fopen(kept_.c_str(), "w+");
    if (!printed_) kept_.clear();
  }
  // Also taken when the named file could not be opened; kept_ was emptied then, so text() has
  // nothing to remove.
  if (!printed_) printed_ = std::tmpfile();
  ::dup2(::fileno(printed_), 2);
}

// Puts the terminal back if nobody asked for the text; after an earlier text() this does nothing.
StderrCapture::~StderrCapture() { text(); }

// Ends the capture and returns what was written. The null printed_ marks it as ended, so a second
// call gives an empty string and does not touch the descriptors again.
std::string StderrCapture::text() {
  if (!printed_) return {};
  // Must come before the descriptor is put back, or text still buffered would go to the terminal
  // and be absent from the result.
  std::fflush(stderr);
  ::dup2(terminal_, 2);
  ::close(terminal_);
  std::fseek(printed_, 0, SEEK_END);
  // ftell gives -1 on failure, which is taken as an empty file; the resize below then cuts the
  // string to what was really read.
  std::string out(std::size_t(std::max(0L, std::ftell(printed_))), '\0');
  std::rewind(printed_);
  out.resize(std::fread(out.data(), 1, out.size(), printed_));
  std::fclose(printed_);
  printed_ = nullptr;
  if (!kept_.empty()) {
    std::error_code ignored;
    fs::remove(kept_, ignored);
  }
  return out;
}

namespace {

// Whether the page in VIEW hears the keyboard (document.hasFocus()), asked
// until it does or SECONDS pass: the toolkit's focus reaches the page's
// process on its own way, which a key sent at once may overtake.
bool page_has_keys(WebKitWebView* view, double seconds) {
  // The loop tests the clock at its end, so the page is asked at least once. An answer of false is
  // asked again after a short pause; an answer that does not come within the time left ends the
  // wait with false.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  do {
    // Shared with the answer, which may come after this gave up waiting.
    auto said = std::make_shared<std::optional<bool>>();
    webkit_web_view_evaluate_javascript(
        view, "document.hasFocus()", -1, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          // Takes back the heap copy of the shared pointer made for this call, so it is freed even
          // when the answer comes after the wait was given up.
          std::unique_ptr<std::shared_ptr<std::optional<bool>>> out(
              static_cast<std::shared_ptr<std::optional<bool>>*>(data));
          JSCValue* v =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
          **out = v && jsc_value_to_boolean(v);
          // A null value, from a script that failed, was counted as no focus and has nothing to
          // release.
          if (v) g_object_unref(v);
        },
        new std::shared_ptr<std::optional<bool>>(said));
    const double left =
        std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
    if (!spin_until([&] { return said->has_value(); }, std::max(left, 0.0))) return false;
    if (**said) return true;
    // A condition that is never true makes this a pause of 50 ms in which the main loop still
    // turns, so the focus can get through to the page.
    spin_until([] { return false; }, 0.05);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

}  // namespace

// The X window of the toplevel WIDGET, as xdotool names it.
std::string x_window_id(GtkWidget* widget);

// Sends the keys in three stages whose order matters: the toolkit's window gets the focus, the
// page's process confirms it, and only then does xdotool press. Keys sent before the confirmation
// could be lost. WIDGET must be a realized toplevel.
void press_keys_in(GtkWidget* widget, const std::vector<std::string>& keys) {
  // Without a window manager nothing gives the window the keyboard: the
  // key goes where the pointer is, and the window hears it has the focus.
  if (!gtk_window_has_toplevel_focus(GTK_WINDOW(widget))) {
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
    // The event owns a reference to its window, which gdk_event_free gives up again; without the
    // extra reference the window would lose one that belongs to others.
    focus->focus_change.window = GDK_WINDOW(g_object_ref(window));
    focus->focus_change.send_event = TRUE;
    focus->focus_change.in = TRUE;
    gdk_event_set_device(
        focus, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(window))));
    gtk_widget_send_focus_change(widget, focus);
    gdk_event_free(focus);
  }
  if (WebKitWebView* view = web_view_in(widget); view && !page_has_keys(view, 30)) {
    ADD_FAILURE() << "the page never had the keyboard";
    return;
  }
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  const auto xdotool = find_on_path("xdotool");
  if (!xdotool) {
    ADD_FAILURE() << "scripts/setup installs xdotool";
    return;
  }
  // The key goes to the window itself, whatever the X server's focus was
  // left as: a window manager a test stopped may leave it on no window, and
  // a key then goes nowhere.
  const std::string id = x_window_id(widget);
  // One run of xdotool does it all in order: pointer to the middle of the window, focus to the
  // window, then the keys. A window of 1024 × 700 at (100, 50) puts the pointer at (612, 400).
  std::vector<std::string> args = {*xdotool,
                                   "mousemove",
                                   std::to_string(x + width / 2),
                                   std::to_string(y + height / 2),
                                   "windowfocus",
                                   id,
                                   "key"};
  args.insert(args.end(), keys.begin(), keys.end());
  testing_support::Child run(args, {});
  run.close_input();
  EXPECT_EQ(run.wait(), 0) << run.all_stderr();
}

// Works byte by byte, so TEXT has to be ASCII: a letter of several UTF-8 bytes would not come out
// as its one key. Each character is a press_key of its own, with its own focus check and xdotool
// run.
void type_keys(const std::string& text) {
  for (char c : text) press_key(gdk_unicode_to_keyval(static_cast<guint32>(c)));
}

// Looks for a visible toplevel with the program's title, so menus, dialogs and hidden windows with
// other titles are passed over. If several match, the last in the toolkit's list is returned; null
// if there is none. The caller does not own the result.
GtkWindow* program_window() {
  GtkWindow* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    const char* t = gtk_window_get_title(w);
    if (gtk_widget_get_visible(GTK_WIDGET(w)) && t && std::string_view(t) == platform::kWindowTitle)
      found = w;
  }
  g_list_free(tops);
  return found;
}

// X and Y are counted from the top left of the window and moved by its place on the screen: with
// the origin at (100, 50), the point (12.7, 30.2) is clicked at (112, 80).
void click_page_at(double x, double y) {
  GtkWindow* window = program_window();
  const auto xdotool = find_on_path("xdotool");
  if (!window || !xdotool) {
    ADD_FAILURE() << (window ? "scripts/setup installs xdotool" : "no window to click");
    return;
  }
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &ox, &oy);
  testing_support::Child run({*xdotool, "mousemove", std::to_string(ox + int(x)),
                              std::to_string(oy + int(y)), "click", "1"},
                             {});
  run.close_input();
  EXPECT_EQ(run.wait(), 0) << run.all_stderr();
}

// GTK shows a popup menu inside a toplevel of its own, so the menu is sought as the child of each
// toplevel. It counts only once mapped, that is, put on show. Null after SECONDS without one.
GtkWidget* opened_menu(double seconds) {
  GtkWidget* menu = nullptr;
  spin_until(
      [&] {
        GList* tops = gtk_window_list_toplevels();
        for (GList* l = tops; l; l = l->next)
          if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
              child && GTK_IS_MENU(child) && gtk_widget_get_mapped(child))
            menu = child;
        g_list_free(tops);
        return menu != nullptr;
      },
      seconds);
  return menu;
}

// Goes to the first visible toplevel that holds a web view, whatever its title; without one no key
// is sent.
void press_key(guint keyval) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    GtkWidget* widget = GTK_WIDGET(w->data);
    if (!gtk_widget_get_visible(widget) || !web_view_in(widget)) continue;
    press_keys_in(widget, {gdk_keyval_name(keyval)});
    break;
  }
  g_list_free(windows);
}

// Blocks until the program's window has closed. The callbacks below refer to locals of this
// function, which is sound because shell->run returns only after the main loop has ended. A failed
// step ends the walk, so the run may hold fewer answers than there are steps.
PageRun run_page_steps(const std::string& data_folder, const std::vector<PageStep>& steps,
                       platform::Dialogs* dialogs, const PageIntercept& intercept,
                       const platform::WindowConfig& window, bool again) {
  PageRun out;
  auto page = builtin_page();
  if (!page) {
    out.answers.push_back(fail(page.error()));
    return out;
  }
  // A data folder of this test's own: the program starts on an empty
  // database. It stands under the data home the run began with, so a
  // repeated run does not nest each test's folder in the last one's.
  static const fs::path home = std::getenv("XDG_DATA_HOME");
  const fs::path data = home / data_folder;
  // With AGAIN the folder stays, and the program starts on the data an earlier run left there.
  if (!again) fs::remove_all(data);
  fs::create_directories(data);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  const fs::path pictures = fs::path(ORVEL_ARTIFACTS) / "page";
  fs::create_directories(pictures);

  platform::FakeOpener opener;
  std::optional<ScriptedFileDialogs> scripted;
  std::optional<AppHandle> app;
  auto shell = platform::WindowShell::create(
      *page,
      [&](std::string_view cmd, std::string_view args, platform::Reply reply) {
        // The app is made only in the setup hook, so a command before that gets null pointers. An
        // intercept that returns true has taken the command over, reply included; otherwise it
        // goes on to the program.
        RouteContext ctx{app ? &*app : nullptr, app ? app->state() : nullptr};
        if (intercept && intercept(ctx, cmd, args, reply)) return;
        invoke_from_shell(ctx, cmd, args, std::move(reply));
      },
      window);
  std::size_t next = 0;
  // When the step under way began: a step that never ends ends the run,
  // however long the whole walk takes on a loaded machine.
  auto step_began = std::chrono::steady_clock::now();
  int loads = 0;
  bool awaiting_load = false;
  std::function<void()> run_next;
  // After step STEP, begun at page load number LOADED: the next step, once
  // a step that loads the page again has seen that load.
  auto after = [&](const PageStep& step, int loaded) {
    // The new load may come before or after the step's answer. If loads is still the number from
    // the step's start, on_loaded will go on; if it has already grown, that load is over and
    // waiting for another would stall the run.
    if (step.reloads && loads == loaded)
      awaiting_load = true;
    else
      run_next();
  };
  run_next = [&] {
    if (next == steps.size()) return shell->quit();
    const PageStep& step = steps[next++];
    step_began = std::chrono::steady_clock::now();
    // Both numbers are copied at the start of the step and compared when the answer comes, to tell
    // whether the page was loaded again or its process ended in between.
    const int loaded = loads;
    const int restarts = shell->page_restarts();
    shell->run_script(std::string(kPageHelpers) + step.script, [&, &step = step, loaded,
                                                                restarts](Result<std::string> r) {
      const bool failed = !r;
      // A page that went away under the step says why, where the window knows it.
      if (failed && (loads != loaded || shell->page_restarts() != restarts))
        r = fail(r.error() + " (the page loaded again during the step; its process ended " +
                 std::to_string(shell->page_restarts() - restarts) + " time(s))");
      // Runs before the picture is taken and before the next step, so keys and clicks sent here
      // come ahead of both.
      if (!failed && step.then) step.then(*r);
      out.answers.push_back(std::move(r));
      if (step.name.empty()) return failed ? shell->quit() : after(step, loaded);
      fs::path picture = pictures / (data_folder + "-" + step.name + ".png");
      // Takes away the picture of an earlier run, which could otherwise pass for this one's if
      // saving fails.
      fs::remove(picture);
      shell->snapshot(picture.string(), [&, failed, picture, loaded](Status s) {
        out.pictures.emplace_back(picture, std::move(s));
        // A failed step with a name still gets its picture, and the run ends after it.
        if (failed) return shell->quit();
        after(step, loaded);
      });
    });
  };
  shell->on_loaded([&] {
    // Only the first load starts the walk. Later ones go on with it only when a step is waiting
    // for its reload, and the exchange clears that mark so one load continues one step.
    if (loads++ == 0) return run_next();
    if (std::exchange(awaiting_load, false)) run_next();
  });
  platform::ShellHooks hooks;
  hooks.setup = [&](platform::Shell& s) -> Status {
    platform::Shell* shell_of_app = &s;
    // With DIALOGS given, the app talks to a wrapper around the shell that uses them in place of
    // the shell itself.
    if (dialogs) shell_of_app = &scripted.emplace(s, *dialogs);
    app.emplace(*shell_of_app, opener, std::vector<std::string>{"orvel"});
    return setup_app(*app);
  };
  hooks.stop = [] { mobile::stop_site_server(); };
  // A step's own waits give up after a minute each.
  constexpr auto kStepLimit = std::chrono::minutes(3);
  // Looks once a second at the age of the step under way. When it ends the loop, the answers fall
  // short of the steps, which answers_of reports.
  Every guard(1000, [&] {
    if (std::chrono::steady_clock::now() - step_began < kStepLimit) return true;
    gtk_main_quit();
    return false;
  });
  EXPECT_EQ(shell->run(hooks), 0);
  out.opened = opener.opened;
  return out;
}

// Stops at the first answer that failed or does not parse, so that answer N always belongs to step
// N. A caller must check the size before it indexes.
std::vector<json::Value> answers_of(const PageRun& run, std::size_t steps) {
  std::vector<json::Value> out;
  for (const auto& a : run.answers) {
    EXPECT_TRUE(a) << a.error();
    if (!a) break;
    auto v = json::parse(*a);
    EXPECT_TRUE(v) << *a;
    if (!v) break;
    out.push_back(std::move(*v));
  }
  EXPECT_EQ(out.size(), steps) << "every step answered";
  for (const auto& [path, saved] : run.pictures) {
    EXPECT_TRUE(saved) << path << ": " << saved.error();
    if (saved) {
      EXPECT_GT(fs::file_size(path), 10000u) << path;
    }
  }
  return out;
}

std::string text_of(const json::Value& v, const char* key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? m->as_string() : std::string("(missing ") + key + ")";
}
// A missing member reads as -1, which fails checks for a count above 0 and differs from a true 0.
double number_of(const json::Value& v, const char* key) {
  const json::Value* m = v.find(key);
  return m ? m->to_double() : -1;
}
// Anything but a true boolean is false, a missing member included.
bool flag_of(const json::Value& v, const char* key) {
  const json::Value* m = v.find(key);
  return m && m->is_bool() && m->as_bool();
}

std::string file_text(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Expects an answer of the form {"at": {"x": 12, "y": 30}}, in coordinates for click_page_at. Its
// signature fits a step's `then`.
void click_answer(const std::string& answer) {
  auto v = json::parse(answer);
  ASSERT_TRUE(v) << answer;
  const json::Value* at = v->find("at");
  ASSERT_TRUE(at) << answer;
  click_page_at(number_of(*at, "x"), number_of(*at, "y"));
}

// Makes a `then` that ignores the answer, types TEXT and presses KEYVALS after it, such as a
// closing Enter. Both are moved into the function, so the caller's own need not outlive the call.
std::function<void(const std::string&)> typing(std::string text, std::vector<guint> keyvals) {
  return [text = std::move(text), keyvals = std::move(keyvals)](const std::string&) {
    type_keys(text);
    for (guint k : keyvals) press_key(k);
  };
}

}  // namespace orvel::window_testing

// Last: the X11 header's names (None, Status, …) would clash with the
// program's own.
#include <gdk/gdkx.h>

namespace orvel::window_testing {

// The id is written in decimal. The widget must be realized, since the X window exists only from
// then on.
std::string x_window_id(GtkWidget* widget) {
  return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(widget)));
}

}  // namespace orvel::window_testing
