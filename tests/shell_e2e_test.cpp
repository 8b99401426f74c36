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
#include <set>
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
  EXPECT_NE(out.find("[       OK ] ShellWindow.SiteTracking"), std::string::npos) << out;
}

// Ends the window's main loop after SECONDS if a test hangs. The timer goes
// with the guard, so it never fires inside a later test's window.
class QuitAfter {
 public:
  explicit QuitAfter(guint seconds) : id_(g_timeout_add_seconds(seconds, &QuitAfter::fire, this)) {}
  ~QuitAfter() {
    if (id_) g_source_remove(id_);
  }
  QuitAfter(const QuitAfter&) = delete;
  QuitAfter& operator=(const QuitAfter&) = delete;

 private:
  static gboolean fire(gpointer self) {
    static_cast<QuitAfter*>(self)->id_ = 0;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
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
  QuitAfter limit(60);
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
  QuitAfter limit(300);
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
            "[\"المشاريع\",\"المعالم القادمة\",\"التقويمات\",\"المستخدمون\"]");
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
            "[\"الجدول الزمني\",\"المتابعة\",\"الفرق\",\"اللحاق بالتأخير\",\"التغييرات عن "
            "القالب\",\"المعالم\",\"السيناريوهات\",\"بيانات المشروع\"]");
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
  EXPECT_EQ(json::write(*viewer.find("menu")), "[\"المشاريع\",\"المعالم القادمة\",\"التقويمات\"]");
  EXPECT_FALSE(flag_of(viewer, "add"));
  EXPECT_FALSE(flag_of(viewer, "copy"));
  EXPECT_FALSE(flag_of(viewer, "remove"));
  EXPECT_EQ(json::write(*v[14].find("tools")), "[]") << "no writing tools for a viewer";
  EXPECT_TRUE(flag_of(v[14], "panel"));
  EXPECT_EQ(text_of(v[14], "denied"), "هذه الصلاحية غير متاحة لحسابك");
  EXPECT_EQ(text_of(v[16], "notice"), "✔ تم تغيير كلمة المرور");
  EXPECT_TRUE(flag_of(v[16], "signedIn"));
}

