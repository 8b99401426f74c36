#include "store/result_figures.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <unordered_map>

#include "core/crypto.h"
#include "core/file_io.h"
#include "core/text.h"
#include "store/settings.h"

namespace orvel {
namespace {

// The figures, and the main database's schema cookie and data version they
// were read under: copying a whole database over the connection (the online
// backup interface) raises that cookie, and a commit of another connection
// (the writer, seen from a reader) changes the data version, so figures of
// an older cookie or version are dropped.
constexpr const char* kCreate =
    "CREATE TEMP TABLE IF NOT EXISTS result_figures("
    "project_id INTEGER PRIMARY KEY, start INTEGER, finish INTEGER, "
    "activities INTEGER NOT NULL, critical INTEGER NOT NULL);"
    "CREATE TEMP TABLE IF NOT EXISTS result_figures_cookie(schema_version INTEGER NOT NULL, "
    "data_version INTEGER NOT NULL);";

struct Cookie {
  std::int64_t schema = 0, data = 0;
  bool operator==(const Cookie&) const = default;
};

Result<Cookie> schema_cookie(sql::Connection& db) {
  ORVEL_ASSIGN(std::int64_t schema, sql::query_i64(db, "PRAGMA main.schema_version"));
  ORVEL_ASSIGN(std::int64_t data, sql::query_i64(db, "PRAGMA main.data_version"));
  return Cookie{schema, data};
}

Status ensure_table(sql::Connection& db) {
  ORVEL_ASSIGN(sql::Statement st, db.prepare_cached("SELECT count(*) FROM temp.sqlite_master WHERE "
                                                    "name='result_figures_cookie'"));
  ORVEL_ASSIGN(bool has, st.step());
  ORVEL_ASSIGN(std::int64_t found, has ? st.i64(0) : Result<std::int64_t>(0));
  if (found) return ok();
  ORVEL_TRY(db.exec(kCreate));
  ORVEL_ASSIGN(Cookie now, schema_cookie(db));
  ORVEL_TRY(sql::execute(db, "INSERT INTO temp.result_figures_cookie VALUES (?,?)", now.schema,
                         now.data));
  return ok();
}

// Drops every figure when the cookie they were read under is not today's.
Status drop_if_replaced(sql::Connection& db) {
  ORVEL_ASSIGN(Cookie now, schema_cookie(db));
  ORVEL_ASSIGN(sql::Statement st, db.prepare_cached("SELECT schema_version,data_version FROM "
                                                    "temp.result_figures_cookie"));
  ORVEL_ASSIGN(bool has, st.step());
  if (has) {
    Cookie then;
    ORVEL_TRY(sql::read_columns(st, then.schema, then.data));
    if (then == now) return ok();
  }
  ORVEL_TRY(st.reset());
  ORVEL_TRY(db.exec("DELETE FROM temp.result_figures; DELETE FROM temp.result_figures_cookie;"));
  ORVEL_TRY(sql::execute(db, "INSERT INTO temp.result_figures_cookie VALUES (?,?)", now.schema,
                         now.data));
  return ok();
}

// Projects up to this many are read one by one through the results' key.
constexpr std::size_t kProjectsReadByKey = 16;

// The figures of one project's rows, counted a row at a time.
struct Counted : ResultFigures {
  void add(std::optional<std::int64_t> s, std::optional<std::int64_t> f, bool is_critical) {
    if (s) start = start ? std::min(*start, *s) : *s;
    if (f) finish = finish ? std::max(*finish, *f) : *f;
    ++activities;
    critical += is_critical ? 1 : 0;
  }
};

Status put(sql::Connection& db, std::int64_t project_id, const ResultFigures& c) {
  ORVEL_ASSIGN(sql::Statement st,
               db.prepare_cached("INSERT OR REPLACE INTO temp.result_figures VALUES (?,?,?,?,?)"));
  ORVEL_TRY(st.bind_all(project_id, c.start, c.finish, c.activities, c.critical));
  ORVEL_TRY(st.run());
  return ok();
}

// ---- the figures kept beside the database file between starts -------------
//
// A file "<database>.figures" holds the figures of the projects, with the
// mark of the result rows they were counted from. The mark is kept in the
// database's `settings` and set afresh, to a value never used before, in the
// same transaction as every write of result rows (put_result_figures,
// forget_result_figures), so the file's figures are taken exactly while the
// database still holds its mark: no write of result rows since, whenever the
// file was written. A missing, short or damaged file (its sum does not
// match), or one of another mark, is ignored and written again from the
// rows. The file is never part of the database: copies and backups carry
// none of it.

constexpr std::string_view kKeptMagic = "ORVFIG02";
constexpr std::size_t kKeptFileLimit = std::size_t{64} << 20;
// The `settings` key of the mark.
constexpr const char* kMarkKey = "result_figures_mark";

std::string kept_path(sql::Connection& db) {
  const char* name = sqlite3_db_filename(db.raw(), "main");
  if (name == nullptr || *name == '\0') return {};  // a database in memory
  return std::string(name) + kResultFiguresFileSuffix;
}

// A mark never used before: this process's random part and a count.
std::string fresh_mark() {
  static const std::string run = hex_lower(crypto::random_bytes(12));
  static std::atomic<std::uint64_t> count{0};
  return run + "-" + std::to_string(++count);
}

// The mark of the result rows as the connection sees them; empty when the
// database has none yet.
Result<std::string> current_mark(sql::Connection& db) {
  ORVEL_ASSIGN(std::optional<std::string> mark, get_setting(db, kMarkKey));
  return mark.value_or(std::string());
}

// Says that the result rows changed, in the transaction that changes them.
Status set_fresh_mark(sql::Connection& db) { return set_setting(db, kMarkKey, fresh_mark()); }

std::uint64_t checksum(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ULL;
  return h;
}

void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put_text(std::string& out, std::string_view text) {
  put_u64(out, text.size());
  out.append(text);
}

// Reads the file's bytes in order; any read past the end marks it bad.
struct KeptReader {
  std::string_view rest;
  bool bad = false;
  std::uint64_t u64() {
    if (rest.size() < 8) {
      bad = true;
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{static_cast<unsigned char>(rest[i])} << (8 * i);
    rest.remove_prefix(8);
    return v;
  }
  std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
  std::string text() {
    const std::uint64_t n = u64();
    if (bad || n > rest.size()) {
      bad = true;
      return {};
    }
    std::string t(rest.substr(0, n));
    rest.remove_prefix(n);
    return t;
  }
};

// The figures of the file by project, when it is whole and carries MARK;
// none otherwise.
std::unordered_map<std::int64_t, ResultFigures> read_kept(const std::string& path,
                                                          std::string_view mark) {
  std::unordered_map<std::int64_t, ResultFigures> out;
  if (mark.empty()) return out;
  auto read = read_file_limited(path, kKeptFileLimit);
  if (!read) return out;
  const auto* bytes = std::get_if<std::string>(&*read);
  if (bytes == nullptr || bytes->size() < kKeptMagic.size() + 16 ||
      std::string_view(*bytes).substr(0, kKeptMagic.size()) != kKeptMagic)
    return out;
  const std::string_view body = std::string_view(*bytes).substr(0, bytes->size() - 8);
  KeptReader sum{std::string_view(*bytes).substr(bytes->size() - 8)};
  if (sum.u64() != checksum(body)) return out;
  KeptReader r{body.substr(kKeptMagic.size())};
  if (r.text() != mark || r.bad) return out;
  const std::uint64_t count = r.u64();
  // Every entry takes 48 bytes, so the file bounds the count it gives.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, body.size() / 48)));
  for (std::uint64_t i = 0; i < count && !r.bad; ++i) {
    const std::int64_t id = r.i64();
    ResultFigures f;
    const std::uint64_t has = r.u64();
    const std::int64_t start = r.i64(), finish = r.i64();
    if (has & 1) f.start = start;
    if (has & 2) f.finish = finish;
    f.activities = r.i64();
    f.critical = r.i64();
    out.insert_or_assign(id, f);
  }
  if (r.bad || !r.rest.empty()) out.clear();
  return out;
}

// Fills the table with the file's figures, when the file carries the
// database's mark.
Status seed_from_kept(sql::Connection& db, const std::string& path) {
  ORVEL_ASSIGN(std::string mark, current_mark(db));
  std::unordered_map<std::int64_t, ResultFigures> kept = read_kept(path, mark);
  if (kept.empty()) return ok();
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
  for (const auto& [id, f] : kept) ORVEL_TRY(put(db, id, f));
  return tx.commit();
}

// Writes the file from the table, with the database's mark (none is written
// without one). A failure to write is no failure of the list: the next start
// counts the figures from the rows again.
Status write_kept(sql::Connection& db, const std::string& path) {
  ORVEL_ASSIGN(std::string mark, current_mark(db));
  if (mark.empty()) return ok();
  ORVEL_ASSIGN(sql::Statement st,
               db.prepare_cached("SELECT f.project_id,f.start,f.finish,f.activities,f.critical "
                                 "FROM temp.result_figures f JOIN projects p ON "
                                 "p.id=f.project_id WHERE p.deleted_at IS NULL"));
  std::string body(kKeptMagic);
  put_text(body, mark);
  std::string entries;
  std::uint64_t count = 0;
  ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
    ORVEL_ASSIGN(std::int64_t id, r.i64(0));
    ORVEL_ASSIGN(std::optional<std::int64_t> start, r.opt_i64(1));
    ORVEL_ASSIGN(std::optional<std::int64_t> finish, r.opt_i64(2));
    ORVEL_ASSIGN(std::int64_t activities, r.i64(3));
    ORVEL_ASSIGN(std::int64_t critical, r.i64(4));
    put_u64(entries, static_cast<std::uint64_t>(id));
    put_u64(entries, (start ? 1U : 0U) | (finish ? 2U : 0U));
    put_u64(entries, static_cast<std::uint64_t>(start.value_or(0)));
    put_u64(entries, static_cast<std::uint64_t>(finish.value_or(0)));
    put_u64(entries, static_cast<std::uint64_t>(activities));
    put_u64(entries, static_cast<std::uint64_t>(critical));
    ++count;
    return ok();
  }));
  put_u64(body, count);
  body += entries;
  put_u64(body, checksum(body));
  (void)replace_file(path, body, 0600);
  return ok();
}

