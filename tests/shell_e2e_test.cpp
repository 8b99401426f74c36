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
  EXPECT_NE(out.find("[       OK ] ShellWindow.TemplateScratchAndVillaScreens"), std::string::npos)
      << out;
}

// Ends the window's loop should a test hang past SECONDS. It goes with the
// test that made it: a later test's window is never closed by it.
class Watchdog {
 public:
  explicit Watchdog(guint seconds)
      : id_(g_timeout_add_seconds(
            seconds,
            [](gpointer self) -> gboolean {
              static_cast<Watchdog*>(self)->id_ = 0;
              gtk_main_quit();
              return G_SOURCE_REMOVE;
            },
            this)) {}
  ~Watchdog() {
    if (id_) g_source_remove(id_);
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  guint id_;
};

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
  Watchdog watchdog(60);
  EXPECT_EQ(shell->run({}), 0);
  g_source_remove(timer);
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
  Watchdog watchdog(300);
  EXPECT_EQ(shell->run(hooks), 0);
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
            "[\"المشاريع\",\"المعالم القادمة\",\"قالب الشركة\",\"المستخدمون\"]");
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
            "[\"الجدول الزمني\",\"التغييرات عن القالب\",\"المعالم\",\"بيانات المشروع\",\"موديل "
            "الفيلا\"]");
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

