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
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/dispatch/router.h"
#include "app/mobile/site_server.h"
#include "app/net/http_client.h"
#include "app/setup.h"
#include "app/shell_page.h"
#include "app/state.h"
#include "child_process.h"
#include "core/base64.h"
#include "core/cp1256.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/sqlite.h"
#include "core/unicode.h"
#include "office_instance.h"
#include "platform/opener.h"
#include "platform/test_dir.h"
#include "platform/window_shell.h"
#include "store/mobile.h"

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

// Ends a test's main loop after SECONDS unless the test ends first. The
// timer goes with the test: one left behind would end a later test's loop.
class QuitAfter {
 public:
  explicit QuitAfter(guint seconds) : id_(g_timeout_add_seconds(seconds, fire, this)) {}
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
  EXPECT_NE(out.find("[       OK ] ShellWindow.ExchangeFiles"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.RecordsWalk"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.OfficeMainDevice"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.OfficeLinkedComputer"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.PhoneScreen"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.DrawingsAssistantAndUpdates"), std::string::npos)
      << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.SiteTracking"), std::string::npos) << out;
  EXPECT_NE(out.find("[       OK ] ShellWindow.TemplateScratchAndVillaScreens"), std::string::npos)
      << out;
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
  QuitAfter guard(60);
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

PageRun run_page_steps(const std::string& data_folder, const std::vector<PageStep>& steps,
                       platform::Dialogs* dialogs = nullptr, const PageIntercept& intercept = {}) {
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
  std::optional<ScriptedFileDialogs> scripted;
  std::optional<AppHandle> app;
  auto shell = platform::WindowShell::create(
      *page, [&](std::string_view cmd, std::string_view args, platform::Reply reply) {
        RouteContext ctx{app ? &*app : nullptr, app ? app->state() : nullptr};
        if (intercept && intercept(ctx, cmd, args, reply)) return;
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
    platform::Shell* shell_of_app = &s;
    if (dialogs) shell_of_app = &scripted.emplace(s, *dialogs);
    app.emplace(*shell_of_app, opener, std::vector<std::string>{"orvel"});
    return setup_app(*app);
  };
  hooks.stop = [] { mobile::stop_site_server(); };
  QuitAfter guard(300);
  EXPECT_EQ(shell->run(hooks), 0);
  out.opened = opener.opened;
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

// The phone screen: the site server switched on (loopback, a port of the
// system's choice), a phone paired by its QR code, an update with a photo
// sent by that phone arriving with its notice, and taken back.
TEST(ShellWindow, PhoneScreen) {
  if (!std::getenv("ORVEL_WINDOW_TEST"))
    GTEST_SKIP() << "runs inside xvfb-run (ShellE2E.WindowUnderXvfb)";
  if (!platform::open_display()) GTEST_SKIP() << "no display";
  ::setenv("ORVEL_SITE_PORT", "0", 1);
  ::setenv("ORVEL_BIND_ADDR", "127.0.0.1", 1);
  // The phone: once the server runs and the screen shows a paired phone, a
  // phone of its own (stored straight in the database) sends one update.
  std::atomic<bool> done{false};
  std::string sent;
  std::thread phone([&] {
    const std::string token = "0123456789abcdef0123456789abcdef";
    while (!done && !mobile::site_server_port()) std::this_thread::sleep_for(100ms);
    const auto port = mobile::site_server_port();
    if (!port) return;
    const fs::path db =
        fs::path(std::getenv("XDG_DATA_HOME")) / "com.corvantis.planner/corvantis.db";
    for (int i = 0; i < 600 && !done; ++i) {
      auto conn = sql::Connection::open(db.string());
      std::int64_t paired = 0;
      if (conn) {
        auto n = sql::query(*conn, "SELECT count(*) FROM mobile_devices");
        if (n && n->step().value_or(false)) paired = n->i64(0).value_or(0);
      }
      if (paired > 0) {
        (void)sql::execute(*conn, "INSERT INTO mobile_devices(name,token,user_id) VALUES (?,?,1)",
                           "موبايل م. سامي", token_digest(token));
        break;
      }
      std::this_thread::sleep_for(100ms);
    }
    std::ifstream in(fs::path(ORVEL_FIXTURES) / "site_photo.jpg", std::ios::binary);
    const std::string photo((std::istreambuf_iterator<char>(in)), {});
    const std::string body =
        R"({"updates":[{"uid":"w-1","project_id":1,"act_id":"A1000","at":"2026-01-02 10:00",)"
        R"("pct":0.5,"note":"صب <b>السقف</b>","photos":["data:image/jpeg;base64,)" +
        base64_encode(photo) + R"("]}]})";
    net::HttpCall call;
    call.url = "http://127.0.0.1:" + std::to_string(*port) + "/api/updates";
    call.headers = {{"X-Orvel-Token", token}};
    call.body = body;
    sent = net::http_call(call).body;
  });
  std::vector<PageStep> steps = {
      {"01-server", R"JS(
        await signInFirstAdmin();
        const shell = await import('/shell.js');
        const days = await import('/lib/days.js');
        await shell.invoke('create_project', { input: {
          code: 'V-201', name: 'فيلا صباح السالم', client: null, model_idx: 13, start: days.today() - 20,
          target: null, footing: null, start_phase: null, end_phase: null,
          plot: { company: null, area: null, suburb: null, block: null, plot_no: null } } });
        $('#menu-phones').click();
        await screenOf('/phones');
        (await waitFor(() => $('#site-switch'), 'the server switch')).click();
        await waitFor(() => $('#site-urls'), 'the running server');
        await frames();
        return JSON.stringify({ state: $('#site-state').textContent, urls: $$('#site-urls li').map((l) => l.textContent) });
      )JS"},
      {"02-pair", R"JS(
        $('#pair-phone').click();
        const form = await waitFor(() => $('#pair-form'), 'the pairing form');
        fill(form, { name: 'موبايل م. سامي' });
        form.requestSubmit();
        const qr = await waitFor(() => $('#pair-qr'), 'the QR code');
        await waitFor(() => qr.complete && qr.naturalWidth > 0, 'the QR picture');
        await frames();
        return JSON.stringify({ url: $('#pair-url').textContent, qr: qr.naturalWidth });
      )JS"},
      {"03-updates", R"JS(
        $('#pair-dialog').close();
        await waitFor(() => $('tr.update-row'), 'the update from site');
        const notice = toast();
        await waitFor(() => $('tr.update-row img.thumb')?.naturalWidth > 0, 'the photo');
        await frames();
        return JSON.stringify({
          notice,
          note: $('tr.update-row td:nth-child(4)').textContent,
          bold: Boolean($('tr.update-row b')),
          thumbs: $$('tr.update-row img.thumb').length,
        });
      )JS"},
      {"04-reverted", R"JS(
        $('tr.update-row .revert-update').click();
        (await waitFor(() => $('#confirm-yes'), 'the question')).click();
        await waitFor(() => $('tr.update-row.reverted'), 'the reverted update');
        await frames();
        return JSON.stringify({ mark: $('tr.update-row .reverted-mark').textContent, notice: toast() });
      )JS"},
  };
  auto v = answers_of(run_page_steps("phones", steps), steps.size());
  done = true;
  phone.join();
  ASSERT_EQ(v.size(), steps.size()) << sent;
  EXPECT_EQ(text_of(v[0], "state").find("شغال على البورت "), 0u) << json::write(v[0]);
  EXPECT_EQ(v[0].find("urls")->as_array().size(), 1u);
  EXPECT_EQ(text_of(v[1], "url").find("http://127.0.0.1:"), 0u) << json::write(v[1]);
  EXPECT_GT(number_of(v[1], "qr"), 0);
  EXPECT_EQ(text_of(v[2], "notice"), "📱 وصل 1 تحديث من الموقع — دخل المتابعة") << sent;
  EXPECT_EQ(text_of(v[2], "note"), "صب <b>السقف</b>") << "a phone's note is text, never markup";
  EXPECT_FALSE(flag_of(v[2], "bold"));
  EXPECT_EQ(number_of(v[2], "thumbs"), 1);
  EXPECT_EQ(text_of(v[3], "mark"), "اترجع");
  EXPECT_EQ(text_of(v[3], "notice"), "✔ اترجع التحديث");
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
            "[\"المشاريع\",\"المعالم القادمة\",\"قالب الشركة\",\"التقويمات\",\"الموبايل\",\"لوحات "
            "أوتوكاد\","
            "\"المساعد\",\"التحديثات\",\"المستخدمون\",\"النسخ الاحتياطية\",\"الإعدادات\","
            "\"شبكة المكتب\"]");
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
            "[\"الجدول الزمني\",\"المتابعة\",\"الفرق\",\"اللحاق بالتأخير\",\"التغييرات عن القالب\","
            "\"السيناريوهات\",\"المعالم\",\"استلامات الجودة\",\"المالية\",\"التقارير\","
            "\"جدول الاستشاري\",\"بيانات المشروع\",\"موديل الفيلا\"]");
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
  EXPECT_EQ(json::write(*viewer.find("menu")),
            "[\"المشاريع\",\"المعالم "
            "القادمة\",\"التقويمات\",\"الموبايل\",\"المساعد\",\"التحديثات\",\"الإعدادات\"]");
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
            "[\"الجدول الزمني\",\"المتابعة\",\"الفرق\",\"اللحاق بالتأخير\",\"السيناريوهات\","
            "\"المعالم\",\"استلامات الجودة\",\"المالية\",\"التقارير\",\"جدول الاستشاري\","
            "\"بيانات المشروع\",\"موديل الفيلا\"]")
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

