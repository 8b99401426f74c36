// The window itself: its title, size and fonts, the page's command road,
// the sign-in form's forgotten-password screen, and dialogs that never hold
// up other commands.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell_page.h"
#include "child_process.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/wait_testing.h"
#include "platform/scripted_dialogs.h"
#include "platform/test_dir.h"
#include "platform/window/window_shell.h"
#include "window/harness.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace window_testing;

TEST_F(ShellWindow, InDisplay) {
  auto page = builtin_page();
  ASSERT_TRUE(page);
  std::vector<std::string> commands;
  auto shell = platform::WindowShell::create(
      *page, [&](std::string_view cmd, std::string_view args, platform::Reply reply) {
        commands.emplace_back(cmd);
        if (cmd == "echo_args") return reply(true, std::string(args));
        reply(false, "Command " + std::string(cmd) + " not found");
      });
  std::string title;
  std::pair<int, int> size, position{-1, -1};
  bool decorated = true;
  Result<std::string> seen = fail("page never loaded");
  shell->on_loaded([&] {
    shell->run_script(R"(
      await document.fonts.ready;
      await document.fonts.load("16px 'Noto Sans Arabic UI'", "أورفل");
      await document.fonts.load("16px 'IBM Plex Sans Arabic'", "أورفل");
      await document.fonts.load("16px 'IBM Plex Sans'", "Orvel");
      const loaded = [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/["']/g, ''));
      // The start-up calls run one after another before the form shows.
      for (let i = 0; i < 600 && !document.getElementById('login-form'); i++)
        await new Promise((r) => setTimeout(r, 50));
      const shell = await import('/shell.js');
      const echoed = await shell.invoke('echo_args', { n: 1, t: 'نص' });
      let err = '';
      try { await shell.invoke('boom', {}); } catch (e) { err = e.message; }
      // The policy header keeps scripts of any other origin out (nothing is fetched).
      const blocked = await new Promise((resolve) => {
        document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true });
        const s = document.createElement('script');
        s.src = 'http://127.0.0.1:9/x.js';
        document.head.append(s);
        setTimeout(() => resolve('none'), 30000);
      });
      return JSON.stringify({
        blocked,
        arabic: loaded.includes('Noto Sans Arabic UI'),
        latin: loaded.includes('IBM Plex Sans'),
        family: getComputedStyle(document.body).fontFamily,
        dir: document.documentElement.dir,
        title: document.title,
        inner: [window.innerWidth, window.innerHeight],
        echoed, err,
        form: !!document.getElementById('login-form'),
      });
    )",
                      [&](Result<std::string> r) {
                        seen = std::move(r);
                        size = shell->size();
                        GList* tops = gtk_window_list_toplevels();
                        for (GList* l = tops; l; l = l->next) {
                          GtkWindow* w = GTK_WINDOW(l->data);
                          if (gtk_widget_get_visible(GTK_WIDGET(w)) && gtk_window_get_title(w) &&
                              title == gtk_window_get_title(w)) {
                            gtk_window_get_position(w, &position.first, &position.second);
                            decorated = gtk_window_get_decorated(w);
                          }
                        }
                        g_list_free(tops);
                        shell->quit();
                      });
  });
  platform::ShellHooks hooks;
  hooks.setup = [&](platform::Shell&) -> Status {
    title = shell->title();
    return ok();
  };
  int code = shell->run(hooks);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(title, "ORVEL | أورفل");
  EXPECT_EQ(size, (std::pair<int, int>{1366, 820}));
  EXPECT_FALSE(decorated);
  // Centred on the 2000 x 1200 screen that xvfb-run was given (room for the
  // layout tests' 1920 x 1080 window).
  EXPECT_EQ(position, (std::pair<int, int>{(2000 - 1366) / 2, (1200 - 820) / 2}));
  ASSERT_TRUE(seen) << seen.error();
  auto v = json::parse(*seen);
  ASSERT_TRUE(v) << *seen;
  EXPECT_TRUE(v->find("arabic")->as_bool()) << *seen;
  EXPECT_TRUE(v->find("latin")->as_bool()) << *seen;
  EXPECT_EQ(v->find("family")->as_string().rfind("\"Noto Sans Arabic UI\"", 0), 0u) << *seen;
  EXPECT_EQ(v->find("blocked")->as_string().rfind("script-src", 0), 0u) << *seen;
  EXPECT_EQ(v->find("dir")->as_string(), "rtl");
  EXPECT_EQ(v->find("title")->as_string(), "ORVEL | أورفل");
  EXPECT_EQ(json::write(*v->find("inner")), "[1366,820]");
  EXPECT_EQ(json::write(*v->find("echoed")), "{\"n\":1,\"t\":\"نص\"}");
  EXPECT_EQ(v->find("err")->as_string(), "Command boom not found");
  EXPECT_TRUE(v->find("form")->as_bool()) << "the start-up calls ran and the sign-in form shows";
  EXPECT_NE(std::find(commands.begin(), commands.end(), "setup_status"), commands.end());
}

