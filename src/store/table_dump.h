// The table dump: one table's rows of one project as JSON, the form shared by
// undo snapshots and the project file:
//   {"columns":["seq","act_id",...],"rows":[[1,"A100",...],...]}
//
// Values keep their storage class through a round trip: INTEGER as a JSON
// integer, REAL always with a fraction or exponent (5.0), TEXT as a string,
// NULL (and BLOB, and a non-finite REAL) as null. Read back, a string is TEXT,
// an integer within the signed 64-bit range INTEGER, any other number REAL,
// true/false 1/0, anything else NULL.
//
// Column names read back from a dump are used only when they are columns of
// the live table, so a dump can never bring its own SQL.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/json/write.h"
#include "core/result.h"
#include "core/sqlite.h"

namespace orvel {

// The table's column names in schema order; empty when there is no such table.
Result<std::vector<std::string>> table_columns(sql::Connection& db, std::string_view table);

// The columns of a per-project table without `project_id`.
Result<std::vector<std::string>> dump_columns(sql::Connection& db, std::string_view table);

// An identifier in double quotes, inner quotes doubled.
std::string quote_identifier(std::string_view name);
// The names quoted and joined by commas.
std::string column_list(const std::vector<std::string>& names);

// One database value as a JSON cell, and back.
void write_cell(json::Writer& out, const sql::Value& value);
sql::Value cell_from_json(const json::Value& cell);

// Writes the dump of the project's rows of `table` with the given columns
// (names of the live table). `order_by` is the ordering key ("id", "rowid")
// or empty for the database's own order.
Status write_table_dump(sql::Connection& db, json::Writer& out, std::string_view table,
                        const std::vector<std::string>& columns, std::int64_t project_id,
                        std::string_view order_by);

// Why rows of a dump could not be put back.
struct DumpError {
  enum Kind {
    Database,  // a statement could not be prepared: `message` is the database's text
    BadRow,    // an element of "rows" is not a list
    Insert,    // a row was refused: `message` is the database's text
  } kind;
  std::string message;
};

// Inserts the rows of a dump (`dump` may be null or any JSON value) into
// `table` for the project. Dump columns that the live table lacks are
// skipped, as are `project_id` and repeated names; missing cells are NULL.
// Returns the number of rows inserted.
std::expected<std::int64_t, DumpError> insert_table_dump(sql::Connection& db,
                                                         std::string_view table,
                                                         const json::Value* dump,
                                                         std::int64_t project_id);

// The project's rows of `table` made equal to the dump's rows: the same
// rows, the same values and the same row order as deleting them all and
// inserting the dump with insert_table_dump, with the same errors. Rows that
// already match keep their place, so putting back a dump that differs from
// the table in a few rows writes only those. For tables whose row id is not
// a column (no INTEGER PRIMARY KEY); runs inside the caller's transaction.
std::expected<void, DumpError> replace_table_dump(sql::Connection& db, std::string_view table,
                                                  const json::Value* dump, std::int64_t project_id);

}  // namespace orvel
