// The frameless window's own title bar and edges with a window manager at
// work: its buttons, dragging, resizing from a corner and maximising, also
// with a page dialog open.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell_page.h"
#include "child_process.h"
#include "core/json/parse.h"
#include "platform/test_dir.h"
#include "platform/window/window_shell.h"
#include "window/harness.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace window_testing;

// The title bar with a window manager at work, as a user meets it: the
// page's own buttons, clicked, reach the window through the page's message
// road and maximise it, restore it and iconify it; a real press on the bar
// moved by the pointer drags the window; the close button ends the run with
// exit code 0.
TEST_F(ShellWindow, TitleBarButtonsAndDrag) {
  auto xdotool = find_on_path("xdotool");
  ASSERT_TRUE(xdotool) << "scripts/setup installs xdotool";
  const fs::path wm_home = platform::fresh_test_dir("wm");
  auto wm = window_manager(wm_home);
  ASSERT_TRUE(wm) << "the window manager (openbox, from scripts/setup) never started";

  auto page = builtin_page();
  ASSERT_TRUE(page);
  auto shell = platform::WindowShell::create(
      *page, [&](std::string_view cmd, std::string_view, platform::Reply reply) {
        reply(false, "Command " + std::string(cmd) + " not found");
      });
  struct Seen {
    bool maximised = false, restored = false, iconified = false, shown_again = false;
    std::pair<int, int> maximised_size, restored_size;
    std::pair<int, int> before_drag{-1, -1}, after_drag{-1, -1};
    bool closed = false;
    std::string failed;
  } seen;
  GtkWindow* window = program_window();
  ASSERT_TRUE(window);
  Connected on_destroy(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer closed) {
                         *static_cast<bool*>(closed) = true;
                       }),
                       &seen.closed);
  auto position = [&] {
    std::pair<int, int> p;
    gtk_window_get_position(window, &p.first, &p.second);
    return p;
  };
  auto click = [&](const char* label) {
    auto r = page_script(*shell, std::string(R"JS(
      const b = await waitFor(() => $('#titlebar .tb-btn[aria-label=")JS") +
                                     label + R"JS("]'), 'the button');
      // Clicked once this answer is on its way: the close button ends the
      // page, which would otherwise race the answer.
      setTimeout(() => b.click(), 0);
      return '"clicked"';
    )JS");
    if (!r && seen.failed.empty()) seen.failed = label + (": " + r.error());
  };
  auto run_steps = [&] {
    const auto maximised = [&] { return (state_of(window) & GDK_WINDOW_STATE_MAXIMIZED) != 0; };
    const auto iconified = [&] { return (state_of(window) & GDK_WINDOW_STATE_ICONIFIED) != 0; };
    click("تكبير");
    seen.maximised = spin_until([&] { return maximised() && shell->size().first > 1366; });
    seen.maximised_size = shell->size();
    click("تكبير");
    seen.restored = spin_until([&] { return !maximised() && shell->size().first == 1366; });
    seen.restored_size = shell->size();

    // A real press in the middle of the bar, away from its buttons, moved
    // by 80 x 50 before the release.
    auto bar = page_script(*shell, R"JS(
      const r = $('#titlebar').getBoundingClientRect();
      return JSON.stringify([Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]);
    )JS");
    auto at = bar ? json::parse(*bar) : fail(bar.error());
    if (!at) {
      seen.failed = "the bar: " + at.error();
    } else {
      int ox = 0, oy = 0;
      gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &ox, &oy);
      const int x = ox + int(at->as_array()[0].to_double());
      const int y = oy + int(at->as_array()[1].to_double());
      seen.before_drag = position();
      auto n = [](int v) { return std::to_string(v); };
      // The button is held until the page has seen the press and so asked
      // for the move (its ask reaches this program before the answer of a
      // script run after it), however long that takes on a loaded machine.
      (void)page_script(*shell, R"JS(
        window.__presses = 0;
        $('#titlebar').addEventListener('mousedown', () => window.__presses++, { capture: true });
        return '0';
      )JS");
      testing_support::Child press(
          {*xdotool, "mousemove", n(x), n(y), "sleep", "0.3", "mousedown", "1"}, {});
      spin_until([&] { return press.ended(); }, 20);
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (page_script(*shell, "return JSON.stringify(window.__presses);").value_or("") != "1" &&
             std::chrono::steady_clock::now() < deadline) {
      }
      testing_support::Child drag(
          {*xdotool, "mousemove", n(x + 40), n(y + 25), "sleep", "0.3", "mousemove", n(x + 80),
           n(y + 50), "sleep", "0.3", "mouseup", "1"},
          {});
      spin_until([&] { return drag.ended(); }, 20);
      spin_until(
          [&] {
            const auto p = position();
            return p.first - seen.before_drag.first == 80 &&
                   p.second - seen.before_drag.second == 50;
          },
          30);
      seen.after_drag = position();
    }

    click("تصغير");
    seen.iconified = spin_until(iconified);
    shell->present();
    seen.shown_again = spin_until([&] { return !iconified(); });
    click("إغلاق");
  };
  shell->on_loaded([&] { shell->post(run_steps); });
  QuitAfter guard(120);
  platform::ShellHooks hooks;
  hooks.setup = [](platform::Shell&) -> Status { return ok(); };
  EXPECT_EQ(shell->run(hooks), 0);
  EXPECT_EQ(seen.failed, "");
  EXPECT_TRUE(seen.maximised);
  EXPECT_GT(seen.maximised_size.first, 1366) << "maximised on the 2000 x 1200 screen";
  EXPECT_TRUE(seen.restored);
  EXPECT_EQ(seen.restored_size, (std::pair<int, int>{1366, 820}));
  EXPECT_EQ(seen.after_drag.first - seen.before_drag.first, 80)
      << seen.before_drag.first << " -> " << seen.after_drag.first;
  EXPECT_EQ(seen.after_drag.second - seen.before_drag.second, 50)
      << seen.before_drag.second << " -> " << seen.after_drag.second;
  EXPECT_TRUE(seen.iconified);
  EXPECT_TRUE(seen.shown_again);
  EXPECT_TRUE(seen.closed) << "the close button closed the window";
  fs::remove_all(wm_home);
}