// The sign-in form's way back in for a locked-out administrator: the reset
// file is read as text in the page, the new password is asked twice, and the
// answered user name comes back into the sign-in form with a notice.
TEST_F(ShellWindow, ForgottenPasswordScreen) {
  auto page = builtin_page();
  ASSERT_TRUE(page);
  std::vector<std::string> resets;
  auto shell = platform::WindowShell::create(
      *page, [&](std::string_view cmd, std::string_view args, platform::Reply reply) {
        if (cmd == "admin_reset") {
          resets.emplace_back(args);
          return reply(true, "\"admin\"");
        }
        reply(false, "Command " + std::string(cmd) + " not found");
      });
  Result<std::string> seen = fail("page never loaded");
  shell->on_loaded([&] {
    shell->run_script(R"(
      const wait = async (test) => {
        for (let i = 0; i < 600 && !test(); i++) await new Promise((r) => setTimeout(r, 50));
      };
      await wait(() => document.getElementById('forgot-password'));
      document.getElementById('forgot-password').click();
      const form = document.getElementById('reset-form');
      const files = new DataTransfer();
      files.items.add(new File(['\ufeff{"format":"x"}'], 'office.cvreset'));
      form.elements.file.files = files.files;
      form.elements.password.value = 'new-secret-1';
      form.elements.confirm.value = 'new-secret-2';
      form.requestSubmit();
      const banner = document.getElementById('banner');
      await wait(() => !banner.hidden && banner.textContent);
      const mismatch = banner.textContent;
      form.elements.confirm.value = 'new-secret-1';
      form.requestSubmit();
      await wait(() => document.getElementById('login-form'));
      const login = document.getElementById('login-form');
      return JSON.stringify({
        accept: form.elements.file.getAttribute('accept'),
        mismatch,
        username: login.elements.username.value,
        notice: login.querySelector('.notice').textContent,
        banner: banner.hidden,
      });
    )",
                      [&](Result<std::string> r) {
                        seen = std::move(r);
                        shell->quit();
                      });
  });
  platform::ShellHooks hooks;
  hooks.setup = [](platform::Shell&) -> Status { return ok(); };
  EXPECT_EQ(shell->run(hooks), 0);
  ASSERT_TRUE(seen) << seen.error();
  auto v = json::parse(*seen);
  ASSERT_TRUE(v) << *seen;
  EXPECT_EQ(v->find("accept")->as_string(), ".cvreset");
  EXPECT_EQ(v->find("mismatch")->as_string().find("كلمتا المرور غير متطابقتين"), 0u) << *seen;
  EXPECT_EQ(v->find("username")->as_string(), "admin");
  EXPECT_EQ(v->find("notice")->as_string(),
            "تم تغيير كلمة المرور — سجّل الدخول بكلمة المرور الجديدة");
  EXPECT_TRUE(v->find("banner")->as_bool()) << "no error left showing";
  // Called once, with the password typed and the file's text.
  ASSERT_EQ(resets.size(), 1u);
  auto args = json::parse(resets[0]);
  ASSERT_TRUE(args) << resets[0];
  EXPECT_EQ(args->find("password")->as_string(), "new-secret-1");
  EXPECT_NE(args->find("text")->as_string().find(R"({"format":"x"})"), std::string::npos)
      << resets[0];
}

