// The quantity take-off exchange: a project sent to the take-off team as an
// .ohx document, and a document from that team read as the proposal for a
// new project (the villa model that fits it, and its plot in the form a new
// project takes). Nothing here touches a file; the commands read and write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "core/sqlite.h"
#include "store/hasr_file.h"
#include "store/types/exchange.h"
#include "store/types/hasr.h"
#include "store/types/project.h"

namespace orvel {

// Recalculates the project (its results are stored), then builds its
// exchange document: identity, plot, model and floors, phases and activities
// with their dates. Returns the suggested file name ("{code}_أورفل_لحصر.ohx")
// and the document's text. The caller holds the database lock throughout.
Result<std::pair<std::string, std::string>> export_hasr(sql::Connection& db,
                                                        std::int64_t project_id,
                                                        std::string_view app_version,
                                                        std::string_view created);

// The preview of a new project from an exchange document's text.
Result<HxPreview> read_hasr(sql::Connection& db, std::string_view text);

// The plot a new project takes from a file's project: the contractor stands
// in for a blank company; a suburb written inside the area is split out when
// the built-in lists know both parts; blank values are absent.
PlotInfo load_project_lists(const HxProject& project);

}  // namespace orvel
