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
#include "office_instance.h"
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
  const char* ubsan = std::getenv("UBSAN_OPTIONS");
  env["UBSAN_OPTIONS"] = std::string(ubsan ? ubsan : "print_stacktrace=1:halt_on_error=1") +
                         ":suppressions=" ORVEL_FIXTURES "/webkit_ubsan.supp";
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
  EXPECT_NE(out.find("[       OK ] ShellWindow.OfficeMainDevice"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.OfficeLinkedComputer"), std::string::npos) << out;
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
  // A limit of this test's own: removed after the run, so that it cannot end
  // a later test's window.
  bool timed_out = false;
  const guint limit = g_timeout_add_seconds(
      60,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  EXPECT_EQ(shell->run({}), 0);
  g_source_remove(timer);
  if (!timed_out) g_source_remove(limit);
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(*seen, "{\"echo\":{\"x\":1},\"results\":[\"closed\",\"db\"]}");
  EXPECT_TRUE(watch.closed);
}

// ---------------------------------------------------------------------------
// The real program in the window, driven by clicks and typing on the page.
// Each test runs the program's set-up in a data folder of its own, then a
// list of steps: a script run in the page (its answer is kept) followed by a
// picture of the window under the build folder's artifacts/page/.

// Helpers every step's script starts with.
constexpr const char* kPageHelpers = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const $ = (sel) => document.querySelector(sel);
  const $$ = (sel) => [...document.querySelectorAll(sel)];
  const shown = (el) => Boolean(el) && !el.hidden;
  const message = (sel) => (shown($(sel)) ? $(`${sel} .banner-text`).textContent : '');
  const banner = () => message('#banner');
  const toast = () => message('#toast');
  const waitFor = async (test, what) => {
    for (let i = 0; i < 1200; i++) {
      const v = test();
      if (v) return v;
      await sleep(50);
    }
    throw new Error('timed out waiting for ' + what + '; banner: ' + banner());
  };
  const fill = (form, values) => {
    for (const [name, value] of Object.entries(values)) form.elements[name].value = value;
  };
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const screenOf = (route) => waitFor(() => $(`.screen-root[data-route="${route}"] > *`), route);
  // Waits for the schedule to be drawn again after a change.
  const changed = async (act) => {
    const before = Number($('#schedule').dataset.version);
    await act();
    await waitFor(() => Number($('#schedule')?.dataset.version) > before || banner(), 'the schedule to redraw');
    if (banner()) throw new Error(banner());
  };
  const summary = () => $('#sched-summary')?.textContent ?? '';
  const signInFirstAdmin = async () => {
    const admin = await waitFor(() => $('#admin-form'), 'the first-administrator form');
    fill(admin, { username: 'admin', displayName: 'مدير المكتب', password: 'password1' });
    admin.requestSubmit();
    await waitFor(() => $('#projects'), 'the project list');
  };
)JS";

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
};

