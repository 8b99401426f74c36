// The Primavera P6 XER export: the stored XER template filled with a
// project's schedule. Projects made from the company template copy the
// template's per-activity lines (fill_xer_template); scratch projects get
// their WBS, TASK and TASKPRED rows built anew (build_scratch_xer). build_xer
// puts the display codes in and turns the lines into the file's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "engine/cpm.h"
#include "engine/model.h"
#include "store/types/scratch.h"
#include "store/xer_template.h"
#include "store/xer_text.h"

namespace orvel {

// The lines of a template project: header, project node, WBS rows of the
// model, activity codes, TASK, TASKACTV and TASKPRED tables, "%E".
std::vector<std::string> fill_xer_template(const Template& tpl, const XerTemplate& xer,
                                           const VillaModel& model, const ModelSelection& selection,
                                           const std::vector<CpmRow>& rows,
                                           const XerExportInfo& info);

// One scheduled activity of a scratch project, in the project's order.
struct ScratchXerActivity {
  std::optional<Day> cons_start;
  std::string act_id;
  std::string name;
  std::uint8_t act_type = 0;  // 0 task, 1 start milestone, 2 finish milestone
  std::int64_t wbs_node = 0;
  CpmRow row;
};

// One enabled relation of a scratch project.
struct ScratchXerLink {
  std::string pred;
  std::string succ;
  RelKind kind = RelKind::FS;
  std::int64_t lag = 0;
};

// The text between the first and the second tab of a line.
std::string second_tab_field(const std::string& line);

// The text of one TASK column of a scratch activity at `position`.
std::string scratch_task_value(std::string_view column, const ScratchXerActivity& act,
                               std::size_t position, const XerExportInfo& info,
                               const XerTemplate& xer);

// The lines of a scratch project: header, project node, one PROJWBS row per
// node (NODES come in tree order, as list_wbs_tree gives them), TASK and
// TASKPRED tables, "%E".
std::vector<std::string> build_scratch_xer(const XerTemplate& xer, const XerExportInfo& info,
                                           const std::vector<WbsNode>& nodes,
                                           const std::vector<ScratchXerActivity>& activities,
                                           const std::vector<ScratchXerLink>& links);

// Schedules a scratch project and writes its lines with build_scratch_xer.
Result<std::vector<std::string>> scratch_xer_schedule(sql::Connection& db, std::int64_t project_id,
                                                      const XerTemplate& xer, Day today);

struct XerExport {
  std::string file_name;  // "{code}_P6_{version}.xer", both made file-safe
  std::string bytes;
  std::uint64_t lines = 0;
};

// The XER file of a project; reads only.
Result<XerExport> build_xer(sql::Connection& db, std::int64_t project_id, Day today, bool utf8);

}  // namespace orvel