// With a window manager at work: a press on the window's bottom right corner
// moved up and left makes the window smaller; a double click on the title
// bar maximises it and another restores it. The size the window had is
// kept for the next run, and a size beyond the screen's work area is not
// taken.
TEST_F(ShellWindow, EdgesResizeAndTheBarMaximises) {
  // In a process of its own: after a run of the program's set-up in this
  // process the window manager's resize never starts (not understood yet).
  if (!std::getenv("ORVEL_WINDOW_ALONE")) {
    testing_support::Child alone({fs::read_symlink("/proc/self/exe").string(),
                                  "--gtest_filter=ShellWindow.EdgesResizeAndTheBarMaximises"},
                                 {{"ORVEL_WINDOW_ALONE", "1"}});
    ASSERT_TRUE(alone.started());
    alone.close_input();
    const int code = alone.wait();
    const std::string out = alone.rest_of_stdout();
    EXPECT_EQ(code, 0) << out << alone.all_stderr();
    EXPECT_NE(out.find("[       OK ] ShellWindow.EdgesResizeAndTheBarMaximises"), std::string::npos)
        << out;
    return;
  }
  auto xdotool = find_on_path("xdotool");
  ASSERT_TRUE(xdotool) << "scripts/setup installs xdotool";
  const fs::path home = platform::fresh_test_dir("resize");
  auto wm = window_manager(home);
  ASSERT_TRUE(wm) << "the window manager (openbox, from scripts/setup) never started";
  auto page = builtin_page();
  ASSERT_TRUE(page);
  platform::WindowConfig config;
  config.size_file = home / "window-size";
  auto shell = platform::WindowShell::create(
      *page,
      [&](std::string_view cmd, std::string_view, platform::Reply reply) {
        reply(false, "Command " + std::string(cmd) + " not found");
      },
      config);
  GtkWindow* window = program_window();
  ASSERT_TRUE(window);
  struct Seen {
    std::pair<int, int> first, resized, maximised, restored;
    std::string failed;
  } seen;
  auto xdo = [&](std::vector<std::string> args) {
    args.insert(args.begin(), *xdotool);
    testing_support::Child c(args, {});
    spin_until([&] { return c.ended(); }, 20);
  };
  auto n = [](int v) { return std::to_string(v); };
  const auto maximised = [&] { return (state_of(window) & GDK_WINDOW_STATE_MAXIMIZED) != 0; };
  auto run_steps = [&] {
    spin_until([] { return false; }, 0.5);
    seen.first = shell->size();
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &ox, &oy);
    const int x = ox + seen.first.first - 2, y = oy + seen.first.second - 2;
    // A busy display may take the first press before the window manager
    // has the window: the drag is tried up to three times.
    for (int attempt = 0; attempt < 3 && shell->size() == seen.first; ++attempt) {
      xdo({"mousemove", n(x),       n(y),        "sleep",    "0.5",     "mousedown", "1",
           "sleep",     "0.4",      "mousemove", n(x - 100), n(y - 60), "sleep",     "0.3",
           "mousemove", n(x - 200), n(y - 120),  "sleep",    "0.4",     "mouseup",   "1"});
      spin_until([&] { return shell->size() != seen.first; }, 5);
    }
    spin_until([] { return false; }, 0.3);
    seen.resized = shell->size();

    auto bar = page_script(*shell, R"JS(
      const r = $('#titlebar .tb-title').getBoundingClientRect();
      return JSON.stringify([Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]);
    )JS");
    auto at = bar ? json::parse(*bar) : fail(bar.error());
    if (!at) {
      seen.failed = "the bar: " + at.error();
      return shell->quit();
    }
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &ox, &oy);
    const int bx = ox + int(at->as_array()[0].to_double());
    const int by = oy + int(at->as_array()[1].to_double());
    xdo({"mousemove", n(bx), n(by), "sleep", "0.3", "click", "--repeat", "2", "--delay", "120",
         "1"});
    spin_until(maximised, 5);
    spin_until([] { return false; }, 0.3);
    seen.maximised = maximised() ? shell->size() : std::pair{0, 0};
    // The bar where the maximised window has it now.
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &ox, &oy);
    xdo({"mousemove", n(ox + 400), n(oy + 15), "sleep", "0.3", "click", "--repeat", "2", "--delay",
         "120", "1"});
    spin_until([&] { return !maximised(); }, 5);
    spin_until([] { return false; }, 0.3);
    seen.restored = shell->size();
    shell->quit();
  };
  shell->on_loaded([&] { shell->post(run_steps); });
  QuitAfter guard(120);
  EXPECT_EQ(shell->run({}), 0);
  shell.reset();
  EXPECT_EQ(seen.failed, "");
  EXPECT_EQ(seen.first, (std::pair<int, int>{1366, 820}));
  EXPECT_LT(seen.resized.first, seen.first.first) << "the corner drag narrowed the window";
  EXPECT_LT(seen.resized.second, seen.first.second) << "the corner drag lowered the window";
  EXPECT_GT(seen.maximised.first, 1366) << "a double click on the bar maximised the window";
  EXPECT_EQ(seen.restored, seen.resized) << "another double click restored it";

  // The next run opens at the size kept.
  auto kept = platform::read_size_text(file_text(config.size_file));
  ASSERT_TRUE(kept) << file_text(config.size_file);
  EXPECT_EQ(*kept, seen.resized);
  auto again = platform::WindowShell::create(
      *page, [](std::string_view, std::string_view, platform::Reply reply) { reply(false, "-"); },
      config);
  spin_until([&] { return again->size() == seen.resized; }, 5);
  EXPECT_EQ(again->size(), seen.resized);
  again.reset();

  // A size beyond the work area (a kept one from a larger screen) is not taken.
  std::ofstream(config.size_file) << "5000 4000\n";
  auto large = platform::WindowShell::create(
      *page, [](std::string_view, std::string_view, platform::Reply reply) { reply(false, "-"); },
      config);
  GdkRectangle area{};
  gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
  spin_until([] { return false; }, 0.5);
  EXPECT_LT(large->size().first, area.width);
  EXPECT_LT(large->size().second, area.height);
  large.reset();
  fs::remove_all(home);
}