PageRun run_page_steps(const std::string& data_folder, const std::vector<PageStep>& steps) {
  PageRun out;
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
  int loads = 0;
  bool awaiting_load = false;
  std::function<void()> run_next;
  // After step STEP, begun at page load number LOADED: the next step, once
  // a step that loads the page again has seen that load.
  auto after = [&](const PageStep& step, int loaded) {
    if (step.reloads && loads == loaded)
      awaiting_load = true;
    else
      run_next();
  };
  run_next = [&] {
    if (next == steps.size()) return shell->quit();
    const PageStep& step = steps[next++];
    const int loaded = loads;
    shell->run_script(std::string(kPageHelpers) + step.script,
                      [&, &step = step, loaded](Result<std::string> r) {
                        const bool failed = !r;
                        if (!failed && step.then) step.then(*r);
                        out.answers.push_back(std::move(r));
                        if (step.name.empty()) return failed ? shell->quit() : after(step, loaded);
                        fs::path picture = pictures / (data_folder + "-" + step.name + ".png");
                        fs::remove(picture);
                        shell->snapshot(picture.string(), [&, failed, picture, loaded](Status s) {
                          out.pictures.emplace_back(picture, std::move(s));
                          if (failed) return shell->quit();
                          after(step, loaded);
                        });
                      });
  };
  shell->on_loaded([&] {
    if (loads++ == 0) return run_next();
    if (std::exchange(awaiting_load, false)) run_next();
  });
  platform::ShellHooks hooks;
  hooks.setup = [&](platform::Shell& s) -> Status {
    app.emplace(s, opener, std::vector<std::string>{"orvel"});
    return setup_app(*app);
  };
  bool timed_out = false;
  const guint limit = g_timeout_add_seconds(
      300,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  EXPECT_EQ(shell->run(hooks), 0);
  if (!timed_out) g_source_remove(limit);
  return out;
}

// The answers as JSON values; a failed step fails the test with its text.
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
double number_of(const json::Value& v, const char* key) {
  const json::Value* m = v.find(key);
  return m ? m->to_double() : -1;
}
bool flag_of(const json::Value& v, const char* key) {
  const json::Value* m = v.find(key);
  return m && m->is_bool() && m->as_bool();
}

// The planner's main road: the first administrator, a new project on the
// seeded template, a longer critical activity, undo and redo, a bar dragged
// to a later finish, and a copy of the project that keeps the changes.
TEST(ShellWindow, MainRoadThroughThePage) {
  if (!std::getenv("ORVEL_WINDOW_TEST"))
    GTEST_SKIP() << "runs inside xvfb-run (ShellE2E.WindowUnderXvfb)";
  if (!platform::open_display()) GTEST_SKIP() << "no display";
  std::vector<PageStep> steps = {
      {"new-project-form", R"JS(
        await signInFirstAdmin();
        $('#new-project').click();
        const create = await waitFor(() => $('#create-project-form'), 'the create form');
        await waitFor(() => create.elements.startPhase.options.length > 0, 'the phase list');
        fill(create, { code: 'V-1', name: 'فيلا التجربة', client: 'عبدالله', start: '3/1/2027' });
        await frames();
        return JSON.stringify({ models: create.elements.model.options.length });
      )JS"},
      {"new-project", R"JS(
        $('#create-project-form').requestSubmit();
        await waitFor(() => $('#schedule .g-bar'), 'the new schedule');
        await frames();
        return JSON.stringify({ rows: Number($('#schedule').dataset.rows), inPage: $$('.sched-row').length });
      )JS"},
      {"edited", R"JS(
        // A critical activity with a duration: making it longer moves the finish.
        const row = $$('.sched-row.critical').find((r) => Number(r.querySelector('.c-dur').textContent) > 0);
        const id = row.dataset.act;
        row.click();
        const durInput = await waitFor(() => $(`#activity-panel[data-act="${id}"] #act-dur`), 'the activity panel');
        const dur = Number(durInput.value);
        const durOf = () => Number($(`#activity-panel[data-act="${id}"] #act-dur`).value);
        const first = summary();
        await changed(() => {
          durInput.value = String(dur + 5);
          $('#duration-form').requestSubmit();
        });
        const longer = { dur: durOf(), summary: summary(), notice: toast() };
        await waitFor(() => !$('#undo').disabled, 'undo to be offered');
        const undoTitle = $('#undo').title;
        $('#undo').click();
        await waitFor(() => $('#schedule') && $('#activity-search'), 'the schedule after undo');
        await waitFor(() => summary() === first, 'the undone finish');
        const undone = { summary: summary(), notice: toast() };
        await waitFor(() => !$('#redo').disabled, 'redo to be offered');
        $('#redo').click();
        await waitFor(() => summary() === longer.summary, 'the redone finish');
        const redone = { summary: summary() };
        // Back to the activity: found by its id.
        const search = $('#activity-search');
        search.value = id;
        search.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
        await waitFor(() => $(`#activity-panel[data-act="${id}"]`), 'the activity found');
        await frames();
        return JSON.stringify({ id, dur, first, longer, undoTitle, undone, redone, redoneDur: durOf() });
      )JS"},
      {"dragged", R"JS(
        // The bar's end dragged two days later: the chart's own scale gives the place.
        const id = $('#activity-panel').dataset.act;
        const bar = $(`.g-bar[data-act="${id}"]`);
        const handle = bar.querySelector('.g-handle');
        const px = Number($('#gantt').dataset.px);
        const r = handle.getBoundingClientRect();
        const y = r.top + r.height / 2;
        const before = Number($(`#activity-panel #act-dur`).value);
        await changed(() => {
          handle.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, clientX: r.left + 4, clientY: y }));
          window.dispatchEvent(new PointerEvent('pointermove', { clientX: bar.getBoundingClientRect().left - 3 * px, clientY: y }));
          window.dispatchEvent(new PointerEvent('pointerup', { clientX: bar.getBoundingClientRect().left, clientY: y }));
        });
        await waitFor(() => $('#undo') && !$('#undo').disabled, 'undo after the drag');
        await frames();
        return JSON.stringify({ before, after: Number($('#act-dur').value), undoTitle: $('#undo').title, notice: toast() });
      )JS"},
      {"copy", R"JS(
        const id = $('#activity-panel').dataset.act;
        const dur = Number($('#act-dur').value);
        const finish = summary();
        $('#menu-projects').click();
        (await waitFor(() => $('tr.project-row .copy-project'), 'the copy button')).click();
        const copy = await waitFor(() => $('#copy-form'), 'the copy form');
        fill(copy, { code: 'V-2', name: 'فيلا النسخة' });
        copy.requestSubmit();
        await waitFor(() => $$('tr.project-row').length === 2, 'the copy in the list');
        const listed = $$('tr.project-row').map((r) => r.dataset.code);
        $('tr.project-row[data-code="V-2"]').click();
        await waitFor(() => $('#project-title')?.textContent.startsWith('V-2') && $('#schedule .g-bar'), 'the copy');
        const search = $('#activity-search');
        search.value = id;
        search.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
        await waitFor(() => $(`#activity-panel[data-act="${id}"]`), 'the activity in the copy');
        await frames();
        return JSON.stringify({ dur, finish, listed, copied: Number($('#act-dur').value), copiedFinish: summary(), banner: banner() });
      )JS"},
  };
  auto v = answers_of(run_page_steps("main-road", steps), steps.size());
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_EQ(number_of(v[0], "models"), 18);
  EXPECT_GT(number_of(v[1], "rows"), 500) << "the seeded template's activities for the model";
  EXPECT_LT(number_of(v[1], "inPage"), 120) << "only the lines in view are in the page";

  const json::Value& e = v[2];
  auto dur = std::int64_t(number_of(e, "dur"));
  EXPECT_EQ(std::int64_t(number_of(*e.find("longer"), "dur")), dur + 5);
  EXPECT_NE(text_of(*e.find("longer"), "summary"), text_of(e, "first")) << "the finish moved";
  EXPECT_EQ(text_of(e, "undoTitle"), "تراجع: مدة " + text_of(e, "id"));
  EXPECT_EQ(text_of(*e.find("undone"), "notice").find("↶ تم التراجع عن: مدة "), 0u)
      << json::write(e);
  EXPECT_EQ(text_of(*e.find("redone"), "summary"), text_of(*e.find("longer"), "summary"));
  EXPECT_EQ(std::int64_t(number_of(e, "redoneDur")), dur + 5);

  const json::Value& d = v[3];
  EXPECT_GT(number_of(d, "after"), number_of(d, "before")) << json::write(d);
  EXPECT_EQ(text_of(d, "undoTitle").find("تراجع: سحب " + text_of(e, "id") + " إلى "), 0u)
      << json::write(d);

  const json::Value& c = v[4];
  EXPECT_EQ(json::write(*c.find("listed")), "[\"V-2\",\"V-1\"]") << "newest first";
  EXPECT_EQ(number_of(c, "copied"), number_of(c, "dur"));
  EXPECT_EQ(text_of(c, "copiedFinish"), text_of(c, "finish"));
  EXPECT_EQ(text_of(c, "banner"), "");
}

