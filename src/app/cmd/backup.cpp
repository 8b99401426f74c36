#include "app/cmd/backup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "app/cmd/areas.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/edit/undo_history.h"
#include "app/net/server/file_transfer.h"
#include "app/state.h"
#include "core/days.h"
#include "core/file_io.h"
#include "core/target_guard.h"
#include "core/unicode.h"
#include "platform/folders.h"
#include "store/audit.h"
#include "store/backup.h"
#include "store/db_seed.h"
#include "store/seed.h"
#include "store/settings.h"
#include "store/users.h"

namespace orvel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBadTime = "وقت غير صحيح";
constexpr std::string_view kBadName = "اسم ملف غير صحيح";
constexpr std::string_view kTooBigToTravel =
    "البيانات أكبر من 120 ميجا، فالنسخة الاحتياطية مش هتنفع تتنقل على الشبكة — خد النسخة "
    "الاحتياطية من على الجهاز الرئيسي نفسه";
constexpr std::string_view kOfficeDataOnMain =
    "الجهاز ده متصل بجهاز رئيسي وبيانات المكتب عليه — خد النسخة الاحتياطية من الجهاز الرئيسي";

const platform::FileFilter& backup_filter() {
  static const platform::FileFilter filter{"نسخة أورفل (*.db)", "db"};
  return filter;
}

bool ends_with_db(std::string_view name) {
  if (name.size() < 3) return false;
  std::string_view tail = name.substr(name.size() - 3);
  return tail[0] == '.' && (tail[1] == 'd' || tail[1] == 'D') && (tail[2] == 'b' || tail[2] == 'B');
}

bool digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY-MM-DD" by its shape.
bool date_shaped(std::string_view s) {
  return s.size() == 10 && s[4] == '-' && s[7] == '-' && digits(s.substr(0, 4)) &&
         digits(s.substr(5, 2)) && digits(s.substr(8, 2));
}

// An automatic copy's name without prefix: "auto_{day}.db" or "auto_{day}_{n}.db".
bool auto_copy_of(std::string_view rest, std::string_view day) {
  if (!rest.starts_with("auto_") || !rest.ends_with(".db")) return false;
  rest = rest.substr(5, rest.size() - 8);
  std::string_view date = rest.substr(0, std::min<std::size_t>(10, rest.size()));
  if (!date_shaped(date) || (!day.empty() && date != day)) return false;
  std::string_view suffix = rest.substr(date.size());
  return suffix.empty() || (suffix.front() == '_' && digits(suffix.substr(1)));
}

bool has_prefix(std::string_view name) {
  return name.starts_with("Orvel_") || name.starts_with("Corvantis_");
}

Result<fs::path> backup_folder(AppHandle& app) {
  ORVEL_ASSIGN(std::string exports, export_dir(app));
  return fs::path(exports) / "Backups";
}

// The folder made private (0700): the copies hold password hashes and keys.
Result<fs::path> private_backup_folder(AppHandle& app) {
  ORVEL_ASSIGN(fs::path folder, backup_folder(app));
  ORVEL_TRY(platform::create_private_dir(folder));
  return folder;
}

std::vector<fs::directory_entry> folder_entries(const fs::path& folder, std::error_code& ec) {
  std::vector<fs::directory_entry> out;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(*it);
  }
  return out;
}

// Today by this computer's clock, or the day before or after it: the day
// of an automatic copy names it and decides what pruning deletes, so it is
// never taken from the caller alone.
bool day_near_today(std::string_view day) {
  if (!date_shaped(day)) return false;
  auto d = parse_day(day);
  return d && std::llabs(*d - today_local_day()) <= 1;
}

// One copy or restore at a time: a restore must find no reader of ours on
// the database when it leaves WAL mode, and two automatic copies of one day
// must not both find the day without a copy.
std::mutex& copies_mutex() {
  static std::mutex m;
  return m;
}

// On a linked computer the signed-in user is an account of the main device,
// which this computer's data does not hold: a copy here could not record
// who made it, and the office's data is on the main device anyway.
Status refuse_main_device_user() {
  if (!remote_call_context().active && client_session_user()) {
    return fail(std::string(kOfficeDataOnMain));
  }
  return ok();
}

