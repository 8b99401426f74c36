#include "store/result_figures.h"

#include <algorithm>
#include <unordered_map>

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
  return put(db, project_id, figures);
}

Status fill_result_figures(sql::Connection& db, std::optional<std::int64_t> only) {
  ORVEL_TRY(ensure_table(db));
  ORVEL_TRY(drop_if_replaced(db));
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
  if (missing.empty()) return ok();
  // A few projects are read through the results' key; many (as after a
  // start) in one pass over the whole table, which reads it in storage order.
  const bool one_pass = missing.size() > kProjectsReadByKey;
  ORVEL_ASSIGN(sql::Statement rows,
               db.prepare_cached(one_pass ? "SELECT project_id,start,finish,critical FROM "
                                            "prj_results"
                                          : "SELECT project_id,start,finish,critical FROM "
                                            "prj_results WHERE project_id=?"));
  auto count = [&](const sql::Statement& r) -> Status {
    ORVEL_ASSIGN(std::int64_t id, r.i64(0));
    auto it = missing.find(id);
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
  return tx.commit();
}

Status forget_result_figures(sql::Connection& db, std::optional<std::int64_t> project_id) {
  ORVEL_TRY(ensure_table(db));
  if (!project_id) return db.exec("DELETE FROM temp.result_figures");
  ORVEL_TRY(sql::execute(db, "DELETE FROM temp.result_figures WHERE project_id=?", *project_id));
  return ok();
}

}  // namespace orvel
