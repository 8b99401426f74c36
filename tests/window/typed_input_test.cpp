// What the user typed in a dialog is never dropped unasked by the window's
// own ways out: the title bar's ✕ and the window manager's close ask first.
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
