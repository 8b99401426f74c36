// The shared application state and the application handle.
//
// `AppState` is built once by the set-up step and registered with the
// handle's state registry, which keeps it until the process ends. Every
// command body, server thread and the second-start handling reach the
// database and the signed-in user through it, each field only under its lock.
//
// `AppHandle` is what the program knows of the running shell: the state
// registry, the folders, events to the page, the window, dialogs, the
// opener and exit. It is shared by reference by every thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/edit/undo_history.h"
#include "app/figures_ahead.h"
#include "app/login_throttle.h"
#include "app/readers.h"
#include "app/wal_checkpoints.h"
#include "core/lock.h"
#include "core/sqlite.h"
#include "platform/dialogs.h"
#include "platform/folder_lock.h"
#include "platform/folders.h"
#include "platform/opener.h"
#include "platform/shell.h"
#include "store/types/user.h"

namespace orvel {

// One undoable step of a user's project history.
struct UndoStep {
  std::string label;
  std::string snapshot;
  // Names the step (the change it takes back), so that an undo or redo
  // takes back the very step its button showed: given when the step is
  // pushed and kept as an undo or redo moves it between the lists. Never
  // repeats within a program's run, and most unlikely one of an earlier
  // run; a page's number holds it exactly (it stays below 2^53).
  std::int64_t id = 0;
  // The calendar the snapshot puts the project on, and whether that calendar
  // was deleted while the step waited: a calendar made later may have been
  // given the same id, and the step must never put the project on it.
  std::optional<std::int64_t> calendar_id;
  bool calendar_deleted = false;
};

// The undo and redo lists of one user on one project: each step keeps the
// project's snapshot from before it. `undo_ended` is what took the steps
// below the oldest undo step away, `redo_ended` what emptied the redo list
// (none when the user's own steps did, or nothing did).
struct UndoHistory {
  std::deque<UndoStep> undo;
  std::deque<UndoStep> redo;
  std::optional<UndoEnd> undo_ended;
  std::optional<UndoEnd> redo_ended;
  // When a step last entered it (pushed, or moved by an undo or redo), in
  // such entries of all histories: the histories used longest ago give up
  // steps first (undo_history.h).
  std::uint64_t pushed = 0;
};

// Keyed by (user id, project id).
using UndoMap = std::map<std::pair<int64_t, int64_t>, UndoHistory>;

struct AppState {
  // The lock on the application-data folder, held while the database is open
  // (first here, so it is released last). Empty for a state made by hand.
  platform::FolderLock data_folder_lock;
  // The database file's full path, as `app_info` reports it. Never changes.
  std::string db_path;
  // Readers beside the writer (made before it from its connection, so they
  // close after it).
  ReaderPool readers;
  PoisonableLock<sql::Connection> db;
  // The user signed in on this computer.
  PoisonableLock<std::optional<User>> session;
  // A project file waiting for the page to take it.
  PoisonableLock<std::optional<std::string>> pending_open_file;
  PoisonableLock<UndoMap> undo_history;
  // Wrong sign-ins per user name, in memory only.
  LoginThrottle login_throttle;
  // The write-ahead log's checkpoints, on a thread of their own after the
  // commands that fill it, or null (the connection then checkpoints in its
  // commits). Stopped before the connection closes.
  std::unique_ptr<WalCheckpoints> checkpoints;
  // The list's figures being counted ahead after a start, or null. Set
  // before the state is registered; last here, so its count stops and gives
  // its reader back first.
  std::unique_ptr<FiguresAhead> figures_ahead;

  AppState(std::string path, sql::Connection conn, std::optional<std::string> pending)
      : db_path(std::move(path)),
        readers(wal_file(conn)),
        db(std::move(conn)),
        pending_open_file(std::move(pending)) {}
  // Closes the database in order (close_database) before the members go.
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Set once close_database has begun.
  std::atomic<bool> closed{false};
};

// The database's end, on every road out of the program: the count ahead and
// the log's own checkpoints stop, the readers close (a connection that only
// reads cannot merge the write-ahead log, and while one is open the writer
// cannot empty it), the writer merges the log into the database file and
// truncates it, then closes. The database file alone is then the whole
// database. A command that comes later finds the readers and the writer's
// lock closed, and fails at once with kClosingText. Waits for a command that holds
// the writer or a reader to let it go; runs once, later calls return at once.
void close_database(AppState& state);

class AppHandle {
 public:
  AppHandle(platform::Shell& shell, platform::Opener& opener, std::vector<std::string> args)
      : shell_(shell), opener_(opener), args_(std::move(args)) {}
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  // The state registry: the first registration wins; a later value is
  // dropped with everything it owns (its connection included). Returns
  // whether VALUE was kept.
  bool register_state(std::unique_ptr<AppState> value);
  // The registered state, or null before set-up has registered one.
  AppState* state() const { return state_.load(std::memory_order_acquire); }

  platform::Shell& shell() { return shell_; }
  platform::Opener& opener() { return opener_; }
  // This process's command line, program path first.
  const std::vector<std::string>& args() const { return args_; }

  // Sends an event to the page from any thread; an event sent before the page
  // has loaded is lost.
  void emit(std::string_view name, std::string_view payload_json) {
    shell_.emit(name, payload_json);
  }

  // Ends the program with CODE from any thread: the program's closing step
  // (set by the start-up with on_exit: the servers stop and the database is
  // closed) runs first, pending output is flushed, nothing else runs.
  [[noreturn]] void exit(int code);
  void on_exit(std::function<void()> closing) { closing_ = std::move(closing); }

 private:
  platform::Shell& shell_;
  platform::Opener& opener_;
  std::vector<std::string> args_;
  std::function<void()> closing_;
  std::mutex registry_mutex_;
  std::unique_ptr<AppState> owned_;
  std::atomic<AppState*> state_{nullptr};
};

// The application-data folder ($XDG_DATA_HOME/com.corvantis.planner), or
// "unknown path". Not created here; start-up has created it.
Result<std::string> app_data_dir(AppHandle& app);

// Documents/Orvel, moving an older Documents/Corvantis there first when only
// it exists. Not created here: a caller that writes into it creates it.
Result<std::string> export_dir(AppHandle& app);

// The native open or save dialog owned by the window "main"; nothing when
// cancelled or failed. Blocks the calling command thread until it closes.
std::optional<std::string> show_file_dialog(AppHandle& app, bool save, std::string_view title,
                                            const platform::FileFilter& filter,
                                            std::string_view initial_name);

}  // namespace orvel
