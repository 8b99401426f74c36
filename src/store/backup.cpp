#include "store/backup.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "core/failure_text.h"
#include "core/file_io.h"
#include "core/lock.h"
#include "core/part_files.h"
#include "core/unicode.h"
#include "store/result_figures.h"

namespace orvel {

namespace fs = std::filesystem;

namespace {

constexpr int kPagesPerStep = 100;
constexpr const char* kNotABackup = "هذا الملف ليس نسخة احتياطية من أورفل";
// The names of the hidden work files of a restore and of a copy (beside its
// target): ".orvel-restore-{pid}-XXXXXX" and ".{name}.part-{pid}-XXXXXX".
constexpr std::string_view kRestoreWorkPrefix = ".orvel-restore-";
constexpr std::string_view kCopyWorkInfix = ".part-";

// The system's text for ERR, the program's sentence first for a full disk,
// a read-only medium or a missing file.
std::string system_error(int err) { return system_failure_text(err); }

// A copy whose place went away under it.
std::string medium_gone() { return fill("تعذّر إنشاء النسخة: {}", {kMediumGoneText}); }

// A failed restore: "فشل الاسترجاع: …", but a full disk or a read-only
// medium said as it is.
std::string restore_failure(std::string_view error) {
  return failure_after("فشل الاسترجاع", error);
}

// An absolute path, so that a name beginning "file:" is never read as a URI.
std::string absolute_path(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return ec ? path : abs.string();
}

// Creates each missing folder of `dir` with mode 0700.
Status make_missing_dirs(const fs::path& dir) {
  std::error_code ec;
  if (dir.empty() || fs::is_directory(dir, ec)) return ok();
  fs::path built;
  for (const fs::path& part : dir) {
    built /= part;
    if (fs::is_directory(built, ec)) continue;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return fail(system_error(errno));
  }
  return ok();
}

// The file and the side files the engine and the list may leave beside it.
void remove_database_files(const std::string& path) {
  if (path.empty()) return;
  for (const char* suffix : {"", "-journal", "-wal", "-shm", kResultFiguresFileSuffix})
    ::unlink((path + suffix).c_str());
}

// A new empty file, mode 0600, named from `stem` with six random characters.
Result<std::string> private_work_file(const std::string& stem) {
  std::string name = stem + "XXXXXX";
  int fd = ::mkstemp(name.data());
  if (fd < 0) return fail(system_error(errno));
  ::fchmod(fd, 0600);
  ::close(fd);
  return name;
}

// The file of a work copy, removed unless released, and the part it is
// noted as when it lies beside a target.
class WorkFile {
 public:
  explicit WorkFile(std::string path, std::optional<PartFile> part = std::nullopt)
      : path_(std::move(path)), part_(std::move(part)) {}
  WorkFile(WorkFile&& other) noexcept
      : path_(std::exchange(other.path_, std::string())), part_(std::move(other.part_)) {}
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;
  ~WorkFile() { remove_database_files(path_); }
  const std::string& path() const { return path_; }
  std::string release() { return std::exchange(path_, std::string()); }
  std::optional<PartFile> release_part() { return std::exchange(part_, std::nullopt); }
  bool is_part() const { return part_.has_value(); }
  // Whether the place of the part went away under the copy (a stick taken
  // out).
  bool place_gone() const { return part_ && part_->place_gone(); }

