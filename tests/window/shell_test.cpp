// The window itself: its title, size and fonts, the page's command road,
// the sign-in form's forgotten-password screen, dialogs that never hold
// up other commands, the Arabic face's marks and the select's list.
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

// Everything is gathered inside run(): the load callback starts one script, its answer fills seen,
// size, position and decorated, and quit() ends the loop so the checks can follow. These locals
// outlive run(), which is why the callbacks may hold them by reference.
TEST_F(ShellWindow, InDisplay) {
  auto page = builtin_page();
  ASSERT_TRUE(page);
  std::vector<std::string> commands;
  auto shell = platform::WindowShell::create(
      *page, [&](std::string_view cmd, std::string_view args, platform::Reply reply) {
        commands.emplace_back(cmd);
        // Sends the arguments back unchanged, so the object {n: 1, t: 'نص'} crosses the bridge
        // both ways, number and Arabic text included.
        if (cmd == "echo_args") return reply(true, std::string(args));
        // Each other command fails with a message that names it, the page's start-up calls too;
        // the script reads this same text from the error that invoke throws for 'boom'.
        reply(false, "Command " + std::string(cmd) + " not found");
      });
  std::string title;
  // Position starts at -1, -1, so a search that finds no matching window fails the centring check
  // and cannot pass by chance. In the same way decorated starts as true, the value the test
  // refuses.
  std::pair<int, int> size, position{-1, -1};
  bool decorated = true;
  // Starts as a failure, so if the loop ends before the script answers, the check below prints
  // this text.
  Result<std::string> seen = fail("page never loaded");
  shell->on_loaded([&] {
    // The script asks for each face by name, since a browser loads a web font only when something
    // uses it, and then counts those whose status is loaded. It polls for the form 600 times at 50
    // ms, about 30 seconds. The foreign script counts as blocked only if a policy violation is
    // reported; after 30 seconds without one the answer is 'none', which fails the check.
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
                        // The window has to be measured here, while it is still open and before
                        // quit().
                        size = shell->size();
                        GList* tops = gtk_window_list_toplevels();
                        // GTK lists the top-level windows of the whole process, so the right one
                        // is picked as visible and carrying the shell's title. The title is tested
                        // for null first, because comparing a std::string with a null pointer is
                        // undefined.
                        for (GList* l = tops; l; l = l->next) {
                          GtkWindow* w = GTK_WINDOW(l->data);
                          if (gtk_widget_get_visible(GTK_WIDGET(w)) && gtk_window_get_title(w) &&
                              title == gtk_window_get_title(w)) {
                            gtk_window_get_position(w, &position.first, &position.second);
                            decorated = gtk_window_get_decorated(w);
                          }
                        }
                        // Frees the list only; the windows in it still belong to GTK.
                        g_list_free(tops);
                        shell->quit();
                      });
  });
  platform::ShellHooks hooks;
  // The title read here is what the script's callback compares the windows with, so it has to be
  // set before that answer arrives.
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
  // rfind with position 0 is a prefix test: it gives 0 when the text starts with the name and npos
  // otherwise. The quotes are part of the expected text because the computed style keeps them
  // around a family name with spaces.
  EXPECT_EQ(v->find("family")->as_string().rfind("\"Noto Sans Arabic UI\"", 0), 0u) << *seen;
  // A prefix is enough, as an engine may report either script-src or the narrower script-src-elem
  // for a blocked script element.
  EXPECT_EQ(v->find("blocked")->as_string().rfind("script-src", 0), 0u) << *seen;
  EXPECT_EQ(v->find("dir")->as_string(), "rtl");
  EXPECT_EQ(v->find("title")->as_string(), "ORVEL | أورفل");
  // The page's view is as large as the whole window, so no title bar or border takes room from it.
  EXPECT_EQ(json::write(*v->find("inner")), "[1366,820]");
  EXPECT_EQ(json::write(*v->find("echoed")), "{\"n\":1,\"t\":\"نص\"}");
  EXPECT_EQ(v->find("err")->as_string(), "Command boom not found");
  EXPECT_TRUE(v->find("form")->as_bool()) << "the start-up calls ran and the sign-in form shows";
  // The command reached the handler and was refused there, yet the form still had to show.
  EXPECT_NE(std::find(commands.begin(), commands.end(), "setup_status"), commands.end());
}

