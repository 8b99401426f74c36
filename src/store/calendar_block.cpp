/*
 * Turns a calendar and its holiday and Ramadan rows into a JSON block, looks for a stored calendar
 * equal to such a block, and creates a calendar from one. kTables describes the four child tables
 * once, and export, matching and import all loop over it, which keeps the column order of written
 * and read rows the same. Matching rebuilds each candidate with the helpers the export uses and
 * compares JSON values. Import replaces unusable head fields with defaults, but the first bad row
 * ends it with an error.
 */
#include "store/calendar_block.h"

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "core/failure_text.h"
#include "core/text.h"
#include "core/unicode.h"
#include "engine/calendar.h"
#include "engine/holidays.h"

namespace orvel {
namespace {

constexpr std::string_view kBadCalendar = "ملف المشروع تالف (التقويم)";

// What a cell of a column must hold on the way in.
enum class Cell : std::uint8_t {
  Day,     // a whole day number the scheduler accepts
  Length,  // a Ramadan length, 0 to 366 days
  Flag,    // a whole number
  Name,    // text or a whole number; "" is stored as NULL
  Text,    // text or a whole number
};

// One table whose rows belong to a calendar through calendar_id. `columns`, `select` and `cells`
// must list the same columns in the same order, since import checks and binds cell number c
// against column number c. The strings are pasted into SQL, so they have to stay fixed literals.
struct ChildTable {
  std::string_view name;
  std::string_view columns;  // as inserted
  // COALESCE writes a NULL name as "", and Cell::Name turns "" back into NULL on import, so a
  // nameless row survives the round trip.
  std::string_view select;   // as exported
  // Sorting keeps the arrays independent of the order in which rows were inserted; otherwise two
  // calendars with the same rules could produce different blocks.
  std::string_view order;
  std::array<Cell, 3> cells;
  // Number of values in a row. Cells beyond it are not read, such as the third one of
  // ramadan_periods, which only fills the array.
  std::size_t width;
};

// The table names are also the keys of the block, so renaming a table here changes the file format
// too.
constexpr std::array<ChildTable, 4> kTables{{
    {"holidays",
     "date,name,kind",
     "date,COALESCE(name,''),kind",
     "date,kind",
     {Cell::Day, Cell::Name, Cell::Text},
     3},
    {"holiday_kinds",
     "key,name,enabled",
     "key,COALESCE(name,''),enabled",
     "key",
     {Cell::Text, Cell::Name, Cell::Flag},
     3},
    {"official_holidays",
     "date,name,key",
     "date,COALESCE(name,''),key",
     "date,key",
     {Cell::Day, Cell::Name, Cell::Text},
     3},
    {"ramadan_periods",
     "start,days",
     "start,days",
     "start",
     {Cell::Day, Cell::Length, Cell::Text},
     2},
}};

// NULL, blobs and real numbers that are not finite become JSON null, since JSON has no infinity or
// NaN. Import accepts null in no column, so such a cell is refused when the block is read back.
json::Value cell_value(const sql::Value& v) {
  switch (sql::value_type(v)) {
    case sql::Type::Integer:
      return json::Value(std::get<std::int64_t>(v));
    case sql::Type::Real:
      return std::isfinite(std::get<double>(v)) ? json::Value(std::get<double>(v)) : json::Value();
    case sql::Type::Text:
      return json::Value(std::get<std::string>(v));
    default:
      return json::Value();
  }
}

// A JSON integer that fits 64 signed bits.
std::optional<std::int64_t> whole(const json::Value& v) {
  if (v.type() == json::Type::Int) return v.as_int();
  // An unsigned value above the signed maximum would turn negative in the cast, so it counts as
  // not whole.
  if (v.type() == json::Type::UInt &&
      v.as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v.as_uint());
  // Doubles end up here even when they have no fraction: 46001.0 is refused where 46001 is
  // accepted.
  return std::nullopt;
}

// Sets the parameter a cell binds to; false when the column cannot hold it.
bool cell_param(Cell kind, const json::Value& v, sql::Value& out) {
  // Calculated once for all kinds. When the function returns false, `out` still holds the value of
  // an earlier cell, so callers must not bind it.
  std::optional<std::int64_t> n = whole(v);
  switch (kind) {
    case Cell::Day:
      if (!n || *n < kFirstSupportedDay || *n > kLastSupportedDay) return false;
      break;
    case Cell::Length:
      if (!n || *n < 0 || *n > static_cast<std::int64_t>(kMaxRamadanDays)) return false;
      break;
    case Cell::Flag:
      if (!n) return false;
      break;
    case Cell::Name:
    case Cell::Text:
      if (v.is_string()) {
        // Only a Name turns "" into NULL; an empty Text, such as a key, is stored as an empty
        // string.
        if (kind == Cell::Name && v.as_string().empty())
          out = std::monostate{};
        else
          out = v.as_string();
        return true;
      }
      if (!n) return false;
      break;
  }
  // Each case that breaks out of the switch has checked that n holds a value, so this dereference
  // is valid.
  out = *n;
  return true;
}

// Files that always write "summer_mode" say 0 where this system writes nothing.
json::Value without_zero_summer(const json::Value& block) {
  json::Value out = block;
  if (!out.is_object()) return out;
  const json::Value* summer = out.find("summer_mode");
  // Only an integer 0 is dropped. A 0.0 stays in the block, because whole() gives nothing for
  // doubles.
  if (summer && whole(*summer) == 0)
    std::erase_if(out.as_object(), [](const json::Member& m) { return m.key == "summer_mode"; });
  return out;
}

struct CalendarHead {
  std::int64_t id = 0;
  std::string name;
  std::string weekend;
  std::int64_t ramadan_mode = 0;
  std::int64_t summer_mode = 0;
};

// Shared by export and matching, so both leave summer_mode out when it is 0. The result has two
// keys, or three with summer_mode.
json::Value block_head(const std::string& weekend, std::int64_t ramadan, std::int64_t summer) {
  json::Value block = json::Value::object();
  block.set("weekend", weekend);
  block.set("ramadan_mode", ramadan);
  if (summer != 0) block.set("summer_mode", summer);
  return block;
}

// Adds one array for each child table to a block that already has its head fields.
Status add_rows(sql::Connection& db, std::int64_t calendar_id, json::Value& block) {
  for (const ChildTable& t : kTables) {
    ORVEL_ASSIGN(
        sql::Statement st,
        db.prepare_cached("SELECT " + std::string(t.select) + " FROM " + std::string(t.name) +
                          " WHERE calendar_id=? ORDER BY " + std::string(t.order)));
    ORVEL_TRY(st.bind_all(calendar_id));
    json::Array rows;
    ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
      json::Array row;
      row.reserve(t.width);
      for (std::size_t c = 0; c < t.width; ++c)
        row.push_back(cell_value(r.value(static_cast<int>(c))));
      rows.emplace_back(std::move(row));
      return ok();
    }));
    // Set even when the calendar has no rows in this table: a finished block has all four table
    // keys, which the size check in find_matching_calendar counts on.
    block.set(t.name, json::Value(std::move(rows)));
  }
  return ok();
}

}  // namespace

