/*
 * Turns one project into JSON text and reads such text back as a new project. export_project
 * collects the project row, calendar, baselines and table dumps and writes them with keys in byte
 * order. Import runs check_project_file, preview_project_document and the value checks before its
 * first write; one transaction then adds the calendar, the project row, the WBS, the tables and
 * the baselines. Node ids in a file mean nothing in the receiving database, so import_wbs builds a
 * map from file ids to new ids, and remap_wbs_nodes applies it to the activities before they are
 * inserted.
 */
#include "store/project_file.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "core/failure_text.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/path_name.h"
#include "core/unicode.h"
#include "store/audit.h"
#include "store/baseline.h"
#include "store/calendar_block.h"
#include "store/catalog.h"
#include "store/db.h"
#include "store/export_names.h"
#include "store/projects.h"
#include "store/table_dump.h"

namespace orvel {
namespace {

constexpr std::string_view kCorrupt = "ملف المشروع تالف";
constexpr std::string_view kCorruptWbs = "ملف المشروع تالف (WBS)";

// Written in this order, which is also the byte order of their names.
constexpr std::array<std::string_view, 7> kFileTables{
    "prj_act_codes", "prj_activities", "prj_inspections", "prj_parties",
    "prj_payments",  "prj_progress",   "prj_relations",
};
// Read back in this order.
constexpr std::array<std::string_view, 7> kImportTables{
    "prj_activities", "prj_relations", "prj_progress",    "prj_act_codes",
    "prj_parties",    "prj_payments",  "prj_inspections",
};

// Columns of `projects` that belong to the installation: never written, and
// (with id, code and name) never taken from a file.
constexpr std::array<std::string_view, 10> kLocalColumns{
    "id",          "created_by",  "created_at",  "updated_at",  "deleted_at",
    "calendar_id", "template_id", "baseline_id", "scenario_of", "template_version",
};

// Serves both directions: export drops these columns, and import ignores them even when a file has
// them. Ids among them point at rows of one database, which is why the calendar travels as a name
// and rules instead.
bool is_local_column(std::string_view name) {
  return std::find(kLocalColumns.begin(), kLocalColumns.end(), name) != kLocalColumns.end();
}

// Accepts only integer JSON values that fit a signed 64-bit number. An unsigned value up to
// 9223372036854775807 is converted, and a larger one is refused rather than wrapped to a negative
// id. A null pointer, a string, a boolean or a fraction gives nothing.
std::optional<std::int64_t> whole(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->type() == json::Type::Int) return v->as_int();
  if (v->type() == json::Type::UInt &&
      v->as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v->as_uint());
  return std::nullopt;
}

// A missing member and one of the wrong type are treated alike: both give the fallback.
std::string text_or(const json::Value* v, std::string_view fallback) {
  return v && v->is_string() ? v->as_string() : std::string(fallback);
}

// A column's position in a WBS dump: the first column of the name.
std::optional<std::size_t> column_at(const std::vector<std::string>& columns,
                                     std::string_view name) {
  auto it = std::find(columns.begin(), columns.end(), name);
  if (it == columns.end()) return std::nullopt;
  return static_cast<std::size_t>(it - columns.begin());
}

// Gives null when the dump has no such column or the row is too short, so whole and text_or can
// handle both as a missing value.
const json::Value* cell(const json::Array& row, std::optional<std::size_t> at) {
  return at && *at < row.size() ? &row[*at] : nullptr;
}

// True when following parent links from some node comes back to it.
bool has_parent_cycle(const std::unordered_map<std::int64_t, std::int64_t>& parent_of) {
  // A node has at most one parent, so each walk is a simple chain. With 10->20 and 20->30, the
  // walk from 10 marks all three as current, ends at 30, which has no parent, and then marks them
  // done; a later walk that reaches 20 can stop there. With 10->20 and 20->10, the walk meets 10
  // again while it is still current, and that is a cycle.
  std::unordered_map<std::int64_t, int> state;  // 1 on the current walk, 2 done
  for (const auto& [start, unused] : parent_of) {
    std::vector<std::int64_t> walk;
    std::int64_t at = start;
    for (;;) {
      int& s = state[at];
      if (s == 1) return true;
      if (s == 2) break;
      s = 1;
      walk.push_back(at);
      auto up = parent_of.find(at);
      if (up == parent_of.end()) break;
      at = up->second;
    }
    for (std::int64_t n : walk) state[n] = 2;
  }
  return false;
}

// Imports the file's WBS nodes under new ids; fills `ids` (file id -> new id).
Status import_wbs(sql::Connection& db, std::int64_t project_id, const json::Value& doc,
                  std::unordered_map<std::int64_t, std::int64_t>& ids) {
  const json::Value* rows = json_path(doc, {"tables", "prj_wbs", "rows"});
  // A file without this table is accepted: no nodes are made and ids stays empty.
  if (!rows || !rows->is_array()) return ok();
  const json::Value* cols = json_path(doc, {"tables", "prj_wbs", "columns"});
  const std::vector<std::string> columns =
      cols ? collect_json_strings(*cols) : std::vector<std::string>{};
  const auto id_at = column_at(columns, "id"), parent_at = column_at(columns, "parent_id"),
             code_at = column_at(columns, "code"), name_at = column_at(columns, "name"),
             sort_at = column_at(columns, "sort");

  // Parents go in as NULL and are set in a second pass, because a child's row may come before its
  // parent's in the file.
  ORVEL_ASSIGN(sql::Statement insert,
               db.prepare_cached("INSERT INTO prj_wbs(project_id,parent_id,code,name,sort) "
                                 "VALUES (?,NULL,?,?,?)"));
  std::vector<std::pair<std::int64_t, std::int64_t>> parents;  // file ids
  for (const json::Value& row : rows->as_array()) {
    if (!row.is_array()) return fail(std::string(kCorruptWbs));
    const json::Array& cells = row.as_array();
    // The id is the one cell a row cannot do without. A missing code becomes "?", a missing name
    // is empty and a missing sort is 0.
    std::optional<std::int64_t> id = whole(cell(cells, id_at));
    if (!id) return fail(std::string(kCorruptWbs));
    const std::string code = text_or(cell(cells, code_at), "?");
    const std::string name = text_or(cell(cells, name_at), "");
    const std::int64_t sort = whole(cell(cells, sort_at)).value_or(0);
    ORVEL_TRY(insert.reset());
    ORVEL_TRY(insert.bind_all(project_id, code, name, sort));
    ORVEL_TRY(insert.run());
    ids.insert_or_assign(*id, db.last_insert_rowid());
    if (std::optional<std::int64_t> parent = whole(cell(cells, parent_at)))
      parents.emplace_back(*id, *parent);
  }

  // Links are only collected here; no parent is set until every one has been found and the cycle
  // check has passed.
  std::vector<std::pair<std::int64_t, std::int64_t>> links;  // new ids
  std::unordered_map<std::int64_t, std::int64_t> parent_of;
  for (const auto& [node, parent] : parents) {
    auto p = ids.find(parent);
    if (p == ids.end()) return fail("ملف المشروع تالف (WBS: أب غير موجود)");
    const std::int64_t new_node = ids.at(node);
    links.emplace_back(new_node, p->second);
    parent_of.insert_or_assign(new_node, p->second);
  }
  // A node that is its own ancestor would make every walk of the tree loop.
  if (has_parent_cycle(parent_of)) return fail(std::string(kCorruptWbs));
  ORVEL_ASSIGN(sql::Statement update,
               db.prepare_cached("UPDATE prj_wbs SET parent_id=? WHERE id=?"));
  for (const auto& [node, parent] : links) {
    ORVEL_TRY(update.reset());
    ORVEL_TRY(update.bind_all(parent, node));
    ORVEL_TRY(update.run());
  }
  return ok();
}

// The activities' WBS node references rewritten to the new node ids.
void remap_wbs_nodes(json::Value& doc, const std::unordered_map<std::int64_t, std::int64_t>& ids) {
  // Edits the document in place, so it must run after import_wbs has filled ids and before
  // prj_activities is inserted. A dump without the expected shape is left untouched.
  json::Value* dump = doc.find("tables");
  dump = dump && dump->is_object() ? dump->find("prj_activities") : nullptr;
  if (!dump || !dump->is_object()) return;
  const json::Value* cols = dump->find("columns");
  json::Value* rows = dump->find("rows");
  if (!cols || !rows || !rows->is_array()) return;
  // The copied column is the first "wbs_node" of the list.
  std::optional<std::size_t> at;
  if (cols->is_array()) {
    const json::Array& list = cols->as_array();
    for (std::size_t i = 0; i < list.size() && !at; ++i)
      if (list[i].is_string() && list[i].as_string() == "wbs_node") at = i;
  }
  if (!at) return;
  for (json::Value& row : rows->as_array()) {
    if (!row.is_array() || *at >= row.as_array().size()) continue;
    json::Value& c = row.as_array()[*at];
    std::optional<std::int64_t> file_id;
    // A boolean counts as 1 or 0 here. Other cells that hold no whole number, such as null, stay
    // as they are.
    if (c.is_bool())
      file_id = c.as_bool() ? 1 : 0;
    else
      file_id = whole(&c);
    if (!file_id) continue;
    auto it = ids.find(*file_id);
    // With ids {5: 9}, a cell of 5 becomes 9 and a cell of 7 becomes an empty value. Keeping the 7
    // could tie the activity to an unrelated node that has this id in the database.
    c = it != ids.end() ? json::Value(it->second) : json::Value();
  }
}

}  // namespace