// A project followed on site: a baseline saved and the schedule drawn with
// its bars, progress and a delay recorded at a data date, a calendar day
// made an emergency day off (the project's finish moves), the catch-up
// options with one applied, a scenario compared with its project, and the
// crews of each executor.
TEST(ShellWindow, SiteTracking) {
  if (!std::getenv("ORVEL_WINDOW_TEST"))
    GTEST_SKIP() << "runs inside xvfb-run (ShellE2E.WindowUnderXvfb)";
  if (!platform::open_display()) GTEST_SKIP() << "no display";
  std::vector<PageStep> steps = {
      {"01-baseline", R"JS(
        await signInFirstAdmin();
        const shell = await import('/shell.js');
        const days = await import('/lib/days.js');
        const plot = { company: null, area: 'الخيران', suburb: null, block: '4', plot_no: '112' };
        await shell.invoke('create_project', { input: {
          code: 'V-1', name: 'فيلا المتابعة', client: 'عبدالله', model_idx: 13, start: days.today() - 60,
          target: null, footing: null, start_phase: null, end_phase: null, plot } });
        $('#menu-milestones').click();
        await screenOf('/milestones');
        $('#menu-projects').click();
        (await waitFor(() => $('tr.project-row[data-code="V-1"]'), 'the project')).click();
        await waitFor(() => $('#schedule .g-bar'), 'the chart');
        $('#baselines').click();
        const save = await waitFor(() => $('#save-baseline-form'), 'the baselines');
        fill(save, { name: 'العقد الأصلي' });
        await changed(() => save.requestSubmit());
        await waitFor(() => $('#baseline-table tr.baseline-row.active'), 'the saved baseline');
        const listed = $$('#baseline-table tr.baseline-row').map((r) => r.dataset.name);
        const notice = toast();
        await frames();
        return JSON.stringify({ listed, notice });
      )JS"},
      {"02-baseline-bars", R"JS(
        $('#baselines-dialog .dialog-head button').click();
        // A critical activity five days longer: its bar leaves the baseline's.
        const row = $$('.sched-row.critical').find((r) => Number(r.querySelector('.c-dur').textContent) > 0);
        const id = row.dataset.act;
        row.click();
        const dur = await waitFor(() => $(`#activity-panel[data-act="${id}"] #act-dur`), 'the activity panel');
        await changed(() => {
          dur.value = String(Number(dur.value) + 5);
          $('#duration-form').requestSubmit();
        });
        await frames();
        const v = $(`.sched-row[data-act="${id}"] .c-var`);
        return JSON.stringify({
          id,
          bars: $$('.g-base').length,
          shown: $$('.sched-row').length,
          withBase: $('#gantt').classList.contains('with-base'),
          variance: v ? v.textContent : '',
          note: $('#baseline-note').textContent,
        });
      )JS"},
      {"03-tracking", R"JS(
        [...$$('.tabs .tab')].find((t) => t.textContent === 'المتابعة').click();
        await waitFor(() => $('#track-table'), 'the tracking table');
        const statuses = [...new Set($$('#track-table .status-text').map((s) => s.textContent))];
        const first = $('#track-table tr.track-row');
        const id = first.dataset.act;
        first.click();
        const f = await waitFor(() => $('#progress-form'), 'the progress form');
        const line = $(`#track-table tr[data-act="${id}"] td:nth-child(6)`).textContent;
        // The planned start in full: "15/10 ← 21/10/2026" gives the year once.
        const [from, to] = line.split(' ← ');
        const planned = from.length === 5 ? `${from}/${to.slice(-4)}` : from;
        fill(f, { start: planned, pct: '50', cause: 'weather', note: 'أمطار غزيرة' });
        f.requestSubmit();
        await waitFor(() => !$('#progress-dialog') || banner(), 'the progress saved');
        await waitFor(() => $(`#track-table tr[data-act="${id}"] td:nth-child(7)`)?.textContent.startsWith(planned.slice(0, 5)) || banner(), 'the actual start');
        const after = $(`#track-table tr[data-act="${id}"]`);
        const notice = toast();
        await frames();
        return JSON.stringify({
          statuses, id, planned, notice,
          actual: after.querySelector("td:nth-child(7)").textContent,
          pct: after.querySelector('.pct-text').textContent,
          cause: after.querySelector('.cause').textContent,
          banner: banner(),
          undo: $('#undo').title,
          lines: $$('#track-table tr.track-row').length,
          late: $$('#track-table tr.track-row[data-grade="late"]').length,
        });
      )JS"},
      {"04-late-only", R"JS(
        const refused = await (async () => {
          $('#track-table tr.track-row').click();
          const f = await waitFor(() => $('#progress-form'), 'the progress form');
          fill(f, { pct: '150' });
          f.requestSubmit();
          const text = await waitFor(() => shown($('#progress-dialog .dialog-error')) && $('#progress-dialog .dialog-error').textContent, 'the refusal');
          $('#progress-dialog .dialog-head button').click();
          return text;
        })();
        $('#late-only').click();
        await frames();
        const rows = $$('#track-table tr.track-row');
        return JSON.stringify({ refused, shown: rows.length, allLate: rows.every((r) => r.dataset.grade === 'late') });
      )JS"},
      {"05-calendar", R"JS(
        $('#menu-calendars').click();
        const row = await waitFor(() => $('tr.calendar-row'), 'the calendars');
        const listed = $$('tr.calendar-row').map((r) => r.dataset.name);
        row.click();
        await waitFor(() => $('#year-grid td.day'), 'the year');
        // To the project's first months: a working day in the third month after its start.
        const days = await import('/lib/days.js');
        const start = days.today() - 60;
        while (Number($('#cal-year').textContent) < days.partsOf(start + 90).year) $('#year-next').click();
        const cell = $$('#year-grid td.day').find((c) => Number(c.dataset.day) >= start + 90 && c.classList.length === 1);
        const day = Number(cell.dataset.day);
        cell.click();
        const f = await waitFor(() => $('#emergency-form'), 'the day dialog');
        fill(f, { name: 'غبار شديد' });
        const version = Number($('#calendar').dataset.version);
        f.requestSubmit();
        await waitFor(() => Number($('#calendar').dataset.version) > version || banner(), 'the calendar edited');
        const recalc = $('#recalc-table tr[data-code="V-1"]');
        await frames();
        return JSON.stringify({
          listed, day,
          emergency: $(`#year-grid td[data-day="${day}"]`).classList.contains('emergency'),
          recalc: recalc ? [...recalc.querySelectorAll('td')].map((t) => t.textContent) : [],
          weekends: $$('#year-grid td.weekend').length,
          legend: $$('#cal-legend .legend-item').length,
          notice: toast(), banner: banner(),
        });
      )JS"},
      {"06-calendar-copy", R"JS(
        $('#menu-calendars').click();
        (await waitFor(() => $('tr.calendar-row .copy-calendar'), 'the copy button')).click();
        const f = await waitFor(() => $('#copy-calendar-form'), 'the copy form');
        fill(f, { name: 'تقويم الجمعة والسبت' });
        f.requestSubmit();
        await waitFor(() => $('#calendar-name')?.textContent === 'تقويم الجمعة والسبت' || banner(), 'the copy');
        const before = $$('#year-grid td.weekend').length;
        const version = Number($('#calendar').dataset.version);
        const weekend = $('#weekend-select');
        weekend.value = 'fri_sat';
        weekend.dispatchEvent(new Event('change'));
        await waitFor(() => Number($('#calendar').dataset.version) > version || banner(), 'the weekend changed');
        const after = $$('#year-grid td.weekend').length;
        $('#menu-calendars').click();
        await waitFor(() => $$('tr.calendar-row').length === 2, 'both calendars');
        await frames();
        return JSON.stringify({
          before, after, banner: banner(),
          calendars: $$('tr.calendar-row').map((r) => [r.dataset.name, r.children[1].textContent]),
          deletable: $$('tr.calendar-row .delete-calendar').length,
        });
      )JS"},
      {"07-recovery", R"JS(
        location.hash = '#/projects';
        (await waitFor(() => $('tr.project-row[data-code="V-1"]'), 'the project')).click();
        await waitFor(() => $('#schedule .g-bar'), 'the chart');
        [...$$('.tabs .tab')].find((t) => t.textContent === 'اللحاق بالتأخير').click();
        await waitFor(() => $('#recovery-facts') || banner(), 'the catch-up options');
        const facts = $$('#recovery-facts .fact').map((f) => f.textContent);
        const options = $$('#recovery-options tr.option-row').length;
        const planned = $$('#recovery-options tr.in-plan').length;
        // The best option applied: the finish comes earlier, and undo offers it back.
        const finish = () => $('#recovery-facts .fact strong')?.textContent;
        const before = finish();
        $('#recovery-options tr.in-plan .apply-option').click();
        await waitFor(() => (finish() && finish() !== before) || banner(), 'the option applied');
        await waitFor(() => !$('#undo').disabled, 'undo to be offered');
        await frames();
        return JSON.stringify({ facts, options, planned, before, after: finish(), notice: toast(), undo: $('#undo').title, banner: banner() });
      )JS"},
      {"08-scenario", R"JS(
        [...$$('.tabs .tab')].find((t) => t.textContent === 'السيناريوهات').click();
        const f = await waitFor(() => $('#scenario-form'), 'the scenario form');
        fill(f, { name: 'زيادة فرقة النجارة' });
        f.requestSubmit();
        await waitFor(() => $('tr.scenario-row') || banner(), 'the scenario');
        const codes = $$('tr.scenario-row').map((r) => r.dataset.code);
        $('tr.scenario-row .compare-scenario').click();
        await waitFor(() => $('#compare-table') || banner(), 'the comparison');
        await frames();
        return JSON.stringify({ codes, compared: $$('#compare-table tbody tr').length, banner: banner() });
      )JS"},
      {"09-crews", R"JS(
        [...$$('.tabs .tab')].find((t) => t.textContent === 'الفرق').click();
        const f = await waitFor(() => $('#crews-form'), 'the crews');
        // The first executor with two activities at once somewhere: one crew is short.
        const row = $$('tr.crew-row').find((r) => Number(r.children[2].textContent) > 1);
        row.querySelector('input.crew-cap').value = '1';
        f.requestSubmit();
        await waitFor(() => toast() === '✔ حُفظت الفرق' || banner(), 'the crews saved');
        const executor = row.dataset.executor;
        await frames();
        return JSON.stringify({
          executor,
          cap: $(`tr.crew-row[data-executor="${CSS.escape(executor)}"] input.crew-cap`).value,
          executors: $$('tr.crew-row').length,
          over: $$(`tr.crew-row[data-executor="${CSS.escape(executor)}"] .crew-week.over`).length,
          banner: banner(),
        });
      )JS"},
  };
  auto v = answers_of(run_page_steps("site", steps), steps.size());
  ASSERT_EQ(v.size(), steps.size());

  EXPECT_EQ(json::write(*v[0].find("listed")), "[\"العقد الأصلي\"]") << json::write(v[0]);
  EXPECT_EQ(text_of(v[0], "notice"), "✔ حُفظ خط الأساس «العقد الأصلي»");

  const json::Value& bars = v[1];
  EXPECT_TRUE(flag_of(bars, "withBase"));
  EXPECT_GT(number_of(bars, "bars"), 10) << json::write(bars);
  // Five working days later: the finish moves five days or more by the calendar.
  const std::string late = text_of(bars, "variance");
  ASSERT_EQ(late.substr(0, 1), "+") << json::write(bars);
  EXPECT_GE(std::stoi(late.substr(1)), 5) << json::write(bars);
  EXPECT_EQ(text_of(bars, "note"), "عن «العقد الأصلي»: متأخر " + late.substr(1) + " يوم");

  const json::Value& t = v[2];
  const std::set<std::string> kStatuses = {"✖ النهاية قبل البداية",
                                           "✔ خلص متأخر",
                                           "✔ خلص بدري",
                                           "✔ خلص",
                                           "✔ خلص (اكتب تاريخ النهاية)",
                                           "● متأخر — كان مفروض يخلص",
                                           "● متأخر عن الخطة",
                                           "● متقدم عن الخطة",
                                           "● شغال في الموعد",
                                           "⚠ مش متسجل (اتحسب خلص)",
                                           "● متأخر — ما بدأش",
                                           "○ لسه",
                                           "○ يبدأ قريب"};
  for (const auto& s : t.find("statuses")->as_array())
    EXPECT_TRUE(kStatuses.contains(s.as_string())) << s.as_string();
  EXPECT_EQ(text_of(t, "actual").find(text_of(t, "planned")), 0u) << json::write(t);
  EXPECT_EQ(text_of(t, "pct").find("50%"), 0u) << json::write(t);
  EXPECT_EQ(text_of(t, "cause").find("الطقس"), 0u) << json::write(t);
  EXPECT_EQ(text_of(t, "notice"), "✔ سُجّلت متابعة " + text_of(t, "id"));
  EXPECT_EQ(text_of(t, "undo"), "تراجع: سبب تأخير " + text_of(t, "id"));
  EXPECT_EQ(text_of(t, "banner"), "");
  EXPECT_GT(number_of(t, "late"), 0) << "a project started two months ago has late activities";

  EXPECT_EQ(text_of(v[3], "refused"), "يجب أن تكون نسبة الإنجاز من 0% إلى 100%");
  EXPECT_EQ(number_of(v[3], "shown"), number_of(t, "late"));
  EXPECT_TRUE(flag_of(v[3], "allLate"));

  const json::Value& c = v[4];
  EXPECT_TRUE(flag_of(c, "emergency")) << json::write(c);
  ASSERT_EQ(c.find("recalc")->as_array().size(), 4u) << json::write(c);
  EXPECT_EQ(c.find("recalc")->as_array()[3].as_string().substr(0, 1), "+")
      << "a working day off inside the project moves its finish later: " << json::write(c);
  EXPECT_GT(number_of(c, "weekends"), 50);
  EXPECT_EQ(number_of(c, "legend"), 7);
  EXPECT_EQ(text_of(c, "banner"), "");

  const json::Value& copy = v[5];
  EXPECT_EQ(text_of(copy, "banner"), "");
  EXPECT_GT(number_of(copy, "after"), number_of(copy, "before") + 40) << "Saturdays off as well";
  const auto& calendars = copy.find("calendars")->as_array();
  ASSERT_EQ(calendars.size(), 2u) << json::write(copy);
  EXPECT_EQ(json::write(calendars[0].as_array()[1]), "\"1\"") << "the project's calendar";
  EXPECT_EQ(json::write(calendars[1]), "[\"تقويم الجمعة والسبت\",\"0\"]");
  EXPECT_EQ(number_of(copy, "deletable"), 1) << "the default calendar offers no delete";

  const json::Value& r = v[6];
  EXPECT_EQ(text_of(r, "banner"), "");
  EXPECT_GT(number_of(r, "options"), 0) << json::write(r);
  EXPECT_GT(number_of(r, "planned"), 0) << json::write(r);
  EXPECT_NE(text_of(r, "after"), text_of(r, "before")) << json::write(r);
  EXPECT_EQ(text_of(r, "undo").find("تراجع: "), 0u) << json::write(r);

  EXPECT_EQ(json::write(*v[7].find("codes")), "[\"V-1-S1\"]") << json::write(v[7]);
  EXPECT_EQ(number_of(v[7], "compared"), 3);
  EXPECT_GT(number_of(v[8], "executors"), 1);
  EXPECT_EQ(text_of(v[8], "cap"), "1") << json::write(v[8]);
  EXPECT_GT(number_of(v[8], "over"), 0) << json::write(v[8]);
  EXPECT_EQ(text_of(v[8], "banner"), "");
}

}  // namespace
}  // namespace orvel
