// For the window tests (tests/window/<area>_test.cpp): the real program in a
// GTK/WebKit window under Xvfb, driven by scripts run in its page, with a
// picture of the window after each step. WindowShare.WindowUnderXvfb (in
// tests/shell_e2e_test.cpp) runs the test program again inside xvfb-run with
// ORVEL_WINDOW_TEST set and only the ShellWindow tests selected.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/dispatch/router.h"
#include "core/json/parse.h"
#include "core/result.h"
#include "platform/dialogs.h"
#include "platform/window/display.h"
#include "platform/window/window_shell.h"

namespace orvel::testing_support {
class Child;
}

namespace orvel::window_testing {

namespace fs = std::filesystem;

// Every window test is a TEST_F of this: it runs only inside xvfb-run (the
// shares of WindowShare.WindowUnderXvfb set ORVEL_WINDOW_TEST) and skips
// when no display opens.
class ShellWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("ORVEL_WINDOW_TEST"))
      GTEST_SKIP() << "runs inside xvfb-run (WindowShare.WindowUnderXvfb)";
    if (!platform::open_display()) GTEST_SKIP() << "no display";
  }
};

// Calls TICK every MS milliseconds of the main loop (nested loops too, a
// dialog's say) until it answers false or this goes, whichever comes first:
// a tick that outlived its test would read the test's dead stack.
class Every {
 public:
  Every(guint ms, std::function<bool()> tick)
      : tick_(std::move(tick)), id_(g_timeout_add(ms, fire, this)) {}
  ~Every() {
    if (id_) g_source_remove(id_);
  }
  Every(const Every&) = delete;
  Every& operator=(const Every&) = delete;

 private:
  static gboolean fire(gpointer self) {
    auto* me = static_cast<Every*>(self);
    if (me->tick_()) return G_SOURCE_CONTINUE;
    me->id_ = 0;
    return G_SOURCE_REMOVE;
  }
  std::function<bool()> tick_;
  guint id_;
};

// Ends a test's main loop after SECONDS unless the test ends first. The
// timer goes with the test: one left behind would end a later test's loop.
class QuitAfter {
 public:
  explicit QuitAfter(guint seconds)
      : timer_(seconds * 1000, [] {
          gtk_main_quit();
          return false;
        }) {}

 private:
  Every timer_;
};

// Connects HANDLER (with DATA) to SIGNAL of OBJECT for as long as this
// lives: a signal the object sends later (as it is destroyed, say) does not
// reach a test that has returned.
class Connected {
 public:
  Connected(gpointer object, const char* signal, GCallback handler, gpointer data)
      : object_(object), id_(g_signal_connect(object, signal, handler, data)) {
    g_object_weak_ref(G_OBJECT(object_), gone, this);
  }
  ~Connected() {
    if (!object_) return;
    g_object_weak_unref(G_OBJECT(object_), gone, this);
    g_signal_handler_disconnect(object_, id_);
  }
  Connected(const Connected&) = delete;
  Connected& operator=(const Connected&) = delete;

 private:
  static void gone(gpointer self, GObject*) { static_cast<Connected*>(self)->object_ = nullptr; }
  gpointer object_;
  gulong id_;
};

// Runs the main loop until DONE answers true or SECONDS pass; whether DONE
// came true. For a test that waits for the window or its page step by step.
bool spin_until(const std::function<bool()>& done, double seconds = 10);

// Runs an async script body in SHELL's page (kPageHelpers first) and waits
// for its answer.
Result<std::string> page_script(platform::WindowShell& shell, const std::string& body,
                                double seconds = 60);

// Presses and lets go of the key KEYVAL (GDK_KEY_Escape, GDK_KEY_Tab, …)
// in the program's window, as the keyboard does (xdotool, through the X
// server): the page gets real key events, which a script of its own cannot
// make. The key goes once the window has the focus and its page has heard
// so (document.hasFocus()). For a step's `then`: the page sees the key
// while the next step runs.
void press_key(guint keyval);
// Types TEXT (ASCII) in the program's window, key by key, as press_key.
void type_keys(const std::string& text);
// Presses and lets go of the keys named KEYS (X key names: "a", "slash",
// "Return"), one after the other, in the toplevel WINDOW (a dialog, say).
void press_keys_in(GtkWidget* window, const std::vector<std::string>& keys);

