#include "store/backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "core/file_io.h"

namespace orvel {

namespace fs = std::filesystem;

namespace {

constexpr int kPagesPerStep = 100;
constexpr const char* kNotABackup = "هذا الملف ليس نسخة احتياطية من أورفل";

std::string system_error(int err) { return std::strerror(err); }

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

// The file and the side files the engine may leave beside it.
void remove_database_files(const std::string& path) {
  if (path.empty()) return;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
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

// The file of a work copy, removed unless released.
class WorkFile {
 public:
  explicit WorkFile(std::string path) : path_(std::move(path)) {}
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;
  ~WorkFile() { remove_database_files(path_); }
  const std::string& path() const { return path_; }
  std::string release() { return std::exchange(path_, std::string()); }

 private:
  std::string path_;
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

// Copies `source` into `dest`, 100 pages a step. `busy_tries` is how many
// busy steps are met before giving up (waiting 100 ms after each earlier
// one); a locked step or any other failure ends it at once.
Status copy_pages(Connection& dest, Connection& source, int busy_tries) {
  ORVEL_ASSIGN(sql::Backup copy, sql::Backup::start(dest, source));
  int busy = 0;
  for (;;) {
    ORVEL_ASSIGN(sql::BackupStep step, copy.step(kPagesPerStep));
    switch (step) {
      case sql::BackupStep::kDone:
        return ok();
      case sql::BackupStep::kMore:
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

// Integrity, version and counts, in that order, on an open copy.
Result<BackupSummary> check_copy(Connection& conn) {
  // The integrity check visits every page and index more than once: a page
  // cache of up to 64 MiB keeps it from reading the file again and again.
  (void)conn.exec("PRAGMA cache_size = -65536");
  auto integrity = sql::query_row(conn, "PRAGMA integrity_check");
  if (!integrity) return fail(kNotABackup);
  auto first = integrity->text(0);
  if (!first) return fail(kNotABackup);
  if (*first != "ok") return fail(fill("النسخة تالفة: {}", {*first}));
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

using Shape = std::map<std::string, std::set<std::string>>;

// Table name -> column names, the engine's own tables left out.
Result<Shape> read_shape(Connection& conn) {
  Shape shape;
  ORVEL_ASSIGN(auto tables,
               sql::query(conn,
                          "SELECT name FROM sqlite_schema WHERE type='table' AND name NOT LIKE "
                          "'sqlite\\_%' ESCAPE '\\'"));
  std::vector<std::string> names;
  ORVEL_TRY(sql::each_row(tables, [&](const sql::Statement& row) -> Status {
    ORVEL_ASSIGN(std::string name, row.text(0));
    names.push_back(std::move(name));
    return ok();
  }));
  for (const std::string& name : names) {
    ORVEL_ASSIGN(auto cols, sql::query(conn, "SELECT name FROM pragma_table_info(?)", name));
    std::set<std::string>& columns = shape[name];
    ORVEL_TRY(sql::each_row(cols, [&](const sql::Statement& row) -> Status {
      ORVEL_ASSIGN(std::string col, row.text(0));
      columns.insert(std::move(col));
      return ok();
    }));
  }
  return shape;
}

// The tables and columns a database of this program has at `version`.
Result<Shape> schema_shape(std::int64_t version) {
  ORVEL_ASSIGN(Connection fresh, Connection::open(":memory:"));
  ORVEL_TRY(migrate_to(fresh, version));
  return read_shape(fresh);
}

// A copy must hold every table and column of this program's schema of its
// version, and no trigger or view: those would run code of the file's
// choosing inside the live database.
Status check_shape(Connection& conn, std::int64_t version) {
  auto code =
      sql::query_i64(conn, "SELECT count(*) FROM sqlite_schema WHERE type IN ('trigger','view')");
  if (!code || *code != 0) return fail(kNotABackup);
  auto wanted = schema_shape(version);
  if (!wanted) return fail(std::move(wanted).error());
  auto found = read_shape(conn);
  if (!found) return fail(kNotABackup);
  for (const auto& [table, columns] : *wanted) {
    auto it = found->find(table);
    if (it == found->end()) return fail(kNotABackup);
    for (const std::string& column : columns) {
      if (!it->second.contains(column)) return fail(kNotABackup);
    }
  }
  return ok();
}

// Puts the new file in place: without replacing anything (kNew), or over an
// existing file in one step (kReplace).
Status move_into_place(const std::string& from, const std::string& to, BackupTarget mode) {
  if (mode == BackupTarget::kReplace) {
    if (::rename(from.c_str(), to.c_str()) != 0)
      return fail("تعذّر استبدال الملف: " + system_error(errno));
    return ok();
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return ok();
  }
  if (errno == EEXIST) return fail(fill("الملف موجود بالفعل: {}", {to}));
  if (errno != EINVAL && errno != ENOSYS)
    return fail(fill("تعذّر إنشاء النسخة: {}", {system_error(errno)}));
  // A file system without the no-replace rename: a hard link never replaces.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return fail(fill("الملف موجود بالفعل: {}", {to}));
    return fail(fill("تعذّر إنشاء النسخة: {}", {system_error(errno)}));
  }
  ::unlink(from.c_str());
  return ok();
}

}  // namespace

Result<BackupSummary> write_backup(Connection& live, const std::string& target, BackupTarget mode) {
  const fs::path path(absolute_path(target));
  std::error_code ec;
  if (mode == BackupTarget::kNew && fs::exists(fs::symlink_status(path, ec))) {
    return fail(fill("الملف موجود بالفعل: {}", {target}));
  }
  ORVEL_TRY(make_missing_dirs(path.parent_path()));
  // A hidden name beside the target that no listing or pruning takes for a copy.
  std::string stem = path.filename().string();
  stem.insert(stem.begin(), '.');
  stem.append(".part-");
  auto work_name = private_work_file((path.parent_path() / stem).string());
  if (!work_name) return fail(fill("تعذّر إنشاء النسخة: {}", {work_name.error()}));
  WorkFile work(std::move(*work_name));
  {
    auto copy = open_work_file(work.path());
    if (!copy) return fail(fill("تعذّر إنشاء النسخة: {}", {copy.error()}));
    if (Status s = copy_pages(*copy, live, 1); !s)
      return fail(fill("تعذّر إنشاء النسخة: {}", {s.error()}));
    // The copy inherits WAL mode; in rollback mode it reads without side files.
    if (Status s = copy->exec("PRAGMA journal_mode = DELETE"); !s) {
      return fail(fill("تعذّر إنشاء النسخة: {}", {s.error()}));
    }
  }
  ORVEL_ASSIGN(BackupSummary summary, verify_backup(work.path()));
  ORVEL_TRY(move_into_place(work.path(), path.string(), mode));
  work.release();
  return summary;
}

Result<BackupSummary> verify_backup(const std::string& path) {
  auto conn = open_read_only(path);
  if (!conn) return fail(fill("ليس ملف نسخة احتياطية: {}", {conn.error()}));
  return check_copy(*conn);
}

RestoreCandidate::~RestoreCandidate() { remove_database_files(path_); }

Result<RestoreCandidate> prepare_restore(const std::string& source, const std::string& work_dir,
                                         const CandidateStep& finish) {
  auto work_name = private_work_file((fs::path(work_dir) / ".orvel-restore-").string());
  if (!work_name) return fail(fill("فشل الاسترجاع: {}", {work_name.error()}));
  WorkFile work(std::move(*work_name));
  ORVEL_ASSIGN(Connection copy, open_work_file(work.path()));
  {
    // Only the copy is looked at after this: the chosen file is read once.
    // A FIFO, a socket or a folder is refused before the engine opens it.
    if (Status regular = refuse_non_regular(source); !regular)
      return fail(fill("ليس ملف نسخة احتياطية: {}", {regular.error()}));
    auto from = open_read_only(source);
    if (!from) return fail(fill("ليس ملف نسخة احتياطية: {}", {from.error()}));
    if (!sql::query_i64(*from, "SELECT count(*) FROM sqlite_schema")) return fail(kNotABackup);
    if (Status s = copy_pages(copy, *from, 3); !s)
      return fail(fill("فشل الاسترجاع: {}", {s.error()}));
  }
  ORVEL_TRY(copy.exec("PRAGMA journal_mode = DELETE"));
  ORVEL_ASSIGN(BackupSummary summary, check_copy(copy));
  ORVEL_TRY(check_shape(copy, summary.schema));
  ORVEL_TRY(copy.exec("PRAGMA foreign_keys = ON"));
  ORVEL_TRY(migrate(copy));
  if (finish) ORVEL_TRY(finish(copy));
  return RestoreCandidate(work.release(), summary);
}

namespace {

// The live connection's journal mode ("wal", "delete", "memory", ...).
Result<std::string> journal_mode(Connection& live) {
  ORVEL_ASSIGN(auto row, sql::query_row(live, "PRAGMA journal_mode"));
  return row.text(0);
}

}  // namespace

Status replace_live(Connection& live, const std::string& checked_file) {
  auto from = open_read_only(checked_file);
  if (!from) return fail(fill("فشل الاسترجاع: {}", {from.error()}));
  ORVEL_ASSIGN(std::string journal, journal_mode(live));
  // A copy with another page size cannot be written into a WAL database.
  const bool wal = journal == "wal";
  if (wal) ORVEL_TRY(live.exec("PRAGMA journal_mode = DELETE"));
  Status copied = copy_pages(live, *from, 3);
  Status back = wal ? live.exec("PRAGMA journal_mode = WAL") : ok();
  if (!copied) return fail(fill("فشل الاسترجاع: {}", {copied.error()}));
  ORVEL_TRY(back);
  ORVEL_TRY(live.exec("PRAGMA foreign_keys = ON;"));
  return migrate(live);
}

Result<BackupSummary> open_backup(Connection& live, const std::string& source,
                                  const CandidateStep& finish) {
  std::string dir = fs::path(sql::main_file(live)).parent_path().string();
  if (dir.empty()) dir = fs::temp_directory_path().string();
  ORVEL_ASSIGN(RestoreCandidate candidate, prepare_restore(source, dir, finish));
  ORVEL_TRY(replace_live(live, candidate.path()));
  return candidate.summary();
}

}  // namespace orvel
