#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>

#include "app/net/client/pending_record.h"
#include "app/net/client/pending_writes.h"
#include "app/net/wire/sealed.h"
#include "core/failure_text.h"
#include "core/json/parse.h"
#include "core/sqlite.h"
#include "platform/folders.h"

namespace orvel::net::pending {
namespace {

// Marks the file as this record, so that another database found under its
// name is set aside rather than taken.
constexpr std::int64_t kPendingAppId = 0x4f52504e;  // "ORPN"

// The record's log is cut back to this size when reset, and merged into the
// file and emptied once the record holds nothing and the log this many
// pages: an idle record keeps a small log without a sync per write.
constexpr std::int64_t kLogKeptBytes = 64 * 1024;
constexpr int kIdleLogPages = 64;

constexpr std::string_view kPendingSchema = R"(
CREATE TABLE IF NOT EXISTS pending_counter(
  id INTEGER PRIMARY KEY CHECK (id = 1),
  next_seq INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS pending_writes(
  rid TEXT PRIMARY KEY,
  seq INTEGER NOT NULL,
  device TEXT NOT NULL,
  user_id INTEGER NOT NULL,
  cmd TEXT NOT NULL,
  args TEXT NOT NULL,
  press TEXT NOT NULL,
  unknown INTEGER NOT NULL DEFAULT 0,
  told TEXT,
  told_ms INTEGER);
CREATE INDEX IF NOT EXISTS pending_writes_press ON pending_writes(press, seq);
)";

// The first free name beside PATH for a damaged file set aside.
fs::path aside_name(const fs::path& path) {
  fs::path aside = path;
  aside += ".damaged";
  for (int n = 2; fs::exists(fs::symlink_status(aside)); ++n) {
    aside = path;
    aside += ".damaged-" + std::to_string(n);
  }
  return aside;
}

bool damaged_code(int code) {
  code &= 0xff;
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

Result<fs::path> pending_path() {
  ORVEL_ASSIGN(fs::path dir, platform::app_data_dir());
  return dir / kPendingFile;
}

// Whether DB is a record this program can use: an empty new file, or one
// of its own whose pages all read.
Result<bool> looks_whole(sql::Connection& db) {
  ORVEL_ASSIGN(std::int64_t tables, single_number(db, "SELECT count(*) FROM sqlite_schema"));
  ORVEL_ASSIGN(std::int64_t app, single_number(db, "PRAGMA application_id"));
  if (tables == 0 && app == 0) return true;
  if (app != kPendingAppId) return false;
  ORVEL_ASSIGN(auto st, sql::query(db, "PRAGMA quick_check"));
  ORVEL_ASSIGN(bool row, st.step());
  if (!row) return false;
  ORVEL_ASSIGN(std::string first, st.text(0));
  return first == "ok";
}

// Makes the tables of a new record, its counter starting above any number
// an earlier record on this computer can have given (the clock in
// microseconds, as the office protocol reads it), so that a record started
// over rarely sends a number the main device has seen already; when it
// does (the clock was behind), the main device's refusal moves it past.
// Afterwards only the counter orders writes.
Status make_tables(sql::Connection& db) {
  ORVEL_ASSIGN(auto tx, sql::Transaction::begin(db));
  ORVEL_TRY(db.exec(kPendingSchema));
  ORVEL_TRY(db.exec("PRAGMA application_id = " + std::to_string(kPendingAppId)));
  ORVEL_TRY(sql::execute(db, "INSERT OR IGNORE INTO pending_counter(id, next_seq) VALUES (1, ?)",
                         static_cast<std::int64_t>(clock_ms()) * 1000 + 1));
  return tx.commit();
}

// Makes the record's file, private (0600) as every file of the data folder,
// before the engine opens it: its log takes the file's mode. An older
// record's files are made private too. Fails with why it cannot be.
Status prepare_record_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    // A symbolic link in the record's place is no file of the record.
    const FailureKind kind = err == ELOOP ? FailureKind::NotRegular : errno_kind(err);
    return fail(record_trouble(kind, path, std::strerror(err)));
  }
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && (st.st_mode & 0777) != 0600) (void)::fchmod(fd, 0600);
  ::close(fd);
  if (!regular) return fail(record_trouble(FailureKind::NotRegular, path, kNotRegularFile));
  for (const char* tail : {"-wal", "-shm"}) {
    fs::path side = path;
    side += tail;
    struct stat side_st {};
    if (::lstat(side.c_str(), &side_st) == 0 && S_ISREG(side_st.st_mode) &&
        (side_st.st_mode & 0777) != 0600)
      (void)::chmod(side.c_str(), 0600);
  }
  return ok();
}