std::string project_file_calendar_error(std::string_view table, std::string_view db_error) {
  // A full disk or a read-only database is no fault of the file.
  return failure_after(std::string(kBadCalendar) + " (" + std::string(table) + ")", db_error);
}

Result<json::Value> export_calendar_json(sql::Connection& db, std::int64_t calendar_id) {
  ORVEL_ASSIGN(
      sql::Statement head,
      db.prepare_cached("SELECT weekend,ramadan_mode,summer_mode FROM calendars WHERE id=?"));
  ORVEL_TRY(head.bind_all(calendar_id));
  ORVEL_ASSIGN(bool found, head.step());
  // Without this check an unknown id would look like a calendar with no rows, because the child
  // queries would simply find nothing.
  if (!found) return fail("التقويم غير موجود");
  ORVEL_ASSIGN(std::string weekend, head.text(0));
  ORVEL_ASSIGN(std::int64_t ramadan, head.i64(1));
  ORVEL_ASSIGN(std::int64_t summer, head.i64(2));
  json::Value block = block_head(weekend, ramadan, summer);
  ORVEL_TRY(add_rows(db, calendar_id, block));
  return block;
}

Result<std::optional<CalendarInfo>> find_matching_calendar(sql::Connection& db,
                                                           const json::Value& block) {
  const json::Value wanted = without_zero_summer(block);
  // The heads are read completely, and their statement goes out of scope, before add_rows starts
  // its own queries. Their id order decides which of several equal calendars is returned.
  std::vector<CalendarHead> heads;
  {
    ORVEL_ASSIGN(sql::Statement st,
                 db.prepare_cached("SELECT id,name,weekend,ramadan_mode,summer_mode FROM calendars "
                                   "ORDER BY id"));
    ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
      CalendarHead h;
      ORVEL_ASSIGN(h.id, r.i64(0));
      ORVEL_ASSIGN(h.name, r.text(1));
      ORVEL_ASSIGN(h.weekend, r.text(2));
      ORVEL_ASSIGN(h.ramadan_mode, r.i64(3));
      ORVEL_ASSIGN(h.summer_mode, r.i64(4));
      heads.push_back(std::move(h));
      return ok();
    }));
  }
  // Tested after the query, so a database error is reported even for a block that is not an object
  // and could match nothing.
  if (!wanted.is_object()) return std::optional<CalendarInfo>();
  for (const CalendarHead& h : heads) {
    // The calendar's own fields first: most calendars differ there already,
    // and then their holiday rows need not be read.
    json::Value block_of = block_head(h.weekend, h.ramadan_mode, h.summer_mode);
    bool same_head = true;
    for (std::string_view key : {"weekend", "ramadan_mode", "summer_mode"}) {
      const json::Value* a = block_of.find(key);
      const json::Value* b = wanted.find(key);
      // A key must be in both blocks with equal values, or in neither; summer_mode is the one that
      // may be missing from the candidate.
      same_head = same_head && (a && b ? *a == *b : a == nullptr && b == nullptr);
    }
    // Four table keys plus weekend and ramadan_mode make 6, and a summer_mode that is set makes 7.
    // A block with an extra or missing key is passed over here before any rows are read.
    if (!same_head || wanted.as_object().size() != 4 + (h.summer_mode != 0 ? 3 : 2)) continue;
    ORVEL_TRY(add_rows(db, h.id, block_of));
    if (block_of == wanted) return std::optional<CalendarInfo>(CalendarInfo{h.id, h.name});
  }
  return std::optional<CalendarInfo>();
}

