// The values of a project file checked against what the tables and the
// engine hold, before anything is stored: a value of the wrong kind, a
// missing required value or a value out of range is refused with the file's
// damaged-file text naming the table and the column, instead of being stored
// and failing later in a reader or the engine.
#include <cmath>
#include <limits>
#include <span>
#include <unordered_map>

#include "engine/calendar.h"
#include "engine/cpm.h"
#include "store/project_file.h"
#include "store/table_dump.h"

namespace orvel {
namespace {

// What a column of the live table is declared to hold.
enum class Kind { Integer, Real, Text, Any };

struct ColumnInfo {
  Kind kind = Kind::Any;
  bool required = false;  // NOT NULL
};

// The declared type read as SQLite reads it (its affinity rules).
Kind kind_of(std::string type) {
  for (char& c : type)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (type.find("INT") != std::string::npos) return Kind::Integer;
  if (type.find("CHAR") != std::string::npos || type.find("CLOB") != std::string::npos ||
      type.find("TEXT") != std::string::npos)
    return Kind::Text;
  if (type.find("REAL") != std::string::npos || type.find("FLOA") != std::string::npos ||
      type.find("DOUB") != std::string::npos)
    return Kind::Real;
  return Kind::Any;
}

Result<std::unordered_map<std::string, ColumnInfo>> column_infos(sql::Connection& db,
                                                                 std::string_view table) {
  std::unordered_map<std::string, ColumnInfo> out;
  ORVEL_ASSIGN(
      sql::Statement st,
      sql::query(db, "SELECT name,type,\"notnull\" FROM pragma_table_info(?)", std::string(table)));
  for (;;) {
    ORVEL_ASSIGN(bool row, st.step());
    if (!row) break;
    ORVEL_ASSIGN(std::string name, st.text(0));
    ORVEL_ASSIGN(std::string type, st.text(1));
    ORVEL_ASSIGN(std::int64_t notnull, st.i64(2));
    out[name] = ColumnInfo{kind_of(type), notnull != 0};
  }
  return out;
}

// The values a column holds beyond its type: day numbers the engine's
// calendar reaches, durations and lags the editing commands and the engine
// accept, flags, and a share of progress.
struct Range {
  std::string_view table;
  std::string_view column;
  double lo;
  double hi;
};

constexpr double kFirstDay = static_cast<double>(kFirstSupportedDay);
constexpr double kLastDay = static_cast<double>(kLastSupportedDay);
constexpr double kMaxDur = 3650;
constexpr double kMaxLag = static_cast<double>(kMaxWorkingDays);

constexpr Range kRanges[] = {
    {"projects", "start_date", kFirstDay, kLastDay},
    {"projects", "target_date", kFirstDay, kLastDay},
    {"projects", "footing_date", kFirstDay, kLastDay},
    {"projects", "data_date", kFirstDay, kLastDay},
    {"prj_activities", "dur_default", 0, kMaxDur},
    {"prj_activities", "dur_none", 0, kMaxDur},
    {"prj_activities", "dur_half", 0, kMaxDur},
    {"prj_activities", "dur_full", 0, kMaxDur},
    {"prj_activities", "dur_stair", 0, kMaxDur},
    {"prj_activities", "dur_quarter", 0, kMaxDur},
    {"prj_activities", "dur_halfroof", 0, kMaxDur},
    {"prj_activities", "manual_dur", 0, kMaxDur},
    {"prj_activities", "cancelled", 0, 1},
    {"prj_activities", "roof_only", 0, 1},
    {"prj_activities", "is_custom", 0, 1},
    {"prj_relations", "lag", -kMaxLag, kMaxLag},
    {"prj_relations", "disabled", 0, 1},
    {"prj_progress", "actual_start", kFirstDay, kLastDay},
    {"prj_progress", "actual_finish", kFirstDay, kLastDay},
    {"prj_progress", "pct", 0, 1},
};

const Range* range_of(std::string_view table, std::string_view column) {
  for (const Range& r : kRanges)
    if (r.table == table && r.column == column) return &r;
  return nullptr;
}

std::string refused(std::string_view table, std::string_view column, std::string_view why) {
  return "ملف المشروع تالف (" + std::string(table) + "): " + std::string(why) + " — " +
         std::string(column);
}

// One value as the column would store it, checked.
Status check_value(std::string_view table, std::string_view column, const ColumnInfo& info,
                   const sql::Value& v) {
  if (std::holds_alternative<std::monostate>(v)) {
    if (info.required) return fail(refused(table, column, "قيمة مطلوبة ناقصة"));
    return ok();
  }
  std::optional<double> number;
  if (const auto* i = std::get_if<std::int64_t>(&v)) number = static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v)) {
    if (!std::isfinite(*d)) return fail(refused(table, column, "قيمة غير صالحة"));
    number = *d;
  }
  const bool is_text = std::holds_alternative<std::string>(v);
  switch (info.kind) {
    case Kind::Integer:
      // A real number is stored as an integer only when it is one exactly.
      if (is_text || !number || std::trunc(*number) != *number || *number < -9.2e18 ||
          *number > 9.2e18)
        return fail(refused(table, column, "قيمة ليست عدداً صحيحاً"));
      break;
    case Kind::Real:
      if (is_text || !number) return fail(refused(table, column, "قيمة ليست عدداً"));
      break;
    case Kind::Text:
    case Kind::Any:
      break;
  }
  if (const Range* r = range_of(table, column); r && number && (*number < r->lo || *number > r->hi))
    return fail(refused(table, column, "قيمة خارج المدى المقبول"));
  return ok();
}

