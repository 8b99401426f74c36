#include "app/setup.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/cmd/net.h"
#include "app/mobile/site_server.h"
#include "app/net/server/file_transfer.h"
#include "core/failure_text.h"
#include "core/part_files.h"
#include "core/target_guard.h"
#include "core/unicode.h"
#include "platform/folders.h"
#include "platform/secret.h"
#include "store/backup.h"
#include "store/db.h"
#include "store/db_seed.h"
#include "store/result_figures.h"
#include "store/seed.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// What the start-up's error box says first when the database cannot be
// opened, migrated or seeded; the engine's or the reader's words follow.
constexpr std::string_view kOpenFailed = "تعذّر فتح قاعدة بيانات البرنامج";

bool ends_with_cvproj(std::string_view arg) {
  constexpr std::string_view kExt = ".cvproj";
  if (arg.size() < kExt.size()) return false;
  std::string_view tail = arg.substr(arg.size() - kExt.size());
  for (std::size_t i = 0; i < kExt.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != kExt[i]) return false;
  }
  return true;
}

// A folder that cannot be used ends start-up without a box; the reason still
// goes to standard error, so a start from a terminal or a script says why.
void report_folder_failure(std::string_view text) {
  std::fprintf(stderr, "error while running Orvel: %.*s\n", int(text.size()), text.data());
  std::fflush(stderr);
}

// Whether the process whose id starts REST (digits, then SEP) has ended.
bool process_ended(std::string_view rest, char sep) {
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (ec != std::errc() || pid <= 0 || end == rest.data() + rest.size() || *end != sep)
    return false;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// A private folder under the temporary folder that a run of this program
// made and left behind when it ended without cleaning up: a drawing
// conversion's or a workbook's, whose name carries the process id, once that
// process is gone (another run of the program, for another data folder, may
// still be using its own); a workbook folder of an older version, whose name
// carries none, once it is a day old.
bool leftover_temp_folder(const std::string& name, std::int64_t age_seconds) {
  const std::string_view n = name;
  constexpr std::string_view kWorkbook = "orvel-xlsx-";
  constexpr std::string_view kDrawing = "orvel_dwg_";
  if (n.starts_with(kWorkbook)) {
    const std::string_view rest = n.substr(kWorkbook.size());
    if (!rest.empty() && rest.front() >= '0' && rest.front() <= '9' &&
        rest.find('-') != std::string_view::npos)
      return process_ended(rest, '-');
    return age_seconds > 24 * 3600;
  }
  if (n.starts_with(kDrawing)) return process_ended(n.substr(kDrawing.size()), '_');
  return false;
}

// What runs that ended without cleaning up left behind, older than this
// start: the parts of files saved where the user chose, the hidden work
// files of copies in the backup folder and of restores in the data folder,
// and this user's private temporary folders.
// Files of a copy still being written by another run stay.
void sweep_leftovers(const fs::path& data_dir) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  // Parts of files saved where the user chose, noted here before they were
  // made, first: the notes' names are no work files'.
  sweep_noted_part_files(data_dir.string());
  sweep_work_files(data_dir.string(), now);
  // No office session outlives the run that made it: its transfer files
  // belong to nobody now.
  net::empty_transfer_folder(data_dir);
  if (auto docs = platform::documents_dir())
    sweep_work_files((platform::export_dir(*docs) / "Backups").string(), now);
  std::error_code ec;
  const fs::path tmp = platform::temp_dir();
  for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    struct stat st {};
    if (!name.starts_with("orvel") || ::lstat(it->path().c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    if (!leftover_temp_folder(name, now - st.st_mtime)) continue;
    std::error_code rm;
    fs::remove_all(it->path(), rm);
  }
}

// The program's folders beside its data folder: its config folder, whose
// key unlocks the secrets it keeps, made or not.
std::vector<std::string> program_folders() {
  std::vector<std::string> out;
  if (auto config = platform::program_config_dir()) out.push_back(config->string());
  return out;
}

// The database, the files beside it and the folder's lock file: no file a
// user chooses to write lands on them or anywhere else in the folder, but
// in the office's transfer folder; nor in the program's other folders.
void guard_data_folder(const fs::path& dir) {
  const std::string db = (dir / kDatabaseFile).string();
  guard_program_data(dir.string(),
                     {db, db + "-wal", db + "-shm", db + "-journal", db + kResultFiguresFileSuffix,
                      (dir / platform::kLockFileName).string()},
                     {(dir / net::kTransferFolder).string()}, program_folders());
  keep_part_notes_in(dir.string());
}

}  // namespace

void show_startup_error(AppHandle& app, std::string_view text) { app.shell().error_box(text); }