// The start of a whole list: a read of the database opened (when KEPT names
// the file beside it) and the table made current, seeded from that file
// when it holds nothing yet, or AGAIN.
Result<std::optional<sql::Transaction>> begin_whole_list(sql::Connection& db,
                                                         const std::string& kept,
                                                         bool again = false) {
  std::optional<sql::Transaction> snapshot;
  if (!kept.empty()) {
    ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
    snapshot.emplace(std::move(tx));
  }
  ORVEL_TRY(drop_if_replaced(db));
  if (!kept.empty()) {
    ORVEL_ASSIGN(std::int64_t held, sql::query_i64(db, "SELECT count(*) FROM temp.result_figures"));
    if (held == 0 || again) ORVEL_TRY(seed_from_kept(db, kept));
  }
  return snapshot;
}

// The file beside a file database read into the table (AGAIN: whatever it
// holds already), its read of the database left open; none in memory or
// inside a transaction.
Result<std::optional<sql::Transaction>> read_kept_in(sql::Connection& db, bool again) {
  ORVEL_TRY(ensure_table(db));
  if (db.in_transaction()) return std::optional<sql::Transaction>{};
  const std::string kept = kept_path(db);
  if (kept.empty()) return std::optional<sql::Transaction>{};
  return begin_whole_list(db, kept, again);
}

}  // namespace

