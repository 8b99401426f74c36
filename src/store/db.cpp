#include "store/db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#define ORVEL_SCHEMA(n)                              \
  extern "C" const unsigned char orvel_schema_##n[]; \
  extern "C" const unsigned long orvel_schema_##n##_size;
ORVEL_SCHEMA(001)
ORVEL_SCHEMA(002)
ORVEL_SCHEMA(003)
ORVEL_SCHEMA(004)
ORVEL_SCHEMA(005)
ORVEL_SCHEMA(006)
ORVEL_SCHEMA(007)
ORVEL_SCHEMA(008)
ORVEL_SCHEMA(009)
ORVEL_SCHEMA(010)
ORVEL_SCHEMA(011)
ORVEL_SCHEMA(012)
ORVEL_SCHEMA(013)
ORVEL_SCHEMA(014)
ORVEL_SCHEMA(015)
ORVEL_SCHEMA(016)
ORVEL_SCHEMA(017)
ORVEL_SCHEMA(018)
ORVEL_SCHEMA(019)
#undef ORVEL_SCHEMA

namespace orvel {

namespace {

#define ORVEL_SCRIPT(n) \
  std::string_view(reinterpret_cast<const char*>(orvel_schema_##n), orvel_schema_##n##_size)

// The macros paste the number into a symbol name at compile time, so a run-time number needs one
// case per script. A new script needs a declaration above, a case here and a higher
// kSchemaVersion. Numbers outside the cases give an empty view.
std::string_view script_text(int n) {
  switch (n) {
    case 1:
      return ORVEL_SCRIPT(001);
    case 2:
      return ORVEL_SCRIPT(002);
    case 3:
      return ORVEL_SCRIPT(003);
    case 4:
      return ORVEL_SCRIPT(004);
    case 5:
      return ORVEL_SCRIPT(005);
    case 6:
      return ORVEL_SCRIPT(006);
    case 7:
      return ORVEL_SCRIPT(007);
    case 8:
      return ORVEL_SCRIPT(008);
    case 9:
      return ORVEL_SCRIPT(009);
    case 10:
      return ORVEL_SCRIPT(010);
    case 11:
      return ORVEL_SCRIPT(011);
    case 12:
      return ORVEL_SCRIPT(012);
    case 13:
      return ORVEL_SCRIPT(013);
    case 14:
      return ORVEL_SCRIPT(014);
    case 15:
      return ORVEL_SCRIPT(015);
    case 16:
      return ORVEL_SCRIPT(016);
    case 17:
      return ORVEL_SCRIPT(017);
    case 18:
      return ORVEL_SCRIPT(018);
    case 19:
      return ORVEL_SCRIPT(019);
    default:
      return {};
  }
}
#undef ORVEL_SCRIPT

std::string newer_data_message(std::int64_t found) {
  return fill(
      "هذه البيانات من إصدار أحدث من البرنامج (schema {}، والبرنامج يدعم حتى {}). ثبّت أحدث إصدار "
      "من البرنامج — البيانات سليمة ولم تُمسّ.",
      {std::to_string(found), std::to_string(kSchemaVersion)});
}

// A plain file path (not ":memory:", not a "file:" URI) names a file that
// this process may create itself before the engine opens it.
bool is_plain_path(const std::string& path) {
  // rfind with position 0 tests only the start, so "data/file:x" still counts as a plain path.
  return !path.empty() && path != ":memory:" && path.rfind("file:", 0) != 0;
}

// Creates missing folders (0700) and a missing file (0600) so the database,
// and the "-wal" and "-shm" files that take the database's mode, are private
// to their owner.
Status prepare_private_file(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    if (!fs::exists(parent, ec)) {
      fs::path built;
      // For "/a/b/c.db" this tries "/", "/a" and "/a/b" in turn. Folders that already exist keep
      // their mode.
      for (const auto& part : parent) {
        built /= part;
        if (fs::exists(built, ec)) continue;
        // EEXIST is accepted because another process may create the folder between the check and
        // mkdir.
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
          return fail(std::string(std::strerror(errno)) + ": " + built.string());
        }
      }
    }
  }
  // O_EXCL makes the test and the creation one step: an existing file gives EEXIST and keeps its
  // content and mode.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    return fail(std::string(std::strerror(errno)) + ": " + path);
  }
  return ok();
}

}  // namespace

std::string_view schema_script(int n) { return script_text(n); }

std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  size_t i = 0;
  while (i < tmpl.size()) {
    // Inserted text is not scanned again, and once the arguments run out a further "{}" is copied
    // as it stands: fill("{}-{}", {"a"}) gives "a-{}".
    if (arg != args.end() && tmpl.compare(i, 2, "{}") == 0) {
      out += *arg++;
      i += 2;
    } else {
      out += tmpl[i++];
    }
  }
  return out;
}

Result<Connection> open_database(const std::string& path) {
  // C calls stop at the first NUL and would act on a shorter path than the one given.
  if (path.find('\0') != std::string::npos) return fail("path contains a NUL character");
  if (is_plain_path(path)) ORVEL_TRY(prepare_private_file(path));
  auto conn = Connection::open(path, 5000);
  if (!conn) return fail(std::move(conn).error());
  ORVEL_TRY(init_connection(*conn));
  return std::move(*conn);
}

Status init_connection(Connection& conn) {
  // SQLite ignores a foreign_keys change inside a transaction, so this must come before migrate
  // opens one. The setting belongs to the connection, not the file, and is needed at each opening.
  ORVEL_TRY(conn.exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;"));
  return migrate(conn);
}

Result<std::int64_t> schema_version(Connection& conn) {
  return sql::query_i64(conn, "PRAGMA user_version");
}

Status migrate(Connection& conn) { return migrate_to(conn, kSchemaVersion); }

Status migrate_to(Connection& conn, std::int64_t target) {
  auto v = schema_version(conn);
  if (!v) return fail(std::move(v).error());
  // The unsigned comparison also refuses a negative version, since -1 turns into the largest
  // 64-bit value.
  if (static_cast<std::uint64_t>(*v) > static_cast<std::uint64_t>(kSchemaVersion)) {
    return fail(newer_data_message(*v));
  }
  // A file at version 17 with target 19 runs scripts 18 and 19. If 19 fails, 18 stays committed
  // and the next opening resumes at 19. A target at or below the stored version runs nothing.
  for (std::int64_t n = *v + 1; n <= target; ++n) {
    auto tx = sql::Transaction::begin(conn);
    if (!tx) return fail(std::move(tx).error());
    if (auto s = conn.exec(script_text(static_cast<int>(n))); !s) {
      return fail("migration v" + std::to_string(n) + ": " + s.error());
    }
    ORVEL_TRY(conn.exec("PRAGMA user_version = " + std::to_string(n)));
    ORVEL_TRY(tx->commit());
  }
  return ok();
}

}  // namespace orvel