Status setup_app(AppHandle& app) {
  auto dir_r = platform::app_data_dir();
  if (!dir_r) {
    report_folder_failure(dir_r.error());
    return fail(std::move(dir_r).error());
  }
  fs::path dir = std::move(*dir_r);
  if (auto made = platform::create_private_dir(dir); !made) {
    report_folder_failure(made.error());
    return made;
  }
  // One process per data folder, whatever its run folder: two would undo
  // each other's edits in the one database. (A state registered already
  // holds it, and a second one would be dropped anyway.)
  platform::FolderLock lock;
  if (!app.state()) {
    auto taken = platform::FolderLock::acquire(dir);
    if (!taken) {
      show_startup_error(app, taken.error());
      return fail(std::move(taken).error());
    }
    lock = std::move(*taken);
    // The folder is this run's alone now: what earlier runs left goes, and
    // no file a user chooses to write may land on what it holds.
    guard_data_folder(dir);
    sweep_leftovers(dir);
  }
  fs::path db_file = dir / kDatabaseFile;

  auto conn = open_database(db_file.string());
  if (!conn) {
    const std::string text = arabic_first(kOpenFailed, conn.error());
    show_startup_error(app, text);
    return fail(text);
  }
  // Both steps read the same built-in seed document; a failure drops the
  // connection, shows its text and ends start-up.
  Status seeded = ok();
  if (auto ids = seed_database(*conn, seed_document()); !ids)
    seeded = fail(std::move(ids).error());
  else
    seeded = ensure_xer_template(*conn, seed_document());
  if (!seeded) {
    *conn = sql::Connection();
    const std::string text = arabic_first(kOpenFailed, seeded.error());
    show_startup_error(app, text);
    return fail(text);
  }

  // A safety copy of a restore that a kill cut short holds only this data.
  drop_unfinished_safety_copy(*conn, dir.string());

  auto state = start_app_state(to_valid_utf8(db_file.string()), std::move(*conn),
                               pick_open_file_arg(app.args()));
  state->data_folder_lock = std::move(lock);
  app.register_state(std::move(state));
  // The site server for phones first, then the office client link and the
  // office server. Their failures are ignored.
  mobile::autostart_site_server(app);
  start_network(app);
  return ok();
}

std::unique_ptr<AppState> start_app_state(std::string db_path, sql::Connection conn,
                                          std::optional<std::string> pending) {
  // The project list's figures kept from the last run are read in now, at
  // start (the page loads in its own process meanwhile), instead of when the
  // list is first asked for after signing in. A failure here is no failure
  // to start: the list reads them itself. When more than a few are missing,
  // they are counted ahead on a reader meanwhile.
  const bool count_ahead = seed_result_figures(conn).value_or(false);
  auto state = std::make_unique<AppState>(std::move(db_path), std::move(conn), std::move(pending));
  state->checkpoints = WalCheckpoints::start(state->db);
  if (count_ahead) state->figures_ahead = FiguresAhead::start(state->readers);
  return state;
}

void stop_app_state(AppState& state) {
  if (state.figures_ahead) state.figures_ahead->stop();
  if (state.checkpoints) state.checkpoints->stop();
  // The figures a change left uncounted (a calendar edit changes every
  // project's) are counted now, while the rows are still in the cache, and
  // kept under the database's mark, so that the next start lists at once
  // however soon after the change the program closes. A failure only leaves
  // the next start to count what the file lacks.
  if (auto db = state.db.lock()) {
    (void)fill_result_figures(**db);
    (void)keep_result_figures(**db);
  }
}

void stop_app(AppHandle* app) {
  mobile::stop_site_server();
  stop_network();
  if (AppState* state = app ? app->state() : nullptr) stop_app_state(*state);
}

std::optional<std::string> pick_open_file_arg(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.empty() || !ends_with_cvproj(arg)) continue;
    std::error_code ec;
    if (fs::is_regular_file(arg, ec)) return arg;
  }
  return std::nullopt;
}

void on_second_instance(AppHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd) {
  app.shell().present();
  std::vector<std::string> resolved = args;
  for (std::size_t i = 1; i < resolved.size(); ++i)
    if (!resolved[i].empty() && resolved[i][0] != '/' && !cwd.empty())
      resolved[i] = (fs::path(cwd) / resolved[i]).string();
  auto path = pick_open_file_arg(resolved);
  AppState* state = app.state();
  if (!state || !path) return;
  if (auto pending = state->pending_open_file.lock()) **pending = std::move(*path);
  app.emit("open-file", "null");
}

Result<std::optional<std::string>> take_open_file(AppState& state, bool signed_in) {
  if (!signed_in) return std::optional<std::string>{};
  auto pending_r = state.pending_open_file.lock();
  if (!pending_r) return fail(std::move(pending_r).error());
  auto pending = std::move(*pending_r);
  return std::exchange(*pending, std::nullopt);
}

}  // namespace orvel
