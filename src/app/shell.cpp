#include "app/shell.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

#include "app/dispatch/router.h"
#include "app/setup.h"
#include "app/shell_page.h"
#include "app/state.h"
#include "core/big_buffer.h"
#include "core/part_files.h"
#include "platform/folders.h"
#include "platform/headless.h"
#include "platform/opener.h"
#include "platform/scripted_dialogs.h"
#include "platform/single_instance.h"
#include "platform/stop_signals.h"
#include "platform/window/window_shell.h"

namespace orvel {
namespace {

constexpr std::size_t kPageTableStack = 8 * 1024 * 1024;

int fatal(std::string_view text) {
  std::fprintf(stderr, "error while running Orvel: %.*s\n", int(text.size()), text.data());
  return kExitFatal;
}

// Checks the page table on a thread with an 8 MiB stack while this thread waits.
Result<platform::PageTable> build_page_table() {
  struct Job {
    std::optional<Result<platform::PageTable>> out;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kPageTableStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        static_cast<Job*>(p)->out = builtin_page();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  return std::move(*job.out);
}

std::string working_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// The page's commands go to the command dispatcher, which also answers a
// name it does not know.
platform::Invoke make_invoke(std::optional<AppHandle>& app) {
  return [&app](std::string_view cmd, std::string_view args_json, platform::Reply reply) {
    RouteContext ctx{app ? &*app : nullptr, app ? app->state() : nullptr};
    invoke_from_shell(ctx, cmd, args_json, std::move(reply));
  };
}

std::unique_ptr<platform::Dialogs> headless_dialogs() {
  const char* script = std::getenv("ORVEL_DIALOG_SCRIPT");
  if (script && *script) {
    auto scripted = platform::ScriptedDialogs::from_file(script);
    if (scripted) return std::move(*scripted);
    std::fprintf(stderr, "%s\n", scripted.error().c_str());
  }
  return std::make_unique<platform::StderrDialogs>();
}

}  // namespace

int run(const std::vector<std::string>& args) {
  keep_freed_memory();
  bool headless = false;
  for (std::size_t i = 1; i < args.size(); ++i) headless = headless || args[i] == "--headless";

  // A headless start has no window to hand over to: it only learns whether
  // another instance runs, and then ends with a message instead of serving.
  using Instance = platform::SingleInstance;
  const Instance::HandOver hand_over = headless ? Instance::HandOver::No : Instance::HandOver::Yes;
  std::unique_ptr<Instance> instance;
  if (auto socket = platform::instance_socket_path(); !socket) {
    std::fprintf(stderr, "single instance: %s\n", socket.error().c_str());
  } else if (auto got = Instance::acquire(*socket, args, working_folder(), hand_over); !got) {
    std::fprintf(stderr, "single instance: %s\n", got.error().c_str());
  } else if (std::holds_alternative<Instance::HandedOver>(*got)) {
    return 0;
  } else if (std::holds_alternative<Instance::StillClosing>(*got)) {
    // The running program took too long to close: the user is told, in a
    // box when there is a display, rather than left without a window.
    if (!headless && platform::open_display())
      platform::show_error_box(kStillClosingText);
    else
      std::fprintf(stderr, "%s\n", std::string(kStillClosingText).c_str());
    return kExitStillClosing;
  } else if (std::holds_alternative<Instance::AlreadyRunning>(*got)) {
    std::fprintf(stderr,
                 "error while running Orvel: another Orvel is already running for this user "
                 "(%s); a headless start cannot share it\n",
                 socket->c_str());
    return kExitAlreadyRunning;
  } else {
    instance = std::move(std::get<0>(*got));
  }

  auto page = build_page_table();
  if (!page) return fatal(page.error());

  platform::XdgOpener opener;
  std::optional<AppHandle> app;
  // The program's end, once, on whichever road comes first: the parts of
  // files being saved where the user chose go (the save will not end), the
  // servers stop and the project list's figures are kept (in the window,
  // while it still exists: the servers may send it events), then the
  // database is closed, its write-ahead log merged into the file.
  std::once_flag stopped, ended;
  // Whether second starts are still taken: only while the program serves,
  // so that nothing is handed to a shell being torn down; a start that
  // comes later is told that the program is closing, and waits for its end.
  std::mutex handing;
  std::atomic<bool> serving{true};
  auto stop_serving = [&] {
    std::call_once(stopped, [&] {
      // Saves under way where the user chose will not end: their parts go
      // first, before the window's commands are waited for.
      remove_part_files();
      {
        std::lock_guard g(handing);
        serving = false;
      }
      stop_app(app ? &*app : nullptr);
    });
  };
  auto end_program = [&] {
    std::call_once(ended, [&] {
      stop_serving();
      if (AppState* state = app ? app->state() : nullptr) close_database(*state);
      // Once more: a copy under way may have made a side file of its part
      // meanwhile, before it saw that the program is closing.
      remove_part_files();
    });
  };
  platform::ShellHooks hooks;
  hooks.invoke = make_invoke(app);
  hooks.setup = [&](platform::Shell& shell) -> Status {
    app.emplace(shell, opener, args);
    // An update that ends the program closes it as every other road does.
    app->on_exit(end_program);
    if (instance) {
      instance->listen([&](platform::SecondStart s) -> bool {
        auto taken = std::make_shared<std::promise<bool>>();
        auto answer = taken->get_future();
        {
          std::lock_guard g(handing);
          if (!serving) return false;
          app->shell().post([&app, &serving, taken, s = std::move(s)] {
            const bool still = serving;
            if (still) on_second_instance(*app, s.args, s.cwd);
            taken->set_value(still);
          });
        }
        // The start is answered once the main thread has taken it; a main
        // thread busy for long has it queued, and so takes it too.
        if (answer.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return true;
        return answer.get();
      });
    }
    return setup_app(*app);
  };

  if (headless) {
    // The end of input, or a signal: a command under way finishes its
    // database work first (the closing waits for its lock), then the
    // program ends with 0.
    hooks.stop = end_program;
    auto signals = platform::StopSignals::start([&] {
      end_program();
      std::fflush(nullptr);
      std::_Exit(0);
    });
    // The C++ streams alone read and write the lines, in buffered pieces.
    std::ios::sync_with_stdio(false);
    auto dialogs = headless_dialogs();
    const int code = platform::run_headless(std::cin, std::cout, *dialogs, hooks);
    end_program();
    signals.reset();
    app.reset();
    instance.reset();
    return code;
  }
  if (!platform::open_display()) return fatal("cannot open the display");
  hooks.stop = stop_serving;
  // The window's restored size is kept in the program's data folder.
  platform::WindowConfig config;
  if (auto dir = platform::app_data_dir()) config.size_file = *dir / "window-size";
  // A signal closes the window as ✕ does (once the window is gone, it has
  // nothing left to do). The watch begins before the window shows: a signal
  // that comes while it is being made is kept, and closes it once it exists,
  // rather than ending the program unheard.
  std::mutex window_mutex;
  platform::WindowShell* window = nullptr;
  bool stop_asked = false;
  auto signals = platform::StopSignals::start([&] {
    std::lock_guard g(window_mutex);
    stop_asked = true;
    if (window) window->quit();
  });
  auto shell = platform::WindowShell::create(*page, hooks.invoke, config);
  {
    std::lock_guard g(window_mutex);
    window = shell.get();
    if (stop_asked) window->quit();
  }
  int code = shell->run(hooks);
  {
    std::lock_guard g(window_mutex);
    window = nullptr;
  }
  // The commands still running finish with the window's end; only then is
  // the database closed, with nobody reading it.
  shell.reset();
  end_program();
  // The state goes (and with it the data folder's lock) before the
  // single-instance socket, so that a start waiting for this program's end
  // finds the folder free.
  app.reset();
  instance.reset();
  return code;
}

}  // namespace orvel