std::string file_text(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Files in and out through the page: the schedule's menu writes an Excel
// workbook, a Primavera XER file in Windows-1256 and an MS Project document;
// the consultant's XER programme is imported and compared, then cleared;
// the activities are renumbered; the project is saved as a project file,
// opened again through the list's dialog and imported under a new code with
// its codes, which then go back to the ids; and a take-off file written from
// it fills the new-project form. The file dialogs answer from a script.
TEST(ShellWindow, ExchangeFiles) {
  if (!std::getenv("ORVEL_WINDOW_TEST"))
    GTEST_SKIP() << "runs inside xvfb-run (ShellE2E.WindowUnderXvfb)";
  if (!platform::open_display()) GTEST_SKIP() << "no display";
  const fs::path files = fs::path(std::getenv("HOME")) / "exchange";
  fs::remove_all(files);
  fs::create_directories(files);
  const fs::path project_file = files / "V-201.cvproj";
  const fs::path takeoff_file = files / "V-201.ohx";
  const fs::path programme = fs::path(ORVEL_FIXTURES) / "exchange/consultant_programme.xer";
  {
    std::ofstream script(files / "dialogs.txt");
    // In the order the steps open them: the consultant's file, then a save and
    // an open for each of the two exchange files.
    for (const fs::path& p : {programme, project_file, project_file, takeoff_file, takeoff_file})
      script << p.string() << '\n';
  }
  auto dialogs = platform::ScriptedDialogs::from_file(files / "dialogs.txt");
  ASSERT_TRUE(dialogs) << dialogs.error();

  std::vector<PageStep> steps = {
      {"01-files-menu", R"JS(
        await signInFirstAdmin();
        const shell = await import('/shell.js');
        const plot = { company: null, area: 'الخيران', suburb: null, block: '4', plot_no: '112' };
        const calc = await shell.invoke('create_project', { input: {
          code: 'V-201', name: 'فيلا الخيران', client: 'عبدالله', model_idx: 13, start: 46390,
          target: null, footing: null, start_phase: null, end_phase: null, plot } });
        location.hash = `#/projects/${calc.project_id}/schedule`;
        await waitFor(() => $('#schedule .g-bar'), 'the chart');
        $('#export-menu').click();
        await waitFor(() => shown($('#export-menu-list')), 'the menu');
        await frames();
        return JSON.stringify({
          rows: Number($('#schedule').dataset.rows),
          items: $$('#export-menu-list .x-menu-item').map((b) => b.textContent),
        });
      )JS"},
      {"02-excel", R"JS(
        $('#export-excel').click();
        await waitFor(() => $('#export-result') || banner(), 'the workbook');
        await frames();
        return JSON.stringify({ banner: banner(), facts: $$('#export-result dd').map((d) => d.textContent) });
      )JS"},
      {"03-xer-form", R"JS(
        $('#export-done').click();
        $('#export-menu').click();
        $('#export-xer').click();
        const f = await waitFor(() => $('#xer-form'), 'the XER form');
        const chosen = f.elements.encoding.value;
        f.elements.encoding.value = '1256';
        await frames();
        return JSON.stringify({ chosen, options: [...f.elements.encoding.options].map((o) => o.value) });
      )JS"},
      {"04-xer", R"JS(
        $('#xer-form').requestSubmit();
        await waitFor(() => $('#export-result') || $('.dialog-error:not([hidden])'), 'the XER file');
        await frames();
        return JSON.stringify({ facts: $$('#export-result dd').map((d) => d.textContent), form: Boolean($('#xer-form')) });
      )JS"},
      {"", R"JS(
        $('#export-done').click();
        $('#export-menu').click();
        $('#export-msp').click();
        await waitFor(() => $('#export-result') || banner(), 'the MS Project file');
        const facts = $$('#export-result dd').map((d) => d.textContent);
        $('#export-done').click();
        return JSON.stringify({ facts, banner: banner() });
      )JS"},
      {"05-consultant", R"JS(
        [...$$('.tabs .tab')].find((t) => t.textContent === 'جدول الاستشاري').click();
        await waitFor(() => $('#consultant-import'), 'the consultant screen');
        const before = $('#consultant .empty').textContent;
        $('#consultant-import').click();
        await waitFor(() => $('#consultant-pairs') || banner(), 'the comparison');
        await frames();
        const diffs = (act) => [...$(`#consultant-pairs tr[data-act="${act}"]`).querySelectorAll('.c-diff')].map((d) => d.textContent);
        return JSON.stringify({
          before, banner: banner(), notice: toast(),
          pairs: $$('#consultant-pairs tr.c-pair').map((r) => `${r.dataset.act}:${r.dataset.by}`),
          A1010: diffs('A1010'), A1020: diffs('A1020'), A1050: diffs('A1050'),
          bars: $$('#consultant-pairs .c-track i').length,
          oursOnly: $$('#consultant-ours-only tbody tr').length,
          theirsOnly: $$('#consultant-theirs-only tbody tr').map((r) => r.cells[0].textContent),
          facts: $$('#consultant-file dd').map((d) => d.textContent),
        });
      )JS"},
      {"", R"JS(
        $('#consultant-clear').click();
        (await waitFor(() => $('#confirm-yes'), 'the question')).click();
        await waitFor(() => $('#consultant .empty') || banner(), 'the programme cleared');
        const shell = await import('/shell.js');
        const stored = await shell.invoke('consultant_get', { projectId: Number($('#project-head').dataset.project) });
        return JSON.stringify({ stored, notice: toast(), clear: Boolean($('#consultant-clear')) });
      )JS"},
      {"06-renumber", R"JS(
        [...$$('.tabs .tab')].find((t) => t.textContent === 'الجدول الزمني').click();
        await waitFor(() => $('#schedule .g-bar'), 'the chart');
        $('#export-menu').click();
        $('#renumber').click();
        const f = await waitFor(() => $('#renumber-form'), 'the renumbering form');
        const offered = [f.elements.prefix.value, f.elements.start.value, f.elements.step.value];
        fill(f, { prefix: 'v', start: '1', step: '1' });
        f.dispatchEvent(new Event('input'));
        await frames();
        return JSON.stringify({
          offered, clear: Boolean($('#renumber-clear')),
          example: $$('#renumber-example tbody tr').map((r) => [...r.cells].map((c) => c.textContent).join('>')),
        });
      )JS"},
      {"07-codes", R"JS(
        $('#renumber-form').requestSubmit();
        await waitFor(() => (!$('#renumber-dialog') && $('.sched-row .c-id')?.textContent === 'V1') || $('.dialog-error:not([hidden])'), 'the codes');
        await frames();
        return JSON.stringify({ notice: toast(), first: $$('.sched-row .c-id').slice(0, 3).map((c) => c.textContent) });
      )JS"},
      {"", R"JS(
        $('#export-menu').click();
        $('#save-project-file').click();
        await waitFor(() => toast().startsWith('✔ حُفظ المشروع') || banner(), 'the project file');
        return JSON.stringify({ notice: toast(), banner: banner() });
      )JS"},
      {"08-open-project-file", R"JS(
        $('#menu-projects').click();
        (await waitFor(() => $('#open-project-file'), 'the list')).click();
        const f = await waitFor(() => $('#project-file-form') || banner(), 'the preview');
        await frames();
        return JSON.stringify({
          banner: banner(), code: f.elements.code.value, name: f.elements.name.value,
          exists: $('#code-exists')?.textContent ?? '', facts: $$('#project-file-facts dd').map((d) => d.textContent),
        });
      )JS"},
      {"09-imported", R"JS(
        const f = $('#project-file-form');
        fill(f, { name: 'فيلا الخيران — نسخة الملف' });
        f.requestSubmit();
        await waitFor(() => ($('#project-title')?.textContent.startsWith('V-201-2') && $('#schedule .g-bar')) || $('.dialog-error:not([hidden])'), 'the imported schedule');
        await frames();
        return JSON.stringify({
          title: $('#project-title').textContent, rows: Number($('#schedule').dataset.rows),
          first: $$('.sched-row .c-id').slice(0, 3).map((c) => c.textContent), notice: toast(),
        });
      )JS"},
      {"", R"JS(
        // A file the program hands over (command line, second start) opens the same dialog.
        const shell = await import('/shell.js');
        const path = '__PROJECT_FILE__';
        const file = await shell.invoke('open_project_file', { path });
        document.dispatchEvent(new CustomEvent('orvel:project-file', { detail: { path, file } }));
        const f = await waitFor(() => $('#project-file-form'), 'the handed-over file');
        const code = f.elements.code.value;
        [...f.querySelectorAll('button')].find((b) => b.textContent === 'رجوع').click();
        await waitFor(() => !$('#project-file-dialog'), 'the dialog closed');
        $('#export-menu').click();
        $('#renumber').click();
        (await waitFor(() => $('#renumber-clear'), 'the way back')).click();
        await waitFor(() => $('.sched-row .c-id')?.textContent === 'A1000' || $('.dialog-error:not([hidden])'), 'the ids');
        const notice = toast();
        $('#export-menu').click();
        $('#send-hasr').click();
        await waitFor(() => toast().startsWith('✔ حُفظ ملف حصر') || banner(), 'the take-off file');
        return JSON.stringify({ handed: code, back: notice, first: $$('.sched-row .c-id').slice(0, 3).map((c) => c.textContent), sent: toast() });
      )JS"},
      {"10-from-takeoff", R"JS(
        $('#menu-projects').click();
        (await waitFor(() => $('#new-from-hasr'), 'the list')).click();
        const f = await waitFor(() => ($('#hasr-facts') && $('#create-project-form')) || banner(), 'the filled form');
        await waitFor(() => f.elements.startPhase.options.length > 0, 'the phase list');
        await frames();
        return JSON.stringify({
          title: $('.toolbar h1').textContent, code: f.elements.code.value, name: f.elements.name.value,
          client: f.elements.client.value, model: f.elements.model.value, area: f.elements.plot_area.value,
          plot: f.elements.plot_plot_no.value, reason: $('#hasr-reason').textContent,
          facts: $$('#hasr-facts dd').map((d) => d.textContent),
        });
      )JS"},
      {"", R"JS(
        const f = $('#create-project-form');
        fill(f, { code: 'V-301', start: '3/1/2027' });
        f.requestSubmit();
        await waitFor(() => ($('#project-title')?.textContent.startsWith('V-301') && $('#schedule .g-bar')) || banner(), 'the new project');
        return JSON.stringify({ title: $('#project-title').textContent });
      )JS"},
  };
  for (PageStep& step : steps) {
    const std::string mark = "__PROJECT_FILE__";
    if (auto at = step.script.find(mark); at != std::string::npos)
      step.script.replace(at, mark.size(), project_file.string());
  }
  auto v = answers_of(run_page_steps("exchange", steps, dialogs->get()), steps.size());
  ASSERT_EQ(v.size(), steps.size());

  EXPECT_EQ(json::write(*v[0].find("items")),
            "[\"حفظ كملف مشروع\",\"إرسال لحصر\",\"تصدير Excel\",\"تصدير بريمافيرا (XER)…\","
            "\"تصدير MS Project (XML)\",\"ترقيم الأنشطة…\"]");

  // The workbook in the export folder, as the dialog names it.
  const auto fact = [](const json::Value& step, std::size_t i) {
    const json::Value* facts = step.find("facts");
    return facts && facts->as_array().size() > i ? facts->as_array()[i].as_string() : std::string();
  };
  EXPECT_EQ(text_of(v[1], "banner"), "");
  const fs::path xlsx = fact(v[1], 0);
  EXPECT_EQ(xlsx.filename(), "V-201.xlsx");
  EXPECT_EQ(xlsx.parent_path().filename(), "Orvel");
  EXPECT_EQ(file_text(xlsx).substr(0, 2), "PK") << "a zip package";

  EXPECT_EQ(text_of(v[2], "chosen"), "auto") << "the office's setting";
  EXPECT_EQ(json::write(*v[2].find("options")), "[\"auto\",\"utf8\",\"1256\"]");
  EXPECT_FALSE(flag_of(v[3], "form"));
  const fs::path xer = fact(v[3], 0);
  EXPECT_EQ(xer.extension(), ".xer");
  EXPECT_GT(std::stoi(fact(v[3], 1)), 100) << "lines";
  EXPECT_EQ(fact(v[3], 2), "Windows-1256");
  const std::string xer_bytes = file_text(xer);
  EXPECT_EQ(xer_bytes.rfind("ERMHDR", 0), 0u);
  EXPECT_FALSE(is_valid_utf8(xer_bytes)) << "Arabic written in the code page";
  EXPECT_NE(xer_bytes.find(encode_cp1256("بداية المشروع")), std::string::npos);

  EXPECT_EQ(text_of(v[4], "banner"), "");
  const fs::path msp = fact(v[4], 0);
  EXPECT_EQ(msp.filename(), "V-201_MSProject.xml");
  EXPECT_NE(file_text(msp).find("<Project"), std::string::npos);
  EXPECT_GT(std::stoi(fact(v[4], 1)), 500) << "tasks";

  const json::Value& c = v[5];
  EXPECT_EQ(text_of(c, "banner"), "");
  EXPECT_NE(text_of(c, "before").find("لم يُستورد"), std::string::npos);
  EXPECT_EQ(text_of(c, "notice"),
            "✔ استُورد جدول الاستشاري من \u2066consultant_programme.xer\u2069 — 6 نشاط");
  EXPECT_EQ(json::write(*c.find("pairs")),
            "[\"A1000:code\",\"A1010:code\",\"A1020:code\",\"A1040:code\",\"A1050:name\"]");
  EXPECT_EQ(json::write(*c.find("A1010")), "[\"0\",\"+7\"]");
  EXPECT_EQ(json::write(*c.find("A1020")), "[\"−2\",\"0\"]");
  EXPECT_EQ(json::write(*c.find("A1050")), "[\"+2\",\"+2\"]");
  EXPECT_EQ(number_of(c, "bars"), 10) << "two bars a pair";
  EXPECT_EQ(json::write(*c.find("theirsOnly")), "[\"C-900\"]");
  EXPECT_GT(number_of(c, "oursOnly"), 500);
  EXPECT_EQ(fact(c, 0), "consultant_programme.xer");
  EXPECT_EQ(fact(c, 1), "بريمافيرا (XER)");
  EXPECT_EQ(fact(c, 2), "V-201 برنامج الاستشاري");
  EXPECT_EQ(fact(c, 3), "31/01/2027");

  EXPECT_TRUE(v[6].find("stored")->is_null()) << json::write(v[6]);
  EXPECT_EQ(text_of(v[6], "notice"), "✔ مُسح جدول الاستشاري");
  EXPECT_FALSE(flag_of(v[6], "clear"));

  EXPECT_EQ(json::write(*v[7].find("offered")), "[\"A\",\"1000\",\"10\"]");
  EXPECT_FALSE(flag_of(v[7], "clear")) << "no codes yet";
  const json::Value& example = *v[7].find("example");
  ASSERT_GE(example.as_array().size(), 2u);
  EXPECT_EQ(example.as_array()[0].as_string(), "A1000>V1");
  EXPECT_EQ(example.as_array()[1].as_string(), "A1010>V2");
  EXPECT_EQ(text_of(v[8], "notice").find("✔ رُقّم "), 0u) << json::write(v[8]);
  EXPECT_EQ(json::write(*v[8].find("first")), "[\"V1\",\"V2\",\"V3\"]");

  EXPECT_EQ(text_of(v[9], "banner"), "");
  EXPECT_EQ(text_of(v[9], "notice"), "✔ حُفظ المشروع في \u2066" + project_file.string() + "\u2069");
  EXPECT_EQ(file_text(project_file).find("{\n  \"baselines\": "), 0u);

  const json::Value& o = v[10];
  EXPECT_EQ(text_of(o, "banner"), "");
  EXPECT_EQ(text_of(o, "code"), "V-201-2") << "a free code offered";
  EXPECT_EQ(text_of(o, "name"), "فيلا الخيران");
  EXPECT_NE(text_of(o, "exists").find("V-201"), std::string::npos);
  EXPECT_EQ(fact(o, 0), project_file.string());
  EXPECT_NE(fact(o, 5).find("تقويم مطابق"), std::string::npos) << fact(o, 5);

  EXPECT_EQ(text_of(v[11], "title"), "V-201-2 — فيلا الخيران — نسخة الملف");
  EXPECT_EQ(number_of(v[11], "rows"), number_of(v[0], "rows")) << "the same activities";
  EXPECT_EQ(json::write(*v[11].find("first")), "[\"V1\",\"V2\",\"V3\"]") << "the codes came along";
  EXPECT_EQ(text_of(v[11], "notice").find("✔ استُورد المشروع V-201-2"), 0u);

  EXPECT_EQ(text_of(v[12], "handed"), "V-201-3") << "the next free code";
  EXPECT_EQ(json::write(*v[12].find("first")), "[\"A1000\",\"A1010\",\"A1020\"]");
  EXPECT_EQ(text_of(v[12], "sent"), "✔ حُفظ ملف حصر في \u2066" + takeoff_file.string() + "\u2069");
  EXPECT_TRUE(fs::exists(takeoff_file));

  const json::Value& t = v[13];
  EXPECT_EQ(text_of(t, "title"), "مشروع جديد من حصر");
  EXPECT_EQ(text_of(t, "code"), "V-201-2");
  EXPECT_EQ(text_of(t, "name"), "فيلا الخيران — نسخة الملف");
  EXPECT_EQ(text_of(t, "client"), "عبدالله");
  EXPECT_EQ(text_of(t, "model"), "13");
  EXPECT_EQ(text_of(t, "area"), "الخيران");
  EXPECT_EQ(text_of(t, "plot"), "112");
  EXPECT_EQ(text_of(t, "reason").find("نفس نموذج المشروع في الملف: "), 0u) << text_of(t, "reason");
  EXPECT_EQ(fact(t, 0), takeoff_file.string());
  EXPECT_EQ(fact(t, 1), "orvel");
  EXPECT_GT(std::stoi(fact(t, 3)), 500) << "activities";
  EXPECT_EQ(text_of(v[14], "title").rfind("V-301 — ", 0), 0u) << json::write(v[14]);
}

// The site office's records as an administrator keeps them: the settings
// and logo (a GIF refused with the program's text), an owner report issued
// with captioned photos, saved as a picture and its successor deleted, an
// inspection rejected then accepted with the gate on, the contract's
// parties and payments, a backup made and restored, and the sign-in asked
// for again. A picture of every screen.
constexpr const char* kRecordHelpers = R"JS(
  const type = (el, value) => {
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  };
  // A picture file drawn here: a sky, a block of a building and its windows.
  const drawn = async (w, h, hue, mime = 'image/png', name = 'site.png') => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const x = c.getContext('2d');
    const g = x.createLinearGradient(0, 0, 0, h);
    g.addColorStop(0, `hsl(${hue}, 60%, 78%)`);
    g.addColorStop(1, `hsl(${hue + 30}, 45%, 40%)`);
    x.fillStyle = g;
    x.fillRect(0, 0, w, h);
    x.fillStyle = '#e7e2d6';
    x.fillRect(w * 0.2, h * 0.4, w * 0.6, h * 0.45);
    x.fillStyle = '#3b4252';
    for (let i = 0; i < 4; i++) x.fillRect(w * (0.25 + i * 0.14), h * 0.5, w * 0.08, h * 0.12);
    const blob = await new Promise((r) => c.toBlob(r, mime, 0.9));
    return new File([blob], name, { type: mime });
  };
  const choose = (input, files) => {
    const dt = new DataTransfer();
    for (const f of files) dt.items.add(f);
    input.files = dt.files;
    input.dispatchEvent(new Event('change'));
  };
  const tab = async (title, route) => {
    $$('.tabs .tab').find((t) => t.textContent === title).click();
    await screenOf(route);
  };
  const dialogError = () => {
    const e = $('dialog[open] .dialog-error');
    return e && !e.hidden ? e.textContent : '';
  };
  const closeDialog = async (id) => {
    $(`#${id} .dialog-head button`).click();
    await waitFor(() => !$(`#${id}`), id + ' closed');
  };
)JS";

