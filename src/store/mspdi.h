// The MS Project XML (MSPDI) export: one base calendar, a project summary
// task, one summary task per WBS group, one task per activity with its
// predecessor links, and the display code and department of every activity
// as two text attributes. Activities whose stored start lies later than
// their links allow, and milestones at their logic start, are pinned with a
// start-no-earlier-than constraint. Assembled from fixed text pieces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/sqlite.h"
#include "engine/model.h"

namespace orvel {

struct MspdiExport {
  std::string file_name;  // "{code}_MSProject.xml", the code made file-safe
  std::string text;
  std::uint64_t tasks = 0;  // activity tasks
  std::uint64_t links = 0;  // PredecessorLink elements
  std::uint64_t snet = 0;   // activities given a start-no-earlier-than constraint
};

// Recalculates and stores the project's results first, then writes the
// document.
Result<MspdiExport> export_mspdi(sql::Connection& db, std::int64_t project_id);

// "YYYY-MM-DD" + "T" + the time text.
std::string serial_to_iso_datetime(Day day, std::string_view time);

// "&", "<", ">", '"' and "'" as entities, LF and CR as the references
// "&#10;" and "&#13;" (a reader keeps them so); control characters other than
// tab, and the non-characters U+FFFE and U+FFFF, dropped.
std::string xml_escape(std::string_view text);

}  // namespace orvel