// The menu as a planner walks it: the project list, a schedule with its time
// scale and links, a project's data and dates, its changes and milestones,
// the coming milestones, the users (a viewer added), signing out, and the
// viewer signed in, who sees no writing tools. A picture of every screen.
TEST(ShellWindow, MenuWalk) {
  if (!std::getenv("ORVEL_WINDOW_TEST"))
    GTEST_SKIP() << "runs inside xvfb-run (ShellE2E.WindowUnderXvfb)";
  if (!platform::open_display()) GTEST_SKIP() << "no display";
  std::vector<PageStep> steps = {
      {"01-projects", R"JS(
        await signInFirstAdmin();
        const shell = await import('/shell.js');
        const days = await import('/lib/days.js');
        const plot = { company: null, area: 'الخيران', suburb: null, block: '4', plot_no: '112' };
        const start = days.today() + 10;
        const made = (code, name, model) => shell.invoke('create_project', { input: {
          code, name, client: 'عبدالله', model_idx: model, start, target: null, footing: null,
          start_phase: null, end_phase: null, plot } });
        await made('V-101', 'فيلا الخيران', 13);
        await made('V-102', 'فيلا العدان', 2);
        $('#menu-milestones').click();
        await screenOf('/milestones');
        $('#menu-projects').click();
        await waitFor(() => $$('tr.project-row').length === 2, 'both projects');
        const copy = $('tr.project-row .copy-project');
        return JSON.stringify({
          rows: $$('tr.project-row').length,
          menu: $$('#side-menu .menu-entries .menu-entry').map((a) => a.textContent),
          copyIcon: Boolean(copy.querySelector('svg path')) && copy.getBoundingClientRect().width > 10,
          user: $('#user-name').textContent,
          side: $('#side').getBoundingClientRect().left > $('#screen').getBoundingClientRect().left,
        });
      )JS"},
      {"02-schedule", R"JS(
        $('tr.project-row[data-code="V-101"]').click();
        await waitFor(() => $('#schedule .g-bar') && $('#gantt-scale .g-tick'), 'the chart');
        await frames();
        const ticks = (tier) => $$(`#gantt-scale .${tier} .g-tick`).map((t) => t.textContent);
        const table = $('#gantt-table').getBoundingClientRect();
        const chart = $('#gantt-chart').getBoundingClientRect();
        const body = $('#gantt-chart');
        const rows = Number($('#schedule').dataset.rows);
        const atTop = $$('.sched-row').length;
        // To the last line: the table follows the chart.
        body.scrollTop = body.scrollHeight;
        await frames();
        await sleep(100);
        const lines = $$('#gantt-table .g-row').map((r) => Number(r.style.top.replace('px', '')));
        const lastLine = Math.max(...lines) / 26 + 1;
        const follows = $('#gantt-table').scrollTop === body.scrollTop;
        body.scrollTop = 0;
        await frames();
        return JSON.stringify({
          rows, atTop, lastLine, follows,
          lines: Math.round(body.scrollHeight / 26),
          years: ticks('g-years'), months: ticks('g-months').filter(Boolean).length, weeks: $$('#gantt-scale .g-weeks .g-tick').length,
          today: Boolean($('#gantt-today')), weekends: $$('.g-weekend').length,
          phases: $$('.g-phase').length > 0,
          tableAtStart: table.left > chart.left,
          tabs: $$('.tabs .tab').map((t) => t.textContent),
          crumbs: $('.crumbs').textContent,
        });
      )JS"},
      {"03-links", R"JS(
        $('#zoom-in').click();
        $('#zoom-in').click();
        await frames();
        // An activity in view with links both ways, selected.
        const row = $$('.sched-row').find((r) => Number(r.querySelector('.c-dur').textContent) > 0 && r.offsetTop > 80 && r.dataset.act !== 'A1000');
        row.click();
        await waitFor(() => $('svg.g-links polyline'), 'the links');
        await frames();
        return JSON.stringify({
          id: row.dataset.act,
          arrows: $$('svg.g-links polyline').length,
          listed: $$('#link-list li').length,
          px: Number($('#gantt').dataset.px),
          weeks: $$('#gantt-scale .g-weeks .g-tick').filter((t) => t.textContent).length,
        });
      )JS"},
      {"04-add-activity", R"JS(
        const after = $('#activity-panel').dataset.act;
        $('#add-activity').click();
        const add = await waitFor(() => $('#add-activity-form'), 'the new-activity form');
        fill(add, { name: 'معاينة الموقع مع المالك', dur: '2', department: 'الموقع' });
        await frames();
        return JSON.stringify({ after, offered: add.elements.after.value });
      )JS"},
      {"05-added", R"JS(
        const rows = Number($('#schedule').dataset.rows);
        await changed(() => $('#add-activity-form').requestSubmit());
        await frames();
        return JSON.stringify({ notice: toast(), rows: Number($('#schedule').dataset.rows) - rows, dialog: Boolean($('#add-activity-dialog')) });
      )JS"},
      {"06-info", R"JS(
        [...$$('.tabs .tab')].find((t) => t.textContent === 'بيانات المشروع').click();
        await screenOf('/projects/:id/info');
        const dates = $('#dates-form');
        const target = dates.elements.start.value.replace(/(\d{4})$/, (y) => String(Number(y) + 2));
        fill(dates, { target });
        dates.requestSubmit();
        await waitFor(() => toast().startsWith('✔ حُفظت تواريخ المشروع') || banner(), 'the dates saved');
        const datesNotice = toast();
        $('#calendar-form').requestSubmit();
        await waitFor(() => toast().startsWith('✔ تغيّر تقويم المشروع') || banner(), 'the calendar applied');
        const calendarNotice = toast();
        $('#scope-form').requestSubmit();
        await waitFor(() => toast().startsWith('✔ حُفظ نطاق المراحل') || banner(), 'the scope saved');
        const scopeNotice = toast();
        const info = $('#info-form');
        fill(info, { name: 'فيلا الخيران — المرحلة الأولى', plot_suburb: 'جنوب' });
        info.requestSubmit();
        await waitFor(() => $('#project-title')?.textContent.endsWith('المرحلة الأولى') || banner(), 'the new name');
        await frames();
        return JSON.stringify({
          datesNotice, calendarNotice, scopeNotice, target, title: $('#project-title').textContent, banner: banner(),
          undo: $('#undo').title,
          sections: $$('#project-info h2').map((h) => h.textContent),
        });
      )JS"},
      {"07-changes", R"JS(
        [...$$('.tabs .tab')].find((t) => t.textContent === 'التغييرات عن القالب').click();
        await screenOf('/projects/:id/changes');
        await waitFor(() => $('#project-changes section'), 'the changes');
        return JSON.stringify({
          sections: $$('#project-changes h2').map((h) => h.textContent),
          added: $$('#project-changes tr[data-act]').map((r) => r.dataset.act),
          relations: $$('#project-changes tr[data-seq]').length,
        });
      )JS"},
      {"08-milestones", R"JS(
        [...$$('.tabs .tab')].find((t) => t.textContent === 'المعالم').click();
        await screenOf('/projects/:id/milestones');
        return JSON.stringify({ milestones: $$('#project-milestones tbody tr').length });
      )JS"},
      {"09-upcoming", R"JS(
        $('#menu-milestones').click();
        await waitFor(() => $('#upcoming-milestones table'), 'the coming milestones');
        return JSON.stringify({ codes: [...new Set($$('.milestone-row td:first-child').map((c) => c.textContent))].sort() });
      )JS"},
      {"10-user-form", R"JS(
        $('#menu-users').click();
        await waitFor(() => $('#user-table'), 'the users');
        $('#add-user').click();
        const add = await waitFor(() => $('#add-user-form'), 'the new-user form');
        fill(add, { username: 'viewer1', displayName: 'مشاهد المكتب', password: 'password2', role: 'viewer' });
        await frames();
        return JSON.stringify({ roles: [...add.elements.role.options].map((o) => o.textContent) });
      )JS"},
      {"11-users", R"JS(
        $('#add-user-form').requestSubmit();
        await waitFor(() => $('tr.user-row[data-username="viewer1"]') || $('.dialog-error:not([hidden])'), 'the new user');
        await frames();
        return JSON.stringify({
          users: $$('tr.user-row').map((r) => r.dataset.username),
          role: $('tr.user-row[data-username="viewer1"] td:nth-child(3)')?.textContent,
          notice: toast(),
        });
      )JS"},
      {"", R"JS(
        // The viewer's name changed and a new password set by the administrator.
        $('tr.user-row[data-username="viewer1"] .edit-user').click();
        const edit = await waitFor(() => $('#edit-user-form'), 'the user form');
        fill(edit, { displayName: 'مشاهد الموقع' });
        edit.requestSubmit();
        await waitFor(() => $('tr.user-row[data-username="viewer1"] td:nth-child(2)')?.textContent === 'مشاهد الموقع' || banner(), 'the new name');
        $('tr.user-row[data-username="viewer1"] .reset-password').click();
        const reset = await waitFor(() => $('#reset-password-form'), 'the password form');
        fill(reset, { password: 'password3', confirm: 'password3' });
        reset.requestSubmit();
        await waitFor(() => toast().startsWith('✔ تغيّرت كلمة مرور') || banner(), 'the password set');
        return JSON.stringify({ name: $('tr.user-row[data-username="viewer1"] td:nth-child(2)').textContent, notice: toast() });
      )JS"},
      {"12-signed-out", R"JS(
        $('#sign-out').click();
        const login = await waitFor(() => $('#login-form'), 'the sign-in form');
        return JSON.stringify({ side: shown($('#side')), user: $('#tb-user').textContent, form: Boolean(login) });
      )JS"},
      {"13-viewer", R"JS(
        fill($('#login-form'), { username: 'viewer1', password: 'password3' });
        $('#login-form').requestSubmit();
        await waitFor(() => $$('tr.project-row').length === 2, 'the viewer\'s projects');
        return JSON.stringify({
          user: $('#user-name').textContent, role: $('#user-role').textContent,
          menu: $$('#side-menu .menu-entries .menu-entry').map((a) => a.textContent),
          add: Boolean($('#new-project')), copy: Boolean($('.copy-project')), remove: Boolean($('.delete-project')),
        });
      )JS"},
      {"14-viewer-schedule", R"JS(
        $('tr.project-row').click();
        await waitFor(() => $('#schedule .g-bar'), 'the viewer\'s chart');
        $$('.sched-row').find((r) => r.dataset.act !== 'A1000').click();
        await waitFor(() => shown($('#activity-panel')), 'the activity');
        await frames();
        location.hash = '#/users';
        await waitFor(() => $('.denied'), 'the refusal');
        const denied = $('.denied').textContent;
        history.back();
        await waitFor(() => $('#schedule .g-bar'), 'the chart again');
        $$('.sched-row').find((r) => r.dataset.act !== 'A1000').click();
        await waitFor(() => shown($('#activity-panel')), 'the activity again');
        await frames();
        return JSON.stringify({
          tools: ['#add-activity', '#calculate', '#undo', '#activity-form', '#duration-form', '#relation-form', '.g-handle']
            .filter((s) => $(s)),
          panel: shown($('#activity-panel')),
          denied,
        });
      )JS"},
      {"15-password", R"JS(
        $('#menu-password').click();
        const f = await waitFor(() => $('#password-form'), 'the password form');
        fill(f, { old: 'password3', new: 'password4', confirm: 'password4' });
        await frames();
        return JSON.stringify({});
      )JS"},
      {"", R"JS(
        $('#password-form').requestSubmit();
        await waitFor(() => toast() || banner(), 'the password changed');
        const notice = toast();
        $('#sign-out').click();
        fill(await waitFor(() => $('#login-form'), 'the sign-in form'), { username: 'viewer1', password: 'password4' });
        $('#login-form').requestSubmit();
        await waitFor(() => $('#projects') || banner(), 'signed in with the new password');
        return JSON.stringify({ notice, signedIn: Boolean($('#projects')) });
      )JS"},
  };
  auto v = answers_of(run_page_steps("menu", steps), steps.size());
  ASSERT_EQ(v.size(), steps.size());

  EXPECT_EQ(number_of(v[0], "rows"), 2);
  EXPECT_EQ(json::write(*v[0].find("menu")),
            "[\"المشاريع\",\"المعالم القادمة\",\"المستخدمون\",\"شبكة المكتب\"]");
  EXPECT_TRUE(flag_of(v[0], "copyIcon")) << "the copy button draws its icon";
  EXPECT_EQ(text_of(v[0], "user"), "مدير المكتب");
  EXPECT_TRUE(flag_of(v[0], "side")) << "the menu is at the right, where the page starts";

  const json::Value& s = v[1];
  EXPECT_GT(number_of(s, "rows"), 500);
  EXPECT_LT(number_of(s, "atTop"), 120) << "only the lines in view are in the page";
  EXPECT_EQ(number_of(s, "lastLine"), number_of(s, "lines")) << "the last line shows at the bottom";
  EXPECT_TRUE(flag_of(s, "follows")) << "the table scrolls with the chart";
  EXPECT_GE(s.find("years")->as_array().size(), 1u);
  EXPECT_GE(number_of(s, "months"), 12);
  EXPECT_GE(number_of(s, "weeks"), 50);
  EXPECT_TRUE(flag_of(s, "today"));
  EXPECT_GT(number_of(s, "weekends"), 40);
  EXPECT_TRUE(flag_of(s, "phases"));
  EXPECT_TRUE(flag_of(s, "tableAtStart"));
  EXPECT_EQ(json::write(*s.find("tabs")),
            "[\"الجدول الزمني\",\"التغييرات عن القالب\",\"المعالم\",\"بيانات المشروع\"]");
  EXPECT_NE(text_of(s, "crumbs").find("المشاريع"), std::string::npos);

  EXPECT_GE(number_of(v[2], "arrows"), 2) << json::write(v[2]);
  EXPECT_EQ(number_of(v[2], "arrows"), number_of(v[2], "listed")) << json::write(v[2]);
  EXPECT_GT(number_of(v[2], "weeks"), 10) << "week labels at the nearer zoom";

  EXPECT_EQ(text_of(v[3], "offered"), text_of(v[2], "id"))
      << "the selected activity is offered as the one before";
  EXPECT_EQ(text_of(v[4], "notice").find("✔ تمت إضافة النشاط "), 0u) << json::write(v[4]);
  EXPECT_EQ(number_of(v[4], "rows"), 1);
  EXPECT_FALSE(flag_of(v[4], "dialog"));

  const json::Value& info = v[5];
  EXPECT_EQ(text_of(info, "datesNotice").find("✔ حُفظت تواريخ المشروع"), 0u) << json::write(info);
  EXPECT_EQ(text_of(info, "calendarNotice").find("✔ تغيّر تقويم المشروع V-101"), 0u)
      << json::write(info);
  EXPECT_EQ(text_of(info, "scopeNotice").find("✔ حُفظ نطاق المراحل"), 0u) << json::write(info);
  EXPECT_EQ(text_of(info, "title"), "V-101 — فيلا الخيران — المرحلة الأولى");
  EXPECT_EQ(text_of(info, "undo"), "تراجع: بيانات المشروع");
  EXPECT_EQ(text_of(info, "banner"), "");
  EXPECT_EQ(
      json::write(*info.find("sections")),
      "[\"بيانات المشروع\",\"تواريخ المشروع\",\"نطاق المراحل\",\"تقويم المشروع\",\"إجراءات\"]");

  const json::Value& changes = v[6];
  EXPECT_EQ(changes.find("added")->as_array().size(), 1u) << json::write(changes);
  EXPECT_EQ(number_of(changes, "relations"), 1) << "the link after the selected activity";
  EXPECT_GE(number_of(v[7], "milestones"), 2);
  EXPECT_EQ(json::write(*v[8].find("codes")), "[\"V-101\",\"V-102\"]");

  EXPECT_EQ(json::write(*v[9].find("roles")), "[\"مدير\",\"مهندس\",\"مشاهد\"]");
  EXPECT_EQ(json::write(*v[10].find("users")), "[\"admin\",\"viewer1\"]");
  EXPECT_EQ(text_of(v[10], "role"), "مشاهد");
  EXPECT_EQ(text_of(v[10], "notice"), "✔ أُضيف المستخدم viewer1");

  EXPECT_EQ(text_of(v[11], "name"), "مشاهد الموقع");
  EXPECT_EQ(text_of(v[11], "notice"), "✔ تغيّرت كلمة مرور viewer1");

  EXPECT_FALSE(flag_of(v[12], "side"));
  EXPECT_EQ(text_of(v[12], "user"), "");
  EXPECT_TRUE(flag_of(v[12], "form"));

  const json::Value& viewer = v[13];
  EXPECT_EQ(text_of(viewer, "user"), "مشاهد الموقع");
  EXPECT_EQ(text_of(viewer, "role"), "مشاهد");
  EXPECT_EQ(json::write(*viewer.find("menu")), "[\"المشاريع\",\"المعالم القادمة\"]");
  EXPECT_FALSE(flag_of(viewer, "add"));
  EXPECT_FALSE(flag_of(viewer, "copy"));
  EXPECT_FALSE(flag_of(viewer, "remove"));
  EXPECT_EQ(json::write(*v[14].find("tools")), "[]") << "no writing tools for a viewer";
  EXPECT_TRUE(flag_of(v[14], "panel"));
  EXPECT_EQ(text_of(v[14], "denied"), "هذه الصلاحية غير متاحة لحسابك");
  EXPECT_EQ(text_of(v[16], "notice"), "✔ تم تغيير كلمة المرور");
  EXPECT_TRUE(flag_of(v[16], "signedIn"));
}