 private:
  std::string path_;
  std::optional<PartFile> part_;
};

Result<Connection> open_read_only(const std::string& path) {
  auto conn = Connection::open_with_flags(absolute_path(path),
                                          SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, 5000);
  if (!conn) return conn;
  ORVEL_TRY(sql::harden(*conn));
  return conn;
}

Result<Connection> open_work_file(const std::string& path) {
  auto conn = Connection::open_with_flags(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, 5000);
  if (!conn) return conn;
  ORVEL_TRY(sql::harden(*conn));
  return conn;
}

// A new private work file opened to be filled by one copy: without a journal
// and without a sync per page cache spill, which would otherwise write and
// sync gigabytes of a large copy more than once. A copy cut short is
// removed with its work file and never used.
Result<Connection> open_work_file_to_fill(const std::string& path) {
  ORVEL_ASSIGN(Connection conn, open_work_file(path));
  ORVEL_TRY(conn.exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF"));
  return conn;
}

// Writes the file's data to the disk, so that a copy given its name is
// there whole even after a power cut.
Status sync_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(system_error(errno));
  const bool synced = ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!synced) return fail(system_error(err));
  return ok();
}

// A copy into a new file goes out to the disk as it is written, this much at
// a time, rather than all at its end: one sync of gigabytes holds the disk
// so long that reads of other users that must go to it wait a second and
// more, while a sync of this much holds it about a tenth of a second.
constexpr std::int64_t kBytesPerSync = std::int64_t{128} << 20;

// Copies `source` into `dest`, 100 pages a step. `busy_tries` is how many
// busy steps are met before giving up (waiting 100 ms after each earlier
// one); a locked step or any other failure ends it at once. With `sync_fd`
// (the destination's file) what is written is synced every kBytesPerSync.
// With `part` (a copy beside a target) the copy stops between two steps once
// the program is closing: its part has been removed, and nobody waits for it.
Status copy_pages(Connection& dest, Connection& source, int busy_tries, int sync_fd = -1,
                  bool part = false) {
  ORVEL_ASSIGN(sql::Backup copy, sql::Backup::start(dest, source));
  std::int64_t page_size = 0;
  if (sync_fd >= 0) {
    ORVEL_ASSIGN(page_size, sql::query_i64(source, "PRAGMA page_size"));
  }
  std::int64_t synced_pages = 0;
  int busy = 0;
  for (;;) {
    if (part && part_files_closing()) return fail(kClosingText);
    ORVEL_ASSIGN(sql::BackupStep step, copy.step(kPagesPerStep));
    switch (step) {
      case sql::BackupStep::kDone:
        return ok();
      case sql::BackupStep::kMore:
        if (sync_fd >= 0) {
          const std::int64_t written = copy.page_count() - copy.remaining();
          if ((written - synced_pages) * page_size >= kBytesPerSync) {
            if (::fdatasync(sync_fd) != 0) return fail(system_error(errno));
            synced_pages = written;
          }
        }
        break;
      case sql::BackupStep::kBusy:
        if (++busy >= busy_tries) return fail(copy.last_error());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        break;
      case sql::BackupStep::kLocked:
        return fail(copy.last_error());
    }
  }
}

// How much of the integrity check a file gets. A file from outside gets all
// of it. A copy this program writes page for page from its own live data
// (checked on the written file, or on the snapshot it is copied from while
// it is copied) gets the check of every page, record and tree
// ("quick_check") without matching each index entry against its table row
// again: that matching is most of the time of a large copy, and the pages it
// would compare are the live database's own.
enum class Check { kFull, kWritten };

// The version and counts of an open copy.
Result<BackupSummary> read_summary(Connection& conn) {
  BackupSummary summary;
  ORVEL_READ(summary.schema, schema_version(conn));
  if (summary.schema <= 0) return fail(kNotABackup);
  if (summary.schema > kSchemaVersion) {
    return fail(fill("النسخة من إصدار أحدث من البرنامج (schema {}) — حدّث البرنامج أولاً",
                     {std::to_string(summary.schema)}));
  }
  auto projects = sql::query_i64(conn, "SELECT count(*) FROM projects WHERE deleted_at IS NULL");
  auto users = sql::query_i64(conn, "SELECT count(*) FROM users");
  if (!projects || !users) return fail(kNotABackup);
  summary.projects = *projects;
  summary.users = *users;
  return summary;
}

// Integrity, version and counts, in that order, on an open copy.
Result<BackupSummary> check_copy(Connection& conn, Check check = Check::kFull) {
  // The integrity check visits every page and index more than once: a page
  // cache of up to 64 MiB keeps it from reading the file again and again.
  (void)conn.exec("PRAGMA cache_size = -65536");
  auto integrity =
      sql::query_row(conn, check == Check::kFull ? "PRAGMA integrity_check" : "PRAGMA quick_check");
  if (!integrity) return fail(kNotABackup);
  auto first = integrity->text(0);
  if (!first) return fail(kNotABackup);
  if (*first != "ok") return fail(fill("النسخة تالفة: {}", {*first}));
  return read_summary(conn);
}

// One stored schema entry: type, name, table and the CREATE statement.
using SchemaEntries = std::set<std::tuple<std::string, std::string, std::string, std::string>>;

// The tables and indexes of the database as stored, the engine's own
// entries (sqlite_sequence, automatic indexes, statistics) left out.
Result<SchemaEntries> read_schema(Connection& conn) {
  ORVEL_ASSIGN(auto rows, sql::query(conn,
                                     "SELECT type, name, tbl_name, sql FROM sqlite_schema "
                                     "WHERE type IN ('table','index') AND name NOT LIKE "
                                     "'sqlite\\_%' ESCAPE '\\'"));
  SchemaEntries out;
  ORVEL_TRY(sql::each_row(rows, [&](const sql::Statement& row) -> Status {
    ORVEL_ASSIGN(std::string type, row.text(0));
    ORVEL_ASSIGN(std::string name, row.text(1));
    ORVEL_ASSIGN(std::string table, row.text(2));
    ORVEL_ASSIGN(std::optional<std::string> text, row.opt_text(3));
    out.emplace(std::move(type), std::move(name), std::move(table), text.value_or(""));
    return ok();
  }));
  return out;
}

// A database of this program as it stands at `version`, in memory.
Result<Connection> fresh_database(std::int64_t version) {
  ORVEL_ASSIGN(Connection fresh, Connection::open(":memory:"));
  ORVEL_TRY(migrate_to(fresh, version));
  return fresh;
}

// Every table and index stored exactly as this program creates it at
// `version` (so no constraint, column, key or index was added, changed or
// renamed), and no trigger or view: those would run code of the file's
// choosing inside the live database.
Status check_schema(Connection& conn, std::int64_t version) {
  auto code =
      sql::query_i64(conn, "SELECT count(*) FROM sqlite_schema WHERE type IN ('trigger','view')");
  if (!code || *code != 0) return fail(kNotABackup);
  ORVEL_ASSIGN(Connection fresh, fresh_database(version));
  ORVEL_ASSIGN(SchemaEntries wanted, read_schema(fresh));
  auto found = read_schema(conn);
  if (!found || *found != wanted) return fail(kNotABackup);
  return ok();
}

std::string sql_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The storage classes a column of the declared type may hold (NULL aside,
// which the column's own NOT NULL governs), as the program reads it: an
// INTEGER column an integer, a REAL column a number, a TEXT column a text.
// Other types take anything. Empty for "anything".
std::string_view allowed_classes(std::string type) {
  for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (type.find("INT") != std::string::npos) return "'integer'";
  if (type.find("CHAR") != std::string::npos || type.find("CLOB") != std::string::npos ||
      type.find("TEXT") != std::string::npos)
    return "'text'";
  if (type.find("REAL") != std::string::npos || type.find("FLOA") != std::string::npos ||
      type.find("DOUB") != std::string::npos)
    return "'integer','real'";
  return {};
}

// Every value of a typed column holds its type: a text in a date column or
// a number in a name would make every list that reads it fail. The tables
// and columns come from this program's own schema, never from the file.
Status check_values(Connection& conn) {
  ORVEL_ASSIGN(Connection fresh, fresh_database(kSchemaVersion));
  ORVEL_ASSIGN(auto tables, sql::query(fresh,
                                       "SELECT name FROM sqlite_schema WHERE type='table' AND "
                                       "name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"));
  std::vector<std::string> names;
  ORVEL_TRY(sql::each_row(tables, [&](const sql::Statement& row) -> Status {
    ORVEL_ASSIGN(std::string name, row.text(0));
    names.push_back(std::move(name));
    return ok();
  }));
  for (const std::string& table : names) {
    ORVEL_ASSIGN(auto cols,
                 sql::query(fresh, "SELECT name, type FROM pragma_table_info(?)", table));
    std::string wrong;
    ORVEL_TRY(sql::each_row(cols, [&](const sql::Statement& row) -> Status {
      ORVEL_ASSIGN(std::string column, row.text(0));
      ORVEL_ASSIGN(std::string type, row.text(1));
      std::string_view classes = allowed_classes(type);
      if (classes.empty()) return ok();
      if (!wrong.empty()) wrong += " OR ";
      wrong += "typeof(" + sql_name(column) + ") NOT IN ('null'," + std::string(classes) + ")";
      return ok();
    }));
    if (wrong.empty()) continue;
    auto found =
        sql::query(conn, "SELECT 1 FROM " + sql_name(table) + " WHERE " + wrong + " LIMIT 1");
    if (!found) return fail(kNotABackup);
    auto row = found->step();
    if (!row || *row) return fail(kNotABackup);
  }
  return ok();
}

// No row refers to a row that is not there.
Status check_references(Connection& conn) {
  auto broken = sql::query(conn, "PRAGMA foreign_key_check");
  if (!broken) return fail(kNotABackup);
  auto row = broken->step();
  if (!row || *row) return fail(kNotABackup);
  return ok();
}

// Puts the new file in place: without replacing anything (kNew), or over an
// existing file in one step (kReplace). A failure says whether a file there
// was to be replaced or the copy was to be made anew.
Status move_into_place(const std::string& from, const std::string& to, BackupTarget mode) {
  if (mode == BackupTarget::kReplace) {
    struct stat there {};
    const bool replacing = ::lstat(to.c_str(), &there) == 0;
    if (::rename(from.c_str(), to.c_str()) != 0) {
      const int err = errno;
      return fail((replacing ? "تعذّر استبدال الملف: " : "تعذّر إنشاء النسخة: ") + system_error(err));
    }
    return ok();
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return ok();
  }
  if (errno == EEXIST) return fail(fill("الملف موجود بالفعل: {}", {escape_direction_controls(to)}));
  if (errno != EINVAL && errno != ENOSYS)
    return fail(fill("تعذّر إنشاء النسخة: {}", {system_error(errno)}));
  // A file system without the no-replace rename: a hard link never replaces.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST)
      return fail(fill("الملف موجود بالفعل: {}", {escape_direction_controls(to)}));
    return fail(fill("تعذّر إنشاء النسخة: {}", {system_error(errno)}));
  }
  ::unlink(from.c_str());
  return ok();
}

// The live connection's journal mode ("wal", "delete", "memory", ...).
Result<std::string> journal_mode(Connection& live) {
  ORVEL_ASSIGN(auto row, sql::query_row(live, "PRAGMA journal_mode"));
  return row.text(0);
}

// A work file's name carries the process id, so that a later start can tell
// a leftover of a run that has ended from the file of one still running.
std::string work_stem(const fs::path& dir, std::string name) {
  name += std::to_string(::getpid()) + "-";
  return (dir / name).string();
}

// The process id in a work file's name after `prefix`, or 0.
pid_t owner_pid(std::string_view rest) {
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (ec != std::errc() || end == rest.data() + rest.size() || *end != '-') return 0;
  return pid;
}

// The part of a work file's name after its prefix, or nothing when the name
// is not one of a work file (or of its side files).
std::optional<std::string_view> work_file_rest(std::string_view name) {
  if (name.starts_with(kRestoreWorkPrefix)) return name.substr(kRestoreWorkPrefix.size());
  if (!name.starts_with('.')) return std::nullopt;
  std::size_t at = name.rfind(kCopyWorkInfix);
  // A part of the program's own naming (".part-…" from its first letter) is
  // noted, and goes by its note alone: the process id in its name may be
  // one of another program's namespace.
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  return name.substr(at + kCopyWorkInfix.size());
}

}  // namespace

