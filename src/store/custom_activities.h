// A template-made project's deviations at the level of single activities:
// custom activities (in a free slot of the template or as a new row), label
// edits and their reset, cancelling and restoring, and removing a custom
// activity. None of these recalculates; the calling command captures the undo
// snapshot before and recalculates after.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/sqlite.h"
#include "store/types/activity.h"

namespace orvel {

// A user text trimmed of white space; empty after trimming counts as absent.
std::optional<std::string> trimmed_text(const std::optional<std::string>& text);

// Where an activity row stands: its ordering position and its two flags.
struct ActivitySlotState {
  std::int64_t seq = 0;
  bool cancelled = false;
  bool slot = false;
};

// The shared test that an activity id (used exactly as passed) is a row of
// the project; fails with the not-in-project text otherwise.
Result<ActivitySlotState> activity_slot_state(sql::Connection& db, std::int64_t project_id,
                                              std::string_view act_id);

// Adds a custom activity (into the first free slot, else as a new N-numbered
// row) with its optional links from `after` and to `before`; returns its id.
Result<std::string> insert_custom_activity(sql::Connection& db, std::int64_t project_id,
                                           const NewActivity& activity);

// Changes the given labels (blank ones are left alone), or with `reset` puts
// back the labels the row had when it came from the template.
Status update_activity_labels(sql::Connection& db, std::int64_t project_id, std::string_view act_id,
                              const std::optional<std::string>& name,
                              const std::optional<std::string>& department,
                              const std::optional<std::string>& executor, bool reset);

// Cancels or restores an activity (never the first or last one, never a slot).
Status set_activity_cancelled(sql::Connection& db, std::int64_t project_id, std::string_view act_id,
                              bool cancelled);

// Removes a custom activity with everything that hangs on it; one that took
// a slot gives the slot back as the template version has it.
Status delete_custom_activity(sql::Connection& db, std::int64_t project_id,
                              std::string_view act_id);

}  // namespace orvel