TEST(ShellWindow, RecordsWalk) {
  if (!std::getenv("ORVEL_WINDOW_TEST"))
    GTEST_SKIP() << "runs inside xvfb-run (ShellE2E.WindowUnderXvfb)";
  if (!platform::open_display()) GTEST_SKIP() << "no display";
  auto step = [](std::string name, std::string script) {
    return PageStep{std::move(name), kRecordHelpers + script};
  };
  std::vector<PageStep> steps = {
      step("01-settings", R"JS(
        await signInFirstAdmin();
        $('#menu-settings').click();
        const f = await waitFor(() => $('#settings-form'), 'the settings');
        fill(f, { company: '  شركة البناء المتحد ', p6: '24.12', encoding: '1256', keep: '7' });
        f.requestSubmit();
        await waitFor(() => toast() || banner(), 'the settings saved');
        const saved = toast();
        // A GIF is the program's to refuse, with its own text.
        const gif = new File([new Uint8Array(300).fill(7).map((b, i) => (i < 6 ? 'GIF89a'.charCodeAt(i) : b))], 'logo.gif', { type: 'image/gif' });
        choose($('#logo-input'), [gif]);
        await waitFor(() => banner(), 'the refusal');
        const refused = banner();
        $('#banner .banner-close').click();
        choose($('#logo-input'), [await drawn(360, 140, 170, 'image/png', 'logo.png')]);
        await waitFor(() => $('#logo-preview img'), 'the logo');
        await frames();
        return JSON.stringify({
          saved, refused, company: f.elements.company.value, banner: banner(),
          encodings: [...f.elements.encoding.options].map((o) => o.textContent),
          cards: $$('#settings h2').map((h) => h.textContent),
        });
      )JS"),
      step("02-report-form", R"JS(
        const shell = await import('/shell.js');
        const days = await import('/lib/days.js');
        const plot = { company: null, area: 'الخيران', suburb: null, block: '4', plot_no: '7' };
        const calc = await shell.invoke('create_project', { input: {
          code: 'V-201', name: 'فيلا السجلات', client: 'سالم العتيبي', model_idx: 13, start: days.today() - 120,
          target: days.today() + 420, footing: null, start_phase: null, end_phase: null, plot } });
        location.hash = `#/projects/${calc.project_id}/reports`;
        await screenOf('/projects/:id/reports');
        const next = await waitFor(() => $('#issue-report')?.dataset.code, 'the next code');
        $('#issue-report').click();
        const f = await waitFor(() => $('#issue-report-form'), 'the issue form');
        fill(f, { subject: 'التقدم في أعمال الهيكل الخرساني', notes: 'اكتملت أعمال الحفر والقواعد.\nالعمل جارٍ في الرقاب والأعمدة.' });
        choose($('#report-photo-input'), [await drawn(1600, 1200, 30), await drawn(900, 1200, 200)]);
        await waitFor(() => $$('#report-photo-grid .photo-card').length === 2, 'the photos');
        type($$('#report-photo-grid .photo-caption')[0], 'صب القواعد');
        type($$('#report-photo-grid .photo-caption')[1], '<b>حديد</b> الرقاب');
        const img = $('#report-photo-grid img');
        await Promise.all($$('#report-photo-grid img').map((i) => i.decode()));
        $('#report-photo-grid').scrollIntoView();
        await frames();
        return JSON.stringify({
          next, shrunk: [img.naturalWidth, img.naturalHeight], src: img.src.slice(0, 23),
          count: $('.photo-head .count').textContent, kpi: $$('#issue-kpi .rs-figure').length,
        });
      )JS"),
      step("03-report", R"JS(
        $('#issue-report-form').requestSubmit();
        const sheet = await waitFor(() => $('#report-dialog #report-sheet'), 'the issued report');
        await waitFor(() => $$('#report-photos img').every((i) => i.complete), 'the photos');
        await frames();
        return JSON.stringify({
          notice: toast(), code: sheet.dataset.code,
          figures: $$('#report-kpi .rs-figure strong').map((s) => s.textContent),
          captions: $$('#report-photos figcaption').map((c) => c.textContent),
          markup: $$('#report-sheet b').length,
          company: $('.rs-company').textContent, logo: Boolean($('.rs-logo')),
          lines: $$('#report-sheet .rs-lines tbody tr').length,
        });
      )JS"),
      step("", R"JS(
        $('#report-picture').click();
        const saved = await waitFor(() => shown($('#report-saved')) && $('#report-saved .path').textContent, 'the picture saved');
        $('#reveal-picture').click();
        $('#share-report').click();
        await sleep(300);
        await closeDialog('report-dialog');
        // A second report; only the newest of a kind may be deleted.
        $('#issue-report').click();
        (await waitFor(() => $('#issue-report-form'), 'the second form')).requestSubmit();
        const second = (await waitFor(() => $('#report-dialog #report-sheet'), 'the second report')).dataset.code;
        await closeDialog('report-dialog');
        await waitFor(() => $$('tr.report-row').length === 2, 'two reports');
        const deletable = $$('tr.report-row').filter((r) => r.querySelector('.delete-report')).map((r) => r.dataset.code);
        $('tr.report-row .delete-report').click();
        (await waitFor(() => $('#confirm-yes'), 'the confirmation')).click();
        await waitFor(() => $$('tr.report-row').length === 1, 'one report left');
        await waitFor(() => $('#issue-report').dataset.code === second || banner(), 'the freed code offered again');
        return JSON.stringify({
          saved, second, deletable, notice: toast(),
          left: $$('tr.report-row').map((r) => r.dataset.code), next: $('#issue-report').dataset.code,
        });
      )JS"),
      step("04-inspection-form", R"JS(
        await tab('استلامات الجودة', '/projects/:id/qa');
        $('#qa-gate').click();
        await waitFor(() => toast().includes('بوابة') || banner(), 'the gate on');
        const gateNotice = toast();
        $('#new-inspection').click();
        const f = await waitFor(() => $('#qa-form'), 'the inspection form');
        const shell = await import('/shell.js');
        const logic = await import('/screens/records/qa-logic.js');
        const catalogue = await shell.invoke('qa_kinds', {});
        // A pour: the word itself, not the same letters inside another word.
        const option = $$('#qa-activities option').find((o) => /(^|\s)صب\s/.test(o.textContent) && logic.tradeOf(o.textContent, catalogue)?.key === 'concrete');
        type(f.elements.act, option.value);
        await frames();
        const items = $$('#qa-checklist .check-item');
        items.forEach((it, i) => it.querySelector(i === 2 ? '.r-fail input' : i === 3 ? '.r-na input' : '.r-ok input').click());
        type($$('#qa-checklist .check-note')[2], 'الهبوط 14 سم — أعلى من المسموح');
        fill(f, { consultant: 'م. خالد', notes: 'تُعاد تجربة الهبوط قبل الصب' });
        choose($('#qa-photo-input'), [await drawn(1400, 1050, 90)]);
        await waitFor(() => $('#qa-photo-grid img'), 'the photo');
        await frames();
        return JSON.stringify({
          gateNotice, act: option.value, name: $('#qa-act-name').textContent, kind: f.elements.kind.value,
          items: items.length, photo: $('#qa-photo-grid .photo-card').dataset.name,
        });
      )JS"),
      step("05-inspections", R"JS(
        $('#qa-fail').click();
        await waitFor(() => $('tr.qa-row') && !$('#qa-dialog'), 'the inspection listed');
        const failed = $('tr.qa-row').dataset.status;
        // Accepted with an item still failed: refused, with the program's text.
        $('tr.qa-row').click();
        await waitFor(() => $('#qa-form'), 'the inspection again');
        const signed = $('#qa-signed')?.textContent ?? '';
        const photoShown = await waitFor(() => $('#qa-photo-grid img')?.src.startsWith('data:image/jpeg;base64,'), 'the stored photo');
        $('#qa-pass').click();
        await waitFor(() => dialogError(), 'the refusal');
        const refused = dialogError();
        $$('#qa-checklist .check-item')[2].querySelector('.r-ok input').click();
        $('#qa-pass').click();
        await waitFor(() => $('tr.qa-row')?.dataset.status === 'passed' && !$('#qa-dialog'), 'the accepted inspection');
        await frames();
        return JSON.stringify({
          failed, signed, photoShown, refused, notice: toast(), status: $('tr.qa-row').dataset.status,
          cells: $$('tr.qa-row td').map((t) => t.textContent),
        });
      )JS"),
      step("06-finance", R"JS(
        await tab('المالية', '/projects/:id/finance');
        const days = await import('/lib/days.js');
        $('#add-party').click();
        type($$('tr.party-row')[0].querySelector('input[name=name]'), 'سالم العتيبي (المالك)');
        type($$('tr.party-row')[0].querySelector('input[name=amount]'), '450000');
        $('#add-party').click();
        type($$('tr.party-row')[1].querySelector('input[name=name]'), 'مؤسسة النور للكهرباء');
        type($$('tr.party-row')[1].querySelector('input[name=amount]'), '38,000');
        const acts = $$('#finance-activities option').map((o) => o.value);
        const pay = (party, name, pct, act, paid) => {
          $('#add-payment').click();
          const r = $$('tr.payment-row').at(-1);
          type(r.querySelector('select[name=party]'), String(party));
          type(r.querySelector('input[name=name]'), name);
          type(r.querySelector('input[name=pct]'), pct);
          if (act) type(r.querySelector('input[name=trigger]'), act);
          if (paid) {
            type(r.querySelector('input[name=paid]'), paid[0]);
            type(r.querySelector('input[name=paidAmount]'), paid[1]);
          }
        };
        pay(1, 'الدفعة المقدمة', '10', null, [days.format(days.today() - 100), '45000']);
        pay(1, 'نهاية الهيكل', '30', acts[Math.floor(acts.length / 3)], null);
        pay(1, 'التسليم', '60', acts.at(-1), null);
        pay(2, 'التمديدات', '50', acts[Math.floor(acts.length / 2)], null);
        $('#save-finance').click();
        await waitFor(() => toast().startsWith('✔ حُفظت بيانات المالية') || banner(), 'the finance saved');
        await frames();
        return JSON.stringify({
          notice: toast(), banner: banner(), parties: $$('tr.party-row').length, payments: $$('tr.payment-row').length,
          states: $$('tr.payment-row td:nth-child(10)').map((t) => t.textContent),
          months: $$('tr.flow-row').length, totals: $$('#finance-totals strong').map((s) => s.textContent),
        });
      )JS"),
      step("07-backups", R"JS(
        $('#menu-backups').click();
        await waitFor(() => $('#backups') && $('#backup-list > *'), 'the backups');
        $('#create-backup').click();
        await waitFor(() => $('tr.backup-row[data-kind="manual"]') || banner(), 'the new copy');
        $('#open-backup-dir').click();
        await frames();
        return JSON.stringify({
          notice: toast(), auto: $('#auto-note').textContent,
          rows: $$('tr.backup-row').map((r) => [r.dataset.file, r.dataset.kind]),
        });
      )JS"),
      step("08-restored", R"JS(
        $('tr.backup-row[data-kind="manual"] .restore-backup').click();
        (await waitFor(() => $('#confirm-yes'), 'the confirmation')).click();
        await waitFor(() => $('#restore-dialog') || banner(), 'the restore');
        await frames();
        return JSON.stringify({ banner: banner(), counts: [$('#restored-projects')?.textContent, $('#restored-users')?.textContent] });
      )JS"),
      step("09-sign-in-again", R"JS(
        $('#restore-sign-in').click();
        const login = await waitFor(() => $('#login-form'), 'the sign-in form');
        await frames();
        return JSON.stringify({ notice: login.querySelector('.notice')?.textContent, side: shown($('#side')) });
      )JS"),
      step("", R"JS(
        fill($('#login-form'), { username: 'admin', password: 'password1' });
        $('#login-form').requestSubmit();
        await waitFor(() => $$('tr.project-row').length, 'the projects');
        const projects = $$('tr.project-row').length;
        $('tr.project-row').click();
        await waitFor(() => $('.tabs .tab'), 'the project');
        await tab('التقارير', '/projects/:id/reports');
        await waitFor(() => $('#report-list > *'), 'the reports');
        return JSON.stringify({ projects, reports: $$('tr.report-row').map((r) => r.dataset.code) });
      )JS"),
  };
  PageRun run = run_page_steps("records", steps);
  auto v = answers_of(run, steps.size());
  ASSERT_EQ(v.size(), steps.size());

  const json::Value& settings = v[0];
  EXPECT_EQ(text_of(settings, "saved"), "✔ حُفظت الإعدادات");
  EXPECT_EQ(text_of(settings, "refused"), "يجب أن يكون الشعار صورة PNG أو JPG أو WEBP");
  EXPECT_EQ(text_of(settings, "company"), "شركة البناء المتحد") << "stored trimmed";
  EXPECT_EQ(text_of(settings, "banner"), "") << "the PNG logo is taken";
  EXPECT_EQ(settings.find("encodings")->as_array().size(), 3u);
  EXPECT_EQ(json::write(*settings.find("cards")),
            "[\"شعار الشركة\",\"إعدادات البرنامج\",\"عن البرنامج\"]");

  EXPECT_EQ(text_of(v[1], "next"), "MPR-01");
  EXPECT_EQ(json::write(*v[1].find("shrunk")), "[1280,960]") << "photos are shrunk before sending";
  EXPECT_EQ(text_of(v[1], "src"), "data:image/jpeg;base64,");
  EXPECT_EQ(text_of(v[1], "count"), "2 / 8");
  EXPECT_EQ(number_of(v[1], "kpi"), 5) << "the figures the report will carry";

  const json::Value& report = v[2];
  EXPECT_EQ(text_of(report, "notice"), "✔ أُصدر التقرير MPR-01");
  EXPECT_EQ(text_of(report, "code"), "MPR-01");
  EXPECT_EQ(json::write(*report.find("captions")), "[\"صب القواعد\",\"<b>حديد</b> الرقاب\"]");
  EXPECT_EQ(number_of(report, "markup"), 0) << "a caption is text, never markup";
  EXPECT_NE(text_of(report, "company").find("شركة البناء المتحد"), std::string::npos);
  EXPECT_TRUE(flag_of(report, "logo"));
  EXPECT_GT(number_of(report, "lines"), 0);
  EXPECT_EQ(report.find("figures")->as_array().size(), 5u);

  const json::Value& register_ = v[3];
  const std::string picture = text_of(register_, "saved");
  EXPECT_TRUE(picture.ends_with("/تقارير المالك/V-201 MPR-01.png")) << picture;
  std::ifstream png(picture, std::ios::binary);
  std::string head(8, '\0');
  png.read(head.data(), 8);
  EXPECT_EQ(head, "\x89PNG\r\n\x1a\n") << picture;
  EXPECT_GT(fs::file_size(picture), 100000u) << "the picture carries the photos";
  EXPECT_EQ(text_of(register_, "second"), "MPR-02");
  EXPECT_EQ(json::write(*register_.find("deletable")), "[\"MPR-02\"]") << "only the newest";
  EXPECT_EQ(json::write(*register_.find("left")), "[\"MPR-01\"]");
  EXPECT_EQ(text_of(register_, "next"), "MPR-02") << "the freed number comes back";
  EXPECT_EQ(text_of(register_, "notice"), "✔ حُذف التقرير MPR-02");

  const json::Value& form = v[4];
  EXPECT_EQ(text_of(form, "gateNotice"), "✔ بوابة الاستلام تعمل");
  EXPECT_EQ(text_of(form, "kind"), "concrete") << "the trade the activity's name proposes";
  EXPECT_NE(text_of(form, "name"), "");
  EXPECT_EQ(number_of(form, "items"), 7);
  const std::string photo = text_of(form, "photo");
  EXPECT_TRUE(photo.size() == 23 && photo.starts_with("qa_") && photo.ends_with(".jpg")) << photo;

  const json::Value& qa = v[5];
  EXPECT_EQ(text_of(qa, "failed"), "failed");
  EXPECT_EQ(text_of(qa, "signed").find("موقّع: مدير المكتب — "), 0u) << json::write(qa);
  EXPECT_TRUE(flag_of(qa, "photoShown"));
  EXPECT_EQ(text_of(qa, "refused"),
            "ما ينفعش «مقبول» وفيه بنود ✗ أو لسه ما اتفحصتش — صلّحها أو اختار «مرفوض»");
  EXPECT_EQ(text_of(qa, "status"), "passed");
  EXPECT_EQ(text_of(qa, "notice"), "✔ اعتُمد الاستلام رقم 1: مقبول");

  const json::Value& money = v[6];
  EXPECT_EQ(text_of(money, "notice"), "✔ حُفظت بيانات المالية") << json::write(money);
  EXPECT_EQ(text_of(money, "banner"), "");
  EXPECT_EQ(number_of(money, "parties"), 2);
  EXPECT_EQ(number_of(money, "payments"), 4);
  EXPECT_EQ(money.find("states")->as_array()[0].as_string(), "مدفوعة");
  EXPECT_GE(number_of(money, "months"), 3);
  EXPECT_EQ(json::write(*money.find("totals")), "[\"450,000\",\"45,000\",\"38,000\",\"0\"]");

  const json::Value& backups = v[7];
  EXPECT_EQ(text_of(backups, "notice").find("✔ حُفظت النسخة الاحتياطية (1 مشروع): "), 0u)
      << json::write(backups);
  EXPECT_NE(text_of(backups, "auto").find("بآخر 7 نسخة"), std::string::npos);
  const auto& rows = backups.find("rows")->as_array();
  ASSERT_EQ(rows.size(), 1u) << json::write(backups);
  EXPECT_TRUE(rows[0].as_array()[0].as_string().starts_with("Orvel_"));

  EXPECT_EQ(text_of(v[8], "banner"), "");
  EXPECT_EQ(json::write(*v[8].find("counts")), "[\"1\",\"1\"]");
  EXPECT_EQ(text_of(v[9], "notice"), "تم الاسترجاع (1 مشروع، 1 مستخدم) — سجّل الدخول من جديد");
  EXPECT_FALSE(flag_of(v[9], "side")) << "nobody is signed in after a restore";
  EXPECT_EQ(number_of(v[10], "projects"), 1);
  EXPECT_EQ(json::write(*v[10].find("reports")), "[\"MPR-01\"]") << "the restored data";

  // The report's folder shown, its text shared by chat, the backup folder opened.
  ASSERT_EQ(run.opened.size(), 3u);
  EXPECT_EQ(run.opened[0], fs::path(picture).parent_path().string());
  EXPECT_TRUE(run.opened[1].starts_with("https://wa.me/?text=MPR-01%20%E2%80%94%20V-201%20"))
      << run.opened[1];
  EXPECT_TRUE(run.opened[2].ends_with("/Orvel/Backups")) << run.opened[2];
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
    "الجهاز ده مش مربوط بالجهاز الرئيسي (أو الربط اتلغى) — من شاشة الدخول: «تغيير» ← اربطه "
    "تاني "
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
            "[\"المشاريع\",\"المعالم القادمة\",\"قالب الشركة\",\"التقويمات\",\"الموبايل\",\"لوحات "
            "أوتوكاد\","
            "\"المساعد\",\"التحديثات\",\"المستخدمون\",\"النسخ الاحتياطية\",\"الإعدادات\","
            "\"شبكة المكتب\"]");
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
  EXPECT_EQ(
      json::write(*in.find("menu")),
      "[\"المشاريع\",\"المعالم القادمة\",\"التقويمات\",\"الموبايل\",\"لوحات أوتوكاد\",\"المساعد\","
      "\"التحديثات\",\"الإعدادات\"]");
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

