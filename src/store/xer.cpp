/*
 * Turns a project's computed schedule into the text lines of a P6 XER file and encodes them as
 * bytes. build_xer reads the stored template and the project row, then branches on the project's
 * kind: a scratch project goes through scratch_xer_schedule and build_scratch_xer, another kind
 * through fill_xer_template. Both paths write the header, project node and WBS rows, then TASK,
 * then TASKPRED, and end with "%E". They share project_node_line, pred_row and scratch_task_value,
 * so ids and hour conversions must stay in step between them. Display codes go in last, over the
 * finished lines, because the tables are matched on internal activity ids.
 */
#include "store/xer.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/unicode.h"
#include "engine/holidays.h"
#include "engine/model_schedule.h"
#include "store/calendar_load.h"
#include "store/codes.h"
#include "store/export_names.h"
#include "store/projects.h"
#include "store/scratch_input.h"
#include "store/wbs.h"
#include "store/wbs_name.h"

namespace orvel {
namespace {

// The most characters P6 takes in an activity's name.
constexpr std::size_t kTaskNameLimit = 120;

// Works on a copy of the template line, so the template, which the cache may share between
// exports, stays untouched. The cleaning calls take limits of 40 for the code and 100 for the
// name.
std::string project_node_line(const XerTemplate& xer, const XerExportInfo& info) {
  std::string line = xer.proj_wbs_tpl;
  replace_all(line, "§PNO§", clean_xer_text(info.code, 40));
  replace_all(line, "§PN§", clean_xer_text(info.name, 100));
  return line;
}

// The successor's id comes before the predecessor's, the reverse of how relations are usually
// read, so swapped arguments would turn the link round without any error. The project id is
// written twice, once for each end. Lag is held in days and written in hours of an 8-hour day: a
// lag of 2 becomes "16" and a lag of -1 becomes "-8".
std::string pred_row(std::int64_t id, std::string_view succ_task, std::string_view pred_task,
                     const std::string& proj_id, RelKind kind, std::int64_t lag) {
  std::string row = "%R\t" + std::to_string(id) + "\t";
  row += succ_task;
  row += '\t';
  row += pred_task;
  row += "\t" + proj_id + "\t" + proj_id + "\tPR_" + std::string(rel_kind_text(kind)) + "\t" +
         std::to_string(lag * 8) + "\t\t\t\t";
  return row;
}

// The stored template is half a megabyte of JSON that changes only with a
// new seed: the last one read is kept while the stored text is the same.
Result<std::shared_ptr<const XerTemplate>> cached_template(std::string text) {
  // These statics are shared by concurrent exports. The lock is held through the parse, so two
  // callers with the same new text do not both read it. Handing out a shared_ptr lets an export
  // keep its template while another call replaces the cached one.
  static std::mutex mutex;
  static std::string last_text;
  static std::shared_ptr<const XerTemplate> last;
  std::lock_guard<std::mutex> lock(mutex);
  if (last && text == last_text) return last;
  // A failed read returns here before either static changes, so the last good text and template
  // stay paired.
  ORVEL_ASSIGN(XerTemplate xer, read_xer_template(text));
  last = std::make_shared<const XerTemplate>(std::move(xer));
  last_text = std::move(text);
  return last;
}

// Builds the row by walking the TASK header, so the order of values follows the stored columns.
// The ids come from the activity itself, since scratch_task_value would number it from its
// position, and the fixed 0 passed here would give 600001 to each such row. The other columns
// share the scratch rules. cons_start is left unset, so the constraint columns stay empty.
std::string custom_task_row(const Activity& a, const std::string& name, const CpmRow& row,
                            bool first, bool last, const XerExportInfo& info,
                            const XerTemplate& xer) {
  ScratchXerActivity act;
  act.act_id = a.id;
  act.name = name;
  // The first position wins when an activity is both first and last.
  act.act_type = first ? 1 : last ? 2 : 0;
  act.row = row;
  std::vector<std::string> columns = split_tabs(xer.fields[0]);
  std::string out = "%R";
  // Column 0 of the header is the record marker, which "%R" has already replaced.
  for (std::size_t c = 1; c < columns.size(); ++c) {
    out += '\t';
    if (columns[c] == "task_id")
      out += std::to_string(a.p6_task_id.value_or(0));
    else if (columns[c] == "wbs_id")
      out += a.p6_wbs_id ? std::to_string(*a.p6_wbs_id) : std::string();
    else
      out += scratch_task_value(columns[c], act, 0, info, xer);
  }
  return out;
}

// An exact match on all seven flags: a weekend of Friday plus another day gives false.
bool friday_only(const Weekend& w) {
  return w == Weekend{false, false, false, false, false, true, false};
}

}  // namespace

std::vector<std::string> fill_xer_template(const Template& tpl, const XerTemplate& xer,
                                           const VillaModel& model, const ModelSelection& selection,
                                           const std::vector<CpmRow>& rows,
                                           const XerExportInfo& info) {
  std::vector<std::string> lines;
  lines.reserve(6000);
  lines = xer_header_lines(xer, info);
  lines.reserve(6000);

  // The keys are views into the rows' act_id strings and the values point at the rows, so the rows
  // must not move or change while this map is used. It also serves as the filter for the whole
  // export: an activity missing from it gets no TASK, TASKACTV or TASKPRED row. For a duplicate
  // act_id, emplace keeps the first row.
  std::unordered_map<std::string_view, const CpmRow*> scheduled;
  scheduled.reserve(rows.size());
  for (const CpmRow& r : rows) scheduled.emplace(r.act_id, &r);
  // Collects the WBS codes with at least one scheduled activity, so that WBS rows without any are
  // left out.
  std::unordered_map<std::string_view, bool> used_wbs;
  for (const Activity& a : tpl.activities)
    if (scheduled.contains(a.id)) used_wbs.emplace(a.wbs, true);

  lines.push_back(project_node_line(xer, info));
  for (std::size_t p = 0; p < xer.wbs.size(); ++p) {
    const WbsRow& row = xer.wbs[p];
    if (!used_wbs.contains(row.code)) continue;
    std::string line = row.line;
    // p is the row's index in the template's full WBS list, counting the rows skipped above, not
    // its place in the output.
    replace_all(line, "§W§", xer_field(wbs_display_name(p, row.name, model.basement)));
    lines.push_back(std::move(line));
  }
  for (const std::string& l : xer.codes) lines.push_back(l);

  // With no footing constraint both texts are empty, and the placeholders are replaced by nothing.
  // The replacement runs on each template line, so the constraint lands just on those that carry
  // §CT§ and §CD§.
  const std::string cstr_type = info.footing_constraint ? "CS_MSOA" : "";
  const std::string cstr_date =
      info.footing_constraint ? xer_start_time(*info.footing_constraint) : "";
  lines.push_back("%T\tTASK");
  lines.push_back(xer.fields[0]);
  bool first_written = false;
  for (std::size_t i = 0; i < tpl.activities.size(); ++i) {
    const Activity& a = tpl.activities[i];
    auto s = scheduled.find(a.id);
    if (s == scheduled.end()) continue;
    const CpmRow& r = *s->second;
    // The milestone roles belong to the first and last entries of the template's activity list,
    // not of the scheduled ones. If either entry is unscheduled, no neighbour takes over its role.
    const bool start_milestone = !first_written && i == 0;
    const bool finish_milestone = i + 1 == tpl.activities.size();
    first_written = true;
    std::string name = a.name;
    // Done before cleaning, so the length limit applies to the name as it will be written.
    put_basement_word(name, model.basement);
    // P6 takes at most 120 characters of a name.
    name = clean_xer_text(name, kTaskNameLimit);
    auto line_it = xer.task_tpl.find(a.id);
    if (line_it == xer.task_tpl.end()) {
      // An activity the template has no line for (a custom one outside the
      // template's slots) gets a row built column by column, so the TASK
      // table keeps its shape.
      lines.push_back(custom_task_row(a, name, r, i == 0, finish_milestone, info, xer));
      continue;
    }
    std::string line = line_it->second;
    replace_all(line, "§N§", name);
    // Float and duration are in days and P6 gets hours, 8 to a day: a float of 3 becomes "24", a
    // duration of 5 becomes "40".
    replace_all(line, "§TF§", std::to_string(r.tf * 8));
    replace_all(line, "§D§", std::to_string(r.dur * 8));
    // A milestone has one moment, so its start and finish must carry the same time of day. A
    // finish milestone therefore takes the finish time for its start dates, and a start milestone
    // takes the start time for its finish dates. Ordinary activities use the start time for starts
    // and the finish time for finishes.
    replace_all(line, "§S§", finish_milestone ? xer_finish_time(r.start) : xer_start_time(r.start));
    replace_all(line, "§F§",
                start_milestone ? xer_start_time(r.finish) : xer_finish_time(r.finish));
    replace_all(line, "§LS§",
                finish_milestone ? xer_finish_time(r.late_start) : xer_start_time(r.late_start));
    replace_all(line, "§LF§",
                start_milestone ? xer_start_time(r.late_finish) : xer_finish_time(r.late_finish));
    replace_all(line, "§CT§", cstr_type);
    replace_all(line, "§CD§", cstr_date);
    // Negative float counts as critical too. Rows from custom_task_row take this flag from the
    // row's critical field instead.
    replace_all(line, "§C§", r.tf <= 0 ? "Y" : "N");
    lines.push_back(std::move(line));
  }

  lines.push_back("%T\tTASKACTV");
  lines.push_back(xer.fields[1]);
  for (const Activity& a : tpl.activities) {
    // An activity without a department gets no code rows, even if it has a floor or an executor.
    if (!scheduled.contains(a.id) || a.department.empty()) continue;
    const std::string task = std::to_string(a.p6_task_id.value_or(0));
    std::string floor = a.floor;
    put_basement_word(floor, model.basement);
    const std::string* texts[3] = {&a.department, &floor, &a.executor};
    // k is both the last digit of the code type id (910001 to 910003) and the prefix of the lookup
    // key. A department "Civil" is looked up as "1|Civil" and written under 910001. An empty
    // executor ends the loop, while an empty floor still gets its row. A text with no known id
    // leaves the id field empty, keeping the column count.
    for (int k = 1; k <= 3; ++k) {
      if (k == 3 && a.executor.empty()) break;
      auto id = xer.code_ids.find(std::to_string(k) + "|" + *texts[k - 1]);
      lines.push_back("%R\t" + task + "\t91000" + std::to_string(k) + "\t" +
                      (id != xer.code_ids.end() ? id->second : std::string()) + "\t4511");
    }
  }

  lines.push_back("%T\tTASKPRED");
  lines.push_back(xer.fields[2]);
  // The keys are views into tpl.activities. An activity without a P6 id is left out, and task_of
  // then writes 0, the same value custom_task_row falls back to, so the task and its links still
  // agree.
  std::unordered_map<std::string_view, std::int64_t> task_ids;
  for (const Activity& a : tpl.activities)
    if (a.p6_task_id) task_ids.insert_or_assign(a.id, *a.p6_task_id);
  auto task_of = [&](const std::string& id) {
    auto it = task_ids.find(id);
    return std::to_string(it != task_ids.end() ? it->second : 0);
  };
  std::int64_t added = 0;
  for (const Relation& rel : effective_relations(tpl)) {
    if (!relation_applies(selection, rel)) continue;
    if (!scheduled.contains(rel.pred) || !scheduled.contains(rel.succ)) continue;
    // The template's own line is reused just when the pair, the mask, the type and the lag all
    // still match. For an SS relation with lag 2 the search is for PR_SS and 16 between tabs; the
    // closing tab keeps 16 from matching 160. A relation whose type or lag differs gets a fresh
    // row below.
    auto kept = xer.rel_lines.find(rel.pred + ">" + rel.succ + ">" + rel.mask);
    if (kept != xer.rel_lines.end() &&
        kept->second.find("\tPR_" + std::string(rel_kind_text(rel.kind)) + "\t" +
                          std::to_string(rel.lag * 8) + "\t") != std::string::npos) {
      lines.push_back(kept->second);
      continue;
    }
    // The counter moves just for rebuilt rows, so their ids run 820001, 820002 and on without
    // gaps, whatever number of template lines is kept between them.
    lines.push_back(pred_row(820001 + added++, task_of(rel.succ), task_of(rel.pred), xer.proj_id,
                             rel.kind, rel.lag));
  }
  lines.push_back("%E");
  return lines;
}

// "A, B, C" split by tabs gives "B", and so does "A, B", where the field runs to the end of the
// line. A line without a tab gives an empty text. Callers use it to read the id that follows the
// record marker.
std::string second_tab_field(const std::string& line) {
  std::size_t first = line.find('\t');
  if (first == std::string::npos) return {};
  std::size_t second = line.find('\t', first + 1);
  return line.substr(first + 1,
                     second == std::string::npos ? std::string::npos : second - first - 1);
}

// Maps a column name to its text, so the template may reorder or add columns without a change
// here. A name not listed gives an empty text, and the caller's tab still holds its place. Ids are
// derived by fixed offsets that build_scratch_xer repeats for links and WBS rows, so both places
// must change together.
std::string scratch_task_value(std::string_view column, const ScratchXerActivity& act,
                               std::size_t position, const XerExportInfo& info,
                               const XerTemplate& xer) {
  const CpmRow& r = act.row;
  const bool start_ms = act.act_type == 1, finish_ms = act.act_type == 2;
  // These two give both dates of a milestone the same time of day, as fill_xer_template does for
  // template lines.
  auto start_text = [&](Day d) { return finish_ms ? xer_finish_time(d) : xer_start_time(d); };
  auto finish_text = [&](Day d) { return start_ms ? xer_start_time(d) : xer_finish_time(d); };
  if (column == "task_id") return std::to_string(600001 + position);
  if (column == "proj_id") return xer.proj_id;
  // Must match the id build_scratch_xer gives the node: node 7 is 700007 in both tables.
  if (column == "wbs_id") return std::to_string(700000 + act.wbs_node);
  // The calendar id is taken from the template's calendar line, so tasks point at the calendar
  // that line describes.
  if (column == "clndr_id") return second_tab_field(xer.calendar_tpl);
  if (column == "est_wt") return "1";
  if (column == "task_type") return start_ms ? "TT_Mile" : finish_ms ? "TT_FinMile" : "TT_Task";
  if (column == "duration_type") return act.act_type == 0 ? "DT_FixedDUR2" : "DT_FixedDrtn";
  if (column == "status_code") return "TK_NotStart";
  if (column == "task_code") return clean_xer_text(act.act_id, 40);
  if (column == "task_name") return clean_xer_text(act.name, kTaskNameLimit);
  if (column == "complete_pct_type") return "CP_Drtn";
  if (column == "priority_type") return "PT_Normal";
  if (column == "create_date" || column == "update_date") return xer_midnight_time(info.today);
  if (column == "create_user" || column == "update_user") return "NotPrmUser";
  if (column == "phys_complete_pct" || column == "act_work_qty" || column == "remain_work_qty" ||
      column == "target_work_qty" || column == "act_equip_qty" || column == "remain_equip_qty" ||
      column == "target_equip_qty" || column == "act_this_per_work_qty" ||
      column == "act_this_per_equip_qty")
    return "0";
  if (column == "rev_fdbk_flag" || column == "lock_plan_flag" || column == "auto_compute_act_flag")
    return "N";
  if (column == "total_float_hr_cnt") return std::to_string(r.tf * 8);
  if (column == "remain_drtn_hr_cnt" || column == "target_drtn_hr_cnt")
    return std::to_string(r.dur * 8);
  if (column == "early_start_date" || column == "restart_date" || column == "target_start_date")
    return start_text(r.start);
  if (column == "early_end_date" || column == "reend_date" || column == "target_end_date")
    return finish_text(r.finish);
  if (column == "late_start_date" || column == "rem_late_start_date")
    return start_text(r.late_start);
  if (column == "late_end_date" || column == "rem_late_end_date") return finish_text(r.late_finish);
  if (column == "cstr_date") return act.cons_start ? xer_start_time(*act.cons_start) : "";
  if (column == "cstr_type") return act.cons_start ? "CS_MSOA" : "";
  if (column == "driving_path_flag") return r.critical ? "Y" : "N";
  return {};
}

// Uses the template for the shape of the rows and the caller's lists for their content. Order
// matters for activities: the index in the list fixes the task id that the TASK rows and the links
// share.
std::vector<std::string> build_scratch_xer(const XerTemplate& xer, const XerExportInfo& info,
                                           const std::vector<WbsNode>& nodes,
                                           const std::vector<ScratchXerActivity>& activities,
                                           const std::vector<ScratchXerLink>& links) {
  std::vector<std::string> lines = xer_header_lines(xer, info);
  lines.reserve(lines.size() + nodes.size() + activities.size() + links.size() + 8);
  lines.push_back(project_node_line(xer, info));
  // Read from the raw template line, as the parent id for nodes that have no parent of their own.
  const std::string project_wbs = second_tab_field(xer.proj_wbs_tpl);
  // The first WBS row of the template serves as the pattern; columns not overwritten below keep
  // its values.
  const std::vector<std::string> pattern =
      xer.wbs.empty() ? std::vector<std::string>{} : split_tabs(xer.wbs[0].line);
  for (const WbsNode& n : nodes) {
    if (xer.wbs.empty()) {
      lines.emplace_back();
      continue;
    }
    // The highest index written below is 12, so a pattern of fewer than 13 columns cannot be
    // filled in and goes out as it stands.
    if (pattern.size() < 13) {
      lines.push_back(xer.wbs[0].line);
      continue;
    }
    std::vector<std::string> f = pattern;
    // A node with id 7, sort 0 and parent 3 gets id 700007, sequence 1 and parent 700003.
    f[1] = std::to_string(700000 + n.id);
    f[4] = std::to_string(n.sort + 1);
    f[9] = clean_xer_text(n.code, 20);
    f[10] = clean_xer_text(n.name, 100);
    f[12] = n.parent_id ? std::to_string(700000 + *n.parent_id) : project_wbs;
    lines.push_back(join_tabs(f));
  }

  lines.push_back("%T\tTASK");
  lines.push_back(xer.fields[0]);
  std::vector<std::string> columns = split_tabs(xer.fields[0]);
  // Drops the header's record marker, since each row starts with its own "%R". The check is needed
  // because erasing from an empty vector is undefined.
  if (!columns.empty()) columns.erase(columns.begin());
  for (std::size_t i = 0; i < activities.size(); ++i) {
    std::string row = "%R";
    for (const std::string& c : columns) {
      row += '\t';
      row += scratch_task_value(c, activities[i], i, info, xer);
    }
    lines.push_back(std::move(row));
  }

  lines.push_back("%T\tTASKPRED");
  lines.push_back(xer.fields[2]);
  std::unordered_map<std::string_view, std::string> task_ids;
  // Repeats the task_id formula of scratch_task_value: the activity at index 0 is 600001 in both
  // tables. The keys view the activities' strings, which stay unchanged here.
  for (std::size_t i = 0; i < activities.size(); ++i)
    task_ids.emplace(activities[i].act_id, std::to_string(600001 + i));
  std::int64_t written = 0;
  for (const ScratchXerLink& l : links) {
    auto p = task_ids.find(l.pred);
    auto s = task_ids.find(l.succ);
    // A link with an end outside the exported activities is dropped, as its row would name a task
    // the file does not hold. The counter below moves just for written links, so their ids run on
    // from 900001.
    if (p == task_ids.end() || s == task_ids.end()) continue;
    lines.push_back(pred_row(900001 + written++, s->second, p->second, xer.proj_id, l.kind, l.lag));
  }
  lines.push_back("%E");
  return lines;
}

// Gathers the project's header data, schedule, calendar, activities, links and WBS nodes, then
// hands them to build_scratch_xer. Any failed step returns its error before a line is built.
Result<std::vector<std::string>> scratch_xer_schedule(sql::Connection& db, std::int64_t project_id,
                                                      const XerTemplate& xer, Day today) {
  XerExportInfo info;
  info.today = today;
  std::int64_t calendar_id = 0;
  {
    ORVEL_ASSIGN(sql::Statement row,
                 sql::query_row(db,
                                "SELECT code,name,p6_version,target_date,calendar_id FROM projects "
                                "WHERE id=?",
                                project_id));
    ORVEL_ASSIGN(info.code, row.text(0));
    ORVEL_ASSIGN(info.name, row.text(1));
    ORVEL_ASSIGN(info.p6_version, row.text(2));
    ORVEL_ASSIGN(info.target_date, row.opt_i64(3));
    ORVEL_ASSIGN(calendar_id, row.i64(4));
  }
  ORVEL_ASSIGN(ModelSchedule schedule, compute_scratch_schedule(db, project_id));
  info.start = schedule.start;
  ORVEL_ASSIGN(HolidayRules rules, load_holiday_rules(db, calendar_id));
  ORVEL_ASSIGN(std::string weekend_text, query_weekend(db, calendar_id));
  const Weekend weekend = weekend_from_text(weekend_text);
  ORVEL_ASSIGN(info.holiday_days, holiday_days(rules, weekend));
  info.saturday_works = friday_only(weekend);

  // Points into schedule.schedule.rows, which must stay alive and unchanged until the activities
  // below have copied their rows.
  std::unordered_map<std::string_view, const CpmRow*> rows;
  for (const CpmRow& r : schedule.schedule.rows) rows.emplace(r.act_id, &r);
  std::vector<ScratchXerActivity> activities;
  {
    ORVEL_ASSIGN(sql::Statement st,
                 db.prepare_cached("SELECT act_id,name,act_type,wbs_node,cons_start FROM "
                                   "prj_activities WHERE project_id=? ORDER BY seq"));
    ORVEL_TRY(st.bind_all(project_id));
    ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
      ScratchXerActivity a;
      ORVEL_ASSIGN(a.act_id, r.text(0));
      auto row = rows.find(a.act_id);
      // An activity the schedule has no row for is skipped, not treated as an error. Task ids are
      // numbered over the kept activities, and build_scratch_xer drops the links that touch a
      // skipped one.
      if (row == rows.end()) return ok();
      a.row = *row->second;
      ORVEL_ASSIGN(a.name, r.text(1));
      ORVEL_ASSIGN(std::optional<std::string> type, r.opt_text(2));
      // A null or unknown type compares unequal to both texts and becomes an ordinary task.
      a.act_type = type == "start_ms" ? 1 : type == "finish_ms" ? 2 : 0;
      ORVEL_ASSIGN(std::optional<std::int64_t> node, r.opt_i64(3));
      a.wbs_node = node.value_or(0);
      ORVEL_ASSIGN(a.cons_start, r.opt_i64(4));
      activities.push_back(std::move(a));
      return ok();
    }));
  }
  std::vector<ScratchXerLink> links;
  {
    ORVEL_ASSIGN(sql::Statement st,
                 db.prepare_cached("SELECT pred,succ,kind,lag FROM prj_relations "
                                   "WHERE project_id=? AND disabled=0 ORDER BY seq"));
    ORVEL_TRY(st.bind_all(project_id));
    ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
      ScratchXerLink l;
      ORVEL_ASSIGN(l.pred, r.text(0));
      ORVEL_ASSIGN(l.succ, r.text(1));
      ORVEL_ASSIGN(std::string kind, r.text(2));
      // A kind other than SS, FF or SF is taken as FS.
      l.kind = kind == "SS"   ? RelKind::SS
               : kind == "FF" ? RelKind::FF
               : kind == "SF" ? RelKind::SF
                              : RelKind::FS;
      ORVEL_ASSIGN(l.lag, r.i64(3));
      links.push_back(std::move(l));
      return ok();
    }));
  }
  ORVEL_ASSIGN(std::vector<WbsNode> nodes, list_wbs_tree(db, project_id));
  return build_scratch_xer(xer, info, nodes, activities, links);
}

