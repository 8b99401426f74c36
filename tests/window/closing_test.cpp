// The window's end as a user meets it: a stop signal while a file chooser or
// the print dialog is open closes the dialog and the window at once, as the
// close button would; the program started again while it closes never
// crashes it, and opens its window once the first has ended. Started as a
// user starts it and closed by the window manager, it ends with 0 and prints
// nothing.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell.h"
#include "app/shell_page.h"
#include "child_process.h"
#include "platform/stop_signals.h"
#include "platform/test_dir.h"
#include "platform/window/window_shell.h"
#include "window/harness.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace window_testing;
using testing_support::Child;

// Whether a file chooser is on screen.
bool chooser_shown() {
  bool shown = false;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      shown = true;
  g_list_free(tops);
  return shown;
}

TEST_F(ShellWindow, AStopSignalWithAChooserOpenEndsAtOnce) {
  auto page = builtin_page();
  ASSERT_TRUE(page);
  platform::WindowShell* window = nullptr;
  std::optional<std::string> chosen = "not asked";
  std::atomic<bool> answered{false};
  auto shell = platform::WindowShell::create(
      *page, [&](std::string_view cmd, std::string_view, platform::Reply reply) {
        if (cmd == "choose") {
          chosen = window->file_dialog({false,
                                        "استيراد لوحة أوتوكاد (DXF / DWG)",
                                        {"لوحات أوتوكاد (*.dxf; *.dwg)", "dxf;*.dwg"},
                                        "",
                                        ""});
          answered = true;
        }
        reply(true, "null");
      });
  window = shell.get();
  // As the program does: a stop signal closes the window.
  auto signals = platform::StopSignals::start([&] { window->quit(); });
  ASSERT_TRUE(signals);
  shell->on_loaded([&] {
    shell->run_script(
        "const shell = await import('/shell.js'); shell.invoke('choose', {}); "
        "return 'asked';",
        [](Result<std::string>) {});
  });
  // Once the chooser is on screen (this timer runs inside its own loop
  // too), the program is sent SIGTERM, as a desktop's logout sends it.
  struct Watch {
    std::optional<std::chrono::steady_clock::time_point> signalled;
  } watch;
  Every watcher(50, [&] {
    if (watch.signalled || !chooser_shown()) return true;
    watch.signalled = std::chrono::steady_clock::now();
    ::kill(::getpid(), SIGTERM);
    return false;
  });
  QuitAfter guard(60);
  EXPECT_EQ(shell->run({}), 0);
  ASSERT_TRUE(watch.signalled) << "the chooser never opened";
  EXPECT_LT(std::chrono::steady_clock::now() - *watch.signalled, 5s)
      << "the chooser held the end up";
  EXPECT_FALSE(chooser_shown());
  shell.reset();  // the command's thread ends with the window
  EXPECT_TRUE(answered);
  EXPECT_FALSE(chosen) << "the closed chooser chose nothing";
}

// The program's window, by the process that shows it; empty while it has
// none.
std::string window_of(const Child& program) {
  auto xdotool = find_on_path("xdotool");
  if (!xdotool) return {};
  Child search({*xdotool, "search", "--onlyvisible", "--pid", std::to_string(program.pid())}, {});
  std::string found = search.read_line(5s).value_or("");
  search.wait();
  return found;
}

bool shows_window(const Child& program, std::chrono::seconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(200ms))
    if (!window_of(program).empty()) return true;
  return false;
}

// The environment of a program started on its own: a fresh home and run
// folder (short enough for the single-instance socket's path).
struct OwnHome {
  explicit OwnHome(const std::string& name) : home(platform::fresh_test_dir(name)) {
    run = (fs::temp_directory_path() / "orvel-run-XXXXXX").string();
    if (!::mkdtemp(run.data())) run.clear();
    env = {{"HOME", home.string()},
           {"XDG_DATA_HOME", (home / "data").string()},
           {"XDG_CONFIG_HOME", (home / "config").string()},
           {"XDG_RUNTIME_DIR", run},
           // The toolkit's own libraries keep memory to the end.
           {"ASAN_OPTIONS", "detect_leaks=0"}};
  }
  ~OwnHome() {
    fs::remove_all(home);
    if (!run.empty()) fs::remove_all(run);
  }
  fs::path home;
  std::string run;
  std::map<std::string, std::string> env;
};