// A command that holds the database lock while its error box is open: the
// window keeps serving, a command that needs no lock is answered meanwhile,
// and one that needs the lock waits on its own thread until the box closes.
TEST_F(ShellWindow, DialogNeverHoldsUpOtherCommands) {
  auto page = builtin_page();
  ASSERT_TRUE(page);
  std::mutex db;  // stands in for the database lock
  std::atomic<bool> echoed{false}, waiting{false}, box_shown{false};
  platform::WindowShell* window = nullptr;
  auto shell = platform::WindowShell::create(
      *page, [&](std::string_view cmd, std::string_view args, platform::Reply reply) {
        if (cmd == "with_box") {
          std::lock_guard g(db);
          window->error_box("تعذر فتح الملف");
          return reply(true, "\"closed\"");
        }
        if (cmd == "after_db") {
          waiting = true;
          std::lock_guard g(db);
          return reply(true, "\"db\"");
        }
        if (cmd == "box_shown") return reply(true, box_shown ? "true" : "false");
        if (cmd == "echo_args") echoed = true;
        reply(true, std::string(args));
      });
  window = shell.get();

  // Notes when the error box is on screen, and closes it once the other two
  // commands have been seen; this timer runs only while the main loop is free.
  struct Watch {
    std::atomic<bool>* echoed;
    std::atomic<bool>* waiting;
    std::atomic<bool>* shown;
    bool closed = false;
  } watch{&echoed, &waiting, &box_shown};
  Every watcher(50, [w = &watch] {
    GtkWidget* box = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next)
      if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
        box = GTK_WIDGET(l->data);
    g_list_free(tops);
    if (!box) return true;
    *w->shown = true;
    if (!*w->echoed || !*w->waiting) return true;
    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    w->closed = true;
    return false;
  });

  Result<std::string> seen = fail("page never loaded");
  shell->on_loaded([&] {
    shell->run_script(R"(
      const shell = await import('/shell.js');
      const boxed = shell.invoke('with_box', {});
      // The other calls go while its box is open, the lock held.
      for (let i = 0; i < 600 && !(await shell.invoke('box_shown', {})); i++)
        await new Promise((r) => setTimeout(r, 50));
      const echo = await shell.invoke('echo_args', { x: 1 });
      const after = shell.invoke('after_db', {});
      return JSON.stringify({ echo, results: await Promise.all([boxed, after]) });
    )",
                      [&](Result<std::string> r) {
                        seen = std::move(r);
                        shell->quit();
                      });
  });
  QuitAfter guard(60);
  EXPECT_EQ(shell->run({}), 0);
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(*seen, "{\"echo\":{\"x\":1},\"results\":[\"closed\",\"db\"]}");
  EXPECT_TRUE(watch.closed);
}

GdkWindowState state_of(GtkWindow* w) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
  return g ? gdk_window_get_state(g) : GdkWindowState(0);
}

// A window manager (openbox) at work in the test display while the result
// lives, with HOME as its home; null when it is missing or never started.
// It is at work once it runs its start-up command, which it does after it
// has taken the display: the toolkit's own answer (the manager's name) is
// kept for a while and may still name the manager of a test before, gone.
std::unique_ptr<testing_support::Child> window_manager(const fs::path& home) {
  auto openbox = find_on_path("openbox");
  if (!openbox) return nullptr;
  static constexpr std::string_view kAtWork = "window-manager-at-work";
  auto wm = std::make_unique<testing_support::Child>(
      std::vector<std::string>{*openbox, "--sm-disable", "--startup",
                               "echo " + std::string(kAtWork)},
      std::map<std::string, std::string>{{"HOME", home.string()},
                                         {"XDG_CONFIG_HOME", home.string()}});
  if (!wm->started()) return nullptr;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (auto line = wm->read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
             end - std::chrono::steady_clock::now())))
    if (*line == kAtWork) return wm;
  return nullptr;
}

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