// ---------------------------------------------------------------------------
// The office network in the window, with a headless program as the other
// computer on the loopback network.

// The window's program serves and discovers on a free port of 127.0.0.1
// alone while this lives; ROOT holds the other computer's home.
class OfficeEnvironment {
 public:
  explicit OfficeEnvironment(const std::string& name)
      : port(testing_support::free_port_pair()),
        root(platform::fresh_test_dir(name)),
        addr("127.0.0.1:" + std::to_string(port)) {
    set("ORVEL_NET_PORT", std::to_string(port));
    set("ORVEL_BIND_ADDR", "127.0.0.1");
    set("ORVEL_DISCOVERY_ADDR", "127.0.0.1");
    set("COMPUTERNAME", "office-window");
  }
  ~OfficeEnvironment() {
    for (const auto& [name, value] : saved_)
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    fs::remove_all(root);
  }

  const std::uint16_t port;
  const fs::path root;
  const std::string addr;  // the main device's address as the other computer types it

 private:
  void set(const std::string& name, const std::string& value) {
    const char* was = std::getenv(name.c_str());
    saved_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

const std::string kChangedBy = "🔄 فيه تعديلات جديدة من «";
const std::string kUnpaired =
    "الجهاز ده مش مربوط بالجهاز الرئيسي (أو الربط اتلغى) — من شاشة الدخول: «تغيير» ← اربطه تاني "
    "بكود جديد";

std::string project_args(const std::string& code, const std::string& name) {
  return R"({"input":{"code":")" + code + R"(","name":")" + name +
         R"(","client":null,"model_idx":13,"start":46400,"target":null,"footing":null,)"
         R"("start_phase":null,"end_phase":null,)"
         R"("plot":{"company":null,"area":null,"suburb":null,"block":null,"plot_no":null}}})";
}