WorkCopy::~WorkCopy() { remove_database_files(path_); }

Status WorkCopy::place(const std::string& target, BackupTarget mode) {
  Status placed = move_into_place(path_, absolute_path(target), mode);
  if (!placed && part_ && part_files_closing()) return fail(kClosingText);
  if (!placed && part_ && part_->place_gone()) return fail(medium_gone());
  ORVEL_TRY(placed);
  path_.clear();
  return ok();
}

namespace {

// A new private work file beside `target` for a copy to be written into.
Result<WorkFile> work_file_for(const std::string& target, BackupTarget mode) {
  const fs::path path(absolute_path(target));
  std::error_code ec;
  if (mode == BackupTarget::kNew && fs::exists(fs::symlink_status(path, ec))) {
    return fail(fill("الملف موجود بالفعل: {}", {escape_direction_controls(target)}));
  }
  ORVEL_TRY(make_missing_dirs(path.parent_path()));
  // A hidden name beside the target that no listing or pruning takes for a
  // copy, noted as a part until it is given its name or removed.
  auto part = PartFile::begin(path.string());
  if (!part)
    return fail(part.error() == kClosingText ? part.error()
                                             : fill("تعذّر إنشاء النسخة: {}", {part.error()}));
  auto work_name = private_work_file(part->stem());
  if (!work_name) return fail(fill("تعذّر إنشاء النسخة: {}", {work_name.error()}));
  return WorkFile(std::move(*work_name), std::move(*part));
}

// Copies every page of `source` into the work file.
Status fill_work_file(const WorkFile& work, Connection& source) {
  auto copy = open_work_file_to_fill(work.path());
  if (!copy) return fail(fill("تعذّر إنشاء النسخة: {}", {copy.error()}));
  const int fd = ::open(work.path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fill("تعذّر إنشاء النسخة: {}", {system_error(errno)}));
  Status copied = copy_pages(*copy, source, 1, fd, work.is_part());
  ::close(fd);
  if (!copied) return fail(fill("تعذّر إنشاء النسخة: {}", {copied.error()}));
  // The copy inherits WAL mode; in rollback mode it reads without side files.
  if (Status s = copy->exec("PRAGMA journal_mode = DELETE"); !s)
    return fail(fill("تعذّر إنشاء النسخة: {}", {s.error()}));
  return ok();
}

// The checked work file, synced and handed on as a copy. The sync comes
// last: the check, after the copy or beside it, runs while the system
// writes the file out behind it, and the sync then waits only for what is
// left.
Result<WorkCopy> finish_copy(WorkFile& work, const BackupSummary& summary) {
  if (Status s = sync_file(work.path()); !s)
    return fail(fill("تعذّر إنشاء النسخة: {}", {s.error()}));
  std::optional<PartFile> part = work.release_part();
  return WorkCopy(work.release(), summary, std::move(part));
}

// The copy just written, opened again to be checked. It is the program's
// own file: when it cannot be opened, the place it was written to failed
// (a stick taken out meanwhile takes the file away with it), never what it
// holds. The engine's words follow the program's sentence for that.
Result<Connection> open_written(const WorkFile& work) {
  auto written = open_read_only(work.path());
  if (written) return written;
  struct stat st {};
  const FailureKind kind =
      ::stat(work.path().c_str(), &st) != 0 ? errno_kind(errno) : FailureKind::Other;
  return fail(fill("تعذّر إنشاء النسخة: {}", {failure_text(kind, written.error())}));
}

// A copy beside a chosen target that failed once the program is closing:
// its part was taken away under it, which is no fault of the copy or its
// place. One whose place went away under it (a stick taken out) failed for
// that, whatever the engine or the system said of what it met then (a
// file "moved", one missing, a write refused).
Result<WorkCopy> closing_or(const WorkFile& work, Result<WorkCopy> copy) {
  if (!copy && work.is_part() && part_files_closing()) return fail(kClosingText);
  if (!copy && work.place_gone()) return fail(medium_gone());
  return copy;
}

Result<WorkCopy> copy_into(WorkFile& work, Connection& source) {
  ORVEL_TRY(fill_work_file(work, source));
  BackupSummary summary;
  {
    ORVEL_ASSIGN(Connection written, open_written(work));
    ORVEL_ASSIGN(summary, check_copy(written, Check::kWritten));
  }
  return finish_copy(work, summary);
}

Result<WorkCopy> copy_into(WorkFile& work, Snapshot& snapshot) {
  Status filled = ok();
  Result<BackupSummary> checked = fail(kNotABackup);
  {
    sql::StopSwitch stop(snapshot.check);
    auto check = std::async(std::launch::async,
                            [&snapshot] { return check_copy(snapshot.check, Check::kWritten); });
    filled = fill_work_file(work, snapshot.pages);
    // A copy that failed needs no check: it stops where it is.
    if (!filled) stop.pull();
    checked = check.get();
  }
  ORVEL_TRY(filled);
  ORVEL_TRY(checked);
  // The written file holds as many pages as the snapshot, and the version
  // and counts that were checked.
  {
    ORVEL_ASSIGN(Connection written, open_written(work));
    auto held = read_summary(written);
    auto pages = sql::query_i64(written, "PRAGMA page_count");
    auto source_pages = sql::query_i64(snapshot.pages, "PRAGMA page_count");
    if (!held) return fail(held.error());
    if (!pages || !source_pages || *held != *checked || *pages != *source_pages)
      return fail(fill("تعذّر إنشاء النسخة: {}", {"النسخة المكتوبة لا تطابق البيانات"}));
  }
  return finish_copy(work, *checked);
}

}  // namespace