// A stop signal that comes as soon as the window shows (a logout just after
// the start) closes the program as ✕ does: it ends with 0, not killed.
TEST_F(ShellWindow, AStopSignalAsTheWindowShowsClosesIt) {
  ASSERT_TRUE(find_on_path("xdotool")) << "scripts/setup installs xdotool";
  for (int start = 0; start < 3; ++start) {
    OwnHome own("stop-as-the-window-shows");
    ASSERT_FALSE(own.run.empty());
    Child program({ORVEL_BINARY}, own.env);
    bool shown = false;
    for (auto end = std::chrono::steady_clock::now() + 60s;
         !shown && std::chrono::steady_clock::now() < end && !program.ended();)
      shown = !window_of(program).empty();
    ASSERT_TRUE(shown) << program.all_stderr();
    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.wait(), 0) << "start " << start << ": " << program.all_stderr();
  }
}

TEST_F(ShellWindow, AStartWhileTheProgramClosesOpensItsWindowAfterIt) {
  ASSERT_TRUE(find_on_path("xdotool")) << "scripts/setup installs xdotool";
  OwnHome own("closing-second-start");
  ASSERT_FALSE(own.run.empty());
  const fs::path& home = own.home;
  const auto& env = own.env;
  Child first({ORVEL_BINARY}, env);
  ASSERT_TRUE(shows_window(first, 60s)) << first.all_stderr();

  // Another program reads the database (once the program has made it): the
  // closing merge of the log waits its busy time for it, so the program is
  // closing for a while.
  const fs::path db = home / "data/com.corvantis.planner/corvantis.db";
  Child reader(
      {"/usr/bin/python3", "-c",
       "import sqlite3,sys,time\n"
       "for _ in range(600):\n"
       "  try:\n"
       "    c=sqlite3.connect('file:'+sys.argv[1]+'?mode=rw',uri=True,isolation_level=None)\n"
       "    c.execute('BEGIN'); c.execute('SELECT count(*) FROM users').fetchall()\n"
       "    break\n"
       "  except sqlite3.Error: time.sleep(0.1)\n"
       "print('held',flush=True); sys.stdin.read()",
       db.string()},
      {});
  ASSERT_EQ(reader.read_line(20s).value_or(""), "held");
  ::kill(first.pid(), SIGTERM);
  // The user starts the program again once its window has gone; it is
  // still closing then, its merge waiting on the reader. (A start before
  // the signal is heard is a start of the running program: its window
  // comes up, and then the signal closes it. The window goes only once the
  // signal is heard, and from then on a start waits for the end.)
  bool gone = false;
  for (auto end = std::chrono::steady_clock::now() + 60s;
       !gone && std::chrono::steady_clock::now() < end;)
    gone = window_of(first).empty();
  ASSERT_TRUE(gone) << "the window stayed after the stop signal";
  Child second({ORVEL_BINARY}, env);

  for (int i = 0; i < 300 && !first.ended(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(first.ended()) << "the closing program never ended";
  EXPECT_EQ(first.wait(), 0) << "the closing program crashed: " << first.all_stderr();
  reader.close_input();
  EXPECT_TRUE(shows_window(second, 60s))
      << "the second start ended without a window: " << second.all_stderr();
  ::kill(second.pid(), SIGTERM);
  EXPECT_EQ(second.wait(), 0) << second.all_stderr();
}

// The page of the program's window "main" once it has loaded, else null.
WebKitWebView* loaded_main_page() {
  WebKitWebView* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l && !found; l = l->next) {
    auto* top = GTK_WIDGET(l->data);
    if (std::string_view(gtk_widget_get_name(top)) != "main" || !gtk_widget_get_visible(top))
      continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(top));
    if (child && WEBKIT_IS_WEB_VIEW(child) && !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(child)))
      found = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(tops);
  return found;
}

