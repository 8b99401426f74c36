// The QA inspection commands: the gate switch, the trade catalogue, the
// project's inspections, and the inspection photos kept as JPEG files in the
// application-data folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/payload/status.h"
#include "core/result.h"
#include "store/types/qa.h"

namespace orvel {

struct AppState;
class AppHandle;

Result<bool> qa_gate_get(AppState& state);
Status qa_gate_set(AppState& state, bool on);
Result<QaKinds> qa_kinds(AppState& state);
Result<std::vector<Inspection>> qa_list(AppState& state, std::int64_t project_id);
Result<Inspection> qa_save(AppState& state, std::int64_t project_id, Inspection inspection);
Status qa_delete(AppState& state, std::int64_t project_id, std::int64_t seq);
// Stores a JPEG under qa_photos/{project}; answers the new file's name.
Result<std::string> qa_photo_add(AppHandle& app, AppState& state, std::int64_t project_id,
                                 std::string data);
// A stored photo as a JPEG data URL.
Result<std::string> qa_photo(AppHandle& app, AppState& state, std::int64_t project_id,
                             std::string name);

}  // namespace orvel