Result<std::int64_t> import_calendar_json(sql::Connection& db, std::string_view name,
                                          const json::Value& block) {
  std::string base(trim(name));
  // The cut applies to the base only. A suffix added later can make the stored name longer than 50
  // characters.
  base = base.empty() ? std::string("تقويم من ملف مشروع") : take_chars(base, 50);
  std::string free_name = base;
  // Each try adds its number to the base, not to the previous try: with "X" and "X (2)" taken, the
  // third name is "X (3)".
  for (std::int64_t n = 2;; ++n) {
    ORVEL_ASSIGN(std::int64_t taken,
                 sql::query_i64(db, "SELECT count(*) FROM calendars WHERE name=?", free_name));
    if (taken == 0) break;
    free_name = base + " (" + std::to_string(n) + ")";
  }

  // These values stay when the block is not an object or when a field is missing or not accepted;
  // a weekend of "1111111" is stored as "0000010".
  std::string weekend = "0000010";
  std::int64_t ramadan = 0, summer = 0;
  if (block.is_object()) {
    const json::Value* w = block.find("weekend");
    if (w && w->is_string() && (w->as_string() == "0000010" || w->as_string() == "0000011"))
      weekend = w->as_string();
    // Anything but a whole number from 0 to 2 becomes 0, so both 3 and 2.0 give 0 instead of an
    // error.
    auto mode = [&](std::string_view key) -> std::int64_t {
      const json::Value* m = block.find(key);
      std::optional<std::int64_t> n = m ? whole(*m) : std::nullopt;
      return n && *n >= 0 && *n <= 2 ? *n : 0;
    };
    ramadan = mode("ramadan_mode");
    summer = mode("summer_mode");
  }
  ORVEL_TRY(sql::execute(db,
                         "INSERT INTO calendars(name,weekend,ramadan_mode,summer_mode) "
                         "VALUES (?,?,?,?)",
                         free_name, weekend, ramadan, summer));
  // Must be read before the child rows go in, because each of those inserts can change the last
  // rowid.
  const std::int64_t id = db.last_insert_rowid();

  for (const ChildTable& t : kTables) {
    // One mark for calendar_id and one for each column: a width of 3 gives "?,?,?,?".
    std::string marks = "?";
    for (std::size_t c = 0; c < t.width; ++c) marks += ",?";
    ORVEL_ASSIGN(sql::Statement insert,
                 db.prepare_cached("INSERT INTO " + std::string(t.name) + "(calendar_id," +
                                   std::string(t.columns) + ") VALUES (" + marks + ")"));
    // A missing key, or one that holds no array, means no rows for this table; only the rows
    // inside an array can fail the import.
    const json::Value* rows = block.is_object() ? block.find(t.name) : nullptr;
    if (!rows || !rows->is_array()) continue;
    sql::Value param;
    for (const json::Value& row : rows->as_array()) {
      if (!row.is_array() || row.as_array().size() != t.width)
        return fail(std::string(kBadCalendar));
      // The same statement serves every row, and SQLite does not accept new bindings on a
      // statement that has run until it is reset.
      ORVEL_TRY(insert.reset());
      ORVEL_TRY(insert.bind(1, id));
      for (std::size_t c = 0; c < t.width; ++c) {
        if (!cell_param(t.cells[c], row.as_array()[c], param))
          return fail(std::string(kBadCalendar));
        // SQLite numbers parameters from 1, and 1 is the calendar id, so column 0 binds to
        // parameter 2.
        ORVEL_TRY(insert.bind(static_cast<int>(c) + 2, param));
      }
      auto done = insert.run();
      // Cells can pass their checks and still break a constraint of the table, such as the list of
      // allowed holiday kinds. The message then names the table and carries the database's text.
      if (!done) return fail(project_file_calendar_error(t.name, done.error()));
    }
  }
  return id;
}

}  // namespace orvel