// A small plan in DXF: axes, four columns, an outline, a door swing, a room
// name, a layer whose name looks like markup and one entity the reader skips.
std::string window_test_dxf() {
  std::string out =
      "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
  auto line = [&](const char* layer, double x1, double y1, double x2, double y2) {
    out += "0\nLINE\n8\n" + std::string(layer) + "\n10\n" + std::to_string(x1) + "\n20\n" +
           std::to_string(y1) + "\n11\n" + std::to_string(x2) + "\n21\n" + std::to_string(y2) +
           "\n";
  };
  for (int i = 0; i <= 2; ++i) {
    line("A-AXIS", i * 5000.0, -1000, i * 5000.0, 9000);
    line("A-AXIS", -1000, i * 4000.0, 11000, i * 4000.0);
  }
  for (int i = 0; i <= 2; ++i)
    for (int j = 0; j <= 2; ++j) {
      const double x = i * 5000.0 - 150, y = j * 4000.0 - 150;
      out += "0\nLWPOLYLINE\n8\nS-COLS\n70\n1\n10\n" + std::to_string(x) + "\n20\n" +
             std::to_string(y) + "\n10\n" + std::to_string(x + 300) + "\n20\n" + std::to_string(y) +
             "\n10\n" + std::to_string(x + 300) + "\n20\n" + std::to_string(y + 300) + "\n10\n" +
             std::to_string(x) + "\n20\n" + std::to_string(y + 300) + "\n";
    }
  out +=
      "0\nLWPOLYLINE\n8\nA-WALL\n70\n1\n10\n-300\n20\n-300\n10\n10300\n20\n-300\n10\n10300\n20\n"
      "8300\n10\n-300\n20\n8300\n";
  out += "0\nARC\n8\nA-DOOR\n10\n2000\n20\n-300\n40\n900\n50\n0\n51\n90\n";
  out += "0\nTEXT\n8\nA-TEXT\n10\n1200\n20\n2000\n40\n350\n1\nغرفة نوم 1\n";
  line("<img src=x onerror=alert(1)>", 0, 0, 300, 300);
  out += "0\nSPLINE\n8\nA-WALL\n0\nENDSEC\n0\nEOF\n";
  return out;
}

