#include "app/net/client/pending_writes.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "app/net/wire/file_commands.h"
#include "app/net/wire/sealed.h"
#include "app/net/wire/secret_args.h"
#include "core/crypto.h"
#include "core/failure_text.h"
#include "core/file_io.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/sqlite.h"
#include "core/text.h"
#include "platform/folders.h"

namespace orvel::net {
namespace {

namespace fs = std::filesystem;

// Marks the file as this record, so that another database found under its
// name is set aside rather than taken.
constexpr std::int64_t kPendingAppId = 0x4f52504e;  // "ORPN"

// What became of a write is kept for its user this long after it was
// learnt; a user who never signs in here again is not waited for for good.
constexpr std::int64_t kToldKeepMs = 30LL * 24 * 3600 * 1000;
// The earlier versions' record: at most this much of it is read, and a write
// of it first sent longer ago than the main device vouches for (the age its
// asks went by) is told as unknown.
constexpr std::size_t kOldPendingFileMax = 64 << 20;
constexpr std::int64_t kOldAskWithinMs = 7LL * 24 * 3600 * 1000;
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

std::string sentence_with(std::string_view sentence, std::string_view detail) {
  return std::string(sentence) + " — " + std::string(detail);
}

std::string isolated(std::string_view text) { return "\u2068" + std::string(text) + "\u2069"; }

// A write that could not be put down before it left: it is not sent.
std::string not_kept_text(std::string_view why) {
  return sentence_with(
      "التعديل ما اتبعتش للجهاز الرئيسي: ما قدرناش نسجله على الجهاز ده قبل ما يتبعت", why);
}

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

// Too many writes of unknown outcome wait already.
std::string bound_text() {
  return "فيه " + isolated(std::to_string(kPendingMax)) +
         " تعديل لسه مش معروف إذا كانت اتسجلت على الجهاز الرئيسي — التعديل ده ما اتبعتش؛ "
         "استنى لما الجهاز الرئيسي يرد عليهم وبعدين اضغط تاني";
}

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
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

struct PendingStore {
  std::optional<sql::Connection> db;
  fs::path path;  // where DB is
  // A damaged record set aside: told at the next write, which it stops.
  std::string notice;
  // Ids whose send is on its way in this run.
  std::set<std::string, std::less<>> sending;
  // Whether the open record syncs on every commit (as it opens).
  bool full_sync = true;
  // Arguments of this run's writes as sent (secrets and all, which the
  // database never holds), for a press sent again.
  std::map<std::string, json::Value, std::less<>> sent_args;
  // Writes the main device answered whose record could not be let go yet
  // (a full disk): never asked about or told again, and let go at the next
  // chance.
  std::set<std::string, std::less<>> answered;
  // Writes of this run sent for the first time and not ended yet.
  std::set<std::string, std::less<>> first_sends;
  // Files on their way here whose marks (file_coming) are not told.
  std::set<std::string, std::less<>> fetching;
};

std::mutex g_pending_mutex;
PendingStore g_pending;

bool damaged_code(int code) {
  code &= 0xff;
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

Result<fs::path> pending_path() {
  ORVEL_ASSIGN(fs::path dir, platform::app_data_dir());
  return dir / kPendingFile;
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
  // The log is cut back to a small size when it is reset.
  ORVEL_TRY(
      check(db.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
                    "PRAGMA journal_size_limit = " +
                    std::to_string(kLogKeptBytes))));
  ORVEL_TRY(check(make_tables(db)));
  // A write on its way when the program ended may have landed.
  ORVEL_TRY(
      check(ran(sql::execute(db, "UPDATE pending_writes SET unknown = 1 WHERE unknown = 0"))));
  return db;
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

std::int64_t member_number(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_number() ? static_cast<std::int64_t>(m->to_double()) : 0;
}

std::string member_text(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? m->as_string() : std::string();
}

json::Value told_item(const std::string& cmd, const json::Value& args, const std::string& press,
                      const WriteOutcome& o) {
  json::Value v = json::Value::object();
  v.set("cmd", cmd);
  v.set("args", args);
  if (!press.empty()) v.set("press", press);
  v.set("outcome", o.outcome);
  // A file the main device made for a write is not here: the write is told,
  // not its reply, which names a file of the main device's.
  if (o.outcome == "landed" && file_command_entry(cmd)) {
    v.set("file", true);
  } else if (o.ok) {
    v.set("ok", *o.ok);
  } else if (o.err) {
    v.set("err", *o.err);
  }
  return v;
}

// What is told of a write whose outcome the main device cannot vouch for.
json::Value unknown_item(const std::string& cmd, const json::Value& args,
                         const std::string& press) {
  return told_item(cmd, args, press, WriteOutcome{"unknown", std::nullopt, std::nullopt});
}

// Reads the earlier versions' record into DB once and removes it; one that
// cannot be read is set aside. A note for the user when it was.
Result<std::string> take_old_record(sql::Connection& db, const fs::path& dir) {
  const fs::path old = dir / kOldPendingFile;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(old, ec))) return std::string();
  auto read = read_file_limited(old.string(), kOldPendingFileMax);
  const std::string* bytes = read ? std::get_if<std::string>(&*read) : nullptr;
  std::optional<json::Value> doc;
  if (bytes) {
    if (auto parsed = json::parse(*bytes); parsed && parsed->is_object()) doc = std::move(*parsed);
  }
  const json::Value* writes = doc ? doc->find("writes") : nullptr;
  if (!writes || !writes->is_array()) {
    ORVEL_ASSIGN(fs::path aside, set_aside(old));
    return set_aside_text(aside.filename().string());
  }
  const std::int64_t now = wall_ms();
  ORVEL_ASSIGN(auto tx, sql::Transaction::begin(db));
  for (const json::Value& w : writes->as_array()) {
    const std::string rid = member_text(w, "rid");
    if (rid.empty()) continue;
    const std::string cmd = member_text(w, "cmd");
    const std::string press = member_text(w, "press");
    json::Value args;
    if (const json::Value* a = w.find("args")) args = without_secrets(*a);
    std::optional<std::string> told;
    if (const json::Value* t = w.find("told"); t && t->is_object())
      told = json::write(*t);
    else if (now - member_number(w, "first") > kOldAskWithinMs)
      told = json::write(unknown_item(cmd, args, press));
    // Sent with no number, it is asked about with none: the main device's
    // entry of it may have gone with its age, and no number of ours can say
    // it never ran.
    ORVEL_TRY(sql::execute(db,
                           "INSERT OR IGNORE INTO pending_writes(rid, seq, device, user_id, cmd, "
                           "args, press, unknown, told, told_ms) VALUES (?,0,?,?,?,?,?,1,?,?)",
                           rid, member_text(w, "device"), member_number(w, "user"), cmd,
                           json::write(args), press, told,
                           told ? std::optional<std::int64_t>(now) : std::nullopt));
  }
  ORVEL_TRY(tx.commit());
  if (::unlink(old.c_str()) != 0) return fail(system_failure_text(errno));
  ORVEL_TRY(sync_folder(dir));
  return std::string();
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

// The connection's sync on commit, switched only when it changes.
Status sync_on_commit(sql::Connection& db, bool full) {
  if (g_pending.full_sync == full) return ok();
  ORVEL_TRY(db.exec(full ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL"));
  g_pending.full_sync = full;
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

// Runs WORK on the open record when it opens; a failure closes it, so that
// the next use opens it again (a disk made writable meanwhile, say).
template <class F>
void with_record(PendingStore& s, F&& work) {
  if (!open_pending(s)) return;
  if (Status done = work(*s.db); !done) {
    s.db.reset();
    return;
  }
  if (Status tidy = keep_log_small(s); !tidy) s.db.reset();
}

json::Value parsed_or_null(const std::string& text) {
  auto v = json::parse(text);
  return v ? std::move(*v) : json::Value();
}

Status note_told(sql::Connection& db, const std::string& rid, const json::Value& told) {
  ORVEL_TRY(sql::execute(db, "UPDATE pending_writes SET told = ?, told_ms = ? WHERE rid = ?",
                         json::write(told), wall_ms(), rid));
  // Outcomes nobody came for in time go with their writes.
  ORVEL_TRY(sql::execute(db, "DELETE FROM pending_writes WHERE told IS NOT NULL AND told_ms < ?",
                         wall_ms() - kToldKeepMs));
  return ok();
}

// The counter's next number, taken.
Result<std::int64_t> take_number(sql::Connection& db) {
  ORVEL_ASSIGN(std::int64_t seq, single_number(db, "SELECT next_seq FROM pending_counter"));
  ORVEL_TRY(sql::execute(db, "UPDATE pending_counter SET next_seq = next_seq + 1"));
  return seq;
}

// The write PRESS of USER_ID through DEVICE sent again: its id and number,
// when its outcome is unknown and its command and arguments are as
// recorded (the page names a new press for a form changed since); none
// otherwise. Which press is a form's latest the page knows: it names no
// other again.
Result<std::optional<WriteSend>> press_again(PendingStore& s, const std::string& device,
                                             std::int64_t user_id, const std::string& cmd,
                                             const json::Value& args, const std::string& press) {
  sql::Connection& db = *s.db;
  ORVEL_ASSIGN(auto st, sql::query(db,
                                   "SELECT rid, seq, cmd, args, told FROM pending_writes WHERE "
                                   "press = ? AND device = ? AND user_id = ? AND unknown = 1 "
                                   "ORDER BY seq DESC LIMIT 1",
                                   press, device, user_id));
  ORVEL_ASSIGN(bool row, st.step());
  if (!row) return std::optional<WriteSend>();
  ORVEL_ASSIGN(std::string rid, st.text(0));
  ORVEL_ASSIGN(std::int64_t seq, st.i64(1));
  ORVEL_ASSIGN(std::string was_cmd, st.text(2));
  ORVEL_ASSIGN(std::string was_args, st.text(3));
  ORVEL_ASSIGN(std::optional<std::string> told, st.opt_text(4));
  if (s.sending.contains(rid) || was_cmd != cmd ||
      json::write_sorted(parsed_or_null(was_args)) != json::write_sorted(without_secrets(args)))
    return std::optional<WriteSend>();
  // Told as unknown, it may run again; learnt but not told, it is asked
  // again, and the main device answers it from its record.
  if (told) {
    if (member_text(parsed_or_null(*told), "outcome") == "unknown")
      return std::optional<WriteSend>();
    ORVEL_TRY(relaxed(db));
    ORVEL_TRY(sql::execute(
        db, "UPDATE pending_writes SET told = NULL, told_ms = NULL WHERE rid = ?", rid));
  }
  // One sent with no number goes under the next; it is still asked about
  // with none.
  if (seq == 0) {
    ORVEL_ASSIGN(std::int64_t next, take_number(db));
    seq = next;
  }
  return std::optional<WriteSend>(WriteSend{rid, static_cast<std::uint64_t>(seq), true});
}

Result<std::int64_t> waiting_count(sql::Connection& db, const std::string& device) {
  ORVEL_ASSIGN(auto st, sql::query(db,
                                   "SELECT count(*) FROM pending_writes WHERE device = ? AND "
                                   "unknown = 1 AND told IS NULL",
                                   device));
  ORVEL_ASSIGN(bool row, st.step());
  (void)row;
  return st.i64(0);
}

Result<WriteSend> put_down(sql::Connection& db, const std::string& device, std::int64_t user_id,
                           const std::string& cmd, const json::Value& args,
                           const std::string& press) {
  WriteSend sent{hex_lower(crypto::random_bytes(16)), 0, false};
  ORVEL_TRY(durable(db));
  ORVEL_ASSIGN(auto tx, sql::Transaction::begin(db));
  ORVEL_ASSIGN(std::int64_t seq, take_number(db));
  ORVEL_TRY(sql::execute(db,
                         "INSERT INTO pending_writes(rid, seq, device, user_id, cmd, args, press) "
                         "VALUES (?,?,?,?,?,?,?)",
                         sent.rid, seq, device, user_id, cmd, json::write(without_secrets(args)),
                         press));
  ORVEL_TRY(tx.commit());
  sent.seq = static_cast<std::uint64_t>(seq);
  return sent;
}

}  // namespace

Result<WriteSend> begin_write(const std::string& device, std::int64_t user_id,
                              const std::string& cmd, const json::Value& args,
                              const std::string& press) {
  std::lock_guard g(g_pending_mutex);
  PendingStore& s = g_pending;
  if (Status opened = open_pending(s); !opened) return fail(not_kept_text(opened.error()));
  if (!s.notice.empty()) return fail(std::exchange(s.notice, std::string()));
  auto not_kept = [&](std::string why) {
    why = record_trouble(engine_failure_kind(*s.db, s.path), s.path, why);
    s.db.reset();  // opened again by the next write
    return fail(not_kept_text(why));
  };
  std::optional<WriteSend> sent;
  if (!press.empty()) {
    auto again = press_again(s, device, user_id, cmd, args, press);
    if (!again) return not_kept(std::move(again).error());
    sent = std::move(*again);
  }
  if (!sent) {
    auto waiting = waiting_count(*s.db, device);
    if (!waiting) return not_kept(std::move(waiting).error());
    if (static_cast<std::size_t>(*waiting) >= kPendingMax) return fail(bound_text());
    auto put = put_down(*s.db, device, user_id, cmd, args, press);
    if (!put) return not_kept(std::move(put).error());
    sent = std::move(*put);
  }
  s.sending.insert(sent->rid);
  if (!sent->again) s.first_sends.insert(sent->rid);
  s.sent_args[sent->rid] = args;
  return *sent;
}

Result<std::uint64_t> renumber_write(const std::string& rid, std::uint64_t floor,
                                     std::uint64_t reach) {
  std::lock_guard g(g_pending_mutex);
  PendingStore& s = g_pending;
  if (Status opened = open_pending(s); !opened) return fail(not_kept_text(opened.error()));
  auto moved = [&](sql::Connection& db) -> Result<std::int64_t> {
    constexpr std::uint64_t kTop = INT64_MAX;
    ORVEL_TRY(durable(db));
    ORVEL_ASSIGN(auto tx, sql::Transaction::begin(db));
    ORVEL_ASSIGN(std::int64_t next, single_number(db, "SELECT next_seq FROM pending_counter"));
    const auto past = static_cast<std::int64_t>(std::min(floor, kTop - 2) + 1);
    if (next < past || static_cast<std::uint64_t>(next) > std::min(reach, kTop - 1)) next = past;
    ORVEL_TRY(sql::execute(db, "UPDATE pending_counter SET next_seq = ?", next + 1));
    // One taken in with no number keeps none for its asks.
    ORVEL_TRY(sql::execute(db, "UPDATE pending_writes SET seq = ? WHERE rid = ? AND seq <> 0", next,
                           rid));
    ORVEL_TRY(tx.commit());
    return next;
  };
  auto next = moved(*s.db);
  if (!next) {
    s.db.reset();  // opened again by the next use
    return fail(not_kept_text(std::move(next).error()));
  }
  return static_cast<std::uint64_t>(*next);
}

void end_write(const std::string& rid, SendEnd end) {
  std::lock_guard g(g_pending_mutex);
  PendingStore& s = g_pending;
  s.sending.erase(rid);
  const bool first = s.first_sends.erase(rid) > 0;
  // Answered, or sent only this once and not run: nothing is left to learn
  // of it, and it is never asked about or told again, also while its
  // record cannot be let go (a full disk). Sent before with no word, it is
  // still unknown.
  if (end == SendEnd::kAnswered || (end == SendEnd::kNotAnswered && first)) {
    s.sent_args.erase(rid);
    s.answered.insert(rid);
  }
  with_record(s, [&](sql::Connection& db) -> Status {
    ORVEL_TRY(relaxed(db));
    if (end == SendEnd::kNoReply)
      return ran(sql::execute(db, "UPDATE pending_writes SET unknown = 1 WHERE rid = ?", rid));
    return let_answered_go(s);
  });
}

std::optional<json::Value> pending_args(const std::string& press, const std::string& cmd) {
  if (press.empty()) return std::nullopt;
  std::lock_guard g(g_pending_mutex);
  PendingStore& s = g_pending;
  std::optional<json::Value> out;
  with_record(s, [&](sql::Connection& db) -> Status {
    ORVEL_ASSIGN(auto st, sql::query(db,
                                     "SELECT rid, args FROM pending_writes WHERE press = ? AND "
                                     "cmd = ? AND unknown = 1 AND told IS NULL ORDER BY seq DESC "
                                     "LIMIT 1",
                                     press, cmd));
    ORVEL_ASSIGN(bool row, st.step());
    if (!row) return ok();
    ORVEL_ASSIGN(std::string rid, st.text(0));
    if (s.sending.contains(rid)) return ok();
    if (auto it = s.sent_args.find(rid); it != s.sent_args.end()) {
      out = it->second;
    } else {
      ORVEL_ASSIGN(std::string args, st.text(1));
      out = parsed_or_null(args);
    }
    return ok();
  });
  return out;
}

std::vector<PendingAsk> writes_to_ask(const std::optional<std::string>& device) {
  std::lock_guard g(g_pending_mutex);
  PendingStore& s = g_pending;
  std::vector<PendingAsk> asks;
  with_record(s, [&](sql::Connection& db) -> Status {
    ORVEL_ASSIGN(auto st, sql::query(db,
                                     "SELECT rid, seq, device, cmd, args, press FROM "
                                     "pending_writes WHERE unknown = 1 AND told IS NULL ORDER BY "
                                     "seq"));
    std::vector<std::pair<std::string, json::Value>> elsewhere;
    ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& row) -> Status {
      ORVEL_ASSIGN(std::string rid, row.text(0));
      if (s.sending.contains(rid)) return ok();
      ORVEL_ASSIGN(std::string of, row.text(2));
      if (device && of == *device) {
        ORVEL_ASSIGN(std::int64_t seq, row.i64(1));
        asks.push_back({std::move(rid), static_cast<std::uint64_t>(seq)});
        return ok();
      }
      // Another main device's: this one cannot tell.
      ORVEL_ASSIGN(std::string cmd, row.text(3));
      ORVEL_ASSIGN(std::string args, row.text(4));
      ORVEL_ASSIGN(std::string press, row.text(5));
      elsewhere.emplace_back(std::move(rid), unknown_item(cmd, parsed_or_null(args), press));
      return ok();
    }));
    if (elsewhere.empty()) return ok();
    ORVEL_TRY(relaxed(db));
    ORVEL_ASSIGN(auto tx, sql::Transaction::begin(db));
    for (const auto& [rid, told] : elsewhere) ORVEL_TRY(note_told(db, rid, told));
    return tx.commit();
  });
  return asks;
}

bool writes_at_bound(const std::string& device) {
  std::lock_guard g(g_pending_mutex);
  bool at = false;
  with_record(g_pending, [&](sql::Connection& db) -> Status {
    ORVEL_ASSIGN(std::int64_t waiting, waiting_count(db, device));
    at = static_cast<std::size_t>(waiting) >= kPendingMax;
    return ok();
  });
  return at;
}

bool writes_wait_for_outcome() {
  std::lock_guard g(g_pending_mutex);
  PendingStore& s = g_pending;
  bool waits = false;
  with_record(s, [&](sql::Connection& db) -> Status {
    ORVEL_ASSIGN(auto st, sql::query(db,
                                     "SELECT rid FROM pending_writes WHERE unknown = 1 AND told "
                                     "IS NULL"));
    return sql::each_row(st, [&](const sql::Statement& row) -> Status {
      ORVEL_ASSIGN(std::string rid, row.text(0));
      if (!s.sending.contains(rid)) waits = true;
      return ok();
    });
  });
  return waits;
}

void settle_write(const std::string& rid, const WriteOutcome& outcome) {
  std::lock_guard g(g_pending_mutex);
  PendingStore& s = g_pending;
  // A write whose copy is on its way is answered by that copy.
  if (s.sending.contains(rid)) return;
  with_record(s, [&](sql::Connection& db) -> Status {
    ORVEL_ASSIGN(auto st, sql::query(db,
                                     "SELECT cmd, args, press FROM pending_writes WHERE rid = ? "
                                     "AND unknown = 1 AND told IS NULL",
                                     rid));
    ORVEL_ASSIGN(bool row, st.step());
    if (!row) return ok();
    ORVEL_ASSIGN(std::string cmd, st.text(0));
    ORVEL_ASSIGN(std::string args, st.text(1));
    ORVEL_ASSIGN(std::string press, st.text(2));
    ORVEL_TRY(relaxed(db));
    ORVEL_ASSIGN(auto tx, sql::Transaction::begin(db));
    ORVEL_TRY(note_told(db, rid, told_item(cmd, parsed_or_null(args), press, outcome)));
    return tx.commit();
  });
}

json::Value take_told(std::int64_t user_id) {
  std::lock_guard g(g_pending_mutex);
  PendingStore& s = g_pending;
  json::Value out = json::Value::array();
  with_record(s, [&](sql::Connection& db) -> Status {
    ORVEL_ASSIGN(auto st, sql::query(db,
                                     "SELECT rid, told FROM pending_writes WHERE user_id = ? AND "
                                     "told IS NOT NULL ORDER BY seq",
                                     user_id));
    std::vector<std::string> rids;
    json::Value items = json::Value::array();
    ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& row) -> Status {
      ORVEL_ASSIGN(std::string rid, row.text(0));
      // A file still on its way is told by its own call.
      if (s.fetching.contains(rid)) return ok();
      ORVEL_ASSIGN(std::string told, row.text(1));
      rids.push_back(std::move(rid));
      items.push_back(parsed_or_null(told));
      return ok();
    }));
    if (rids.empty()) return ok();
    ORVEL_TRY(relaxed(db));
    ORVEL_ASSIGN(auto tx, sql::Transaction::begin(db));
    for (const std::string& rid : rids) {
      ORVEL_TRY(sql::execute(db, "DELETE FROM pending_writes WHERE rid = ?", rid));
      s.sent_args.erase(rid);
    }
    ORVEL_TRY(tx.commit());
    out = std::move(items);
    return ok();
  });
  return out;
}