// A value that is not an array gives an empty list, and elements that are not strings are skipped.
std::vector<std::string> collect_json_strings(const json::Value& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const json::Value& v : array.as_array())
    if (v.is_string()) out.push_back(v.as_string());
  return out;
}

Result<std::string> local_now_text(sql::Connection& db) {
  ORVEL_ASSIGN(sql::Statement st, sql::query_row(db, "SELECT datetime('now','localtime')"));
  return st.text(0);
}

Result<ProjectFileExport> export_project(sql::Connection& db, std::int64_t project_id) {
  // Starting from the live column list means that a column added to `projects` reaches the file
  // unless is_local_column names it.
  ORVEL_ASSIGN(std::vector<std::string> columns, table_columns(db, "projects"));
  json::Writer out({.pretty = true, .sorted = true, .exponent = json::Exponent::Signed});

  // The project row, its members in byte order of the column names.
  std::vector<std::pair<std::string, sql::Value>> project;
  {
    // Local columns are selected too, so that i is the position both in columns and in the
    // statement's row; they are dropped while reading.
    ORVEL_ASSIGN(sql::Statement st, db.prepare("SELECT " + column_list(columns) +
                                               " FROM projects WHERE id=? AND deleted_at IS NULL"));
    ORVEL_TRY(st.bind_all(project_id));
    ORVEL_ASSIGN(bool found, st.step());
    if (!found) return fail("المشروع غير موجود");
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (!is_local_column(columns[i]))
        project.emplace_back(columns[i], st.value(static_cast<int>(i)));
  }
  std::sort(project.begin(), project.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  auto member = [&](std::string_view key) -> const sql::Value* {
    for (const auto& [k, v] : project)
      if (k == key) return &v;
    return nullptr;
  };
  auto member_text = [&](std::string_view key) -> std::optional<std::string> {
    const sql::Value* v = member(key);
    if (v && std::holds_alternative<std::string>(*v)) return std::get<std::string>(*v);
    return std::nullopt;
  };
  // Decides both the format name and whether prj_wbs is written. A project without a kind counts
  // as not scratch.
  const bool scratch = member_text("kind") == "scratch";

  // calendar_id is a local column and so is not in project; it is read separately to find the
  // calendar's name and rules.
  ORVEL_ASSIGN(std::int64_t calendar_id,
               sql::query_i64(db, "SELECT calendar_id FROM projects WHERE id=?", project_id));
  ORVEL_ASSIGN(sql::Statement calendar_row,
               sql::query_row(db, "SELECT name FROM calendars WHERE id=?", calendar_id));
  ORVEL_ASSIGN(std::string calendar_name, calendar_row.text(0));
  ORVEL_ASSIGN(json::Value rules, export_calendar_json(db, calendar_id));
  ORVEL_ASSIGN(std::string exported, local_now_text(db));
  ORVEL_ASSIGN(std::int64_t schema, schema_version(db));
  ORVEL_ASSIGN(json::Value baselines, load_baselines_for_export(db, project_id));

  // The order of these calls is the order of the keys in the file: baselines, calendar, exported,
  // format, project, schema, tables. A new key has to go in at its place in byte order.
  out.begin_object();
  out.key("baselines");
  out.value(baselines);
  out.key("calendar");
  out.begin_object();
  out.key("name");
  out.string(calendar_name);
  out.key("rules");
  out.value(rules);
  out.end_object();
  out.key("exported");
  out.string(exported);
  out.key("format");
  out.string(scratch ? kProjectFormat2 : kProjectFormat1);
  out.key("project");
  out.begin_object();
  for (const auto& [k, v] : project) {
    out.key(k);
    write_cell(out, v);
  }
  out.end_object();
  out.key("schema");
  out.integer(schema);
  out.key("tables");
  out.begin_object();
  for (std::string_view table : kFileTables) {
    ORVEL_ASSIGN(std::vector<std::string> names, dump_columns(db, table));
    out.key(table);
    ORVEL_TRY(write_table_dump(db, out, table, names, project_id, ""));
  }
  // prj_wbs sorts after prj_relations, so writing it last keeps the tables in byte order. Its id
  // column is what import_wbs needs to rebuild the links.
  if (scratch) {
    out.key("prj_wbs");
    ORVEL_TRY(write_table_dump(db, out, "prj_wbs", {"id", "parent_id", "code", "name", "sort"},
                               project_id, "id"));
  }
  out.end_object();
  out.end_object();

  const std::string code = member_text("code").value_or("project");
  const std::string name = member_text("name").value_or("");
  ProjectFileExport result;
  constexpr std::string_view kEnding = ".cvproj";
  // A long code and name are cut before the ending, so that the name
  // proposed is one a file can take.
  result.file_name = fit_file_name(
      clean_file_name_part(code) + " – " + clean_file_name_part(name) + std::string(kEnding),
      kEnding.size());
  result.text = out.take();
  return result;
}

Result<ProjectFilePreview> preview_project_file(sql::Connection& db, std::string_view text) {
  ORVEL_ASSIGN(json::Value doc, check_project_file(text));
  return preview_project_document(db, doc);
}

Result<ProjectFilePreview> preview_project_document(sql::Connection& db, const json::Value& doc) {
  ProjectFilePreview p;
  // Read without a null check, so the document must already hold a text at project.code;
  // preview_project_file and import_project run check_project_file first.
  p.code = json_path(doc, {"project", "code"})->as_string();
  std::optional<std::int64_t> model = whole(json_path(doc, {"project", "model_idx"}));
  // The index is required for scratch projects too, although the model list is not searched for
  // them.
  if (!model) return fail("ملف المشروع ناقص (النموذج)");
  p.model_idx = *model;
  p.kind = text_or(json_path(doc, {"project", "kind"}), "template");
  if (p.kind == "scratch") {
    p.model_name = "من الصفر";
  } else {
    ORVEL_ASSIGN(std::vector<VillaModel> models, load_models(db));
    // The sign is tested before the cast, because -1 would turn into 18446744073709551615 instead
    // of counting as negative.
    auto it = std::find_if(models.begin(), models.end(), [&](const VillaModel& m) {
      return *model >= 0 && m.index == static_cast<std::uint64_t>(*model);
    });
    if (it == models.end()) return fail("نموذج المشروع غير موجود في هذا البرنامج");
    p.model_name = it->name;
  }
  // Removed projects are counted too. A taken code is reported, not refused, since the import can
  // be given another code.
  ORVEL_ASSIGN(std::int64_t taken,
               sql::query_i64(db, "SELECT count(*) FROM projects WHERE code=?", p.code));
  p.code_exists = taken > 0;
  const json::Value* rules = json_path(doc, {"calendar", "rules"});
  if (rules && rules->is_object()) {
    const json::Value* name = json_path(doc, {"calendar", "name"});
    if (name && name->is_string()) p.calendar_name = name->as_string();
    // calendar_match keeps its default when no calendar matches; the import then adds the file's
    // calendar as a new one.
    ORVEL_ASSIGN(std::optional<CalendarInfo> match, find_matching_calendar(db, *rules));
    if (match) p.calendar_match = match->name;
  }
  p.name = text_or(json_path(doc, {"project", "name"}), "");
  const json::Value* rows = json_path(doc, {"tables", "prj_activities", "rows"});
  p.activities = rows && rows->is_array() ? rows->as_array().size() : 0;
  p.exported = text_or(json_path(doc, {"exported"}), "");
  return p;
}

Result<std::int64_t> import_project(sql::Connection& db, std::string_view text,
                                    std::string_view code, std::string_view name) {
  // The document is moved on because the import rewrites node references inside it.
  ORVEL_ASSIGN(json::Value doc, check_project_file(text));
  return import_project_document(db, std::move(doc), code, name);
}

Result<std::int64_t> import_project_document(sql::Connection& db, json::Value doc,
                                             std::string_view code_in, std::string_view name_in) {
  const std::string code(trim(code_in));
  const std::string name(trim(name_in));
  if (code.empty() || name.empty()) return fail("أدخل رقم المشروع واسمه");
  ORVEL_TRY(check_project_code_and_name(code, name));
  // Called for its refusals only, such as a missing model index or a model that this program
  // lacks; the preview itself is dropped.
  ORVEL_TRY(preview_project_document(db, doc));
  ORVEL_ASSIGN(TemplateAndCalendar defaults, default_template_and_calendar(db));
  ORVEL_ASSIGN(std::int64_t template_version, query_template_version(db, defaults.template_id));
  ORVEL_ASSIGN(std::vector<std::string> columns, table_columns(db, "projects"));
  const json::Value* project = doc.find("project");
  if (!project || !project->is_object()) return fail(std::string(kCorrupt));

  // names and values run in parallel. calendar_id has to stay at index 2, where the calendar step
  // below replaces the default.
  std::vector<std::string> names{"code", "name", "calendar_id", "template_id", "template_version"};
  std::vector<sql::Value> values{code, name, defaults.calendar_id, defaults.template_id,
                                 template_version};
  {
    const std::unordered_set<std::string_view> live(columns.begin(), columns.end());
    std::vector<const json::Member*> taken;
    // Members that are not live columns are ignored, since naming them would make the INSERT fail.
    // code and name are skipped because the list already has them, from the arguments.
    for (const json::Member& m : project->as_object())
      if (m.key != "code" && m.key != "name" && !is_local_column(m.key) && live.contains(m.key))
        taken.push_back(&m);
    std::sort(taken.begin(), taken.end(),
              [](const json::Member* a, const json::Member* b) { return a->key < b->key; });
    for (const json::Member* m : taken) {
      names.push_back(m->key);
      values.push_back(cell_from_json(m->value));
    }
  }

  // Runs before the transaction opens, so a file refused here has written nothing.
  ORVEL_TRY(check_project_values(db, doc, kImportTables, names, values));

  ORVEL_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db));
  const json::Value* rules = json_path(doc, {"calendar", "rules"});
  if (rules && rules->is_object()) {
    ORVEL_ASSIGN(std::optional<CalendarInfo> match, find_matching_calendar(db, *rules));
    if (match) {
      values[2] = match->id;
    } else {
      // Done inside the transaction, so a later failure takes the new calendar back along with the
      // project.
      ORVEL_ASSIGN(
          std::int64_t created,
          import_calendar_json(db, text_or(json_path(doc, {"calendar", "name"}), ""), *rules));
      values[2] = created;
    }
  }

  std::int64_t id = 0;
  {
    std::string marks;
    for (std::size_t i = 0; i < names.size(); ++i) marks += i ? ",?" : "?";
    ORVEL_ASSIGN(sql::Statement insert, db.prepare("INSERT INTO projects(" + column_list(names) +
                                                   ") VALUES (" + marks + ")"));
    // SQLite numbers parameters from 1, so values[0] goes to parameter 1.
    for (std::size_t i = 0; i < values.size(); ++i)
      ORVEL_TRY(insert.bind(static_cast<int>(i) + 1, values[i]));
    auto done = insert.run();
    if (!done) {
      // Storage failures are ruled out first, so that they are not reported as a duplicate code.
      // SQLite's text for a duplicate contains "UNIQUE constraint failed".
      if (!is_storage_failure(done.error()) && done.error().find("UNIQUE") != std::string::npos)
        return fail("رقم المشروع " + escape_direction_controls(code) +
                    " مستخدم من قبل — اختر رقماً آخر");
      // A value the file gives that the table refuses (a rule of its own).
      return fail(failure_after(std::string(kCorrupt) + " (projects)", done.error()));
    }
    // Read before import_wbs inserts nodes, which would change the last rowid.
    id = db.last_insert_rowid();
  }

  std::unordered_map<std::int64_t, std::int64_t> wbs_ids;
  ORVEL_TRY(import_wbs(db, id, doc, wbs_ids));
  remap_wbs_nodes(doc, wbs_ids);

  const json::Value* tables = doc.find("tables");
  for (std::string_view table : kImportTables) {
    const json::Value* dump = tables && tables->is_object() ? tables->find(table) : nullptr;
    auto done = insert_table_dump(db, table, dump, id);
    if (!done) {
      switch (done.error().kind) {
        case DumpError::BadRow:
          return fail(std::string(kCorrupt));
        case DumpError::Insert:
          // A full disk or a read-only database is no fault of the file.
          return fail(failure_after(std::string(kCorrupt) + " (" + std::string(table) + ")",
                                    done.error().message));
        case DumpError::Database:
          return fail(std::move(done).error().message);
      }
    }
  }

  // An absent member, or one that is not an array, imports no baselines and is not an error.
  if (const json::Value* baselines = doc.find("baselines"); baselines && baselines->is_array())
    ORVEL_TRY(import_baselines(db, id, *baselines));
  // Written in the same transaction, so the record exists only if the import does. It holds the
  // new code, not the one in the file.
  ORVEL_TRY(audit(db, std::nullopt, "import_project", "project", std::to_string(id), code));
  ORVEL_TRY(tx.commit());
  return id;
}

}  // namespace orvel
