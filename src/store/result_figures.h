// The four figures the project list shows for each project, derived from its
// stored schedule results: the first start, the last finish, the number of
// scheduled activities and of critical ones.
//
// Counting them from `prj_results` for every listed project reads hundreds
// of thousands of rows, so they are kept per connection in a temporary table
// (memory only: never in the database file, never in its schema). The table
// takes part in transactions like any other: figures written inside a
// transaction or savepoint that rolls back roll back with the results.
//
// Who keeps them right:
// - `recalc_project_results`, the only writer of `prj_results`, stores its
//   project's figures in the same transaction as the rows (put_result_figures);
// - the list fills the figures of projects that have none yet from the rows;
// - anything else that writes `prj_results` must call forget_result_figures
//   in the same transaction; a whole database copied over the connection (a
//   restored backup) is caught without help, by its changed schema cookie.
//
// Between starts, the figures of a database file are kept in a file beside
// it ("<database>.figures") with the mark of the result rows they were
// counted from: a value kept in the database's `settings` and set afresh,
// never to a value used before, in the same transaction as every write of
// result rows (put_result_figures, forget_result_figures). The file counts
// exactly while the database still holds its mark, however soon after the
// last change it was written; otherwise the figures are counted from the
// rows again.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "engine/cpm.h"

namespace orvel {

// The four figures of a project's result rows, as SQL's min, max and count
// give them.
struct ResultFigures {
  std::optional<std::int64_t> start, finish;
  std::int64_t activities = 0, critical = 0;
};
ResultFigures result_figures_of(const std::vector<CpmRow>& rows);

// Stores the figures of ROWS, just written as PROJECT_ID's results.
Status put_result_figures(sql::Connection& db, std::int64_t project_id,
                          const std::vector<CpmRow>& rows);
// The same with the figures counted before.
Status put_result_figures(sql::Connection& db, std::int64_t project_id,
                          const ResultFigures& figures);

// Reads the figures kept beside a file database into the connection, as the
// first whole list would, and counts nothing: at start, so that the first
// list finds them ready. Without the file (or in a transaction) it only
// makes the table. Answers whether the figures of more than a few live
// projects are still missing (a first start, the file lost, or result rows
// written since it was, as after a kill): counting them ahead on a
// connection of its own (fill_result_figures there writes the file), as the
// first list would, is then worth it.
Result<bool> seed_result_figures(sql::Connection& db);

// Reads the file kept beside the database into the connection again,
// whatever the connection holds already: after another connection's whole
// list (a count ahead) has written it. As at start, the file is taken only
// while the database still holds its mark.
Status take_kept_result_figures(sql::Connection& db);

// Writes the figures the connection holds to the file beside the database,
// with those of the file while its mark still holds, under the database's
// mark (given one first when it has none): as the program closes, so that
// the next start finds the figures of projects changed since the file was
// last written (a calendar edit changes them all) instead of counting them
// again, however soon after the change the program closes. Nothing in
// memory or inside a transaction.
Status keep_result_figures(sql::Connection& db);

// Computes the figures of every live project that has none (or of ONLY);
// drops all of them first when the database was replaced underneath the
// connection.
Status fill_result_figures(sql::Connection& db, std::optional<std::int64_t> only = std::nullopt);

// Drops the figures of one project, or of every project, and marks the
// result rows as changed.
Status forget_result_figures(sql::Connection& db,
                             std::optional<std::int64_t> project_id = std::nullopt);

// What the file of figures kept beside a database adds to its name.
inline constexpr const char* kResultFiguresFileSuffix = ".figures";

// The SQL name of the table, for the list's join: columns project_id, start,
// finish, activities, critical.
inline constexpr const char* kResultFiguresTable = "temp.result_figures";

}  // namespace orvel