// The tanween of «تلقائياً», «يوماً» and «صحيحاً» in the page's Arabic face:
// the mark sits on its alef, taking no room of its own (a face whose mark
// the engine cannot place draws it beside the letter, raised). A picture of
// the words is kept with the window tests' pictures.
TEST_F(ShellWindow, TanweenSitsOnItsLetter) {
  std::vector<PageStep> steps = {{"tanween", R"JS(
    await waitFor(() => $('#admin-form, #login-form'), 'the sign-in form');
    await document.fonts.ready;
    const words = ['تلقائياً', 'يوماً', 'صحيحاً'];
    const block = document.createElement('div');
    block.id = 'tanween';
    block.style.cssText = 'position:fixed;inset:120px 80px auto 80px;z-index:99;background:#fff;padding:24px;font-size:48px;border:1px solid #ccc';
    for (const w of words) {
      const line = document.createElement('div');
      const a = document.createElement('span');
      a.textContent = w;
      const b = document.createElement('span');
      b.textContent = w.replace('\u064B', '');
      b.style.cssText = 'margin-inline-start:40px;color:#888';
      line.append(a, b);
      block.append(line);
    }
    document.body.append(block);
    await document.fonts.load('48px ' + getComputedStyle(block).fontFamily.split(',')[0], words.join(' '));
    await frames();
    const widths = [...block.children].map((l) => l.children[0].getBoundingClientRect().width - l.children[1].getBoundingClientRect().width);
    return JSON.stringify({ widths, family: getComputedStyle(block).fontFamily });
  )JS"}};
  PageRun run = run_page_steps("tanween", steps);
  auto v = answers_of(run, steps.size());
  ASSERT_EQ(v.size(), 1u);
  for (const auto& w : v[0].find("widths")->as_array())
    EXPECT_LT(w.to_double(), 1.0) << "the mark takes room beside its letter: " << json::write(v[0]);
}

// ---------------------------------------------------------------------------
// The page's web process ending, and the frameless window's edges.

// The page's web processes: this process's descendants named so.
std::vector<pid_t> web_processes() {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string base = entry.path().filename().string();
    if (base.empty() || base.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = file_text(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    const pid_t pid = std::atoi(base.c_str());
    parent[pid] = std::atoi(stat.c_str() + close + 4);  // ") S PPID"
    name[pid] = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
  }
  std::vector<pid_t> out;
  for (const auto& [pid, n] : name) {
    if (!n.starts_with("WebKitWebProces")) continue;
    for (pid_t p = parent[pid]; p > 1; p = parent.count(p) ? parent[p] : 0)
      if (p == ::getpid()) {
        out.push_back(pid);
        break;
      }
  }
  return out;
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

// The page's process killed while a user works: the window loads the page
// again at once with a new process, says so, keeps the signed-in user on the
// screen they were on, and the page's close button then ends the run with
// exit code 0.
TEST_F(ShellWindow, PageComesBackAfterItsProcessIsKilled) {
  std::vector<pid_t> before, after;
  std::chrono::steady_clock::time_point killed;
  double seconds_to_new_page = -1;
  std::vector<PageStep> steps = {
      {"", R"JS(
        await signInFirstAdmin();
        location.hash = '#/users';
        await screenOf('/users');
        return '{}';
      )JS",
       true,
       [&](const std::string&) {
         before = web_processes();
         killed = std::chrono::steady_clock::now();
         for (pid_t p : before) ::kill(p, SIGKILL);
       }},
      {"page-restarted", R"JS(
        await screenOf('/users');
        const line = await waitFor(() => $('#restart-line'), 'the restart line');
        return JSON.stringify({ line: line.textContent, hash: location.hash, search: location.search,
                                user: $('#user-name')?.textContent ?? '', menu: !$('#side').hidden });
      )JS",
       false,
       [&](const std::string&) {
         seconds_to_new_page =
             std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
         after = web_processes();
       }},
  };
  PageRun run = run_page_steps("page-restart", steps);
  auto v = answers_of(run, steps.size());
  ASSERT_EQ(v.size(), steps.size());
  ASSERT_FALSE(before.empty()) << "the page's web process was found";
  ASSERT_FALSE(after.empty());
  EXPECT_NE(before, after) << "a new web process shows the page";
  EXPECT_GE(seconds_to_new_page, 0);
  EXPECT_LT(seconds_to_new_page, 20);
  EXPECT_TRUE(text_of(v[1], "line").starts_with("توقفت الصفحة")) << text_of(v[1], "line");
  EXPECT_EQ(text_of(v[1], "hash"), "#/users") << "the screen stays where it was";
  EXPECT_EQ(text_of(v[1], "search"), "") << "a later reload says nothing";
  EXPECT_EQ(text_of(v[1], "user"), "مدير المكتب") << "still signed in";
  EXPECT_TRUE(flag_of(v[1], "menu"));

  // The close button of the new page ends the run.
  auto page = builtin_page();
  ASSERT_TRUE(page);
  auto shell = platform::WindowShell::create(
      *page, [&](std::string_view cmd, std::string_view, platform::Reply reply) {
        reply(false, "Command " + std::string(cmd) + " not found");
      });
  bool closed = false;
  Connected on_destroy(program_window(), "destroy",
                       G_CALLBACK(+[](GtkWidget*, gpointer c) { *static_cast<bool*>(c) = true; }),
                       &closed);
  int loads = 0;
  std::string failed;
  shell->on_loaded([&] {
    if (++loads == 1) {
      for (pid_t p : web_processes()) ::kill(p, SIGKILL);
      return;
    }
    shell->run_script(std::string(kPageHelpers) + R"JS(
      const b = await waitFor(() => $('#titlebar .tb-btn[aria-label="إغلاق"]'), 'the close button');
      setTimeout(() => b.click(), 0);
      return 'clicked';
    )JS",
                      [&](Result<std::string> r) {
                        if (!r) failed = r.error();
                      });
  });
  QuitAfter guard(60);
  EXPECT_EQ(shell->run({}), 0);
  EXPECT_EQ(failed, "");
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(shell->page_restarts(), 1);
  EXPECT_TRUE(closed) << "the close button of the new page closed the window";
}

