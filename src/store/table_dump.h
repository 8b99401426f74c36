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
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// The same text as write_table_dump, from rows kept beside the connection
// where they did not change since they were last written (row_cache.h):
// only changed rows are read. For a writer of the default style and the
// ordering "rowid" (else it is write_table_dump itself).
Status write_table_dump_kept(sql::Connection& db, json::Writer& out, std::string_view table,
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

// ---- dumps given as text ----
//
// A dump that was written by write_table_dump_kept (as in an undo snapshot)
// is compared with the stored rows as text, so that putting back a dump that
// differs in a few rows reads only those rows as JSON.

// The elements of a JSON array text, and the members of a JSON object text,
// as spans of the text; none unless the text is of that form as this
// program writes it (no white space; keys without escapes). Only brackets,
// separators and strings are looked at: the spans are not checked JSON.
std::optional<std::vector<std::string_view>> array_spans(std::string_view text);
std::optional<std::vector<std::pair<std::string_view, std::string_view>>> object_spans(
    std::string_view text);

// True when DUMP_TEXT is, byte for byte, the dump write_table_dump_kept
// writes of the project's rows of the table now (ordered by row id).
Result<bool> dump_text_is_current(sql::Connection& db, std::string_view table,
                                  std::string_view dump_text, std::int64_t project_id);

// replace_table_dump for a dump given as text: the same rows, values and row
// order, with rows kept where they match. True when done; false when the text
// is not a dump of the table's live columns as written here, or a row could
// not be read or put back: rows may then be half changed (run it inside a
// savepoint), and the caller reads the text whole and calls
// replace_table_dump, which answers as it always has. Rows written otherwise
// than this program writes them are replaced rather than kept.
Result<bool> replace_table_dump_text(sql::Connection& db, std::string_view table,
                                     std::string_view dump_text, std::int64_t project_id);

}  // namespace orvel