ResultFigures result_figures_of(const std::vector<CpmRow>& rows) {
  Counted c;
  for (const CpmRow& r : rows) c.add(r.start, r.finish, r.critical);
  return c;
}

Status put_result_figures(sql::Connection& db, std::int64_t project_id,
                          const std::vector<CpmRow>& rows) {
  return put_result_figures(db, project_id, result_figures_of(rows));
}

Status put_result_figures(sql::Connection& db, std::int64_t project_id,
                          const ResultFigures& figures) {
  ORVEL_TRY(ensure_table(db));
  ORVEL_TRY(set_fresh_mark(db));
  return put(db, project_id, figures);
}

Result<bool> seed_result_figures(sql::Connection& db) {
  ORVEL_ASSIGN(std::optional<sql::Transaction> snapshot, read_kept_in(db, false));
  if (!snapshot) return false;
  ORVEL_ASSIGN(std::int64_t missing,
               sql::query_i64(db,
                              "SELECT count(*) FROM projects WHERE deleted_at IS NULL AND id "
                              "NOT IN (SELECT project_id FROM temp.result_figures)"));
  ORVEL_TRY(snapshot->commit());
  return static_cast<std::size_t>(missing) > kProjectsReadByKey;
}

Status take_kept_result_figures(sql::Connection& db) {
  ORVEL_ASSIGN(std::optional<sql::Transaction> snapshot, read_kept_in(db, true));
  return snapshot ? snapshot->commit() : ok();
}