// A save that ends after its page has gone is told in the page that comes
// next: a project file saved while the page's process was killed and loaded
// again shows its notice there, and a save that fails while the page
// reloads itself shows its error there. Each save is held until the new
// page has loaded.
TEST_F(ShellWindow, SaveAnsweredAfterTheReloadShowsInTheNewPage) {
  const fs::path folder = fs::path(std::getenv("HOME")) / "late-answers";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path saved = folder / "V-7.cvproj";
  // No such folder: the save fails.
  const fs::path nowhere = folder / "missing" / "V-7.cvproj";
  platform::ScriptedDialogs dialogs({saved.string(), nowhere.string()});
  std::atomic<int> entered = 0, answered = 0;
  std::atomic<bool> held[2] = {true, true};
  std::mutex said_mutex;
  std::string failure;  // what the program answered the failed save
  PageIntercept hold = [&](const RouteContext&, std::string_view cmd, std::string_view,
                           platform::Reply& reply) {
    if (cmd != "save_project_file") return false;
    const int n = entered++;
    if (n < 2) testing_support::wait_until([&] { return !held[n]; });
    reply = [&, inner = reply](bool ok, std::string text) {
      if (!ok) {
        std::lock_guard g(said_mutex);
        failure = text;
      }
      inner(ok, std::move(text));
      ++answered;
    };
    return false;
  };
  // Run in a page that has just loaded: notes the notices it shows.
  const std::string note_notices = R"JS(
    await waitFor(() => $('#toast'), 'the frame');
    window.__notices = [];
    new MutationObserver(() => {
      const t = toast();
      if (t && window.__notices.at(-1) !== t) window.__notices.push(t);
    }).observe($('#toast'), { attributes: true, childList: true, subtree: true, characterData: true });
    return '{}';
  )JS";
  const std::string save = R"JS(
    if (!shown($('#export-menu-list'))) $('#export-menu').click();
    (await waitFor(() => $('#save-project-file'), 'the menu')).click();
  )JS";
  // Releases save N once the page it was asked from has gone, and waits for its answer.
  auto release = [&](int n) {
    return [&, n](const std::string&) {
      held[n] = false;
      EXPECT_TRUE(spin_until([&] { return answered > n; }, 60))
          << "save " << n << " never answered";
    };
  };
  std::vector<PageStep> steps = {
      {"",
       R"JS(
        await signInFirstAdmin();
        const shell = await import('/shell.js');
        const plot = { company: null, area: null, suburb: null, block: null, plot_no: null };
        const calc = await shell.invoke('create_project', { input: {
          code: 'V-7', name: 'فيلا الرد المتأخر', client: null, model_idx: 13, start: 46390,
          target: null, footing: null, start_phase: null, end_phase: null, plot } });
        location.hash = `#/projects/${calc.project_id}/schedule`;
        await waitFor(() => $('#schedule .g-bar'), 'the chart');
      )JS" +
           save + "return '{}';",
       true,
       [&](const std::string&) {
         EXPECT_TRUE(spin_until([&] { return entered > 0; }, 60)) << "the save never came";
         for (pid_t p : web_processes()) ::kill(p, SIGKILL);
       }},
      {"", note_notices, false, release(0)},
      {"late-notice", R"JS(
        const notice = await waitFor(() => window.__notices[0], 'the late notice');
        await waitFor(() => $('#schedule .g-bar'), 'the chart');
      )JS" + save + "return JSON.stringify({ notice, banner: banner() });",
       false,
       [&](const std::string&) {
         EXPECT_TRUE(spin_until([&] { return entered > 1; }, 60)) << "the second save never came";
       }},
      {"", "setTimeout(() => location.reload(), 0); return '{}';", true},
      {"", note_notices, false, release(1)},
      {"late-error", R"JS(
        const said = await waitFor(() => banner(), 'the late error');
        // The picture shows the new page's screen under the error.
        await waitFor(() => $('#schedule .g-bar'), 'the chart');
        await frames();
        return JSON.stringify({ said, notices: window.__notices });
      )JS"},
  };
  PageRun run = run_page_steps("late-answers", steps, &dialogs, hold);
  held[0] = held[1] = false;
  auto v = answers_of(run, steps.size());
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_EQ(text_of(v[2], "notice"), "✔ حُفظ المشروع في " + saved.string());
  EXPECT_EQ(text_of(v[2], "banner"), "");
  EXPECT_TRUE(fs::exists(saved));
  std::string program_said;
  {
    std::lock_guard g(said_mutex);
    program_said = failure;
  }
  ASSERT_FALSE(program_said.empty()) << "the second save failed";
  // The banner reads the program's text, its Arabic sentence first.
  const std::string shown = text_of(v[5], "said");
  EXPECT_EQ(shown.substr(0, program_said.find(':')), program_said.substr(0, program_said.find(':')))
      << shown << " | " << program_said;
  EXPECT_EQ(json::write(*v[5].find("notices")), "[]") << "no notice for a failed save";
  EXPECT_FALSE(fs::exists(nowhere));
}