Result<WorkCopy> take_copy(Connection& source, const std::string& target, BackupTarget mode) {
  ORVEL_ASSIGN(WorkFile work, work_file_for(target, mode));
  return closing_or(work, copy_into(work, source));
}

Result<WorkCopy> take_copy(Snapshot& snapshot, const std::string& target, BackupTarget mode) {
  ORVEL_ASSIGN(WorkFile work, work_file_for(target, mode));
  return closing_or(work, copy_into(work, snapshot));
}

Result<std::int64_t> database_bytes(Connection& conn) {
  return sql::query_i64(conn,
                        "SELECT page_count * page_size FROM pragma_page_count, pragma_page_size");
}

Result<BackupSummary> write_backup(Connection& live, const std::string& target, BackupTarget mode) {
  ORVEL_ASSIGN(WorkCopy copy, take_copy(live, target, mode));
  ORVEL_TRY(copy.place(target, mode));
  return copy.summary();
}

Result<BackupSummary> verify_backup(const std::string& path) {
  auto conn = open_read_only(path);
  if (!conn) return fail(fill("ليس ملف نسخة احتياطية: {}", {conn.error()}));
  return check_copy(*conn);
}

namespace {

// A read-only connection to `file` holding a read transaction, fixed by its
// first read.
Result<Connection> open_reader(const std::string& file) {
  ORVEL_ASSIGN(Connection reader,
               Connection::open_with_flags(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, 5000));
  ORVEL_TRY(reader.exec("BEGIN"));
  ORVEL_TRY(sql::query_i64(reader, "SELECT count(*) FROM sqlite_schema"));
  return reader;
}

}  // namespace