Result<sql::Connection> open_at(const fs::path& path, bool& damaged) {
  damaged = false;
  ORVEL_TRY(prepare_record_file(path));
  ORVEL_ASSIGN(sql::Connection db, sql::Connection::open(path.string()));
  // The engine's failures as the program's sentence of their cause.
  auto check = [&](Status s) -> Status {
    if (s) return s;
    const int code = sqlite3_extended_errcode(db.raw());
    if (damaged_code(code)) damaged = true;
    return fail(record_trouble(engine_failure_kind(db, path), path, s.error()));
  };
  // This program alone uses the record, so it keeps it locked while open
  // and keeps the log's index in its own memory: no shared-memory file
  // (whose fault would end the program, not a write), set before the first
  // read of a record in WAL mode.
  ORVEL_TRY(check(db.exec("PRAGMA locking_mode = EXCLUSIVE")));
  // Looked at before anything is changed: a file that is not this record
  // is set aside as it was found.
  auto whole = looks_whole(db);
  if (!whole) return fail(check(Status(fail(std::move(whole).error()))).error());
  if (!*whole) {
    damaged = true;
    return fail(std::string("damaged"));
  }
  // One sync per commit, of the log only: a write is durable before its
  // request leaves. Commits that let writes go ask for none (see relaxed).
  // The log is cut back to a small size when it is reset. A new record has
  // small pages: a write and its letting go add a quarter of the log they
  // would with the engine's default, so the idle log is emptied (and
  // synced) a quarter as often. An existing record keeps its page size.
  ORVEL_TRY(check(
      db.exec("PRAGMA page_size = 1024; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
              "PRAGMA journal_size_limit = " +
              std::to_string(kLogKeptBytes))));
  ORVEL_TRY(check(make_tables(db)));
  // A write on its way when the program ended may have landed.
  ORVEL_TRY(
      check(ran(sql::execute(db, "UPDATE pending_writes SET unknown = 1 WHERE unknown = 0"))));
  return db;
}

// Copies into DB each write of the damaged record OLD whose row reads,
// under its id and number, and moves the counter past every number OLD
// gave. True when all of OLD read.
Result<bool> carry_over(sql::Connection& db, sql::Connection& old) {
  auto app = single_number(old, "PRAGMA application_id");
  if (!app || *app != kPendingAppId) return false;
  bool whole = true;
  std::int64_t next = 0;
  if (auto counter = single_number(old, "SELECT next_seq FROM pending_counter"))
    next = *counter;
  else
    whole = false;
  ORVEL_ASSIGN(auto tx, sql::Transaction::begin(db));
  auto st = sql::query(old,
                       "SELECT rid, seq, device, user_id, cmd, args, press, told, told_ms FROM "
                       "pending_writes");
  for (bool more = st.has_value(); more;) {
    auto row = st->step();
    more = row && *row;
    if (!row) whole = false;
    if (!more) break;
    auto rid = st->text(0);
    auto seq = st->i64(1);
    auto device = st->text(2);
    auto user = st->i64(3);
    auto cmd = st->text(4);
    auto args = st->text(5);
    auto press = st->text(6);
    auto told = st->opt_text(7);
    auto told_ms = st->opt_i64(8);
    if (!rid || !seq || !device || !user || !cmd || !args || !press || !told || !told_ms ||
        !json::parse(*args)) {
      whole = false;
      continue;
    }
    ORVEL_TRY(sql::execute(db,
                           "INSERT OR IGNORE INTO pending_writes(rid, seq, device, user_id, cmd, "
                           "args, press, unknown, told, told_ms) VALUES (?,?,?,?,?,?,?,1,?,?)",
                           *rid, *seq, *device, *user, *cmd, *args, *press, *told, *told_ms));
    next = std::max(next, *seq + 1);
  }
  if (!st) whole = false;
  ORVEL_TRY(sql::execute(db, "UPDATE pending_counter SET next_seq = max(next_seq, ?)", next));
  ORVEL_TRY(tx.commit());
  return whole;
}