// The window as the office's main device: its administrator switches the
// server on and makes a pairing code; a headless computer links with it and
// signs in as an engineer, whose change brings up the change notice; the
// administrator sees the linked computer and revokes it.
TEST(ShellWindow, OfficeMainDevice) {
  if (!std::getenv("ORVEL_WINDOW_TEST"))
    GTEST_SKIP() << "runs inside xvfb-run (ShellE2E.WindowUnderXvfb)";
  if (!platform::open_display()) GTEST_SKIP() << "no display";
  OfficeEnvironment office("office-window");
  ASSERT_NE(office.port, 0);
  const std::string& addr = office.addr;
  testing_support::Instance client(office.root / "client", office.port);
  client.start();
  std::string after_revoke;

  std::vector<PageStep> steps = {
      {"01-off", R"JS(
        await signInFirstAdmin();
        const road = await import('/lib/call.js');
        await road.call('add_user', { username: 'eng', displayName: 'مهندس الموقع', password: 'password2', role: 'engineer' });
        $('#menu-settings-office').click();
        await waitFor(() => $('#office #device-list'), 'the office screen');
        await frames();
        return JSON.stringify({
          menu: $$('#side-menu .menu-entries .menu-entry').map((a) => a.textContent),
          on: $('#net-server-switch').checked, state: $('#server-running').textContent,
          codeOffered: !$('#new-pair-code').disabled, devices: $('#device-list').textContent,
          linkHere: shown($('#link-here')), banner: banner(),
        });
      )JS"},
      {"02-code",
       R"JS(
        $('#net-server-switch').click();
        await waitFor(() => $('#server-urls li'), 'the addresses');
        $('#new-pair-code').click();
        await waitFor(() => $('#pair-code-digits'), 'the code');
        const left = $('#pair-code-left').textContent;
        // A change made here while serving moves the shared revision.
        const road = await import('/lib/call.js');
        const days = await import('/lib/days.js');
        const plot = { company: null, area: null, suburb: null, block: null, plot_no: null };
        await road.call('create_project', { input: { code: 'V-1', name: 'فيلا المكتب', client: null, model_idx: 13,
          start: days.today(), target: null, footing: null, start_phase: null, end_phase: null, plot } });
        let rev = null;
        for (let i = 0; i < 200 && !(rev && rev.rev > 0); i++) {
          await sleep(50);
          rev = await road.quiet('sync_rev');
        }
        await frames();
        return JSON.stringify({
          on: $('#net-server-switch').checked, state: $('#server-running').textContent,
          urls: $$('#server-urls li').map((li) => li.textContent), code: $('#pair-code-digits').textContent,
          left, rev, linkHere: shown($('#link-here')), banner: banner(),
        });
      )JS",
       false,
       [&](const std::string& answer) {
         // The other computer links with the code shown and makes a change as the engineer.
         const std::string code = json::parse(answer)->find("code")->as_string();
         json::Value linked =
             client.ok("net_client_set",
                       R"({"server":")" + addr + R"(","code":")" + code + R"(","name":null})");
         EXPECT_EQ(linked.find("name")->as_string(), "office-window") << json::write(linked);
         client.ok("net_login", R"({"username":"eng","password":"password2"})");
       }},
      {"",
       R"JS(
        $('#menu-projects').click();
        await waitFor(() => $$('tr.project-row').length === 1, 'the project list');
        return JSON.stringify({});
      )JS",
       false,
       [&](const std::string&) {
         client.ok("net_call",
                   R"({"cmd":"create_project","args":)" + project_args("V-2", "فيلا الموقع") + "}");
       }},
      {"03-changed", R"JS(
        await waitFor(() => shown($('#change-bar')), 'the change notice');
        await frames();
        return JSON.stringify({ bar: $('#change-text').textContent, rows: $$('tr.project-row').length });
      )JS"},
      {"", R"JS(
        $('#change-refresh').click();
        await waitFor(() => $$('tr.project-row').length === 2, 'both projects');
        return JSON.stringify({ bar: shown($('#change-bar')), codes: $$('tr.project-row').map((r) => r.dataset.code) });
      )JS"},
      {"04-devices", R"JS(
        $('#menu-settings-office').click();
        await waitFor(() => $('tr.device-row'), 'the linked computer');
        await waitFor(() => $('#server-sessions')?.textContent.endsWith('1'), 'its session');
        await frames();
        const row = $('tr.device-row');
        return JSON.stringify({
          devices: $$('tr.device-row').length, name: row.querySelector('td').textContent,
          seen: row.querySelector('td:nth-child(3)').textContent, sessions: $('#server-sessions').textContent,
        });
      )JS"},
      {"",
       R"JS(
        $('tr.device-row .revoke').click();
        (await waitFor(() => $('#confirm-yes'), 'the question')).click();
        await waitFor(() => $('#device-list').dataset.count === '0', 'the list without it');
        return JSON.stringify({ notice: toast(), banner: banner() });
      )JS",
       false,
       [&](const std::string&) {
         after_revoke = client.err("net_call", R"({"cmd":"list_projects","args":{}})");
       }},
      {"05-off", R"JS(
        $('#net-server-switch').click();
        await waitFor(() => $('#server-running').textContent === 'متوقف', 'the server to stop');
        await frames();
        return JSON.stringify({ code: shown($('#pair-code')), codeOffered: !$('#new-pair-code').disabled });
      )JS"},
  };
  auto v = answers_of(run_page_steps("office", steps), steps.size());
  client.stop();
  ASSERT_EQ(v.size(), steps.size());

  EXPECT_EQ(json::write(*v[0].find("menu")),
            "[\"المشاريع\",\"المعالم القادمة\",\"المستخدمون\",\"شبكة المكتب\"]");
  EXPECT_FALSE(flag_of(v[0], "on"));
  EXPECT_EQ(text_of(v[0], "state"), "متوقف");
  EXPECT_FALSE(flag_of(v[0], "codeOffered"));
  EXPECT_EQ(text_of(v[0], "devices"), "لا توجد أجهزة مربوطة بعد");
  EXPECT_TRUE(flag_of(v[0], "linkHere")) << "a computer that serves nobody may link";
  EXPECT_EQ(text_of(v[0], "banner"), "");

  const json::Value& code = v[1];
  EXPECT_TRUE(flag_of(code, "on"));
  EXPECT_EQ(text_of(code, "state"), "يعمل الآن — المنفذ " + std::to_string(office.port));
  EXPECT_EQ(json::write(*code.find("urls")), "[\"" + addr + "\"]");
  const std::string digits = text_of(code, "code");
  ASSERT_EQ(digits.size(), 9u) << digits;
  EXPECT_EQ(digits[4], ' ');
  EXPECT_EQ(text_of(code, "left").find("صالح لمرة واحدة لمدة 10:00"), 0u) << text_of(code, "left");
  EXPECT_EQ(text_of(*code.find("rev"), "by"), "مدير المكتب") << "the page told of its own change";
  EXPECT_TRUE(flag_of(*code.find("rev"), "live"));
  EXPECT_FALSE(flag_of(code, "linkHere"));
  EXPECT_EQ(text_of(code, "banner"), "");

  EXPECT_EQ(text_of(v[3], "bar"), kChangedBy + "مهندس الموقع»");
  EXPECT_EQ(number_of(v[3], "rows"), 1) << "the list as it was read before the change";
  EXPECT_FALSE(flag_of(v[4], "bar"));
  EXPECT_EQ(json::write(*v[4].find("codes")), "[\"V-2\",\"V-1\"]");

  EXPECT_EQ(number_of(v[5], "devices"), 1);
  EXPECT_EQ(text_of(v[5], "name"), "office-client");
  EXPECT_NE(text_of(v[5], "seen"), "لم يتصل بعد");
  EXPECT_EQ(text_of(v[5], "sessions"), "جلسات مفتوحة من أجهزة أخرى: 1");

  EXPECT_EQ(text_of(v[6], "notice"), "✔ أُلغي ربط office-client");
  EXPECT_EQ(text_of(v[6], "banner"), "");
  EXPECT_EQ(after_revoke, kUnpaired);
  EXPECT_FALSE(flag_of(v[7], "code")) << "a stopped server's code is gone";
  EXPECT_FALSE(flag_of(v[7], "codeOffered"));
}