Result<std::optional<Snapshot>> open_snapshot(Connection& live) {
  const std::string file = sql::main_file(live);
  ORVEL_ASSIGN(std::string journal, journal_mode(live));
  if (file.empty() || journal != "wal") return std::optional<Snapshot>();
  ORVEL_ASSIGN(Connection pages, open_reader(file));
  ORVEL_ASSIGN(Connection check, open_reader(file));
  return std::optional<Snapshot>(Snapshot{std::move(pages), std::move(check)});
}

namespace {

// Counts what the live connection is told of changes to its data.
class ChangeCount : public sql::ChangeObserver {
 public:
  void row_changed(std::string_view, std::int64_t) override { ++count_; }
  void all_changed() override { ++count_; }
  std::uint64_t count() const { return count_; }

 private:
  std::uint64_t count_ = 0;
};

}  // namespace

Result<std::uint64_t> change_mark(Connection& live) {
  static const char key = 0;
  sql::ChangeObserver* seen = live.observer(&key);
  if (!seen) seen = &live.add_observer(&key, std::make_unique<ChangeCount>());
  ORVEL_TRY(live.notice_outside_changes());
  return static_cast<ChangeCount*>(seen)->count();
}

namespace {

// The bytes of the regular file at FROM written into TO, which exists.
Status copy_bytes(const std::string& from, const std::string& to) {
  ORVEL_ASSIGN(ReadOnlyFile in, open_regular_file(from));
  const int out = ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (out < 0) return fail(system_error(errno));
  std::vector<char> buf(256 * 1024);
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(in.fd(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) err = errno;
      break;
    }
    for (ssize_t done = 0; done < n && err == 0;) {
      const ssize_t w = ::write(out, buf.data() + done, std::size_t(n - done));
      if (w < 0 && errno != EINTR) err = errno;
      if (w > 0) done += w;
    }
    if (err != 0) break;
  }
  if (::close(out) != 0 && err == 0) err = errno;
  if (err != 0) return fail(system_error(err));
  return ok();
}