// The sign-in form's way back in for a locked-out administrator: the reset
// file is read as text in the page, the new password is asked twice, and the
// answered user name comes back into the sign-in form with a notice.
TEST_F(ShellWindow, ForgottenPasswordScreen) {
  auto page = builtin_page();
  ASSERT_TRUE(page);
  // Keeps the raw arguments of each admin_reset call, so both their number and their content can
  // be checked after the run.
  std::vector<std::string> resets;
  auto shell = platform::WindowShell::create(
      *page, [&](std::string_view cmd, std::string_view args, platform::Reply reply) {
        if (cmd == "admin_reset") {
          resets.emplace_back(args);
          // A reply's body is JSON text, so the user name carries its own quotes.
          return reply(true, "\"admin\"");
        }
        reply(false, "Command " + std::string(cmd) + " not found");
      });
  Result<std::string> seen = fail("page never loaded");
  shell->on_loaded([&] {
    // The first submit has two different passwords and must end in the banner; the second, with
    // the confirmation corrected, must bring back the sign-in form. The file goes in through a
    // DataTransfer because a script may not set a file input's value, and requestSubmit is used
    // because, unlike submit(), it fires the submit event. The file's text starts with a byte
    // order mark.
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
  // A result of 0 means the banner starts with this sentence; more text may follow it.
  EXPECT_EQ(v->find("mismatch")->as_string().find("كلمتا المرور غير متطابقتين"), 0u) << *seen;
  EXPECT_EQ(v->find("username")->as_string(), "admin");
  EXPECT_EQ(v->find("notice")->as_string(),
            "تم تغيير كلمة المرور — سجّل الدخول بكلمة المرور الجديدة");
  // The script answers with banner.hidden, so true means the banner is out of sight.
  EXPECT_TRUE(v->find("banner")->as_bool()) << "no error left showing";
  // Called once, with the password typed and the file's text.
  ASSERT_EQ(resets.size(), 1u);
  auto args = json::parse(resets[0]);
  ASSERT_TRUE(args) << resets[0];
  EXPECT_EQ(args->find("password")->as_string(), "new-secret-1");
  // Looks for the text inside the argument and does not ask for equality, so it holds whether or
  // not the page drops the byte order mark.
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
  // The handler is built before the shell exists, so it reaches the shell through this pointer,
  // which is filled in after create() and before run().
  platform::WindowShell* window = nullptr;
  auto shell = platform::WindowShell::create(
      *page, [&](std::string_view cmd, std::string_view args, platform::Reply reply) {
        if (cmd == "with_box") {
          // The guard lives to the end of this block, so the lock is held for as long as
          // error_box() is open and until the reply has been given.
          std::lock_guard g(db);
          window->error_box("تعذر فتح الملف");
          return reply(true, "\"closed\"");
        }
        if (cmd == "after_db") {
          // Set before the lock is tried. Set after it, the test would stand still: the watcher
          // closes the box only once this is true, and the lock is free only once the box is
          // closed.
          waiting = true;
          std::lock_guard g(db);
          return reply(true, "\"db\"");
        }
        if (cmd == "box_shown") return reply(true, box_shown ? "true" : "false");
        if (cmd == "echo_args") echoed = true;
        // All remaining commands, the start-up calls among them, succeed with their own arguments
        // as the answer.
        reply(true, std::string(args));
      });
  window = shell.get();

  // Notes when the error box is on screen, and closes it once the other two
  // commands have been seen; this timer runs only while the main loop is free.
  struct Watch {
    std::atomic<bool>* echoed;
    std::atomic<bool>* waiting;
    std::atomic<bool>* shown;
    // A plain bool will do, unlike the three atomics that the command handler also touches: the
    // timer on the main loop writes it and the test reads it after run() has returned.
    bool closed = false;
  } watch{&echoed, &waiting, &box_shown};
  // Returning true asks for another turn, and false ends the watch once the box has been answered.
  Every watcher(50, [w = &watch] {
    GtkWidget* box = nullptr;
    GList* tops = gtk_window_list_toplevels();
    // Only a mapped message dialog counts, so a box that has been created but is not yet on screen
    // is not reported as shown.
    for (GList* l = tops; l; l = l->next)
      if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
        box = GTK_WIDGET(l->data);
    g_list_free(tops);
    if (!box) return true;
    *w->shown = true;
    // Both are needed before closing: one shows that a lock-free command was served with the box
    // open, the other that a second command had already set out for the lock.
    if (!*w->echoed || !*w->waiting) return true;
    // Answering the dialog lets error_box() return; with_box then releases the lock and after_db
    // can go on.
    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    w->closed = true;
    return false;
  });

  Result<std::string> seen = fail("page never loaded");
  shell->on_loaded([&] {
    // The with_box call is left un-awaited on purpose: waiting for it first would never end, since
    // its box closes only after the later calls arrive. echo_args is awaited while the box is
    // open, and after_db is started before both pending calls are awaited together.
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
  // Limits the run, since a command stuck behind the lock would otherwise keep run() from
  // returning.
  QuitAfter guard(60);
  EXPECT_EQ(shell->run({}), 0);
  ASSERT_TRUE(seen) << seen.error();
  // Promise.all keeps the order of its input, not the order of finishing, so "closed" comes first
  // whichever reply arrives first.
  EXPECT_EQ(*seen, "{\"echo\":{\"x\":1},\"results\":[\"closed\",\"db\"]}");
  EXPECT_TRUE(watch.closed);
}

// The tanween of «تلقائياً», «يوماً» and «صحيحاً» in the page's Arabic face:
// the mark sits on its alef, taking no room of its own (a face whose mark
// the engine cannot place draws it beside the letter, raised). A picture of
// the words is kept with the window tests' pictures.
TEST_F(ShellWindow, TanweenSitsOnItsLetter) {
  // Each word is drawn twice, once as written and once with U+064B taken out, and the difference
  // in width is the room the mark takes. The 40px margin lies outside the measured boxes. The face
  // is loaded with these very words before measuring, so that a fallback font is not measured in
  // its place.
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
  // Ends the test when the step gave no answer, as v[0] is read next.
  ASSERT_EQ(v.size(), 1u);
  // A difference under one pixel leaves room for fractions in the measured widths; a mark with a
  // width of its own would add it to the first span.
  for (const auto& w : v[0].find("widths")->as_array())
    EXPECT_LT(w.to_double(), 1.0) << "the mark takes room beside its letter: " << json::write(v[0]);
}

// A select's list opens right to left under the select, its right edge on
// the select's right edge, as the page reads; a choice in it reaches the page.
TEST_F(ShellWindow, SelectListOpensAlignedRight) {
  // A real pointer click is needed, because a click made by page script does not open a select's
  // list.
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
  // The starting values fail the checks by themselves: with no list measured, the width stays 0
  // and rtl stays false. A step that cannot go on leaves its reason in failed and quits.
  struct Seen {
    int select_right = -1, list_right = -1, list_width = 0;
    bool rtl = false;
    std::vector<std::pair<int, int>> text_gaps;  // per option: room left and right of its text
    std::string chosen, failed;
  } seen;
  auto n = [](int v) { return std::to_string(v); };
  auto run_steps = [&] {
    // Answers with the select's middle and right edge in page pixels. With left 300 and width 260
    // the middle is near 430 and the right edge near 560.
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
    // A failed script and an unreadable answer end up in the same result, so one check handles
    // both.
    auto v = at ? json::parse(*at) : fail(at.error());
    if (!v) {
      seen.failed = v.error();
      return shell->quit();
    }
    // The page fills the window from its top left corner, so adding the window's origin turns page
    // pixels into screen pixels: a right edge at 560 becomes ox + 560.
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &ox, &oy);
    const auto& a = v->as_array();
    seen.select_right = ox + int(a[2].to_double());
    // The click comes from a child process while spin_until keeps the main loop turning; a plain
    // blocking wait would leave the window unable to handle the click. The pause lets the
    // pointer's move arrive before the button.
    testing_support::Child click({*xdotool, "mousemove", n(ox + int(a[0].to_double())),
                                  n(oy + int(a[1].to_double())), "sleep", "0.3", "click", "1"},
                                 {});
    spin_until([&] { return click.ended(); }, 10);
    GtkWidget* menu = opened_menu();
    if (!menu) {
      seen.failed = "no list opened";
      return shell->quit();
    }
    // The test is never true, so this simply lets the loop run for a moment and the list settle
    // before it is measured.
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
      // Rows without a text label are passed over, so the later count of three counts options
      // only.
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
    // Freed only now, because the third entry was taken from this list.
    g_list_free(items);
    // Gives the choice time to travel from the menu to the page before the value is read.
    spin_until([] { return false; }, 0.5);
    auto chosen = page_script(*shell, "return JSON.stringify($('#probe').value);");
    seen.chosen = chosen ? *chosen : chosen.error();
    shell->quit();
  };
  // Posted, so the load callback returns before the steps start; they turn the main loop
  // themselves while they wait.
  shell->on_loaded([&] { shell->post(run_steps); });
  QuitAfter guard(60);
  EXPECT_EQ(shell->run({}), 0);
  EXPECT_EQ(seen.failed, "");
  EXPECT_TRUE(seen.rtl);
  // The page's edge was rounded to a whole pixel, so a few pixels either way are allowed.
  EXPECT_NEAR(seen.list_right, seen.select_right, 3) << "the list's right edge on the select's";
  EXPECT_GE(seen.list_width, 250) << "as wide as the select";
  ASSERT_EQ(seen.text_gaps.size(), 3u);
  for (const auto& [left, right] : seen.text_gaps)
    EXPECT_LT(right, left) << "each option's text stands on the right of its row: " << left
                           << " px left of it, " << right << " px right of it";
  // The script answers in JSON, hence the quotes around the option's text.
  EXPECT_EQ(seen.chosen, "\"الثالث\"");
}

}  // namespace
}  // namespace orvel