// A select's list opens right to left under the select, its right edge on
// the select's right edge, as the page reads; a choice in it reaches the page.
TEST_F(ShellWindow, SelectListOpensAlignedRight) {
  auto xdotool = find_on_path("xdotool");
  ASSERT_TRUE(xdotool) << "scripts/setup installs xdotool";
  auto page = builtin_page();
  ASSERT_TRUE(page);
  auto shell = platform::WindowShell::create(
      *page, [&](std::string_view cmd, std::string_view, platform::Reply reply) {
        reply(false, "Command " + std::string(cmd) + " not found");
      });
  GtkWindow* window = program_window();
  ASSERT_TRUE(window);
  struct Seen {
    int select_right = -1, list_right = -1, list_width = 0;
    bool rtl = false;
    std::vector<std::pair<int, int>> text_gaps;  // per option: room left and right of its text
    std::string chosen, failed;
  } seen;
  auto n = [](int v) { return std::to_string(v); };
  auto run_steps = [&] {
    auto at = page_script(*shell, R"JS(
      const s = document.createElement('select');
      s.id = 'probe';
      s.style.cssText = 'position:fixed;top:200px;left:300px;width:260px;z-index:99';
      for (const t of ['الأول', 'الثاني', 'الثالث']) s.append(new Option(t, t));
      document.body.append(s);
      await frames();
      const r = s.getBoundingClientRect();
      return JSON.stringify([Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2), Math.round(r.right)]);
    )JS");
    auto v = at ? json::parse(*at) : fail(at.error());
    if (!v) {
      seen.failed = v.error();
      return shell->quit();
    }
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &ox, &oy);
    const auto& a = v->as_array();
    seen.select_right = ox + int(a[2].to_double());
    testing_support::Child click({*xdotool, "mousemove", n(ox + int(a[0].to_double())),
                                  n(oy + int(a[1].to_double())), "sleep", "0.3", "click", "1"},
                                 {});
    spin_until([&] { return click.ended(); }, 10);
    GtkWidget* menu = opened_menu();
    if (!menu) {
      seen.failed = "no list opened";
      return shell->quit();
    }
    spin_until([] { return false; }, 0.3);
    GdkWindow* popup = gtk_widget_get_window(gtk_widget_get_toplevel(menu));
    int px = 0, py = 0;
    gdk_window_get_origin(popup, &px, &py);
    seen.list_width = gdk_window_get_width(popup);
    seen.list_right = px + seen.list_width;
    seen.rtl = gtk_widget_get_direction(menu) == GTK_TEXT_DIR_RTL;
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    // Where each option's text stands in its row: the room left of it and
    // right of it.
    for (GList* l = items; l; l = l->next) {
      GtkWidget* label = gtk_bin_get_child(GTK_BIN(l->data));
      if (!label || !GTK_IS_LABEL(label)) continue;
      GtkAllocation row{}, text{};
      gtk_widget_get_allocation(GTK_WIDGET(l->data), &row);
      gtk_widget_get_allocation(label, &text);
      int x = 0, y = 0;
      gtk_label_get_layout_offsets(GTK_LABEL(label), &x, &y);
      PangoRectangle ink{}, logical{};
      pango_layout_get_pixel_extents(gtk_label_get_layout(GTK_LABEL(label)), &ink, &logical);
      // The offsets count from the label's window, as its allocation does.
      seen.text_gaps.emplace_back(x - row.x, row.x + row.width - (x + logical.width));
    }
    // The third option, chosen.
    if (GList* third = g_list_nth(items, 2))
      gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), GTK_WIDGET(third->data), TRUE);
    g_list_free(items);
    spin_until([] { return false; }, 0.5);
    auto chosen = page_script(*shell, "return JSON.stringify($('#probe').value);");
    seen.chosen = chosen ? *chosen : chosen.error();
    shell->quit();
  };
  shell->on_loaded([&] { shell->post(run_steps); });
  QuitAfter guard(60);
  EXPECT_EQ(shell->run({}), 0);
  EXPECT_EQ(seen.failed, "");
  EXPECT_TRUE(seen.rtl);
  EXPECT_NEAR(seen.list_right, seen.select_right, 3) << "the list's right edge on the select's";
  EXPECT_GE(seen.list_width, 250) << "as wide as the select";
  ASSERT_EQ(seen.text_gaps.size(), 3u);
  for (const auto& [left, right] : seen.text_gaps)
    EXPECT_LT(right, left) << "each option's text stands on the right of its row: " << left
                           << " px left of it, " << right << " px right of it";
  EXPECT_EQ(seen.chosen, "\"الثالث\"");
}