Status keep_result_figures(sql::Connection& db) {
  // The file's entries that still hold are read in first, so that figures
  // only the file has (a count on another connection) stay in it.
  ORVEL_ASSIGN(std::optional<sql::Transaction> snapshot, read_kept_in(db, true));
  if (!snapshot) return ok();
  // A database that has no mark yet (its rows written by an older version)
  // is given one now, so that the file written with it counts at the next
  // start.
  ORVEL_ASSIGN(std::string mark, current_mark(db));
  if (mark.empty()) ORVEL_TRY(set_fresh_mark(db));
  ORVEL_TRY(write_kept(db, kept_path(db)));
  return snapshot->commit();
}

Status fill_result_figures(sql::Connection& db, std::optional<std::int64_t> only) {
  ORVEL_TRY(ensure_table(db));
  // The whole list of a file database also uses and rewrites the figures
  // kept beside it, all in one read of the database, so the mark written
  // with the figures is the mark of the rows they were counted from.
  const std::string kept = only || db.in_transaction() ? std::string() : kept_path(db);
  ORVEL_ASSIGN(std::optional<sql::Transaction> snapshot, begin_whole_list(db, kept));
  // The live projects without figures.
  std::unordered_map<std::int64_t, Counted> missing;
  {
    ORVEL_ASSIGN(sql::Statement st,
                 db.prepare_cached("SELECT id FROM projects WHERE deleted_at IS NULL AND (?1 IS "
                                   "NULL OR id=?1) AND id NOT IN (SELECT project_id FROM "
                                   "temp.result_figures)"));
    ORVEL_TRY(st.bind_all(only));
    ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
      ORVEL_ASSIGN(std::int64_t id, r.i64(0));
      missing.emplace(id, Counted{});
      return ok();
    }));
  }
  if (missing.empty()) return snapshot ? snapshot->commit() : ok();
  // A few projects (up to a quarter of them) are read through the results'
  // key; many (as after a start without kept figures) in one pass over the
  // whole table, which reads it in storage order.
  ORVEL_ASSIGN(std::int64_t live,
               sql::query_i64(db, "SELECT count(*) FROM projects WHERE deleted_at IS NULL"));
  const bool one_pass = missing.size() > std::max<std::size_t>(kProjectsReadByKey,
                                                               static_cast<std::size_t>(live) / 4);
  ORVEL_ASSIGN(sql::Statement rows,
               db.prepare_cached(one_pass ? "SELECT project_id,start,finish,critical FROM "
                                            "prj_results"
                                          : "SELECT project_id,start,finish,critical FROM "
                                            "prj_results WHERE project_id=?"));
  // A project's rows mostly come one after another: its entry is looked up
  // once for the run.
  std::optional<std::int64_t> last_id;
  auto it = missing.end();
  auto count = [&](const sql::Statement& r) -> Status {
    ORVEL_ASSIGN(std::int64_t id, r.i64(0));
    if (id != last_id) {
      it = missing.find(id);
      last_id = id;
    }
    if (it == missing.end()) return ok();
    ORVEL_ASSIGN(std::optional<std::int64_t> start, r.opt_i64(1));
    ORVEL_ASSIGN(std::optional<std::int64_t> finish, r.opt_i64(2));
    ORVEL_ASSIGN(std::optional<std::int64_t> critical, r.opt_i64(3));
    it->second.add(start, finish, critical == 1);
    return ok();
  };
  if (one_pass) {
    ORVEL_TRY(sql::each_row(rows, count));
  } else {
    for (const auto& [id, _] : missing) {
      ORVEL_TRY(rows.bind_all(id));
      ORVEL_TRY(sql::each_row(rows, count));
      ORVEL_TRY(rows.reset());
    }
  }
  // One transaction for all of them (it writes only to the temporary table).
  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
  for (const auto& [id, c] : missing) ORVEL_TRY(put(db, id, c));
  ORVEL_TRY(tx.commit());
  if (!snapshot) return ok();
  ORVEL_TRY(write_kept(db, kept));
  return snapshot->commit();
}

Status forget_result_figures(sql::Connection& db, std::optional<std::int64_t> project_id) {
  ORVEL_TRY(ensure_table(db));
  // Rows changed: the figures kept beside the database no longer hold.
  ORVEL_TRY(set_fresh_mark(db));
  if (!project_id) return db.exec("DELETE FROM temp.result_figures");
  ORVEL_TRY(sql::execute(db, "DELETE FROM temp.result_figures WHERE project_id=?", *project_id));
  // Its rows changed, and so the project did.
  ORVEL_TRY(
      sql::execute(db, "UPDATE projects SET updated_at=datetime('now') WHERE id=?", *project_id));
  return ok();
}

}  // namespace orvel