// Loads the template, names the file, builds the lines by project kind, then applies the codes and
// encodes. The file name uses the stored project code and version, independent of what the lines
// contain.
Result<XerExport> build_xer(sql::Connection& db, std::int64_t project_id, Day today, bool utf8) {
  std::shared_ptr<const XerTemplate> xer;
  {
    ORVEL_ASSIGN(sql::Statement st, db.prepare_cached("SELECT value FROM settings WHERE key=?"));
    ORVEL_TRY(st.bind_all(std::string_view("xer_template_v1")));
    ORVEL_ASSIGN(bool found, st.step());
    if (!found) return fail("قالب ملف XER غير موجود");
    ORVEL_ASSIGN(std::string text, st.text(0));
    // The text is moved into the cache call, which compares it with the last one before parsing.
    ORVEL_ASSIGN(xer, cached_template(std::move(text)));
  }
  XerExportInfo info;
  info.today = today;
  std::int64_t calendar_id = 0;
  std::optional<Day> start_date, footing_date;
  {
    ORVEL_ASSIGN(sql::Statement row, sql::query_row(db,
                                                    "SELECT code,name,p6_version,calendar_id,"
                                                    "start_date,footing_date FROM projects "
                                                    "WHERE id=?",
                                                    project_id));
    ORVEL_ASSIGN(info.code, row.text(0));
    ORVEL_ASSIGN(info.name, row.text(1));
    ORVEL_ASSIGN(info.p6_version, row.text(2));
    ORVEL_ASSIGN(calendar_id, row.i64(3));
    ORVEL_ASSIGN(start_date, row.opt_i64(4));
    ORVEL_ASSIGN(footing_date, row.opt_i64(5));
  }
  XerExport out;
  // The version comes from the project row, which an imported file sets: it
  // is made file-safe like the code.
  out.file_name =
      export_file_name(info.code, "_P6_" + safe_export_file_name(info.p6_version) + ".xer");

  // The returned kind decides which of the two builders runs.
  ORVEL_ASSIGN(std::string kind, require_live_project(db, project_id));
  std::vector<std::string> lines;
  if (kind == "scratch") {
    // scratch_xer_schedule fills its own XerExportInfo from the database; on this path the info
    // above serves just for the file name.
    ORVEL_ASSIGN(lines, scratch_xer_schedule(db, project_id, *xer, today));
  } else {
    ORVEL_ASSIGN(ProjectModel pm, load_project_model(db, project_id));
    ORVEL_ASSIGN(ModelSchedule schedule, schedule_project_model(pm));
    const ModelSelection selection = project_selection(pm);
    ORVEL_ASSIGN(HolidayRules rules, load_holiday_rules(db, calendar_id));
    ORVEL_ASSIGN(info.holiday_days, holiday_days(rules, pm.calendar.weekend));
    info.start = schedule.start;
    info.target_date = pm.target_date;
    // The constraint needs a footing found in the schedule and both dates set on the project. The
    // start date is just a condition here; the footing date is the value written.
    if (schedule.footing_found && start_date && footing_date)
      info.footing_constraint = footing_date;
    info.saturday_works = friday_only(pm.calendar.weekend);
    lines = fill_xer_template(pm.tpl, *xer, pm.model, selection, schedule.schedule.rows, info);
  }
  ORVEL_ASSIGN(CodeMap codes, load_act_codes(db, project_id));
  // Runs after the tables are complete, because the template lines and relations are looked up by
  // the internal ids, and before encoding, which needs the final text.
  apply_codes_to_xer(lines, codes);
  out.bytes = encode_xer_text(lines, utf8);
  out.lines = lines.size();
  return out;
}

}  // namespace orvel