// Reads into DB what still reads of the damaged record set aside at ASIDE
// (carry_over), from a copy, so that the file set aside stays as it was
// found. True when all of it read.
Result<bool> salvage(sql::Connection& db, const fs::path& aside) {
  const std::string copy = aside.string() + ".reading";
  auto remove_copy = [&] {
    std::error_code ec;
    for (const char* tail : {"", "-wal", "-shm", "-journal"}) fs::remove(copy + tail, ec);
  };
  remove_copy();
  std::error_code ec;
  fs::copy_file(aside, copy, ec);
  if (ec) return false;
  std::error_code looked;
  if (fs::exists(fs::symlink_status(aside.string() + "-wal", looked)))
    fs::copy_file(aside.string() + "-wal", copy + "-wal", ec);
  const bool log_copied = !ec;
  Result<bool> whole = false;
  if (auto old = sql::Connection::open(copy); old && old->exec("PRAGMA locking_mode = EXCLUSIVE"))
    whole = carry_over(db, *old);
  remove_copy();
  if (whole && !log_copied) return false;
  return whole;
}

// The connection's sync on commit, switched only when it changes.
Status sync_on_commit(sql::Connection& db, bool full) {
  if (g_pending.full_sync == full) return ok();
  ORVEL_TRY(db.exec(full ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL"));
  g_pending.full_sync = full;
  return ok();
}

}  // namespace

std::mutex g_pending_mutex;
PendingStore g_pending;

// The record was found damaged and set aside under NAME, and not all of it
// read: writes made here before may have landed unseen. The user is asked
// to look before doing again what may be there already.
std::string set_aside_text(std::string_view name) {
  return "سجل التعديلات اللي مستنية رد الجهاز الرئيسي كان تالف، فاتحط على جنب باسم " +
         isolated(name) +
         " واتعمل سجل جديد — اللي اتقرا منه هيتسأل عنه الجهاز الرئيسي، بس ممكن تكون تعديلات "
         "عملتها قبل كده من الجهاز ده اتسجلت على الجهاز الرئيسي من غير ما توصلك نتيجتها. التعديل "
         "ده ما اتبعتش: راجع البيانات على الشاشة الأول، واعمله تاني بس لو لسه مش موجود";
}

// Makes a rename or a removal in DIR durable.
Status sync_folder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(system_failure_text(errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return fail(system_failure_text(err));
  return ok();
}

// A statement's count of rows dropped: only whether it ran.
Status ran(Result<std::int64_t> rows) {
  if (!rows) return fail(std::move(rows).error());
  return ok();
}

Result<std::int64_t> single_number(sql::Connection& db, std::string_view sql_text) {
  ORVEL_ASSIGN(auto st, sql::query(db, sql_text));
  ORVEL_ASSIGN(bool row, st.step());
  if (!row) return fail(std::string(sql::kNoRows));
  return st.i64(0);
}

// Why the record cannot be kept, in words that name the cause and what to
// do about it: the engine's and the system's words name neither, so they
// are left out, but for a cause none of these names.
std::string record_trouble(FailureKind kind, const fs::path& path, std::string_view detail) {
  const std::string file = isolated(path.string());
  const std::string folder = isolated(path.parent_path().string());
  switch (kind) {
    case FailureKind::DiskFull:
      return "القرص اللي عليه مجلد بيانات أورفل " + folder +
             " مليان — فضّي مساحة عليه وبعدين اضغط تاني";
    case FailureKind::ReadOnly:
      return "مجلد بيانات أورفل " + folder +
             " أو سجل التعديلات اللي فيه للقراءة بس — خلّي الكتابة فيهم مسموحة وبعدين اضغط تاني";
    case FailureKind::IsFolder:
    case FailureKind::NotRegular:
      return "مكان سجل التعديلات " + file +
             " فيه مجلد أو حاجة مش ملف — انقلها من مكانها وبعدين اضغط تاني";
    case FailureKind::Missing:
    case FailureKind::NotFolder:
      return "مجلد بيانات أورفل " + folder +
             " مش موجود أو مش مجلد — اقفل أورفل وافتحه تاني عشان يتعمل، وبعدين اضغط تاني";
    case FailureKind::DiskIo:
      return "القرص بيدي أخطاء وهو بيقرا أو بيكتب سجل التعديلات " + file +
             " — اتأكد من القرص وبعدين اضغط تاني";
    default:
      return "سجل التعديلات " + file + " ما اتفتحش (" + isolated(detail) +
             ") — اقفل أورفل وافتحه تاني وبعدين اضغط تاني";
  }
}

// The kind of the engine's last failure on DB: its own code first (a full
// disk, a damaged file), then the system's error, and a data folder the
// program may not write in over anything the engine said of a file it then
// did without.
FailureKind engine_failure_kind(sql::Connection& db, const fs::path& path) {
  const int code = sqlite3_extended_errcode(db.raw()) & 0xff;
  if (code == SQLITE_FULL) return FailureKind::DiskFull;
  if (::access(path.parent_path().c_str(), W_OK) != 0) return errno_kind(errno);
  if (code == SQLITE_READONLY) return FailureKind::ReadOnly;
  return errno_kind(sqlite3_system_errno(db.raw()));
}

// Sets the damaged file PATH aside (with its log), durably; the name it
// now has.
Result<fs::path> set_aside(const fs::path& path) {
  const fs::path aside = aside_name(path);
  if (::rename(path.c_str(), aside.c_str()) != 0) return fail(system_failure_text(errno));
  for (const char* tail : {"-wal", "-shm"}) {
    fs::path side = path;
    side += tail;
    fs::path side_aside = aside;
    side_aside += tail;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(side, ec))) fs::rename(side, side_aside, ec);
  }
  ORVEL_TRY(sync_folder(path.parent_path()));
  return aside;
}