// The file a user chose to restore, and its log when it was copied in WAL
// mode with it, read into the private work file WORK. The chosen file is
// only read, never opened by the engine: that would write "-wal" and "-shm"
// files beside it, and on a read-only medium could not open a copy in WAL
// mode at all. Its shared-memory file is not taken: the engine rebuilds it
// from the log.
Status copy_chosen_file(const std::string& source, const std::string& work) {
  ORVEL_TRY(check_path_text(source));
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return fail(fill("الملف غير موجود: {}", {escape_direction_controls(source)}));
    return fail(fill("ليس ملف نسخة احتياطية: {}", {system_error(errno)}));
  }
  // A FIFO, a socket or a folder is refused before anything reads it, and a
  // file that does not begin as a database before it is copied.
  auto in = open_regular_file(source);
  if (!in) return fail(fill("ليس ملف نسخة احتياطية: {}", {in.error()}));
  char head[16] = {};
  if (::pread(in->fd(), head, sizeof head, 0) != ssize_t(sizeof head) ||
      std::memcmp(head, "SQLite format 3", sizeof head) != 0)
    return fail(kNotABackup);
  if (Status s = copy_bytes(source, work); !s) return fail(restore_failure(s.error()));
  const std::string log = source + "-wal";
  if (::stat(log.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    const std::string work_log = work + "-wal";
    const int fd = ::open(work_log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(restore_failure(system_error(errno)));
    ::close(fd);
    if (Status s = copy_bytes(log, work_log); !s) return fail(restore_failure(s.error()));
  }
  return ok();
}

}  // namespace