// A copy for a linked computer travels down as one file, which cannot be
// larger than the transfer limit: refused before anything is copied or
// recorded.
Status check_copy_can_travel(AppState& state) {
  if (!remote_call_context().active) return ok();
  std::int64_t bytes = 0;
  {
    ORVEL_ASSIGN(auto db, state.db.lock());
    ORVEL_READ(bytes, database_bytes(*db));
  }
  if (static_cast<std::uint64_t>(bytes) > net::kTransferFileMax) {
    return fail(std::string(kTooBigToTravel));
  }
  return ok();
}

// The live data copied into a work file beside `target`. From a snapshot of
// its own when the database allows it, so that other commands are served
// while the pages are copied and checked; else under the database lock.
Result<WorkCopy> copy_live(AppState& state, const std::string& target, BackupTarget mode) {
  std::optional<Snapshot> snapshot;
  {
    ORVEL_ASSIGN(auto db, state.db.lock());
    ORVEL_ASSIGN(snapshot, open_snapshot(*db));
    if (!snapshot) return take_copy(*db, target, mode);
  }
  return take_copy(*snapshot, target, mode);
}

// Gives the copy its name and writes its audit row as one change: the row's
// transaction commits only after the copy has its name, and a copy whose
// row cannot be written or committed is not left behind.
Status place_audited(AppState& state, WorkCopy& copy, const std::string& target, BackupTarget mode,
                     std::int64_t user_id) {
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(*db));
  ORVEL_TRY(audit(*db, user_id, "backup", "database", "", target));
  // A file the copy replaces is kept under a second name until the row is
  // committed, so that it can come back.
  std::string kept;
  if (mode == BackupTarget::kReplace && !copy.part_stem().empty()) {
    kept = copy.part_stem() + "kept";
    if (::link(target.c_str(), kept.c_str()) != 0) kept.clear();
  }
  if (Status placed = copy.place(target, mode); !placed) {
    if (!kept.empty()) ::unlink(kept.c_str());
    return placed;
  }
  Status committed = tx.commit();
  if (!committed) {
    if (kept.empty() || ::rename(kept.c_str(), target.c_str()) != 0) ::unlink(target.c_str());
  } else if (!kept.empty()) {
    ::unlink(kept.c_str());
  }
  return committed;
}

Result<BackupSummary> audited_copy(AppState& state, const std::string& target, BackupTarget mode,
                                   std::int64_t user_id) {
  std::lock_guard one(copies_mutex());
  ORVEL_ASSIGN(WorkCopy copy, copy_live(state, target, mode));
  ORVEL_TRY(place_audited(state, copy, target, mode, user_id));
  return copy.summary();
}

// A copy taken from a snapshot, and the change count when it was opened.
struct EarlyCopy {
  WorkCopy copy;
  std::uint64_t mark = 0;
};

// The safety copy taken from a snapshot without holding the database lock,
// so that other commands are served meanwhile; none where the database
// gives no snapshot.
Result<std::optional<EarlyCopy>> early_safety_copy(AppState& state, const std::string& target) {
  std::optional<Snapshot> snapshot;
  std::uint64_t mark = 0;
  {
    ORVEL_ASSIGN(auto db, state.db.lock());
    ORVEL_READ(mark, change_mark(*db));
    ORVEL_READ(snapshot, open_snapshot(*db));
  }
  if (!snapshot) return std::optional<EarlyCopy>();
  ORVEL_ASSIGN(WorkCopy copy, take_copy(*snapshot, target));
  return std::optional<EarlyCopy>(EarlyCopy{std::move(copy), mark});
}

bool unchanged_since(Connection& db, std::uint64_t mark) {
  auto now = change_mark(db);
  return now && *now == mark;
}