// The program's main window (found by its title), while it is there.
GtkWindow* program_window();

// Clicks (button 1) the program's page at (X, Y) of its viewport, as the
// pointer does (xdotool, through the X server): what lies over the point
// (an open dialog's backdrop, say) takes the click, as it would a user's.
void click_page_at(double x, double y);

// The list of options a select opened (a menu mapped on the screen), once
// one shows within SECONDS; null when none does.
GtkWidget* opened_menu(double seconds = 10);

// From now on what the page prints (window.print()) goes without a dialog
// to PDF, an A4 file, and *PRINTED turns true once it is written. Both must
// outlive the window.
void print_to_pdf(const fs::path& pdf, bool* printed);

// Takes what the program (and its page's processes) print to standard
// error from its making until text(), which gives it and lets standard
// error out again. Under ORVEL_CAPTURE_FOLDER it is kept in a file there
// until text(), so what was printed before the process ended abruptly (an
// abort, a signal) is left for whoever ran it to read.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string text();

 private:
  int terminal_ = -1;
  FILE* printed_ = nullptr;
  fs::path kept_;
};

// The full path of the program NAME on PATH.
std::optional<std::string> find_on_path(const std::string& name);

// The program's window's pixels in the page's box BOX ([left, top, width,
// height] of its viewport), read from the X server as the screen shows
// them: red, green and blue of each, row by row. Empty when none can be read.
struct Pixels {
  int width = 0, height = 0;
  std::vector<std::array<unsigned char, 3>> rgb;
};
Pixels pixels_in(const json::Value& box);

// How many pixels of the program's window in the page's box BOX are drawn
// darker than the page's light backgrounds (text, icons), or with ACCENT
// in the program's accent colour (the loading sign's spinner, a tab marked
// open); -1 when the window has gone.
int ink_in(const json::Value& box, bool accent = false);

// Now, in milliseconds since the epoch (as the page's Date.now()).
double now_ms();

// ---------------------------------------------------------------------------
// A screen that loads after a click, as the window's own pixels show it.
// Every screen shows the loading sign in the first picture that shows it
// at all (its tab marked), until its content: no picture between is blank,
// and the sign is on the screen by its moment (BUSY_AFTER_MS after the
// click) and a loaded machine's slack. The pixels are read off the X
// server, so a page whose thread is held (no frame drawn) shows as what the
// window still shows: the screen before, or nothing.

// One picture of the window, read while a screen loads.
struct LoadingRead {
  double at;     // when it was read, ms since the epoch
  bool marked;   // the new screen's mark is drawn (its tab marked open)
  bool sign;     // the loading sign is drawn, over the new screen
  bool content;  // the screen's content is drawn, under the new screen's mark
};

// Where to look, in the page's boxes ([left, top, width, height]): MARK
// holds the new screen's accent-coloured mark (a tab marked open, say),
// which only a picture of the window after the click has; SIGN where the
// loading sign's spinner stands; CONTENT a box that the screen's content
// inks (rows of a table, bars of a chart) and the sign alone does not.
struct LoadingBoxes {
  json::Value mark, sign, content;
};

// Reads the window from now (just after the click) until the content has
// stood in five pictures in a row, or SECONDS pass.
std::vector<LoadingRead> read_while_loading(const LoadingBoxes& boxes, double seconds = 120);

// For a step's `then` after a click whose answer names the boxes "tab",
// "sign" and "rows" (clickTabAndWatch, page_helpers.js): reads the window
// as read_while_loading does into READS.
std::function<void(const std::string&)> read_while_loading_into(std::vector<LoadingRead>& reads);

// How long past the sign's moment a loaded machine may take to bring a
// picture of what the page drew to the window.
inline constexpr double kSignSlackMs = 1800;

// What READS say of a screen clicked at CLICKED_AT (ms since the epoch)
// whose sign's moment comes AFTER_MS later.
struct LoadingVerdict {
  bool content = false;  // the content was drawn in the end
  int signs = 0;         // pictures with the sign before the content
  // The pictures before the content that show neither the sign nor the
  // content (ms after the click): any with the new screen's mark, any after
  // a picture with the sign, and any past the moment and its slack.
  std::vector<double> blanks;
  // The first picture with the sign, ms after the click; -1 for none.
  double first_sign = -1;
};
LoadingVerdict judge_loading(const std::vector<LoadingRead>& reads, double clicked_at,
                             double after_ms);