// A one-page PDF drawn by hand: a frame, a diagonal and a title.
std::string window_test_pdf() {
  const std::string content =
      "2 w 40 40 515 340 re S 40 40 m 555 380 l S BT /F1 28 Tf 70 330 Td (Ground floor) Tj ET";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 420] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    at.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : at) {
    std::string n = std::to_string(off);
    pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// What check_update answers in this test: a package that the program's own
// key signed cannot be made here, so the check's answer stands in for one.
const char kUpdateOffer[] =
    R"({"current":"1.0.0","dir":"/var/lib/orvel/updates","found":{"kind":"update",)"
    R"("version":"9.9.9","released":"2026-11-02","setup":"Orvel-9.9.9.exe","sha256":"ab",)"
    R"("size":73400320,"notes":"إصلاحات <b>مهمة</b> في الجدول\nوسطر تاني"},)"
    R"x("rejected":["old.cvupdate: توقيع ملف التحديث غير صحيح (عُدّل الملف أو ليس أصلياً)"]})x";

// The three screens of drawings, the assistant and updates, clicked through:
// a DXF plan imported and its layers given roles, the service key stored and
// a question with a PDF sheet sent to a stand-in service, and an update
// offered, confirmed and started.
TEST(ShellWindow, DrawingsAssistantAndUpdates) {
  if (!std::getenv("ORVEL_WINDOW_TEST"))
    GTEST_SKIP() << "runs inside xvfb-run (ShellE2E.WindowUnderXvfb)";
  if (!platform::open_display()) GTEST_SKIP() << "no display";
  const fs::path files = platform::fresh_test_dir("window-files");
  const fs::path seen = files / "seen";
  fs::create_directories(seen);
  const fs::path dxf = files / "Villa plan.dxf";
  const fs::path pdf = files / "sheet.pdf";
  std::ofstream(dxf, std::ios::binary) << window_test_dxf();
  std::ofstream(pdf, std::ios::binary) << window_test_pdf();
  Child stub({"/usr/bin/python3", std::string(ORVEL_FIXTURES) + "/ai_stub.py", seen.string()}, {});
  auto port = stub.read_line(30s);
  ASSERT_TRUE(port) << stub.all_stderr();
  ::setenv("ORVEL_AI_BASE_URL", ("http://127.0.0.1:" + *port).c_str(), 1);

  std::atomic<int> installs{0};
  auto intercept = [&](const RouteContext& ctx, std::string_view cmd, std::string_view,
                       platform::Reply& reply) {
    if (cmd == "dxf_open" || cmd == "drawings_open") {
      const fs::path& file = cmd == "dxf_open" ? dxf : pdf;
      invoke_from_shell(ctx, cmd, R"({"path":)" + json::write(json::Value(file.string())) + "}",
                        std::move(reply));
      return true;
    }
    if (cmd == "check_update") {
      reply(true, kUpdateOffer);
      return true;
    }
    if (cmd == "install_update") {
      ++installs;
      reply(true, "\"9.9.9\"");
      return true;
    }
    return false;
  };
  std::vector<PageStep> steps = {
      {"20-drawings", R"JS(
        await signInFirstAdmin();
        const line = shown($('#update-line')) ? $('#update-line span').textContent : '';
        $('#menu-drawings').click();
        await waitFor(() => $('#dxf-hint')?.textContent, 'the converter hint');
        $('#dxf-import').click();
        const busy = shown($('#dxf-busy')) && $('#dxf-import').disabled;
        await waitFor(() => $('#dxf-plan') || banner(), 'the plan');
        const role = (name, value) => {
          const sel = $$('.dxf-layer-row').find((r) => r.dataset.name === name).querySelector('select');
          sel.value = value;
          sel.dispatchEvent(new Event('change'));
        };
        role('A-AXIS', 'axes');
        role('S-COLS', 'columns');
        role('A-WALL', 'outlines');
        role('A-DOOR', 'openings');
        const hide = $$('.dxf-layer-row').find((r) => r.dataset.name === 'A-TEXT').querySelector('input');
        hide.click();
        const hidden = $$('#dxf-plan g.dxf-layer')[4].style.display;
        hide.click();
        // The roles saved as the office's map, one role taken off, the map applied again.
        fill($('#dxf-template-form'), { name: 'مكتب الاستشاري' });
        $('#dxf-template-form').requestSubmit();
        await waitFor(() => $('#dxf-template option'), 'the saved map');
        role('S-COLS', '');
        $('#dxf-template-apply').click();
        await waitFor(() => toast().startsWith('✔ طُبّق'), 'the map applied');
        await frames();
        const plan = $('#dxf-plan').getBoundingClientRect();
        const shell = await import('/shell.js');
        const stored = await shell.invoke('dxf_templates', {});
        return JSON.stringify({
          stored: stored.map((t) => t.map),
          line, busy, banner: banner(), hint: $('#dxf-hint').textContent,
          file: $('#dxf-file').textContent, skipped: $('#dxf-skipped')?.textContent ?? '',
          layers: $$('.dxf-layer-row .layer-name').map((n) => n.textContent),
          images: $$('#drawings img').length,
          texts: $$('#dxf-plan text').map((t) => t.textContent),
          roles: $$('#dxf-plan g.dxf-layer').map((g) => g.getAttribute('class').trim()),
          planSize: [Math.round(plan.width), Math.round(plan.height)],
          hidden, maps: $$('#dxf-template option').map((o) => o.textContent), applied: toast(),
        });
      )JS"},
      {"21-assistant-key", R"JS(
        $('#menu-assistant').click();
        const f = await waitFor(() => $('#ai-key-form'), 'the key form');
        const before = $('#ai-key-status').textContent;
        const needsKey = Boolean($('#ai-needs-key'));
        fill(f, { key: '  sk-ant-window-test-0123456789wxyz ' });
        f.requestSubmit();
        await waitFor(() => $('#ai-key-status')?.dataset.hint || banner(), 'the key stored');
        await waitFor(() => $('#ai-form'), 'the chat');
        await frames();
        return JSON.stringify({ before, needsKey, hint: $('#ai-key-status').dataset.hint, shown: $('#ai-key-status').textContent, notice: toast(), banner: banner() });
      )JS"},
      {"22-assistant-chat", R"JS(
        $('#ai-attach').click();
        await waitFor(() => $('.ai-sheet') || $('.ai-msg.error') || banner(), 'the sheet');
        const sheet = $('.ai-sheet')?.textContent ?? '';
        $('#ai-question').value = 'كام عمود في اللوحة دي؟';
        $('#ai-form').requestSubmit();
        await waitFor(() => $('.ai-msg.assistant') || $('.ai-msg.error'), 'the reply');
        await frames();
        return JSON.stringify({
          sheet, banner: banner(),
          messages: $$('.ai-msg').map((m) => [m.className.replace('ai-msg ', ''), m.querySelector('.ai-text').textContent]),
          working: shown($('#ai-working')),
        });
      )JS"},
      {"23-updates", R"JS(
        $('#update-open').click();
        await waitFor(() => $('#update-found'), 'the update screen');
        await frames();
        return JSON.stringify({
          current: $('#update-current').textContent, dir: $('#update-dir').textContent,
          version: $('#update-found').dataset.version, notes: $('#update-notes').textContent,
          bold: $$('#update-notes b').length,
          rejected: $$('#update-rejected li').map((li) => li.textContent),
        });
      )JS"},
      {"24-update-confirm", R"JS(
        $('#update-install').click();
        await waitFor(() => $('#confirm-dialog'), 'the confirmation');
        await frames();
        return JSON.stringify({ text: $('#confirm-dialog p').textContent });
      )JS"},
      {"", R"JS(
        $('#confirm-yes').click();
        // A notice of an earlier step may still be showing.
        await waitFor(() => toast().includes('9.9.9') || banner(), 'the installer started');
        return JSON.stringify({ notice: toast(), banner: banner() });
      )JS"},
  };
  auto v = answers_of(run_page_steps("drawings", steps, nullptr, intercept), steps.size());
  ::unsetenv("ORVEL_AI_BASE_URL");
  ASSERT_EQ(v.size(), steps.size());

  const json::Value& d = v[0];
  EXPECT_EQ(text_of(d, "line"), "فيه تحديث جديد للبرنامج: النسخة 9.9.9");
  EXPECT_TRUE(flag_of(d, "busy")) << "the import shows that it works";
  EXPECT_EQ(text_of(d, "banner"), "");
  EXPECT_EQ(text_of(d, "hint"), "مفيش محوّل DWG على الجهاز: احفظ اللوحة من الأوتوكاد كـ DXF الأول.");
  EXPECT_EQ(text_of(d, "file"), "Villa plan.dxf");
  EXPECT_EQ(text_of(d, "skipped"), "عناصر لم تُرسم: 1");
  EXPECT_EQ(json::write(*d.find("layers")),
            R"(["A-AXIS","S-COLS","A-WALL","A-DOOR","A-TEXT","<img src=x onerror=alert(1)>"])");
  EXPECT_EQ(number_of(d, "images"), 0) << "a layer name is text, never markup";
  EXPECT_EQ(json::write(*d.find("texts")), R"(["غرفة نوم 1"])");
  EXPECT_EQ(json::write(*d.find("roles")),
            R"(["dxf-layer role-axes","dxf-layer role-columns","dxf-layer role-outlines",)"
            R"("dxf-layer role-openings","dxf-layer","dxf-layer"])");
  EXPECT_GT(d.find("planSize")->as_array()[0].to_double(), 500);
  EXPECT_EQ(text_of(d, "hidden"), "none");
  EXPECT_EQ(json::write(*d.find("maps")), R"(["مكتب الاستشاري"])");
  EXPECT_EQ(text_of(d, "applied"), "✔ طُبّق قالب «مكتب الاستشاري» على طبقات اللوحة");
  EXPECT_EQ(
      json::write(*d.find("stored")),
      R"([{"axes":["A-AXIS"],"columns":["S-COLS"],"openings":["A-DOOR"],"outlines":["A-WALL"]}])")
      << "the office's map, kept by the program";

  EXPECT_EQ(text_of(v[1], "before"), "مفيش مفتاح Claude API محفوظ على الجهاز ده.");
  EXPECT_TRUE(flag_of(v[1], "needsKey")) << "the key is asked for before the chat";
  EXPECT_EQ(text_of(v[1], "hint"), "…wxyz");
  EXPECT_EQ(text_of(v[1], "banner"), "");

  const json::Value& c = v[2];
  EXPECT_EQ(text_of(c, "banner"), "");
  EXPECT_EQ(text_of(c, "sheet").find("sheet.pdf (1)"), 0u) << json::write(c);
  EXPECT_EQ(json::write(*c.find("messages")),
            R"([["user","كام عمود في اللوحة دي؟"],["assistant","أهلاً — الرد"]])");
  EXPECT_FALSE(flag_of(c, "working"));
  // The request as the service got it: the page as an image, then the question.
  std::ifstream body_file(seen / "1.body", std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(body_file)),
                         std::istreambuf_iterator<char>());
  auto sent = json::parse(body);
  ASSERT_TRUE(sent);
  const auto& content = sent->find("messages")->as_array().at(0).find("content")->as_array();
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(text_of(*content[0].find("source"), "media_type"), "image/jpeg");
  EXPECT_GT(text_of(*content[0].find("source"), "data").size(), 10000u) << "a drawn page";
  EXPECT_EQ(text_of(content[1], "text"), "كام عمود في اللوحة دي؟");
  EXPECT_EQ(text_of(*sent, "fallbacks"), "default");
  EXPECT_EQ(sent->find("max_tokens")->to_double(), 4000);

  EXPECT_EQ(text_of(v[3], "version"), "9.9.9");
  EXPECT_EQ(text_of(v[3], "notes"), "إصلاحات <b>مهمة</b> في الجدول\nوسطر تاني");
  EXPECT_EQ(number_of(v[3], "bold"), 0) << "package notes are text";
  EXPECT_EQ(json::write(*v[3].find("rejected")),
            R"x(["old.cvupdate: توقيع ملف التحديث غير صحيح (عُدّل الملف أو ليس أصلياً)"])x");
  EXPECT_NE(text_of(v[4], "text").find("9.9.9"), std::string::npos);
  EXPECT_EQ(text_of(v[5], "notice"), "✔ بدأ تثبيت النسخة 9.9.9 — البرنامج هيقفل دلوقتي");
  EXPECT_EQ(installs.load(), 1);
  fs::remove_all(files);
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
