// Working on the open draft of the company template: its activities' names,
// departments, executors and durations and its links' kind, lag and disabled
// flag change (rows are never added or removed, so the draft keeps the ids
// and the link order of the version it copies); a version is compared field
// by field with the published one, shown whole, measured on every enabled
// villa model, and published.
#pragma once

#include <cstdint>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "engine/calendar.h"
#include "engine/model.h"
#include "store/types/activity.h"
#include "store/types/template.h"

namespace orvel {

inline constexpr std::int64_t kDraftMaxDur = 3650;
inline constexpr std::int64_t kDraftMaxLag = 365;

// Changes one real activity of the open draft (never an empty slot).
Status update_draft_activity(sql::Connection& db, std::int64_t draft_id, std::string_view act_id,
                             const ActivityEdit& edit);

// Changes the link `seq` of the open draft.
Status update_draft_relation(sql::Connection& db, std::int64_t draft_id, std::int64_t seq,
                             std::string_view kind, std::int64_t lag, bool disabled);

// The values of a version that differ from the published version: activity
// lines first (by id, in the version's order), then link lines (by position).
Result<std::vector<DraftChange>> draft_diff(sql::Connection& db, std::int64_t template_id);

// Any version with its header, its activities without the empty slots
// (each with its phase name) and all its links.
Result<TemplateView> template_detail(sql::Connection& db, std::int64_t template_id);

// For every enabled model in catalogue order, the length of the published
// version and of the given one scheduled from `start` on the first calendar.
// The first scheduling failure ends it with the engine's text.
Result<std::vector<ModelImpact>> draft_impact(sql::Connection& db, std::int64_t template_id,
                                              Day start);

// The working days of the template's whole schedule on one model from
// `start`, with a new project's default weights and no other dates.
Result<std::int64_t> model_schedule_days(const VillaModel& model, const Template& tpl,
                                         const WorkCalendar& calendar, Day start);

// Publishes the open draft once both it and the published version schedule
// on every enabled model; archives the published version. Returns the
// version number now published.
Result<std::int64_t> publish_draft(sql::Connection& db, std::int64_t draft_id, Day start);

}  // namespace orvel