// The window as a computer of the office: from the first-administrator form
// it finds the headless main device, links with its code and, after the page
// loads again, signs in there; the main device's data and refusals show, a
// change there brings up the notice, and unlinking brings the computer back
// to its own data.
TEST(ShellWindow, OfficeLinkedComputer) {
  if (!std::getenv("ORVEL_WINDOW_TEST"))
    GTEST_SKIP() << "runs inside xvfb-run (ShellE2E.WindowUnderXvfb)";
  if (!platform::open_display()) GTEST_SKIP() << "no display";
  OfficeEnvironment office("office-linked");
  ASSERT_NE(office.port, 0);
  const std::string& addr = office.addr;
  testing_support::Instance main(office.root / "main", office.port);
  main.start();
  ASSERT_TRUE(main.call("create_admin",
                        R"({"username":"admin","displayName":"المدير","password":"secret-pass"})")
                  .find("ok"));
  main.ok(
      "add_user",
      R"({"username":"eng","displayName":"مهندس الموقع","password":"password2","role":"engineer"})");
  main.ok("create_project", project_args("V-1", "فيلا المكتب"));
  main.ok("net_server_enable", R"({"on":true})");
  const std::string code = main.ok("net_pair_code").find("code")->as_string();

  std::vector<PageStep> steps = {
      {"01-found", R"JS(
        await waitFor(() => $('#admin-form'), 'the first-administrator form');
        const strip = $('#link-strip').textContent;
        $('#open-link').click();
        const found = await waitFor(() => $('.found-device'), 'the main device on the network');
        found.click();
        await frames();
        return JSON.stringify({
          strip, found: $$('.found-device').map((b) => [b.querySelector('strong').textContent, b.dataset.addr]),
          server: $('#link-form').elements.server.value,
        });
      )JS"},
      {"02-linking", "fill($('#link-form'), { code: '" + code + R"JS(' });
        $('#link-form').requestSubmit();
        await frames();
        return JSON.stringify({ busy: $('#link-submit').textContent });
      )JS",
       true},
      {"03-linked", R"JS(
        await waitFor(() => $('#login-form'), 'the sign-in form');
        const road = await import('/lib/call.js');
        const status = await road.linkStatus();
        await frames();
        return JSON.stringify({
          strip: $('#link-strip').textContent, linked: $('#link-strip').dataset.linked,
          server: status.server, paired: status.paired, banner: banner(),
        });
      )JS"},
      {"04-signed-in",
       R"JS(
        fill($('#login-form'), { username: 'eng', password: 'password2' });
        $('#login-form').requestSubmit();
        await waitFor(() => $$('tr.project-row').length === 1, 'the main device\'s projects');
        const road = await import('/lib/call.js');
        await road.call('create_admin', { username: 'x', displayName: 'x', password: 'password1' });
        const accounts = banner();
        await road.call('restore_backup_file', {});
        const restore = banner();
        $('#banner .banner-close').click();
        await frames();
        return JSON.stringify({
          user: $('#user-name').textContent, codes: $$('tr.project-row').map((r) => r.dataset.code),
          menu: $$('#side-menu .menu-entries .menu-entry').map((a) => a.textContent),
          accounts, restore, session: await road.call('session_user'),
        });
      )JS",
       false,
       [&](const std::string&) {
         // The main device's own page makes a change and tells the revision of it.
         main.ok("create_project", project_args("V-2", "فيلا الموقع"));
         EXPECT_TRUE(main.ok("sync_touch", R"({"cmd":"create_project"})").is_null());
       }},
      {"05-changed", R"JS(
        await waitFor(() => shown($('#change-bar')), 'the change notice');
        await frames();
        return JSON.stringify({ bar: $('#change-text').textContent });
      )JS"},
      {"", R"JS(
        $('#change-refresh').click();
        await waitFor(() => $$('tr.project-row').length === 2, 'both projects');
        $('#sign-out').click();
        await waitFor(() => $('#login-form'), 'the sign-in form');
        return JSON.stringify({ bar: shown($('#change-bar')), banner: banner(), forgot: Boolean($('#forgot-password')) });
      )JS"},
      {"06-office", R"JS(
        // The main device's administrator on this computer sees the link, not the switch.
        fill($('#login-form'), { username: 'admin', password: 'secret-pass' });
        $('#login-form').requestSubmit();
        await waitFor(() => $('#menu-settings-office'), 'the administrator\'s menu');
        $('#menu-settings-office').click();
        await waitFor(() => $('#linked-to'), 'the link');
        await frames();
        return JSON.stringify({ linkedTo: $('#linked-to').textContent, serverSwitch: Boolean($('#net-server-switch')) });
      )JS"},
      {"", R"JS(
        $('#sign-out').click();
        await waitFor(() => $('#login-form'), 'the sign-in form');
        return JSON.stringify({});
      )JS"},
      {"07-unlink", R"JS(
        $('#unlink').click();
        (await waitFor(() => $('#confirm-yes'), 'the question')).click();
        return JSON.stringify({});
      )JS",
       true},
      {"08-alone", R"JS(
        await waitFor(() => $('#admin-form'), 'the first-administrator form of this computer');
        await frames();
        return JSON.stringify({ linked: $('#link-strip').dataset.linked, banner: banner() });
      )JS"},
  };
  auto v = answers_of(run_page_steps("linked", steps), steps.size());
  json::Value devices = main.ok("net_devices");
  main.stop();
  ASSERT_EQ(v.size(), steps.size());

  EXPECT_EQ(text_of(v[0], "strip"),
            "هذا الجهاز يعمل وحده ببياناته"
            "ربط بجهاز رئيسي");
  EXPECT_EQ(json::write(*v[0].find("found")), "[[\"office-main\",\"" + addr + "\"]]");
  EXPECT_EQ(text_of(v[0], "server"), addr);
  EXPECT_EQ(text_of(v[1], "busy"), "جاري الربط…");

  EXPECT_EQ(text_of(v[2], "linked"), "yes");
  EXPECT_EQ(text_of(v[2], "server"), "http://" + addr);
  EXPECT_TRUE(flag_of(v[2], "paired"));
  EXPECT_EQ(text_of(v[2], "strip").find("متصل بالجهاز الرئيسي «office-main» " + addr), 0u)
      << text_of(v[2], "strip");
  EXPECT_EQ(text_of(v[2], "banner"), "") << "start-up calls wait for the sign-in quietly";

  const json::Value& in = v[3];
  EXPECT_EQ(text_of(in, "user"), "مهندس الموقع");
  EXPECT_EQ(json::write(*in.find("codes")), "[\"V-1\"]");
  EXPECT_EQ(json::write(*in.find("menu")), "[\"المشاريع\",\"المعالم القادمة\"]");
  EXPECT_EQ(text_of(in, "accounts"),
            "الجهاز ده متصل بجهاز رئيسي — الحسابات بتتعمل من الجهاز الرئيسي");
  EXPECT_EQ(text_of(in, "restore"), "ده بيتعمل من الجهاز الرئيسي بس");
  EXPECT_EQ(text_of(*in.find("session"), "username"), "eng");

  EXPECT_EQ(text_of(v[4], "bar"), kChangedBy + "المدير»");
  EXPECT_FALSE(flag_of(v[5], "bar"));
  EXPECT_EQ(text_of(v[5], "banner"), "");
  EXPECT_FALSE(flag_of(v[5], "forgot")) << "passwords are reset on the main device";
  EXPECT_EQ(text_of(v[6], "linkedTo"),
            "يعمل هذا الجهاز على بيانات الجهاز الرئيسي «office-main» " + addr);
  EXPECT_FALSE(flag_of(v[6], "serverSwitch"));
  EXPECT_EQ(text_of(v[9], "linked"), "no");
  EXPECT_EQ(text_of(v[9], "banner"), "");
  EXPECT_EQ(devices.as_array().size(), 1u) << "unlinking leaves the main device's list alone";
}

}  // namespace
}  // namespace orvel