// The restore's audit row, written into the data that replaces the live
// data, so that it is there exactly when the restore happened. The acting
// user is named by the account of the same user name in that data, if any.
Status record_restore(const RestoreCandidate& candidate, const User& user,
                      const std::string& source, const std::string& safety) {
  ORVEL_ASSIGN(Connection copy, open_candidate(candidate));
  std::optional<std::int64_t> id;
  {  // the read ends before the row is written
    ORVEL_ASSIGN(auto found,
                 sql::query(copy, "SELECT id FROM users WHERE username=?", user.username));
    ORVEL_ASSIGN(bool row, found.step());
    if (row) ORVEL_READ(id, found.opt_i64(0));
  }
  return audit(copy, id, "restore", "database", source, restore_audit_details(safety));
}

}  // namespace

Result<std::string> parse_backup_stamp(std::string_view text) {
  auto allowed = [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '_'; };
  if (text.empty() || text.size() > 20 || !std::ranges::all_of(text, allowed)) {
    return fail(std::string(kBadTime));
  }
  return std::string(text);
}

std::string unique_backup_path(const fs::path& folder, std::string_view base) {
  std::error_code ec;
  fs::path candidate = folder / (std::string(base) + ".db");
  for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n) {
    candidate = folder / (std::string(base) + "_" + std::to_string(n) + ".db");
  }
  return candidate.string();
}

std::string_view without_backup_prefix(std::string_view name) {
  if (name.starts_with("Orvel_")) return name.substr(6);
  if (name.starts_with("Corvantis_")) return name.substr(10);
  return name;
}

std::string backup_sort_key(const fs::path& path) {
  return std::string(without_backup_prefix(path.filename().string()));
}

bool is_auto_backup_name(std::string_view name) {
  return has_prefix(name) && auto_copy_of(without_backup_prefix(name), {});
}

bool has_auto_backup_for_day(std::string_view day,
                             const std::vector<fs::directory_entry>& entries) {
  for (const fs::directory_entry& e : entries) {
    const std::string name = e.path().filename().string();
    std::error_code ec;
    // The prefix is optional here: a day's copy without one still counts.
    if (auto_copy_of(without_backup_prefix(name), day) && e.is_regular_file(ec)) {
      return true;
    }
  }
  return false;
}

Status prune_auto_backups(const fs::path& folder, std::uint32_t keep, const fs::path& newest) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries = folder_entries(folder, ec);
  if (ec) return fail(ec.message());
  std::vector<fs::path> copies;
  for (const fs::directory_entry& e : entries) {
    std::error_code rc;
    if (is_auto_backup_name(e.path().filename().string()) && e.is_regular_file(rc)) {
      copies.push_back(e.path());
    }
  }
  if (copies.size() <= keep) return ok();
  std::ranges::stable_sort(copies, {}, [](const fs::path& p) { return backup_sort_key(p); });
  const std::size_t drop = copies.size() - keep;
  for (std::size_t i = 0; i < drop; ++i) {
    if (copies[i] == newest) continue;
    std::error_code rm;
    fs::remove(copies[i], rm);  // a copy that cannot be deleted stays
  }
  return ok();
}

std::vector<BackupFile> list_backup_folder(const fs::path& folder) {
  std::error_code ec;
  std::vector<BackupFile> out;
  for (const fs::directory_entry& e : folder_entries(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (!ends_with_db(name)) continue;
    std::error_code rc;
    const std::uintmax_t size = e.file_size(rc);
    if (rc) continue;
    struct stat st {};
    if (::stat(e.path().c_str(), &st) != 0) continue;
    const std::int64_t seconds = st.st_mtime;
    std::string_view rest = without_backup_prefix(name);
    std::string kind = rest.starts_with("auto_")             ? "auto"
                       : rest.starts_with("before-restore_") ? "before_restore"
                                                             : "manual";
    out.push_back({to_valid_utf8(name), static_cast<std::uint64_t>(size),
                   static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 0)),
                   std::move(kind)});
  }
  std::ranges::stable_sort(out, std::greater<>{}, &BackupFile::modified);
  return out;
}

Result<ExportResult> create_backup(AppHandle& app, AppState& state, std::string stamp) {
  ORVEL_ASSIGN(User user, require_role(state, kAdminRoles));
  ORVEL_TRY(refuse_main_device_user());
  ORVEL_ASSIGN(fs::path folder, backup_folder(app));
  ORVEL_TRY(parse_backup_stamp(stamp));
  ORVEL_TRY(platform::create_private_dir(folder));
  const std::string target = unique_backup_path(folder, "Orvel_" + stamp);
  ORVEL_ASSIGN(BackupSummary copy, audited_copy(state, target, BackupTarget::kNew, user.id));
  return ExportResult{target, static_cast<std::uint64_t>(copy.projects), "db"};
}