// The window manager's close (its key or menu) asks, as the page's own close
// button does, before it drops a dialog's unsaved input: «رجوع» keeps the
// window and the dialog, yes closes the window. With nothing unsaved open it
// closes at once.
TEST_F(ShellWindow, TheWindowManagersCloseAsksBeforeItDropsUnsavedInput) {
  auto page = builtin_page();
  ASSERT_TRUE(page);
  for (const bool unsaved : {true, false}) {
    SCOPED_TRACE(unsaved ? "a dialog holds unsaved input" : "nothing unsaved is open");
    auto shell = platform::WindowShell::create(
        *page, [](std::string_view cmd, std::string_view, platform::Reply reply) {
          reply(false, "Command " + std::string(cmd) + " not found");
        });
    GtkWindow* window = program_window();
    ASSERT_TRUE(window);
    struct Seen {
      std::string opened, asked, kept, asked_again;
      bool alive_after_back = false;
    } seen;
    auto is_asking = [&]() -> std::string {
      if (!program_window()) return "the window closed";
      auto r =
          page_script(*shell, "return String(!!document.querySelector('#confirm-dialog[open]'));");
      return r ? *r : r.error();
    };
    auto steps = [&] {
      auto r = page_script(*shell, std::string(R"JS(
        const ui = await import('/lib/ui.js');
        const note = document.createElement('textarea');
        note.id = 'note';
        note.value = 'ملاحظات الموقع';
        ui.openDialog('إصدار تقرير', note, { unsaved: () => )JS") +
                                       (unsaved ? "true" : "false") + R"JS(,
          question: ['ملاحظات غير محفوظة', 'تُغلق النافذة؟', 'أغلق'] });
        return 'open';)JS");
      seen.opened = r ? *r : r.error();
      gtk_window_close(window);  // as the window manager's close does
      if (!unsaved) return;      // the window goes
      spin_until([&] { return is_asking() == "true"; }, 10);
      seen.asked = is_asking();
      if (seen.asked != "true") return;
      page_script(*shell, "document.querySelector('#confirm-back').click(); return '';");
      spin_until([] { return false; }, 3.5);  // past the wait for an unanswering page
      seen.alive_after_back = program_window() != nullptr;
      if (!seen.alive_after_back) return;
      auto kept = page_script(*shell, "return document.querySelector('#note')?.value ?? 'gone';");
      seen.kept = kept ? *kept : kept.error();
      gtk_window_close(window);
      spin_until([&] { return is_asking() == "true"; }, 10);
      seen.asked_again = is_asking();
      page_script(*shell, "document.querySelector('#confirm-yes').click(); return '';");
    };
    shell->on_loaded([&] { shell->post(steps); });
    QuitAfter guard(60);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(shell->run({}), 0);
    EXPECT_EQ(seen.opened, "open");
    if (unsaved) {
      EXPECT_EQ(seen.asked, "true") << "the close asked first";
      EXPECT_TRUE(seen.alive_after_back) << "«رجوع» keeps the window";
      EXPECT_EQ(seen.kept, "ملاحظات الموقع") << "and the dialog's input";
      EXPECT_EQ(seen.asked_again, "true");
    } else {
      EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
    }
    EXPECT_EQ(program_window(), nullptr) << "the window closed";
  }
}

}  // namespace
}  // namespace orvel