// The verdict in words, for a failed expectation.
std::string describe(const LoadingVerdict& verdict);

// Whether WINDOW is maximised, iconified, … as the toolkit last heard.
GdkWindowState state_of(GtkWindow* window);

// A window manager (openbox) at work in the test display while the result
// lives, with HOME as its home; null when it is missing or never started.
std::unique_ptr<testing_support::Child> window_manager(const fs::path& home);

// ---------------------------------------------------------------------------
// The real program in the window, driven by clicks and typing on the page.
// Each test runs the program's set-up in a data folder of its own, then a
// list of steps: a script run in the page (its answer is kept) followed by a
// picture of the window under the build folder's artifacts/page/.

// Helpers every step's script starts with: web/tests/page_helpers.js,
// carried in the test program.
extern const std::string_view kPageHelpers;

struct PageStep {
  std::string name;    // the picture's name; empty: no picture
  std::string script;  // the body of an async function; returns a JSON text
  // The step makes the page load again (it returns before that): the next
  // step runs in the new page.
  bool reloads = false;
  // Runs in this program with the step's answer, before the picture: what
  // another computer does meanwhile.
  std::function<void(const std::string&)> then = nullptr;
};

struct PageRun {
  std::vector<Result<std::string>> answers;
  std::vector<std::pair<fs::path, Status>> pictures;
  std::vector<std::string> opened;  // what the program handed to the opener
};

// The window with the program's file dialogs answered by DIALOGS (a
// ScriptedDialogs, as ORVEL_DIALOG_SCRIPT gives the headless program): the
// rest goes to the real window.
class ScriptedFileDialogs : public platform::Shell {
 public:
  ScriptedFileDialogs(platform::Shell& window, platform::Dialogs& dialogs)
      : window_(window), dialogs_(dialogs) {}
  void emit(std::string_view name, std::string_view payload) override {
    window_.emit(name, payload);
  }
  void present() override { window_.present(); }
  void post(std::function<void()> task) override { window_.post(std::move(task)); }
  std::optional<std::string> file_dialog(const platform::FileDialogRequest& r) override {
    return dialogs_.file_dialog(r);
  }
  void error_box(std::string_view text) override { window_.error_box(text); }

 private:
  platform::Shell& window_;
  platform::Dialogs& dialogs_;
};

// Answers a command of the page in place of the program, or hands it to the
// program with other arguments (a dialog's answer, say); false leaves it to
// the program as it came.
using PageIntercept = std::function<bool(const RouteContext& ctx, std::string_view cmd,
                                         std::string_view args, platform::Reply& reply)>;

// Runs the program's set-up in DATA_FOLDER (under $XDG_DATA_HOME, emptied
// first unless AGAIN: the program starts again on what it left there) and
// then STEPS in its window; DIALOGS answers its file dialogs and INTERCEPT
// may answer its commands. The window has WINDOW's size.
PageRun run_page_steps(const std::string& data_folder, const std::vector<PageStep>& steps,
                       platform::Dialogs* dialogs = nullptr, const PageIntercept& intercept = {},
                       const platform::WindowConfig& window = {}, bool again = false);

// The answers as JSON values; a failed step fails the test with its text.
std::vector<json::Value> answers_of(const PageRun& run, std::size_t steps);

// A member of an answer, or a stand-in that no expected value equals.
std::string text_of(const json::Value& v, const char* key);
double number_of(const json::Value& v, const char* key);
bool flag_of(const json::Value& v, const char* key);

// The bytes of the file at PATH.
std::string file_text(const fs::path& path);

// For a step's `then`: a real click where the step's answer says (its
// member "at", {x, y}); typing TEXT (ASCII) key by key, then the keys
// KEYVALS (Tab, Return, …).
void click_answer(const std::string& answer);
std::function<void(const std::string&)> typing(std::string text, std::vector<guint> keyvals = {});

// What a way out asks before it drops what the user typed.
inline const std::string kAsked = "ما أدخلته هنا لم يُحفظ بعد. هل تريد تركه بدون حفظ؟";

}  // namespace orvel::window_testing