std::string file_coming(std::int64_t user_id, const std::string& cmd, const json::Value& args,
                        const std::string& press) {
  std::lock_guard g(g_pending_mutex);
  PendingStore& s = g_pending;
  std::string mark = hex_lower(crypto::random_bytes(16));
  bool kept = false;
  with_record(s, [&](sql::Connection& db) -> Status {
    const json::Value clean = without_secrets(args);
    const json::Value told =
        told_item(cmd, clean, press, WriteOutcome{"landed", std::nullopt, std::nullopt});
    ORVEL_TRY(relaxed(db));
    ORVEL_TRY(sql::execute(db,
                           "INSERT INTO pending_writes(rid, seq, device, user_id, cmd, args, "
                           "press, unknown, told, told_ms) VALUES (?,0,'',?,?,?,?,1,?,?)",
                           mark, user_id, cmd, json::write(clean), press, json::write(told),
                           wall_ms()));
    kept = true;
    return ok();
  });
  if (!kept) return std::string();
  s.fetching.insert(mark);
  return mark;
}

void file_came(const std::string& mark) {
  if (mark.empty()) return;
  std::lock_guard g(g_pending_mutex);
  PendingStore& s = g_pending;
  s.fetching.erase(mark);
  s.answered.insert(mark);
  with_record(s, [&](sql::Connection& db) -> Status {
    ORVEL_TRY(relaxed(db));
    return let_answered_go(s);
  });
}

void forget_pending_in_memory() {
  std::lock_guard g(g_pending_mutex);
  g_pending = PendingStore{};
}

}  // namespace orvel::net
