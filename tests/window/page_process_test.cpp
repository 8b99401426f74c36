// The page's web process ending while a user works: the window loads the
// page again, keeps the user where they were, and tells the saves that
// ended meanwhile in the new page. A page loaded again ends the window's
// wait for what a script of the page before did.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell_page.h"
#include "core/json/write.h"
#include "core/wait_testing.h"
#include "platform/scripted_dialogs.h"
#include "platform/window/page_calls.h"
#include "platform/window/window_shell.h"
#include "window/harness.h"
#include "window/office_window.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace window_testing;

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

// A reload in the middle of the wait for a script's outcome, whose answer
// the engine reported lost while the script went on: the wait ends, once,
// as the new page takes the old one's place, before anything the new page
// runs has answered; the new page is never asked for the old page's
// outcome, though a script run in it at once keeps its own outcome there
// too, and gets its own answer.
TEST_F(ShellWindow, AReloadEndsTheWaitForAnOutcomeOfThePageBefore) {
  auto page = builtin_page();
  ASSERT_TRUE(page);
  struct Run {
    std::unique_ptr<platform::WindowShell> shell;
    // What happened, in order: the reload's load beginning, its new page
    // committed, and each answer a script got.
    std::vector<std::string> seen;
    bool reloading = false;
    std::function<void(Result<std::string>)> answer(const std::string& what) {
      return [this, what](Result<std::string> r) {
        seen.push_back(what + ": " + (r ? *r : r.error()));
        if (what == "the new page") shell->quit();
      };
    }
  } run;
  run.shell = platform::WindowShell::create(
      *page, [](std::string_view cmd, std::string_view, platform::Reply reply) {
        reply(false, "Command " + std::string(cmd) + " not found");
      });
  auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(program_window())));
  Connected on_load(view, "load-changed",
                    G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                      auto& run = *static_cast<Run*>(data);
                      if (!run.reloading) return;
                      if (event == WEBKIT_LOAD_STARTED) run.seen.push_back("load began");
                      if (event != WEBKIT_LOAD_COMMITTED) return;
                      run.seen.push_back("new page");
                      run.shell->run_script("return 'its own';", run.answer("the new page"));
                    }),
                    &run);
  platform::lose_page_answers_for_testing([](std::string_view body) {
    return body.find("__waitsForever = true") != std::string_view::npos;
  });
  run.shell->on_loaded([&] {
    if (run.reloading) return;
    run.shell->run_script("window.__waitsForever = true; await new Promise(() => {});",
                          run.answer("the wait"));
    // Once the page is at it, the page loads again.
    run.shell->run_script("return String(window.__waitsForever);",
                          [&, view](Result<std::string> r) {
                            run.answer("waiting")(std::move(r));
                            run.reloading = true;
                            webkit_web_view_reload(view);
                          });
  });
  QuitAfter guard(60);
  run.shell->run({});
  platform::lose_page_answers_for_testing(nullptr);
  run.shell.reset();  // a wait still going would end now
  const std::vector<std::string>& seen = run.seen;
  std::string all;
  for (const std::string& s : seen) all += "[" + s + "] ";
  const auto at = [&](const std::string& what) {
    return std::find(seen.begin(), seen.end(), what) - seen.begin();
  };
  const std::string ended = "the wait: " + std::string(platform::kPageLoadWent);
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                          [](const std::string& s) { return s.starts_with("the wait"); }),
            1)
      << all;
  EXPECT_LT(at("waiting: true"), at("load began")) << all;
  EXPECT_LT(at("load began"), at("new page")) << all;
  EXPECT_EQ(at(ended), at("new page") + 1) << "the wait ends as the new page comes: " << all;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "the new page: its own"), 1) << all;
}
// The first step of a save's walk: a project's schedule shown, as a user
// opens it before saving the project to a file.
const std::string kScheduleShown = R"JS(
  await signInFirstAdmin();
  const shell = await import('/shell.js');
  const plot = { company: null, area: null, suburb: null, block: null, plot_no: null };
  const calc = await shell.invoke('create_project', { input: {
    code: 'V-7', name: 'فيلا الرد المتأخر', client: null, model_idx: 13, start: 46390,
    target: null, footing: null, start_phase: null, end_phase: null, plot } });
  location.hash = `#/projects/${calc.project_id}/schedule`;
  await waitFor(() => $('#schedule .g-bar'), 'the chart');
)JS";
// «حفظ كملف مشروع» from the schedule's file menu.
const std::string kSave = R"JS(
  if (!shown($('#export-menu-list'))) $('#export-menu').click();
  (await waitFor(() => $('#save-project-file'), 'the menu')).click();
)JS";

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
  // Releases save N once the page it was asked from has gone, and waits for its answer.
  auto release = [&](int n) {
    return [&, n](const std::string&) {
      held[n] = false;
      EXPECT_TRUE(spin_until([&] { return answered > n; }, 60))
          << "save " << n << " never answered";
    };
  };
  std::vector<PageStep> steps = {
      {"", kScheduleShown + kSave + "return '{}';", true,
       [&](const std::string&) {
         EXPECT_TRUE(spin_until([&] { return entered > 0; }, 60)) << "the save never came";
         for (pid_t p : web_processes()) ::kill(p, SIGKILL);
       }},
      {"", note_notices, false, release(0)},
      {"late-notice", R"JS(
        const notice = await waitFor(() => window.__notices[0], 'the late notice');
        await waitFor(() => $('#schedule .g-bar'), 'the chart');
      )JS" + kSave + "return JSON.stringify({ notice, banner: banner() });",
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

// A command of the page held in the program until the test lets it go:
// whether it came, and whether it was answered once let go.
struct HeldCommand {
  std::atomic<bool> held = true, entered = false, answered = false;

  // Holds the commands PICKS chooses (by name and arguments); the rest pass.
  PageIntercept intercept(std::function<bool(std::string_view, std::string_view)> picks) {
    return [this, picks](const RouteContext&, std::string_view cmd, std::string_view args,
                         platform::Reply& reply) {
      if (!picks(cmd, args)) return false;
      entered = true;
      testing_support::wait_until([&] { return !held; });
      reply = [this, inner = reply](bool ok, std::string text) {
        inner(ok, std::move(text));
        answered = true;
      };
      return false;
    };
  }
};

// A save whose answer reaches the page just as the page's process ends (it
// is handed over, and the process dies before it reads it; the window hears
// of the end only a moment later) is told in the page loaded next, as one
// answered after the end: the file is written and the user hears so.
TEST_F(ShellWindow, SaveAnsweredAsThePageDiesShowsInTheNewPage) {
  const fs::path folder = fs::path(std::getenv("HOME")) / "answer-as-page-dies";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path saved = folder / "V-7.cvproj";
  platform::ScriptedDialogs dialogs({saved.string()});
  HeldCommand save;
  auto& [held, entered, answered] = save;
  const PageIntercept hold = save.intercept(
      [](std::string_view cmd, std::string_view) { return cmd == "save_project_file"; });
  std::vector<PageStep> steps = {
      {"", kScheduleShown + kSave + "return '{}';", true,
       [&](const std::string&) {
         ASSERT_TRUE(spin_until([&] { return entered.load(); }, 60)) << "the save never came";
         // The page's process stops where it stands: the answer handed to
         // it lies unread until it is killed.
         const std::vector<pid_t> pages = web_processes();
         ASSERT_FALSE(pages.empty());
         for (pid_t p : pages) ::kill(p, SIGSTOP);
         held = false;
         ASSERT_TRUE(spin_until([&] { return answered.load(); }, 60)) << "the save never answered";
         // The answer goes to the page from the window's loop: a task queued
         // after it runs once it has been handed over.
         bool handed = false;
         g_idle_add(
             +[](gpointer flag) {
               *static_cast<bool*>(flag) = true;
               return G_SOURCE_REMOVE;
             },
             &handed);
         ASSERT_TRUE(spin_until([&] { return handed; }, 60));
         for (pid_t p : pages) ::kill(p, SIGKILL);
       }},
      {"answer-as-page-dies", R"JS(
        const said = () => $('#toast .banner-text') ? shownText($('#toast .banner-text')) : '';
        const notice = await waitFor(said, 'the notice of the save');
        await waitFor(() => $('#schedule .g-bar'), 'the chart');
        return JSON.stringify({ notice, restarted: Boolean($('#restart-line')), banner: banner() });
      )JS"},
  };
  PageRun run = run_page_steps("answer-as-page-dies", steps, &dialogs, hold);
  held = false;
  auto v = answers_of(run, steps.size());
  ASSERT_EQ(v.size(), steps.size());
  EXPECT_TRUE(fs::exists(saved));
  EXPECT_TRUE(flag_of(v[1], "restarted")) << "the page was loaded again after its process ended";
  EXPECT_EQ(text_of(v[1], "notice"), "✔ حُفظ المشروع في " + saved.string());
  EXPECT_EQ(text_of(v[1], "banner"), "");
}

// On a linked computer, the page's process dies while the user's save of
// «بيانات المشروع» waits for the main device: the page loaded again tells
// that the save went through, shows what it saved, and never names the user
// in the change notice for his own save, which it counts as its own write
// on its way from the moment it came.
TEST_F(ShellWindow, LinkedSaveOnItsWayAsThePageDiesIsToldAsTheNewPagesOwn) {
  office_window::OfficeEnvironment office("save-as-page-dies");
  ASSERT_NE(office.port, 0);
  office_window::ServingMain serving(office);
  testing_support::Instance& main = serving.program;
  const std::string project = std::to_string(serving.project);
  office_window::RevisionReads rev_reads;
  HeldCommand save;
  auto& [held, entered, answered] = save;
  const PageIntercept reads = rev_reads.intercept();
  const PageIntercept held_save = save.intercept([](std::string_view cmd, std::string_view args) {
    return cmd == "net_call" && args.find(R"("cmd":"set_project_info")") != std::string_view::npos;
  });
  const PageIntercept hold = [&](const RouteContext& ctx, std::string_view cmd,
                                 std::string_view args, platform::Reply& reply) {
    return reads(ctx, cmd, args, reply) || held_save(ctx, cmd, args, reply);
  };
  const std::string name = "فيلا المكتب بعد التعديل";
  std::vector<PageStep> steps = {
      office_window::link_step(office.addr, serving.code),
      {"",
       office_window::kLinkedPage + R"JS(
        await signIn('eng', 'password2');
        location.hash = '#/projects/)JS" +
           project + R"JS(/info';
        const f = await waitFor(() => $('#info-form'), 'the project\'s data');
        fill(f, { name: ')JS" +
           name + R"JS(' });
        await frames();
        return JSON.stringify({ at: middleOf(f.querySelector('button[type="submit"]')) });
      )JS",
       true,
       [&](const std::string& answer) {
         click_answer(answer);
         ASSERT_TRUE(spin_until([&] { return entered.load(); }, 60)) << "the save never came";
         for (pid_t p : web_processes()) ::kill(p, SIGKILL);
       }},
      // The new page has taken the revision in before the save lands.
      {"",
       R"JS(
        await waitFor(() => $('#toast') && $('#info-form'), 'the screen again');
        window.__notices = [];
        new MutationObserver(() => {
          const t = toast();
          if (t && window.__notices.at(-1) !== t) window.__notices.push(t);
        }).observe($('#toast'), { attributes: true, childList: true, subtree: true, characterData: true });
      )JS" +
           office_window::kTwoPolls + "return '{}';",
       false,
       [&](const std::string&) {
         held = false;
         EXPECT_TRUE(spin_until([&] { return answered.load(); }, 60)) << "never answered";
       }},
      {"linked-save-as-page-dies", R"JS(
        const road = await import('/lib/call.js');
        const notice = await waitFor(() => window.__notices[0], 'the notice of the save');
        )JS" + office_window::kTwoPolls +
                                       R"JS(
        await waitFor(() => $('#info-form'), 'the screen');
        await frames();
        return JSON.stringify({
          notice, saved: notice === road.LATE_SAVED, notices: window.__notices.length,
          bar: shown($('#change-bar')) ? shownText($('#change-text')) : '', banner: banner(),
          name: $('#info-form').elements.name.value, restarted: Boolean($('#restart-line')),
        });
      )JS"},
  };
  PageRun run = run_page_steps("linked-save-as-page-dies", steps, nullptr, hold);
  held = false;
  auto v = answers_of(run, steps.size());
  const json::Value stored = main.ok("list_projects");
  main.stop();
  ASSERT_EQ(v.size(), steps.size());
  std::string stored_name;
  for (const json::Value& p : stored.as_array())
    if (p.find("id")->to_double() == double(serving.project))
      stored_name = p.find("name")->as_string();
  EXPECT_EQ(stored_name, name) << "the save landed";
  const json::Value& after = v[3];
  EXPECT_TRUE(flag_of(after, "restarted")) << "the page was loaded again after its process ended";
  EXPECT_TRUE(flag_of(after, "saved"))
      << "the user is told the save went through: " << text_of(after, "notice");
  EXPECT_EQ(number_of(after, "notices"), 1);
  EXPECT_EQ(text_of(after, "bar"), "") << "no notice names the user for his own save";
  EXPECT_EQ(text_of(after, "banner"), "");
  EXPECT_EQ(text_of(after, "name"), name) << "the screen shows what was saved";
}

}  // namespace
}  // namespace orvel