// Lets go of the records of writes answered earlier that could not be let
// go then.
Status let_answered_go(PendingStore& s) {
  while (!s.answered.empty()) {
    ORVEL_TRY(
        ran(sql::execute(*s.db, "DELETE FROM pending_writes WHERE rid = ?", *s.answered.begin())));
    s.answered.erase(s.answered.begin());
  }
  return ok();
}

// Opens the record when it is not open: a damaged one is set aside (the
// note for the next write), an old one taken in. Fails with why it cannot
// be kept.
Status open_pending(PendingStore& s) {
  auto path = pending_path();
  if (!path) return fail(path.error());
  // The record follows the data folder (one per test of a window run).
  if (s.db && s.path == *path) return ok();
  if (s.db) s = PendingStore{};
  s.path = *path;
  bool damaged = false;
  auto db = open_at(*path, damaged);
  if (!db && damaged) {
    ORVEL_ASSIGN(fs::path aside, set_aside(*path));
    db = open_at(*path, damaged);
    if (!db) return fail(std::move(db).error());
    // What still reads of it is asked about like any write of unknown
    // outcome; only what does not is told as possibly stored.
    auto whole = salvage(*db, aside);
    if (!whole) return fail(record_trouble(engine_failure_kind(*db, *path), *path, whole.error()));
    if (!*whole) s.notice = set_aside_text(aside.filename().string());
  }
  if (!db) return fail(std::move(db).error());
  ORVEL_ASSIGN(std::string note, take_old_record(*db, path->parent_path()));
  if (!note.empty() && s.notice.empty()) s.notice = std::move(note);
  s.db = std::move(*db);
  s.full_sync = true;
  if (Status gone = let_answered_go(s); !gone) {
    std::string why = record_trouble(engine_failure_kind(*s.db, s.path), s.path, gone.error());
    s.db.reset();
    return fail(std::move(why));
  }
  return ok();
}

// A change that lets a write go or notes an outcome: lost to a power cut at
// worst, which the next ask learns again, so it waits for no sync.
Status relaxed(sql::Connection& db) { return sync_on_commit(db, false); }
Status durable(sql::Connection& db) { return sync_on_commit(db, true); }

// Once nothing waits and nothing is on its way, a log grown past
// kIdleLogPages is merged into the record and emptied: an idle record is a
// small file and no log to speak of.
Status keep_log_small(PendingStore& s) {
  if (!s.sending.empty()) return ok();
  struct stat st {};
  fs::path log = s.path;
  log += "-wal";
  if (::stat(log.c_str(), &st) != 0 || st.st_size < kIdleLogPages * 4096) return ok();
  ORVEL_ASSIGN(std::int64_t rows, single_number(*s.db, "SELECT count(*) FROM pending_writes"));
  if (rows > 0) return ok();
  return s.db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace orvel::net::pending

namespace orvel::net {

void forget_pending_in_memory() {
  using namespace pending;
  std::lock_guard g(g_pending_mutex);
  g_pending = PendingStore{};
}

}  // namespace orvel::net
