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
#include <variant>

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

using Instance = platform::SingleInstance;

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

// This start against another running instance of the program: the exit
// code of a start that ends here, or the instance this process now is (null
// when the socket cannot be had: the program then runs without it).
std::variant<int, std::unique_ptr<Instance>> claim_instance(const std::vector<std::string>& args,
                                                            bool headless) {
  // A headless start has no window to hand over to: it only learns whether
  // another instance runs, and then ends with a message instead of serving.
  const Instance::HandOver hand_over = headless ? Instance::HandOver::No : Instance::HandOver::Yes;
  auto socket = platform::instance_socket_path();
  if (!socket) {
    std::fprintf(stderr, "single instance: %s\n", socket.error().c_str());
    return nullptr;
  }
  auto got = Instance::acquire(*socket, args, working_folder(), hand_over);
  if (!got) {
    std::fprintf(stderr, "single instance: %s\n", got.error().c_str());
    return nullptr;
  }
  if (std::holds_alternative<Instance::HandedOver>(*got)) return 0;
  if (std::holds_alternative<Instance::StillClosing>(*got)) {
    // The running program took too long to close: the user is told, in a
    // box when there is a display, rather than left without a window.
    if (!headless && platform::open_display())
      platform::show_error_box(kStillClosingText);
    else
      std::fprintf(stderr, "%s\n", std::string(kStillClosingText).c_str());
    return kExitStillClosing;
  }
  if (std::holds_alternative<Instance::AlreadyRunning>(*got)) {
    std::fprintf(stderr,
                 "error while running Orvel: another Orvel is already running for this user "
                 "(%s); a headless start cannot share it\n",
                 socket->c_str());
    return kExitAlreadyRunning;
  }
  return std::move(std::get<0>(*got));
}

// The program's end, once, on whichever road comes first: the parts of
// files being saved where the user chose go (the save will not end), second
// starts are refused, the servers stop and the project list's figures are
// kept (in the window, while it still exists: the servers may send it
// events), then the database is closed, its write-ahead log merged into the
// file.
class ProgramEnd {
 public:
  explicit ProgramEnd(std::optional<AppHandle>& app) : app_(app) {}