// The title bar with a page dialog open, which leaves the rest of the page
// inert: with a note typed in the dialog, real clicks on □ maximise and
// restore the window, – iconifies it, and ✕ asks first: «رجوع» keeps the
// window and what was typed, yes closes the window.
TEST_F(ShellWindow, TitleBarActsOverAnOpenDialog) {
  ASSERT_TRUE(find_on_path("xdotool")) << "scripts/setup installs xdotool";
  const fs::path wm_home = platform::fresh_test_dir("wm-dialog");
  auto wm = window_manager(wm_home);
  ASSERT_TRUE(wm) << "the window manager (openbox, from scripts/setup) never started";
  auto page = builtin_page();
  ASSERT_TRUE(page);
  auto shell = platform::WindowShell::create(
      *page, [&](std::string_view cmd, std::string_view, platform::Reply reply) {
        reply(false, "Command " + std::string(cmd) + " not found");
      });
  GtkWindow* window = program_window();
  ASSERT_TRUE(window);
  struct Seen {
    bool maximised = false, restored = false, iconified = false, shown_again = false;
    bool closed = false;
    std::string typed, asked, kept, failed;
  } seen;
  Connected on_destroy(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer closed) {
                         *static_cast<bool*>(closed) = true;
                       }),
                       &seen.closed);
  // Each step goes on only while the steps before it went as they should:
  // the first that did not says why, and the rest is not tried.
  const auto going = [&](const std::string& step) {
    if (seen.failed.empty() && seen.closed) seen.failed = step + ": the window had closed";
    return seen.failed.empty();
  };
  const auto script = [&](const std::string& step, const std::string& body) {
    if (!going(step)) return std::string();
    auto r = page_script(*shell, body);
    if (!r) seen.failed = step + ": " + r.error();
    return r.value_or("");
  };
  // Waits for the window (as the window manager has it) to come to STATE.
  const auto until = [&](const std::string& step, const std::function<bool()>& state) {
    if (!going(step)) return false;
    if (spin_until([&] { return seen.closed || state(); }, 30) && !seen.closed) return true;
    seen.failed = step + (seen.closed ? ": the window closed" : ": never came");
    return false;
  };
  // A real click in the middle of the title bar's button LABEL, where the
  // dialog's stand-in for the bar lies over it.
  const auto click = [&](const std::string& label) {
    auto at = json::parse(script(label, R"JS(
      const r = $('#titlebar .tb-btn[aria-label=")JS" +
                                            label +
                                            R"JS("]').getBoundingClientRect();
      return JSON.stringify([r.left + r.width / 2, r.top + r.height / 2]);
    )JS"));
    if (!going(label)) return;
    if (!at) {
      seen.failed = label + ": " + at.error();
      return;
    }
    click_page_at(at->as_array()[0].to_double(), at->as_array()[1].to_double());
  };
  const auto state_has = [&](GdkWindowState flag) { return (state_of(window) & flag) != 0; };
  auto run_steps = [&] {
    // The page's start-up may still be on its way when the load is done: a
    // dialog opened before it has built the frame carries no stand-in for
    // the title bar, and the sign-in form it ends with takes the keyboard's
    // focus as it comes (every command fails here, so it is that form).
    script("the dialog", R"JS(
      await waitFor(() => $('#titlebar') && $('#login-form'), 'the start-up done');
      const ui = await import('/lib/ui.js');
      const note = document.createElement('textarea');
      note.id = 'note';
      ui.openDialog('ملاحظات الموقع', note);
      note.focus();
      return '';
    )JS");
    // Keys go to the window the window manager has made active (its focus
    // reaches the toolkit as the window's own), and there to the note once
    // the page has heard of that focus: both may come late on a loaded
    // machine. A key sent sooner goes elsewhere.
    until("the window manager's focus", [&] { return gtk_window_is_active(window) != FALSE; });
    script("the note's focus", R"JS(
      await waitFor(() => document.hasFocus() && document.activeElement === $('#note'), 'the note to have the keys');
      return '';
    )JS");
    // Key by key, each once the one before it shows, as a user types: a
    // key that comes late goes where the first one went.
    for (const std::string typed : {"o", "ok"}) {
      if (going("typing")) type_keys(typed.substr(typed.size() - 1));
      seen.typed = script("typing", R"JS(
        const note = $('#note');
        for (let i = 0; i < 600 && note.value !== ')JS" +
                                        typed + R"JS('; i++) await sleep(50);
        return note.value;
      )JS");
    }
    if (seen.typed != "ok" && going("typing"))
      seen.failed = "typing: the note holds «" + seen.typed + "»";
    click("تكبير");
    seen.maximised = until("□ maximising", [&] { return state_has(GDK_WINDOW_STATE_MAXIMIZED); });
    click("تكبير");
    seen.restored = until("□ restoring", [&] { return !state_has(GDK_WINDOW_STATE_MAXIMIZED); });
    click("تصغير");
    seen.iconified = until("– iconifying", [&] { return state_has(GDK_WINDOW_STATE_ICONIFIED); });
    if (going("showing again")) shell->present();
    seen.shown_again =
        until("showing again", [&] { return !state_has(GDK_WINDOW_STATE_ICONIFIED); });
    click("إغلاق");
    seen.asked = script("✕ asking", R"JS(
      const asked = await waitFor(() => $('#confirm-dialog[open]'), '✕ to ask');
      return asked.querySelector('p').textContent;
    )JS");
    seen.kept = script("«رجوع»", R"JS(
      $('#confirm-back').click();
      await waitFor(() => !$('#confirm-dialog'), 'the question to close');
      return $('#note')?.value ?? 'gone';
    )JS");
    click("إغلاق");
    // Clicked once this answer is on its way: the yes closes the window,
    // which would otherwise race the answer.
    script("yes", R"JS(
      const yes = await waitFor(() => $('#confirm-dialog[open] #confirm-yes'), '✕ to ask again');
      setTimeout(() => yes.click(), 0);
      return '';
    )JS");
    if (going("yes")) spin_until([&] { return seen.closed; }, 30);
    if (!seen.closed) shell->quit();
  };
  shell->on_loaded([&] { shell->post(run_steps); });
  QuitAfter guard(300);
  platform::ShellHooks hooks;
  hooks.setup = [](platform::Shell&) -> Status { return ok(); };
  EXPECT_EQ(shell->run(hooks), 0);
  EXPECT_EQ(seen.failed, "");
  EXPECT_EQ(seen.typed, "ok");
  EXPECT_TRUE(seen.maximised) << "□ maximised the window";
  EXPECT_TRUE(seen.restored) << "□ restored it";
  EXPECT_TRUE(seen.iconified) << "– iconified it";
  EXPECT_TRUE(seen.shown_again);
  EXPECT_EQ(seen.asked, "ما أدخلته هنا لم يُحفظ بعد. هل تريد تركه بدون حفظ؟") << "✕ asked";
  EXPECT_EQ(seen.kept, "ok") << "«رجوع» kept the dialog and its text";
  EXPECT_TRUE(seen.closed) << "yes closed the window";
  EXPECT_EQ(program_window(), nullptr);
  fs::remove_all(wm_home);
}

}  // namespace
}  // namespace orvel
