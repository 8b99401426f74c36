#include "app/state.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace orvel {

bool AppHandle::register_state(std::unique_ptr<AppState> value) {
  std::lock_guard g(registry_mutex_);
  if (owned_) return false;
  owned_ = std::move(value);
  state_.store(owned_.get(), std::memory_order_release);
  return true;
}

AppState::~AppState() { close_database(*this); }

void close_database(AppState& state) {
  if (state.closed.exchange(true)) return;
  if (state.figures_ahead) state.figures_ahead->stop();
  if (state.checkpoints) state.checkpoints->stop();
  state.readers.close();
  auto db = state.db.lock();
  if (!db) return;  // poisoned: the next start recovers the log
  if ((**db).is_open()) {
    // A failure (another program reading the file past the busy timeout)
    // leaves the rest of the log for the next start to merge.
    (void)sqlite3_wal_checkpoint_v2((**db).raw(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                    nullptr);
    **db = sql::Connection();
  }
  // Later commands fail at once, told that the program is closing, instead
  // of using the closed connection.
  db->close();
}

void AppHandle::exit(int code) {
  if (closing_) closing_();
  std::fflush(nullptr);
  std::_Exit(code);
}

Result<std::string> app_data_dir(AppHandle&) {
  auto dir_r = platform::app_data_dir();
  if (!dir_r) return fail(std::move(dir_r).error());
  auto dir = std::move(*dir_r);
  return dir.string();
}

Result<std::string> export_dir(AppHandle&) {
  auto docs_r = platform::documents_dir();
  if (!docs_r) return fail(std::move(docs_r).error());
  auto docs = std::move(*docs_r);
  return platform::export_dir(docs).string();
}

std::optional<std::string> show_file_dialog(AppHandle& app, bool save, std::string_view title,
                                            const platform::FileFilter& filter,
                                            std::string_view initial_name) {
  platform::FileDialogRequest request{save, std::string(title), filter, std::string(initial_name),
                                      ""};
  // A save dialog opens in the export folder (made when missing), where the
  // program writes its other files, rather than in the process's working
  // folder; without one the toolkit chooses.
  if (save) {
    if (auto dir = export_dir(app)) {
      std::error_code ec;
      std::filesystem::create_directories(*dir, ec);
      if (!ec) request.folder = std::move(*dir);
    }
  }
  return app.shell().file_dialog(request);
}

}  // namespace orvel