  // Hands a second start to the program on its main thread. False once the
  // program no longer serves, so that nothing is handed to a shell being
  // torn down: the start is told that the program is closing, and waits
  // for its end.
  bool take_start(platform::SecondStart s) {
    auto taken = std::make_shared<std::promise<bool>>();
    auto answer = taken->get_future();
    {
      std::lock_guard g(handing_);
      if (!serving_) return false;
      app_->shell().post([this, taken, s = std::move(s)] {
        const bool still = serving_;
        if (still) on_second_instance(*app_, s.args, s.cwd);
        taken->set_value(still);
      });
    }
    // The start is answered once the main thread has taken it; a main
    // thread busy for long has it queued, and so takes it too.
    if (answer.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return true;
    return answer.get();
  }

  // From now on second starts are told that the program is closing.
  void refuse_starts() {
    std::lock_guard g(handing_);
    serving_ = false;
  }

  // The program serves no more: saves under way where the user chose will
  // not end (their parts go first, before the window's commands are waited
  // for), second starts are refused and the servers stop.
  void stop_serving() {
    std::call_once(stopped_, [&] {
      remove_part_files();
      refuse_starts();
      stop_app(app_ ? &*app_ : nullptr);
    });
  }

  // The whole end: stop_serving, then the database closed.
  void end() {
    std::call_once(ended_, [&] {
      stop_serving();
      if (AppState* state = app_ ? app_->state() : nullptr) close_database(*state);
      // Once more: a copy under way may have made a side file of its part
      // meanwhile, before it saw that the program is closing.
      remove_part_files();
    });
  }

 private:
  std::optional<AppHandle>& app_;
  std::once_flag stopped_, ended_;
  std::mutex handing_;
  std::atomic<bool> serving_{true};
};

// The page's commands go to the command dispatcher, which also answers a
// name it does not know.
platform::Invoke make_invoke(std::optional<AppHandle>& app) {
  return [&app](std::string_view cmd, std::string_view args_json, platform::Reply reply) {
    RouteContext ctx{app ? &*app : nullptr, app ? app->state() : nullptr};
    invoke_from_shell(ctx, cmd, args_json, std::move(reply));
  };
}

// The commands and the set-up step, the same on both shells. The set-up
// makes the application, lets it end the program as every other road does
// (an update that ends it), and then takes second starts.
platform::ShellHooks program_hooks(const std::vector<std::string>& args, platform::Opener& opener,
                                   std::optional<AppHandle>& app, Instance* instance,
                                   ProgramEnd& end) {
  platform::ShellHooks hooks;
  hooks.invoke = make_invoke(app);
  hooks.setup = [&args, &opener, &app, instance, &end](platform::Shell& shell) -> Status {
    app.emplace(shell, opener, args);
    app->on_exit([&end] { end.end(); });
    if (instance)
      instance->listen([&end](platform::SecondStart s) { return end.take_start(std::move(s)); });
    return setup_app(*app);
  };
  return hooks;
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

// What goes last on every road, in this order, while the signal watch still
// stands: the state (and with it the data folder's lock) before the
// single-instance socket, so that a start waiting for this program's end
// finds the folder free.
void release(std::optional<AppHandle>& app, std::unique_ptr<Instance>& instance) {
  app.reset();
  instance.reset();
}

// How long a stop signal waits for the reply of the command under way
// once the data is closed.
constexpr std::chrono::seconds kLastReplyWait{5};

// The line protocol on stdin and stdout. The end of input, or a signal: a
// command under way finishes its database work first (the closing waits for
// its lock), then the program ends with 0.
int run_headless(platform::ShellHooks& hooks, ProgramEnd& end, std::optional<AppHandle>& app,
                 std::unique_ptr<Instance>& instance) {
  hooks.stop = [&end] { end.end(); };
  auto signals = platform::StopSignals::start([&end] {
    end.end();
    // The command under way is told how it ended before the program goes.
    platform::wait_for_replies(kLastReplyWait);
    std::fflush(nullptr);
    std::_Exit(0);
  });
  // The C++ streams alone read and write the lines, in buffered pieces.
  std::ios::sync_with_stdio(false);
  auto dialogs = headless_dialogs();
  const int code = platform::run_headless(std::cin, std::cout, *dialogs, hooks);
  end.end();
  signals.reset();
  release(app, instance);
  return code;
}

// The window, until it closes.
int run_window(const platform::PageTable& page, platform::ShellHooks& hooks, ProgramEnd& end,
               std::optional<AppHandle>& app, std::unique_ptr<Instance>& instance) {
  if (!platform::open_display()) return fatal("cannot open the display");
  hooks.stop = [&end] { end.stop_serving(); };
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
    // The program ends now, whatever its window still shows: a start from
    // here on waits for that end and then opens its own window, rather
    // than being handed to a window on its way out.
    end.refuse_starts();
    std::lock_guard g(window_mutex);
    stop_asked = true;
    if (window) window->quit();
  });
  auto shell = platform::WindowShell::create(page, hooks.invoke, config);
  {
    std::lock_guard g(window_mutex);
    window = shell.get();
    if (stop_asked) window->quit();
  }
  const int code = shell->run(hooks);
  {
    std::lock_guard g(window_mutex);
    window = nullptr;
  }
  // The commands still running finish with the window's end; only then is
  // the database closed, with nobody reading it.
  shell.reset();
  end.end();
  release(app, instance);
  return code;
}

}  // namespace

int run(const std::vector<std::string>& args) {
  keep_freed_memory();
  bool headless = false;
  for (std::size_t i = 1; i < args.size(); ++i) headless = headless || args[i] == "--headless";
  auto claim = claim_instance(args, headless);
  if (const int* code = std::get_if<int>(&claim)) return *code;
  std::unique_ptr<Instance> instance = std::move(std::get<1>(claim));

  auto page = build_page_table();
  if (!page) return fatal(page.error());
  platform::XdgOpener opener;
  std::optional<AppHandle> app;
  ProgramEnd end(app);
  platform::ShellHooks hooks = program_hooks(args, opener, app, instance.get(), end);
  if (headless) return run_headless(hooks, end, app, instance);
  return run_window(*page, hooks, end, app, instance);
}

}  // namespace orvel
