// Projects built from scratch (kind "scratch"): their creation, the guard of
// every scratch-only operation, and their activities, each hung under a node
// of the project's own WBS tree (store/wbs.h). Links live in prj_relations
// like those of any project (store/relations.h); what an activity's new id
// or its deletion means for them is kept here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/sqlite.h"
#include "store/types/activity.h"
#include "store/types/project.h"

namespace orvel {

inline constexpr std::size_t kScratchIdMaxChars = 20;
inline constexpr std::int64_t kScratchMaxDur = 3650;

// Succeeds for a live project of kind "scratch" exactly; a missing project's
// text passes on.
Status require_scratch_project(sql::Connection& db, std::int64_t project_id);

// Checks the input (code and name, contract finish after the start, both
// days inside the supported range) before anything is written, then writes
// the project row and its audit row in one transaction. Returns the new id.
Result<std::int64_t> insert_scratch_project(sql::Connection& db, const NewScratchInput& input,
                                            std::int64_t calendar_id);

// The activity record as stored: id and name trimmed, a milestone's
// duration 0.
struct CheckedScratchActivity {
  std::string act_id;
  std::string name;
  std::string act_type;
  std::int64_t dur = 0;
};

// The checks of an activity record, in order; no database access.
Result<CheckedScratchActivity> validate_scratch_activity(const ScratchActivityInput& input);

// Adds an activity after the project's last one; returns its stored id.
Result<std::string> add_scratch_activity(sql::Connection& db, std::int64_t project_id,
                                         const ScratchActivityInput& input);

// Changes the activity `act_id`; a new id is carried to its links, progress,
// display code and payment triggers (its stored result is dropped), all in
// one transaction. Returns the stored id.
Result<std::string> update_scratch_activity(sql::Connection& db, std::int64_t project_id,
                                            std::string_view act_id,
                                            const ScratchActivityInput& input);

// Deletes the activity with its links, progress, stored result and display
// code, and clears payment triggers naming it; one transaction.
Status delete_scratch_activity(sql::Connection& db, std::int64_t project_id,
                               std::string_view act_id);

// Sets a task's duration so that it ends on `finish`, counted in working
// days of the project's calendar from its computed start (1 to 3650).
// Returns the new duration.
Result<std::int64_t> resize_scratch_activity(sql::Connection& db, std::int64_t project_id,
                                             std::string_view act_id, std::int64_t finish);

}  // namespace orvel
