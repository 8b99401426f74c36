// The Primavera XER export template: the lines of an XER file exported once
// for the company template, cut into parts with placeholders where project
// values go. Carried by the seed document and stored as JSON under the
// setting "xer_template_v1"; the XER writer fills and joins the parts.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.h"
#include "core/result.h"

namespace orvel {

// One PROJWBS line of a WBS element ("§W§" stands where its name goes).
struct WbsRow {
  std::string line;
  std::string name;  // may hold "{BF}", the basement word
  std::string code;  // the activities' `wbs` value
  friend bool operator==(const WbsRow&, const WbsRow&) = default;
};

struct XerTemplate {
  std::vector<std::string> header;               // 38 lines, ERMHDR to the PROJWBS field names
  std::string erm_rest;                          // the ERMHDR line after its version and date
  std::string project_tpl;                       // PROJECT row with "§PNO§", "§SD§", "§PE§"
  std::string calendar_tpl;                      // CALENDAR row with "§WH§", "§CAL§"
  std::string cal_pre;                           // calendar data: Sunday to Friday
  std::string cal_sat;                           // Saturday worked
  std::string cal_satoff;                        // Saturday off
  std::string cal_mid;                           // between the week and the exceptions
  std::string cal_exc;                           // the template's own exceptions 0 to 35
  std::string proj_wbs_tpl;                      // project node's PROJWBS row, "§PNO§", "§PN§"
  std::vector<WbsRow> wbs;                       // in WBS order
  std::vector<std::string> codes;                // ACTVTYPE and ACTVCODE tables, verbatim
  std::array<std::string, 3> fields;             // "%F" lines of TASK, TASKACTV, TASKPRED
  std::map<std::string, std::string> code_ids;   // "n|value" -> activity-code id
  std::map<std::string, std::string> task_tpl;   // activity id -> TASK row
  std::map<std::string, std::string> rel_lines;  // "pred>succ>mask" -> TASKPRED row
  std::string proj_id;
  friend bool operator==(const XerTemplate&, const XerTemplate&) = default;
};

ORVEL_JSON_RECORD(WbsRow, field("line", &T::line), field("name", &T::name), field("code", &T::code))

ORVEL_JSON_RECORD(XerTemplate, field("header", &T::header), field("erm_rest", &T::erm_rest),
                  field("project_tpl", &T::project_tpl), field("calendar_tpl", &T::calendar_tpl),
                  field("cal_pre", &T::cal_pre), field("cal_sat", &T::cal_sat),
                  field("cal_satoff", &T::cal_satoff), field("cal_mid", &T::cal_mid),
                  field("cal_exc", &T::cal_exc), field("proj_wbs_tpl", &T::proj_wbs_tpl),
                  field("wbs", &T::wbs), field("codes", &T::codes), field("fields", &T::fields),
                  field("code_ids", &T::code_ids), field("task_tpl", &T::task_tpl),
                  field("rel_lines", &T::rel_lines), field("proj_id", &T::proj_id))

// Compact JSON, the 17 keys in declaration order: the stored form.
std::string write_xer_template(const XerTemplate& xer);

// Reads a stored template: one JSON value, only white space after it. Errors
// are the reader's texts with " at line L column C".
Result<XerTemplate> read_xer_template(std::string_view text);

}  // namespace orvel