Result<RestoreCandidate> prepare_restore(const std::string& source, const std::string& work_dir,
                                         const CandidateStep& finish) {
  auto work_name = private_work_file(work_stem(work_dir, std::string(kRestoreWorkPrefix)));
  if (!work_name) return fail(restore_failure(work_name.error()));
  WorkFile work(std::move(*work_name));
  // Only the copy is looked at after this: the chosen file is read once, as
  // bytes, and never opened by the engine where it lies.
  ORVEL_TRY(copy_chosen_file(source, work.path()));
  ORVEL_ASSIGN(Connection copy, open_work_file(work.path()));
  if (!sql::query_i64(copy, "SELECT count(*) FROM sqlite_schema")) return fail(kNotABackup);
  // A copy in WAL mode takes in its log here and is one file again.
  if (!copy.exec("PRAGMA journal_mode = DELETE")) return fail(kNotABackup);
  ORVEL_ASSIGN(BackupSummary summary, check_copy(copy));
  ORVEL_TRY(check_schema(copy, summary.schema));
  ORVEL_TRY(copy.exec("PRAGMA foreign_keys = ON"));
  if (Status migrated = migrate(copy); !migrated) return fail(kNotABackup);
  // What the program will read: its own schema, typed values, whole references.
  ORVEL_TRY(check_schema(copy, kSchemaVersion));
  ORVEL_TRY(check_values(copy));
  ORVEL_TRY(check_references(copy));
  if (finish) ORVEL_TRY(finish(copy));
  return RestoreCandidate(work.release(), summary);
}