// The rows of one table dump, at the columns the import copies (the first of
// each name the live table has, project_id left out).
Status check_dump(sql::Connection& db, std::string_view table, const json::Value* dump) {
  if (!dump || !dump->is_object()) return ok();
  const json::Value* columns = dump->find("columns");
  const json::Value* rows = dump->find("rows");
  if (!columns || !rows || !rows->is_array()) return ok();
  ORVEL_ASSIGN(auto infos, column_infos(db, table));
  const std::vector<std::string> names = collect_json_strings(*columns);
  std::vector<std::pair<std::size_t, const std::string*>> copied;
  std::unordered_map<std::string_view, bool> seen;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == "project_id" || !infos.contains(names[i]) || seen[names[i]]) continue;
    seen[names[i]] = true;
    copied.emplace_back(i, &names[i]);
  }
  // Positions are those of the text elements, as the import counts them.
  for (const json::Value& row : rows->as_array()) {
    if (!row.is_array()) continue;  // refused by the import in its own words
    const json::Array& cells = row.as_array();
    for (const auto& [at, name] : copied) {
      // A WBS node is renumbered by the import: only its kind matters here.
      const sql::Value v = at < cells.size() ? cell_from_json(cells[at]) : sql::Value{};
      ORVEL_TRY(check_value(table, *name, infos.at(*name), v));
    }
  }
  return ok();
}

// A day number of a baseline: absent, or a whole number of a day the
// calendar reaches (a fraction or a huge number is no day at all).
bool baseline_day_ok(const json::Value* v) {
  if (!v || !v->is_number()) return true;
  const sql::Value cellv = cell_from_json(*v);
  const auto* i = std::get_if<std::int64_t>(&cellv);
  return i && *i >= kFirstSupportedDay && *i <= kLastSupportedDay;
}

Status check_baselines(const json::Value& doc) {
  const json::Value* block = doc.is_object() ? doc.find("baselines") : nullptr;
  if (!block || !block->is_array()) return ok();
  const std::string bad = "ملف المشروع تالف (Baseline)";
  for (const json::Value& entry : block->as_array()) {
    if (!entry.is_object()) continue;
    for (std::string_view key : {"data_date", "start", "finish"})
      if (!baseline_day_ok(entry.find(key))) return fail(bad);
    const json::Value* rows = entry.find("rows");
    if (!rows || !rows->is_array()) continue;
    for (const json::Value& row : rows->as_array()) {
      if (!row.is_array() || row.as_array().size() != 4) continue;
      const json::Array& c = row.as_array();
      if (!baseline_day_ok(&c[1]) || !baseline_day_ok(&c[2])) return fail(bad);
      if (c[3].type() == json::Type::Int && (c[3].as_int() < 0 || c[3].as_int() > kMaxWorkingDays))
        return fail(bad);
      if (c[3].type() == json::Type::UInt && c[3].as_uint() > kMaxWorkingDays) return fail(bad);
    }
  }
  return ok();
}

}  // namespace

Status check_project_values(sql::Connection& db, const json::Value& doc,
                            std::span<const std::string_view> tables,
                            const std::vector<std::string>& project_columns,
                            const std::vector<sql::Value>& project_values) {
  ORVEL_ASSIGN(auto infos, column_infos(db, "projects"));
  for (std::size_t i = 0; i < project_columns.size() && i < project_values.size(); ++i) {
    auto it = infos.find(project_columns[i]);
    if (it != infos.end())
      ORVEL_TRY(check_value("projects", project_columns[i], it->second, project_values[i]));
  }
  const json::Value* dumps = doc.is_object() ? doc.find("tables") : nullptr;
  for (std::string_view table : tables)
    ORVEL_TRY(check_dump(db, table, dumps && dumps->is_object() ? dumps->find(table) : nullptr));
  return check_baselines(doc);
}

}  // namespace orvel