// The administrator's template screen, a project built from scratch and a
// villa-model drawing, each clicked through: a draft opened with one
// duration changed and one link switched off, its two differences and its
// effect on every model, then published; a scratch project with nodes 1 and
// 1.1, three activities, two links, a dragged bar, a branch deleted and
// undone; a drawing pasted and drawn as a plan, and a layer map saved.
TEST(ShellWindow, TemplateScratchAndVillaScreens) {
  if (!std::getenv("ORVEL_WINDOW_TEST"))
    GTEST_SKIP() << "runs inside xvfb-run (ShellE2E.WindowUnderXvfb)";
  if (!platform::open_display()) GTEST_SKIP() << "no display";
  std::vector<PageStep> steps = {
      {"01-template-draft", R"JS(
        await signInFirstAdmin();
        $('#menu-templates').click();
        await screenOf('/templates');
        const published = (await waitFor(() => $('#versions-table tr.version-row'), 'the versions')).dataset.id;
        $('#new-draft').click();
        await waitFor(() => $('#versions-table tr.version-row[data-status="draft"]') && $('#publish-draft'), 'the draft');
        // One link switched off.
        $('.part-tabs [data-part="relations"]').click();
        const rel = (await waitFor(() => $$('#template-relations tr.tpl-rel'), 'the links')).find((r) => r.textContent.includes('فعّالة'));
        rel.querySelector('.edit-rel').click();
        rel.querySelector('input[name="disabled"]').checked = true;
        rel.querySelector('.save-rel').click();
        await waitFor(() => toast().startsWith('✔ حُفظت العلاقة') || banner(), 'the link saved');
        const relNotice = toast();
        // One duration changed, in place.
        $('.part-tabs [data-part="activities"]').click();
        const tr = (await waitFor(() => $$('#template-activities tr.tpl-act'), 'the activities'))
          .find((r) => Number(r.children[5].textContent) > 0);
        const id = tr.dataset.act;
        const before = Number(tr.children[5].textContent);
        tr.querySelector('.edit-act').click();
        tr.querySelector('input[name="dur_default"]').value = String(before + 2);
        tr.querySelector('.save-act').click();
        await waitFor(() => toast().startsWith('✔ حُفظ النشاط') || banner(), 'the activity saved');
        await frames();
        return JSON.stringify({
          published, id, before, after: Number($(`#template-activities tr[data-act="${id}"]`).children[5].textContent),
          relNotice, notice: toast(), banner: banner(),
          statuses: $$('#versions-table tr.version-row').map((r) => r.dataset.status),
        });
      )JS"},
      {"02-template-diff", R"JS(
        $('.part-tabs [data-part="diff"]').click();
        await waitFor(() => $('#template-diff') || $('#template-content .empty:not(:first-child)') || banner(), 'the differences');
        await frames();
        return JSON.stringify({ fields: $$('#template-diff tbody tr').map((r) => r.children[2].textContent) });
      )JS"},
      {"03-template-impact", R"JS(
        $('.part-tabs [data-part="impact"]').click();
        (await waitFor(() => $('#impact-form'), 'the impact form')).requestSubmit();
        await waitFor(() => $('#template-impact') || banner(), 'the impact');
        await frames();
        return JSON.stringify({ models: $$('#template-impact tr.impact-row').length, banner: banner() });
      )JS"},
      {"04-template-published", R"JS(
        $('#publish-draft').click();
        (await waitFor(() => $('#publish-form'), 'the publish form')).requestSubmit();
        await waitFor(() => toast().startsWith('✔ نُشر القالب') || $('.dialog-error:not([hidden])'), 'the publication');
        await waitFor(() => !$('#publish-dialog'), 'the dialog closed');
        await waitFor(() => $('#versions-table tr.version-row')?.dataset.status === 'published', 'the new list');
        await frames();
        return JSON.stringify({
          notice: toast(), statuses: $$('#versions-table tr.version-row').map((r) => r.dataset.status),
          newDraft: shown($('#new-draft')),
        });
      )JS"},
      {"05-scratch-new", R"JS(
        $('#menu-projects').click();
        (await waitFor(() => $('#new-scratch-project'), 'the scratch button')).click();
        const f = await waitFor(() => $('#create-scratch-form'), 'the scratch form');
        fill(f, { code: 'S-1', name: 'فيلا من الصفر', client: 'سالم', start: '3/1/2027' });
        await frames();
        return JSON.stringify({});
      )JS"},
      {"06-scratch", R"JS(
        $('#create-scratch-form').requestSubmit();
        await waitFor(() => $('#scratch') && $('#wbs-tree'), 'the scratch screen');
        const nodes = () => $$('#wbs-list .wbs-node').map((n) => n.dataset.code);
        const rows = () => Number($('#scratch').dataset.rows);
        const addNode = async (button, name, count) => {
          $(button).click();
          fill(await waitFor(() => $('#wbs-node-form'), 'the node form'), { name });
          $('#wbs-node-form').requestSubmit();
          await waitFor(() => nodes().length === count || banner(), 'the node');
        };
        await addNode('#wbs-add-top', 'الأعمال الإنشائية', 1);
        await addNode('#wbs-add-child', 'القواعد', 2);
        const addActivity = async (name, dur, count) => {
          $('#scratch-add-activity').click();
          fill(await waitFor(() => $('#scratch-activity-form'), 'the activity form'), { name, dur });
          $('#scratch-activity-form').requestSubmit();
          await waitFor(() => (rows() === count && !$('#scratch-activity-dialog')) || $('.dialog-error:not([hidden])'), 'the activity');
        };
        await addActivity('حفر القواعد', '5', 1);
        $('.sched-row[data-act="A1"]').click();
        await addActivity('صب القواعد', '3', 2);
        $('.sched-row[data-act="A2"]').click();
        await addActivity('ردم', '2', 3);
        // The link A2 → A3 given a lag of 2 from A3's panel.
        $('.sched-row[data-act="A3"]').click();
        const rel = await waitFor(() => $('#scratch-panel[data-act="A3"] #scratch-relation-form'), 'the link form');
        fill(rel, { side: 'pred', other: 'A2', kind: 'FS', lag: '2' });
        const v0 = Number($('#scratch').dataset.version);
        rel.requestSubmit();
        await waitFor(() => Number($('#scratch').dataset.version) > v0 || banner(), 'the lag');
        // A1's bar end dragged three days later.
        const bar = await waitFor(() => $('.g-bar[data-act="A1"]'), 'the bar of A1');
        const handle = bar.querySelector('.g-handle');
        const px = Number($('#gantt').dataset.px);
        const r = handle.getBoundingClientRect();
        const y = r.top + r.height / 2;
        const v1 = Number($('#scratch').dataset.version);
        handle.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, clientX: r.left + 4, clientY: y }));
        window.dispatchEvent(new PointerEvent('pointermove', { clientX: bar.getBoundingClientRect().left - 3 * px, clientY: y }));
        window.dispatchEvent(new PointerEvent('pointerup', { clientX: bar.getBoundingClientRect().left, clientY: y }));
        await waitFor(() => (Number($('#scratch').dataset.version) > v1 && toast().startsWith('✔ مدة A1')) || banner(), 'the drag');
        const dragNotice = toast();
        $('.sched-row[data-act="A3"]').click();
        await waitFor(() => $('#scratch-panel[data-act="A3"]'), 'the panel of A3');
        const shell = await import('/shell.js');
        const pid = Number($('#scratch').dataset.project);
        const schedule = await shell.invoke('project_schedule', { projectId: pid });
        await frames();
        return JSON.stringify({
          nodes: nodes(), rows: rows(), dragNotice, banner: banner(),
          preds: schedule.rows.map((row) => `${row.act_id}:${row.wbs}:${row.preds.join('|')}`),
          phases: schedule.phases.map((p) => p.name),
          links: $$('#scratch-link-list li').length,
          critical: $$('.g-bar.critical').length,
          tabs: $$('.tabs .tab').map((t) => t.textContent),
        });
      )JS"},
      {"07-scratch-undo", R"JS(
        // The branch 1.1 deleted after its counts were shown, then undone.
        $('#wbs-list .wbs-node[data-code="1.1"]').click();
        await waitFor(() => $('#wbs-delete'), 'the node tools');
        $('#wbs-delete').click();
        const confirm = await waitFor(() => $('#confirm-dialog'), 'the counts');
        const asked = confirm.querySelector('p').textContent;
        $('#confirm-yes').click();
        await waitFor(() => Number($('#scratch').dataset.rows) === 0 || banner(), 'the branch deleted');
        const deleted = toast();
        await waitFor(() => !$('#undo').disabled && $('#undo').title.includes('WBS'), 'undo of the deletion offered');
        const undoTitle = $('#undo').title;
        $('#undo').click();
        await waitFor(() => $('#scratch') && Number($('#scratch').dataset.rows) === 3, 'the branch back');
        await waitFor(() => $$('#wbs-list .wbs-node').length === 2, 'the tree back');
        await frames();
        return JSON.stringify({ asked, deleted, undoTitle, undone: toast(), nodes: $$('#wbs-list .wbs-node').map((n) => n.dataset.code) });
      )JS"},
      {"08-villa", R"JS(
        [...$$('.tabs .tab')].find((t) => t.textContent === 'موديل الفيلا').click();
        await screenOf('/projects/:id/villa');
        await waitFor(() => $('#villa-model')?.dataset.state && $('#layer-maps header'), 'the villa screen');
        const before = $('#villa-model').dataset.state;
        $('#villa-paste').click();
        const paste = await waitFor(() => $('#villa-paste-form'), 'the paste form');
        const model = {
          plot: { w: 20, d: 30 },
          axesX: { A: 3, B: 9, C: 15 },
          axesY: { 1: 4, 2: 12, 3: 20 },
          levels: [0, 4, 7.5, 11],
          floors: [
            { name: 'الأرضي', rects: [[3, 4, 15, 20]] },
            { name: 'الأول', rects: [[3, 4, 15, 12], [9, 12, 15, 20]] },
            { name: 'السطح', polygon: [[3, 4], [15, 4], [15, 12], [3, 12]] },
          ],
          columns: [['A', '1'], ['B', '1'], ['C', '1'], ['A', '2'], ['B', '2'], ['C', '2'], ['A', '3'], ['B', '3'], { x: 'C', y: '3', w: 0.4, d: 0.6 }],
        };
        fill(paste, { name: 'فيلا النموذج أ', model: '\uFEFF' + JSON.stringify(model) });
        paste.requestSubmit();
        await waitFor(() => $('#plan') || $('.dialog-error:not([hidden])'), 'the plan');
        const floors = $$('.floor-picker .floor');
        floors[1].click();
        await waitFor(() => $('#plan')?.dataset.floor === '1', 'the first floor');
        $('#new-layer-map').click();
        const map = await waitFor(() => $('#layer-map-form'), 'the layer-map form');
        fill(map, { name: 'مكتب الهندسة المتحدة', map: '{"axes":"S-GRID","columns":"S-COLS","floors":"A-WALL"}' });
        map.requestSubmit();
        await waitFor(() => $('#layer-map-table tr.layer-map') || $('.dialog-error:not([hidden])'), 'the layer map');
        await frames();
        return JSON.stringify({
          before, after: $('#villa-model').dataset.state, name: $('#villa-name').textContent,
          floors: floors.map((f) => f.textContent),
          outlines: $$('#plan .outline').length, columns: $$('#plan .column').length, axes: $$('#plan .axis').length,
          maps: $$('#layer-map-table tr.layer-map').map((r) => r.dataset.name),
          banner: banner(),
        });
      )JS"},
  };
  auto v = answers_of(run_page_steps("screens17", steps), steps.size());
  ASSERT_EQ(v.size(), steps.size());

  const json::Value& d = v[0];
  EXPECT_EQ(number_of(d, "after"), number_of(d, "before") + 2) << json::write(d);
  EXPECT_EQ(text_of(d, "notice"), "✔ حُفظ النشاط " + text_of(d, "id") + " في المسودة");
  EXPECT_EQ(text_of(d, "relNotice").find("✔ حُفظت العلاقة "), 0u) << json::write(d);
  EXPECT_EQ(json::write(*d.find("statuses")), "[\"draft\",\"published\"]");
  EXPECT_EQ(json::write(*v[1].find("fields")), "[\"المدة\",\"العلاقة\"]")
      << "exactly the two edits";
  EXPECT_EQ(number_of(v[2], "models"), 18) << json::write(v[2]);
  EXPECT_EQ(text_of(v[3], "notice"), "✔ نُشر القالب — الإصدار 2");
  EXPECT_EQ(json::write(*v[3].find("statuses")), "[\"published\",\"archived\"]");
  EXPECT_TRUE(flag_of(v[3], "newDraft"));

  const json::Value& s = v[5];
  EXPECT_EQ(json::write(*s.find("nodes")), "[\"1\",\"1.1\"]");
  EXPECT_EQ(number_of(s, "rows"), 3);
  EXPECT_EQ(json::write(*s.find("preds")), "[\"A1:1.1:\",\"A2:1.1:A1 FS\",\"A3:1.1:A2 FS+2\"]")
      << json::write(s);
  EXPECT_EQ(json::write(*s.find("phases")), "[\"1.1 — القواعد\"]");
  EXPECT_EQ(text_of(s, "dragNotice").find("✔ مدة A1 أصبحت "), 0u) << json::write(s);
  EXPECT_EQ(number_of(s, "links"), 1) << "A3 follows A2";
  EXPECT_EQ(number_of(s, "critical"), 3);
  EXPECT_EQ(json::write(*s.find("tabs")),
            "[\"الجدول الزمني\",\"المعالم\",\"بيانات المشروع\",\"موديل الفيلا\"]")
      << "no template-only tabs for a project built from scratch";
  EXPECT_EQ(text_of(s, "banner"), "");

  const json::Value& u = v[6];
  EXPECT_NE(text_of(u, "asked").find("1 عنصر"), std::string::npos) << json::write(u);
  EXPECT_NE(text_of(u, "asked").find("3 نشاط"), std::string::npos) << json::write(u);
  EXPECT_EQ(text_of(u, "deleted"), "✔ حُذف عنصر WBS (1 عنصر، 3 نشاط)");
  EXPECT_EQ(text_of(u, "undoTitle"), "تراجع: حُذف عنصر WBS (1 عنصر، 3 نشاط)");
  EXPECT_EQ(json::write(*u.find("nodes")), "[\"1\",\"1.1\"]");

  const json::Value& m = v[7];
  EXPECT_EQ(text_of(m, "before"), "none");
  EXPECT_EQ(text_of(m, "after"), "own");
  EXPECT_EQ(text_of(m, "name"), "فيلا النموذج أ");
  EXPECT_EQ(m.find("floors")->as_array().size(), 3u);
  EXPECT_EQ(number_of(m, "outlines"), 2) << "the first floor's two rectangles";
  EXPECT_EQ(number_of(m, "columns"), 9);
  EXPECT_EQ(number_of(m, "axes"), 6);
  EXPECT_EQ(json::write(*m.find("maps")), "[\"مكتب الهندسة المتحدة\"]");
  EXPECT_EQ(text_of(m, "banner"), "");
}

}  // namespace
}  // namespace orvel