Result<Connection> open_candidate(const RestoreCandidate& candidate) {
  ORVEL_ASSIGN(Connection conn, open_work_file(candidate.path()));
  ORVEL_TRY(conn.exec("PRAGMA foreign_keys = ON"));
  return conn;
}

Status replace_live(Connection& live, const std::string& checked_file) {
  auto from = open_read_only(checked_file);
  if (!from) return fail(restore_failure(from.error()));
  // Nothing is migrated after the copy: a crash then would leave a mix.
  if (auto version = schema_version(*from); !version || *version != kSchemaVersion)
    return fail(kNotABackup);
  ORVEL_ASSIGN(std::string journal, journal_mode(live));
  // In rollback mode the copy is one transaction whose journal a later
  // start plays back after a crash; a WAL database also cannot take a copy
  // of another page size. Leaving WAL needs the database to itself: another
  // program reading it answers busy here, before anything changed.
  const bool wal = journal == "wal";
  if (wal) ORVEL_TRY(live.exec("PRAGMA journal_mode = DELETE"));
  Status copied = copy_pages(live, *from, 3);
  // The data is whole either way; a start sets WAL again should this fail.
  if (wal) (void)live.exec("PRAGMA journal_mode = WAL");
  if (!copied) return fail(restore_failure(copied.error()));
  (void)live.exec("PRAGMA foreign_keys = ON;");
  return ok();
}

Result<BackupSummary> open_backup(Connection& live, const std::string& source,
                                  const CandidateStep& finish) {
  std::string dir = fs::path(sql::main_file(live)).parent_path().string();
  if (dir.empty()) dir = fs::temp_directory_path().string();
  ORVEL_ASSIGN(RestoreCandidate candidate, prepare_restore(source, dir, finish));
  ORVEL_TRY(replace_live(live, candidate.path()));
  return candidate.summary();
}

namespace {

constexpr const char* kRestoreNote = ".restore-under-way";

std::string restore_note(const std::string& data_dir) {
  return (fs::path(data_dir) / kRestoreNote).string();
}

}  // namespace

std::string restore_audit_details(std::string_view safety) {
  return "safety copy: " + std::string(safety);
}

Status note_restore_begun(const std::string& data_dir, const std::string& safety) {
  if (data_dir.empty()) return ok();
  if (Status s = replace_file(restore_note(data_dir), safety, 0600); !s)
    return fail(restore_failure(s.error()));
  return ok();
}

void note_restore_ended(const std::string& data_dir) {
  if (!data_dir.empty()) ::unlink(restore_note(data_dir).c_str());
}

void drop_unfinished_safety_copy(Connection& live, const std::string& data_dir) {
  const std::string note = restore_note(data_dir);
  auto read = read_file_limited(note, 64 * 1024);
  if (!read || !std::holds_alternative<std::string>(*read)) return;
  const std::string safety = std::get<std::string>(*read);
  auto done =
      sql::query(live, "SELECT 1 FROM audit_log WHERE action='restore' AND details=? LIMIT 1",
                 restore_audit_details(safety));
  if (!done) return;  // unreadable now: decided at a later start
  auto row = done->step();
  if (!row) return;
  struct stat st {};
  // Only a copy of the backup folder's own naming, a regular file, is removed.
  if (!*row && !safety.empty() &&
      fs::path(safety).filename().string().find("before-restore_") != std::string::npos &&
      ::lstat(safety.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    ::unlink(safety.c_str());
  ::unlink(note.c_str());
}

void sweep_work_files(const std::string& folder, std::int64_t before) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    auto rest = work_file_rest(name);
    if (!rest) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_uid != ::getuid()) continue;
    // A file named with the process that wrote it goes once that process is
    // gone; one of an older version's name, without it, by its age.
    const pid_t pid = owner_pid(*rest);
    if (pid > 0 && (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH)) continue;
    if (pid <= 0 && st.st_mtime >= before) continue;
    ::unlink(it->path().c_str());
  }
}

}  // namespace orvel