Result<std::optional<ExportResult>> backup_to_file(AppHandle& app, AppState& state,
                                                   std::string stamp,
                                                   std::optional<std::string> path) {
  ORVEL_ASSIGN(User user, require_role(state, kAdminRoles));
  ORVEL_TRY(refuse_main_device_user());
  ORVEL_TRY(parse_backup_stamp(stamp));
  ORVEL_TRY(check_copy_can_travel(state));
  if (!path) {
    path =
        show_file_dialog(app, true, "حفظ نسخة احتياطية", backup_filter(), "Orvel_" + stamp + ".db");
    if (!path) return std::optional<ExportResult>();
  }
  // Never the open database's own files, nor anything in its folder (that
  // would destroy the data), nor a folder, FIFO, socket or device; and a
  // folder that is not there is not made, as no writer makes one. The
  // program's data refused where a file is there is a file that cannot be
  // replaced; anything else, a new name among them, a copy that cannot be
  // made there.
  if (Status writable = check_chosen_place(*path); !writable) {
    struct stat there {};
    const bool replacing =
        (writable.error() == kLiveDatabaseText || writable.error() == kDataFolderText) &&
        ::lstat(path->c_str(), &there) == 0;
    return fail((replacing ? "تعذّر استبدال الملف: " : "تعذّر إنشاء النسخة: ") + writable.error());
  }
  ORVEL_ASSIGN(BackupSummary copy, audited_copy(state, *path, BackupTarget::kReplace, user.id));
  return std::optional<ExportResult>(
      ExportResult{*path, static_cast<std::uint64_t>(copy.projects), "db"});
}

Result<std::optional<std::string>> auto_backup(AppHandle& app, AppState& state, std::string day) {
  ORVEL_TRY(parse_backup_stamp(day));
  if (!day_near_today(day)) return fail(std::string(kBadTime));
  ORVEL_ASSIGN(fs::path folder, backup_folder(app));
  std::lock_guard one(copies_mutex());
  AppSettings settings;
  {
    ORVEL_ASSIGN(auto db, state.db.lock());
    ORVEL_READ(settings, load_app_settings(*db));
    if (!settings.auto_backup) return std::optional<std::string>();
    ORVEL_ASSIGN(std::int64_t projects, count_projects(*db));
    if (projects == 0) return std::optional<std::string>();
  }
  std::error_code ec;
  std::vector<fs::directory_entry> entries = folder_entries(folder, ec);
  if (!ec && has_auto_backup_for_day(day, entries)) return std::optional<std::string>();
  ORVEL_TRY(platform::create_private_dir(folder));
  const std::string target = unique_backup_path(folder, "Orvel_auto_" + day);
  ORVEL_ASSIGN(WorkCopy copy, copy_live(state, target, BackupTarget::kNew));
  ORVEL_TRY(copy.place(target, BackupTarget::kNew));
  ORVEL_TRY(prune_auto_backups(folder, settings.backup_keep, target));
  return std::optional<std::string>(target);
}

Result<std::vector<BackupFile>> list_backups(AppHandle& app, AppState& state) {
  ORVEL_TRY(require_role(state, kAdminRoles));
  ORVEL_ASSIGN(fs::path folder, backup_folder(app));
  return list_backup_folder(folder);
}

Result<RestoreResult> restore_backup(AppHandle& app, AppState& state, std::string file,
                                     std::string stamp) {
  if (file.find_first_of("/\\:") != std::string::npos || file.find("..") != std::string::npos ||
      !ends_with_db(file)) {
    return fail(std::string(kBadName));
  }
  ORVEL_ASSIGN(fs::path folder, backup_folder(app));
  return restore_from_backup(app, state, (folder / file).string(), stamp);
}

