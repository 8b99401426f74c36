// End-to-end tests of the program's shell: the headless line protocol, a
// failed set-up, the hand-over of a second start, and the window under Xvfb.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/dispatch/router.h"
#include "app/setup.h"
#include "app/shell_page.h"
#include "app/state.h"
#include "child_process.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "platform/opener.h"
#include "platform/test_dir.h"
#include "platform/window_shell.h"

extern char** environ;

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing_support::Child;

class ShellE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform::fresh_test_dir("e2e");
    for (const char* d : {"home", "data", "config", "run", "work"})
      fs::create_directories(root_ / d);
    fs::permissions(root_ / "run", fs::perms::owner_all);
    env_ = {{"HOME", (root_ / "home").string()},
            {"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"XDG_RUNTIME_DIR", (root_ / "run").string()},
            {"ASAN_OPTIONS", "detect_leaks=0"}};
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path app_dir() const { return root_ / "data/com.corvantis.planner"; }

  fs::path root_;
  std::map<std::string, std::string> env_;
};

TEST_F(ShellE2E, HeadlessAnswersRequestsAndEndsAtEndOfInput) {
  Child orvel({ORVEL_BINARY, "--headless"}, env_);
  ASSERT_TRUE(orvel.started());
  orvel.write("{\"id\":1,\"cmd\":\"no_such_command\",\"args\":{}}\n");
  auto line = orvel.read_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "{\"id\":1,\"err\":\"Command no_such_command not found\"}");
  orvel.write("{\"id\":2}\n");
  line = orvel.read_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "{\"id\":2,\"err\":\"invalid request: \\\"cmd\\\" must be a text\"}");
  orvel.close_input();
  EXPECT_EQ(orvel.wait(), 0);
  EXPECT_EQ(orvel.rest_of_stdout(), "");
  EXPECT_TRUE(fs::is_regular_file(app_dir() / "corvantis.db"));
}

TEST_F(ShellE2E, FailedSetupShowsTheTextAndExitsNonZero) {
  fs::create_directories(app_dir() / "corvantis.db");  // a folder where the database should be
  Child orvel({ORVEL_BINARY, "--headless"}, env_);
  ASSERT_TRUE(orvel.started());
  orvel.close_input();
  EXPECT_NE(orvel.wait(), 0);
  EXPECT_EQ(orvel.rest_of_stdout(), "");
  std::string err = orvel.all_stderr();
  EXPECT_NE(err.find("ORVEL | أورفل: "), std::string::npos) << err;
  EXPECT_NE(err.find("unable to open database file"), std::string::npos) << err;
}

TEST_F(ShellE2E, SecondStartHandsItsProjectFileToTheRunningInstance) {
  Child first({ORVEL_BINARY, "--headless"}, env_);
  ASSERT_TRUE(first.started());
  // A reply means set-up is done and the instance is listening.
  first.write("{\"id\":1,\"cmd\":\"no_such_command\"}\n");
  ASSERT_TRUE(first.read_line());

  std::ofstream(root_ / "work/villa.cvproj") << "{}";
  // The path is relative to the second process's own folder.
  Child second({ORVEL_BINARY, "villa.cvproj"}, env_, (root_ / "work").string());
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(second.rest_of_stdout(), "");

  auto event = first.read_line();
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, "{\"event\":\"open-file\",\"payload\":null}");

  // A second start without a project file sends nothing.
  Child third({ORVEL_BINARY}, env_, (root_ / "work").string());
  EXPECT_EQ(third.wait(), 0);
  first.close_input();
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(first.rest_of_stdout(), "");
}

// ---------------------------------------------------------------------------
// The window. ShellWindow.UnderXvfb runs this test program again inside
// xvfb-run with only ShellWindow.InDisplay selected.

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

TEST_F(ShellE2E, WindowUnderXvfb) {
  auto xvfb = find_on_path("xvfb-run");
  if (!xvfb) GTEST_SKIP() << "xvfb-run is not installed";
  auto env = env_;
  env["ORVEL_WINDOW_TEST"] = "1";
  env.erase("XDG_RUNTIME_DIR");
  Child run({*xvfb, "-a", "-s", "-screen 0 1600x1000x24",
             fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=ShellWindow.*"},
            env);
  ASSERT_TRUE(run.started());
  run.close_input();
  int code = run.wait();
  std::string out = run.rest_of_stdout();
  if (out.find("[  SKIPPED ]") != std::string::npos || out.find("[ RUN") == std::string::npos)
    GTEST_SKIP() << "no display could be started: " << out << run.all_stderr();
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.InDisplay"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.DialogNeverHoldsUpOtherCommands"), std::string::npos)
      << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.MainRoadThroughThePage"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.MenuWalk"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.ForgottenPasswordScreen"), std::string::npos) << out;
}