GtkWidget* shown_print_dialog() {
  GtkWidget* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l && !found; l = l->next)
    if (std::string_view(G_OBJECT_TYPE_NAME(l->data)) == "GtkPrintUnixDialog" &&
        gtk_widget_get_visible(GTK_WIDGET(l->data)))
      found = GTK_WIDGET(l->data);
  g_list_free(tops);
  return found;
}

// The program as main() runs it, in a process of its own (this test
// program again, started by the test below): once its page has loaded it
// prints, and says "printing" once the print dialog shows; as its window
// goes it says so, and whether the print dialog outlived it.
TEST(WindowProgram, DISABLED_Prints) {
  if (!platform::open_display()) GTEST_SKIP() << "no display";
  struct Watch {
    bool asked = false, said = false;
  } watch;
  const guint timer = g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        if (!w->asked) {
          if (WebKitWebView* page = loaded_main_page()) {
            g_signal_connect(gtk_widget_get_toplevel(GTK_WIDGET(page)), "destroy",
                             G_CALLBACK(+[](GtkWidget*, gpointer) {
                               std::printf(shown_print_dialog() ? "window gone, dialog shown\n"
                                                                : "window gone\n");
                               std::fflush(stdout);
                             }),
                             nullptr);
            webkit_web_view_evaluate_javascript(page, "window.print()", -1, nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
            w->asked = true;
          }
        } else if (!w->said && shown_print_dialog()) {
          std::printf("printing\n");
          std::fflush(stdout);
          w->said = true;
        }
        return G_SOURCE_CONTINUE;
      },
      &watch);
  EXPECT_EQ(run({ORVEL_BINARY}), 0);
  g_source_remove(timer);
}

// A desktop's logout while the page's print dialog is open: the program
// closes the dialog and its window as ✕ would, and ends; a start that comes
// as the window goes opens a window of its own once the first has ended,
// rather than handing itself to the closing program.
TEST_F(ShellWindow, AStopSignalWithThePrintDialogOpenEndsAndAStartMeanwhileOpensItsWindow) {
  ASSERT_TRUE(find_on_path("xdotool")) << "scripts/setup installs xdotool";
  OwnHome own("stop-with-print-dialog");
  ASSERT_FALSE(own.run.empty());
  Child first({fs::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
               "--gtest_filter=WindowProgram.DISABLED_Prints"},
              own.env);
  std::optional<std::string> line;
  do line = first.read_line(120s);
  while (line && *line != "printing");
  ASSERT_TRUE(line) << "the print dialog never showed: " << first.all_stderr();
  ::kill(first.pid(), SIGTERM);
  const auto signalled = std::chrono::steady_clock::now();
  EXPECT_EQ(first.read_line(5s).value_or("no end of the window"), "window gone")
      << "the print dialog held the window";
  // The user starts the program again as the window goes.
  Child second({ORVEL_BINARY}, own.env);
  while (!first.ended() && std::chrono::steady_clock::now() - signalled < 20s)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(first.ended()) << "the print dialog held the end up";
  EXPECT_EQ(first.wait(), 0) << first.rest_of_stdout() << first.all_stderr();
  EXPECT_TRUE(shows_window(second, 60s))
      << "the start during the end opened no window: " << second.all_stderr();
  ::kill(second.pid(), SIGTERM);
  EXPECT_EQ(second.wait(), 0) << second.all_stderr();
}