Result<std::optional<RestoreResult>> restore_backup_file(AppHandle& app, AppState& state,
                                                         std::string stamp,
                                                         std::optional<std::string> path) {
  ORVEL_TRY(require_role(state, kAdminRoles));
  if (!path) {
    path = show_file_dialog(app, false, "اختر ملف النسخة الاحتياطية", backup_filter(), "");
    if (!path) return std::optional<RestoreResult>();
  }
  ORVEL_ASSIGN(RestoreResult r, restore_from_backup(app, state, *path, stamp));
  return std::optional<RestoreResult>(std::move(r));
}

Result<RestoreResult> restore_from_backup(AppHandle& app, AppState& state,
                                          const std::string& source, std::string_view stamp) {
  ORVEL_ASSIGN(User user, require_role(state, kAdminRoles));
  ORVEL_ASSIGN(fs::path folder, private_backup_folder(app));
  // Checked, migrated and given the XER template in a private work copy,
  // without the database lock: the live data is not touched yet.
  fs::path work_dir = fs::path(state.db_path).parent_path();
  if (work_dir.empty()) work_dir = platform::temp_dir();
  ORVEL_ASSIGN(RestoreCandidate candidate,
               prepare_restore(source, work_dir.string(), [](Connection& copy) -> Status {
                 // A copy in which no administrator could sign in would lock
                 // the office out of its own users and copies.
                 ORVEL_TRY(check_admin_can_sign_in(copy));
                 return ensure_xer_template(copy, seed_document());
               }));
  ORVEL_TRY(parse_backup_stamp(stamp));
  const std::string safety =
      unique_backup_path(folder, "Orvel_before-restore_" + std::string(stamp));
  std::lock_guard one(copies_mutex());
  ORVEL_ASSIGN(std::optional<EarlyCopy> early, early_safety_copy(state, safety));
  {
    // Copying over the live database leaves WAL mode for a moment, which
    // needs the file without readers.
    ReaderPool::Hold alone = state.readers.hold_all();
    ORVEL_ASSIGN(auto db, state.db.lock());
    // The safety copy must hold exactly the data replaced: one taken before
    // is kept only if nothing changed since; else it is taken now.
    if (!early || !unchanged_since(*db, early->mark)) early.reset();
    std::optional<WorkCopy> taken;
    if (early) {
      taken.emplace(std::move(early->copy));
    } else {
      ORVEL_ASSIGN(WorkCopy now, take_copy(*db, safety));
      taken.emplace(std::move(now));
    }
    ORVEL_TRY(record_restore(candidate, user, source, safety));
    // Should the program end before the restore does, the next start finds
    // the note and removes the safety copy, which then holds only the data
    // that stayed live.
    const std::string data_dir = fs::path(state.db_path).parent_path().string();
    ORVEL_TRY(note_restore_begun(data_dir, safety));
    if (Status placed = taken->place(safety, BackupTarget::kNew); !placed) {
      note_restore_ended(data_dir);
      return fail(std::move(placed).error());
    }
    Status replaced = replace_live(*db, candidate.path());
    // The live data is as it was on a failure: nothing of this restore stays.
    if (!replaced) ::unlink(safety.c_str());
    note_restore_ended(data_dir);
    ORVEL_TRY(replaced);
    // Nothing of the replaced data may be applied to the restored one.
    forget_undo_history(state);
  }
  ORVEL_ASSIGN(auto session, state.session.lock());
  session->reset();
  return RestoreResult{safety, candidate.summary().projects, candidate.summary().users};
}

namespace {

constexpr CommandRow kRows[] = {
    command<&auto_backup>("auto_backup", kOffice, kSync, kReads, "day"),
    command<&backup_to_file>("backup_to_file", kOffice, kSync, kRecords, "stamp", "path"),
    command<&create_backup>("create_backup", kOffice, kSync, kWrites, "stamp"),
    command<&list_backups>("list_backups", kOffice, kSync, kReads),
    command<&restore_backup>("restore_backup", kOffice, kSync, kWrites, "file", "stamp"),
    command<&restore_backup_file>("restore_backup_file", kLocalOnly, kSync, kWrites, "stamp",
                                  "path"),
};
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> backup_commands() { return kRows; }

}  // namespace orvel