TEST(ShellWindow, InDisplay) {
  if (!std::getenv("ORVEL_WINDOW_TEST"))
    GTEST_SKIP() << "runs inside xvfb-run (ShellE2E.WindowUnderXvfb)";
  if (!platform::open_display()) GTEST_SKIP() << "no display";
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
      await document.fonts.load("16px 'IBM Plex Sans Arabic'", "أورفل");
      await document.fonts.load("16px 'IBM Plex Sans'", "Orvel");
      const loaded = [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/["']/g, ''));
      // The start-up calls run one after another before the form shows.
      for (let i = 0; i < 200 && !document.getElementById('login-form'); i++)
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
        setTimeout(() => resolve('none'), 5000);
      });
      return JSON.stringify({
        blocked,
        arabic: loaded.includes('IBM Plex Sans Arabic'),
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
  // Centred on the 1600 x 1000 screen that xvfb-run was given.
  EXPECT_EQ(position, (std::pair<int, int>{(1600 - 1366) / 2, (1000 - 820) / 2}));
  ASSERT_TRUE(seen) << seen.error();
  auto v = json::parse(*seen);
  ASSERT_TRUE(v) << *seen;
  EXPECT_TRUE(v->find("arabic")->as_bool()) << *seen;
  EXPECT_TRUE(v->find("latin")->as_bool()) << *seen;
  EXPECT_EQ(v->find("family")->as_string().rfind("\"IBM Plex Sans Arabic\"", 0), 0u) << *seen;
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
TEST(ShellWindow, ForgottenPasswordScreen) {
  if (!std::getenv("ORVEL_WINDOW_TEST"))
    GTEST_SKIP() << "runs inside xvfb-run (ShellE2E.WindowUnderXvfb)";
  if (!platform::open_display()) GTEST_SKIP() << "no display";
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
        for (let i = 0; i < 200 && !test(); i++) await new Promise((r) => setTimeout(r, 50));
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
      await new Promise((r) => setTimeout(r, 100));
      const mismatch = document.getElementById('banner').textContent;
      form.elements.confirm.value = 'new-secret-1';
      form.requestSubmit();
      await wait(() => document.getElementById('login-form'));
      const login = document.getElementById('login-form');
      return JSON.stringify({
        accept: form.elements.file.getAttribute('accept'),
        mismatch,
        username: login.elements.username.value,
        notice: login.querySelector('.notice').textContent,
        banner: document.getElementById('banner').hidden,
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
TEST(ShellWindow, DialogNeverHoldsUpOtherCommands) {
  if (!std::getenv("ORVEL_WINDOW_TEST"))
    GTEST_SKIP() << "runs inside xvfb-run (ShellE2E.WindowUnderXvfb)";
  if (!platform::open_display()) GTEST_SKIP() << "no display";
  auto page = builtin_page();
  ASSERT_TRUE(page);
  std::mutex db;  // stands in for the database lock
  std::atomic<bool> echoed{false}, waiting{false};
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
        if (cmd == "echo_args") echoed = true;
        reply(true, std::string(args));
      });
  window = shell.get();

  // Closes the error box once the other two commands have been seen; this
  // timer runs only while the main loop is free.
  struct Watch {
    std::atomic<bool>* echoed;
    std::atomic<bool>* waiting;
    bool closed = false;
  } watch{&echoed, &waiting};
  guint timer = g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        if (w->closed || !*w->echoed || !*w->waiting) return G_SOURCE_CONTINUE;
        GList* tops = gtk_window_list_toplevels();
        for (GList* l = tops; l; l = l->next)
          if (GTK_IS_MESSAGE_DIALOG(l->data)) {
            gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_OK);
            w->closed = true;
          }
        g_list_free(tops);
        return G_SOURCE_CONTINUE;
      },
      &watch);

  Result<std::string> seen = fail("page never loaded");
  shell->on_loaded([&] {
    shell->run_script(R"(
      const shell = await import('/shell.js');
      const boxed = shell.invoke('with_box', {});
      await new Promise((r) => setTimeout(r, 200));
      const echo = await shell.invoke('echo_args', { x: 1 });
      const after = shell.invoke('after_db', {});
      return JSON.stringify({ echo, results: await Promise.all([boxed, after]) });
    )",
                      [&](Result<std::string> r) {
                        seen = std::move(r);
                        shell->quit();
                      });
  });
  g_timeout_add_seconds(
      60,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  EXPECT_EQ(shell->run({}), 0);
  g_source_remove(timer);
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(*seen, "{\"echo\":{\"x\":1},\"results\":[\"closed\",\"db\"]}");
  EXPECT_TRUE(watch.closed);
}

// The planner's main road in the real program's window, by clicks and typing
// on the page: the first administrator, a new project on the seeded template,
// a longer critical activity, undo and redo, and a copy of the project. The
// window as it ends is saved as a picture under the build folder.
TEST(ShellWindow, MainRoadThroughThePage) {
  if (!std::getenv("ORVEL_WINDOW_TEST"))
    GTEST_SKIP() << "runs inside xvfb-run (ShellE2E.WindowUnderXvfb)";
  if (!platform::open_display()) GTEST_SKIP() << "no display";
  auto page = builtin_page();
  if (!page) {
    out.answers.push_back(fail(page.error()));
    return out;
  }
  // A data folder of this test's own: the program starts on an empty database.
  const fs::path data = fs::path(std::getenv("XDG_DATA_HOME")) / data_folder;
  fs::remove_all(data);
  fs::create_directories(data);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  const fs::path pictures = fs::path(ORVEL_ARTIFACTS) / "page";
  fs::create_directories(pictures);

  platform::FakeOpener opener;
  std::optional<AppHandle> app;
  auto shell = platform::WindowShell::create(
      *page, [&](std::string_view cmd, std::string_view args, platform::Reply reply) {
        RouteContext ctx{app ? &*app : nullptr, app ? app->state() : nullptr};
        invoke_from_shell(ctx, cmd, args, std::move(reply));
      });
  std::size_t next = 0;
  bool started = false;
  std::function<void()> run_next = [&] {
    if (next == steps.size()) return shell->quit();
    const PageStep& step = steps[next++];
    shell->run_script(std::string(kPageHelpers) + step.script,
                      [&, &step = step](Result<std::string> r) {
                        const bool failed = !r;
                        out.answers.push_back(std::move(r));
                        if (step.name.empty()) return failed ? shell->quit() : run_next();
                        fs::path picture = pictures / (data_folder + "-" + step.name + ".png");
                        fs::remove(picture);
                        shell->snapshot(picture.string(), [&, failed, picture](Status s) {
                          out.pictures.emplace_back(picture, std::move(s));
                          if (failed) return shell->quit();
                          run_next();
                        });
                      });
  };
  shell->on_loaded([&] {
    if (std::exchange(started, true)) return;
    run_next();
  });
  platform::ShellHooks hooks;
  hooks.setup = [&](platform::Shell& s) -> Status {
    app.emplace(s, opener, std::vector<std::string>{"orvel"});
    return setup_app(*app);
  };
  g_timeout_add_seconds(
      240,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  EXPECT_EQ(shell->run(hooks), 0);
  ASSERT_TRUE(seen) << seen.error();
  auto v = json::parse(*seen);
  ASSERT_TRUE(v) << *seen;
  auto dur = std::int64_t(v->find("dur")->to_double());
  auto text = [&](const char* step, const char* key) {
    return v->find(step)->find(key)->as_string();
  };
  auto number = [&](const char* step) {
    return std::int64_t(v->find(step)->find("dur")->to_double());
  };
  EXPECT_EQ(v->find("banner")->as_string(), "") << *seen;
  EXPECT_GT(v->find("rows")->to_double(), 500) << "the seeded template's activities for the model";
  EXPECT_GT(v->find("critical")->to_double(), 0);
  EXPECT_EQ(number("longer"), dur + 5);
  EXPECT_NE(text("longer", "summary"), v->find("first")->as_string()) << "the finish moved";
  EXPECT_EQ(number("undone"), dur);
  EXPECT_EQ(text("undone", "summary"), v->find("first")->as_string());
  EXPECT_EQ(number("redone"), dur + 5);
  EXPECT_EQ(text("redone", "summary"), text("longer", "summary"));
  EXPECT_EQ(json::write(*v->find("listed")), "[\"V-2\",\"V-1\"]") << "newest first";
  EXPECT_EQ(number("copied"), dur + 5);
  EXPECT_EQ(text("copied", "summary"), text("longer", "summary"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_GT(fs::file_size(picture), 10000u) << picture;
}

}  // namespace
}  // namespace orvel