// Whether the window WINDOW (another program's, as xdotool names it) shows
// its page's first screen: a form whose button has the page's accent colour
// (#0f766e), which the window's frame alone never shows. The page draws it
// only once its start-up calls are answered.
bool shows_first_screen(const std::string& xdotool, const std::string& window) {
  testing_support::Child where({xdotool, "getwindowgeometry", "--shell", window}, {});
  std::map<std::string, int> box;
  while (auto line = where.read_line(5s))
    if (auto eq = line->find('='); eq != std::string::npos)
      box[line->substr(0, eq)] = std::atoi(line->c_str() + eq + 1);
  where.wait();
  if (box["WIDTH"] <= 0 || box["HEIGHT"] <= 0) return false;
  GdkWindow* root = gdk_get_default_root_window();
  const int x0 = std::max(0, box["X"]), y0 = std::max(0, box["Y"]);
  const int w = std::min(box["WIDTH"], gdk_window_get_width(root) - x0);
  const int h = std::min(box["HEIGHT"], gdk_window_get_height(root) - y0);
  GdkPixbuf* shot = w > 0 && h > 0 ? gdk_pixbuf_get_from_window(root, x0, y0, w, h) : nullptr;
  if (!shot) return false;
  const int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_read_pixels(shot);
  int accent = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      accent += p[0] == 0x0f && p[1] == 0x76 && p[2] == 0x6e;
    }
  g_object_unref(shot);
  return accent > 1000;
}

// The program itself started as a user starts it, on a fresh home folder
// with a window manager at work, then closed by the window manager: it
// ends with exit code 0 and prints nothing on the terminal.
TEST_F(ShellWindow, CleanStartPrintsNothing) {
  auto xdotool = find_on_path("xdotool");
  ASSERT_TRUE(xdotool) << "scripts/setup installs xdotool";
  const fs::path home = platform::fresh_test_dir("clean-start");
  auto wm = window_manager(home);
  ASSERT_TRUE(wm) << "the window manager (openbox, from scripts/setup) never started";
  // A run folder of its own: started beside another program's (another
  // test's), the start would hand itself over to that one's instance socket.
  std::string run = (fs::temp_directory_path() / "orvel-run-XXXXXX").string();
  ASSERT_NE(::mkdtemp(run.data()), nullptr);
  testing_support::Child orvel({ORVEL_BINARY}, {{"HOME", home.string()},
                                                {"XDG_DATA_HOME", (home / "data").string()},
                                                {"XDG_CONFIG_HOME", (home / "config").string()},
                                                {"XDG_RUNTIME_DIR", run}});
  ASSERT_TRUE(orvel.started());
  // Its window, once shown.
  std::string window;
  for (const auto end = std::chrono::steady_clock::now() + 60s;
       window.empty() && !orvel.ended() && std::chrono::steady_clock::now() < end;) {
    testing_support::Child search({*xdotool, "search", "--onlyvisible", "--name", "^ORVEL"}, {});
    window = search.read_line(5s).value_or("");
    search.wait();
    if (window.empty()) std::this_thread::sleep_for(200ms);
  }
  ASSERT_FALSE(window.empty()) << orvel.all_stderr();
  // Its first screen, drawn once the page's start-up calls have been answered.
  const auto drawn_by = std::chrono::steady_clock::now() + 60s;
  bool drawn = shows_first_screen(*xdotool, window);
  while (!drawn && !orvel.ended() && std::chrono::steady_clock::now() < drawn_by) {
    std::this_thread::sleep_for(200ms);
    drawn = shows_first_screen(*xdotool, window);
  }
  ASSERT_TRUE(drawn) << "the first screen never showed: " << orvel.all_stderr();
  testing_support::Child close({*xdotool, "windowactivate", "--sync", window, "key", "alt+F4"}, {});
  close.wait();
  for (int i = 0; i < 300 && !orvel.ended(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(orvel.ended()) << "the window manager's close ended the program";
  EXPECT_EQ(orvel.wait(), 0);
  EXPECT_EQ(orvel.rest_of_stdout(), "");
  EXPECT_EQ(orvel.all_stderr(), "");
  fs::remove_all(home);
  fs::remove_all(run);
}

}  // namespace
}  // namespace orvel
