// The commands on the company template's versions, for administrators: the
// overview and any version's view, opening a draft, editing its activities
// and links, its differences from the published version and its effect on
// every villa model, publishing it and discarding it. Projects already made
// keep their own copies: nothing here touches them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "store/types/activity.h"
#include "store/types/template.h"

namespace orvel {

struct AppState;

Result<TemplateOverview> template_overview(AppState& state);
Result<TemplateView> template_view(AppState& state, std::int64_t template_id);
Result<std::int64_t> template_create_draft(AppState& state);
Status template_update_activity(AppState& state, std::int64_t draft, std::string act_id,
                                ActivityEdit edit);
Status template_update_relation(AppState& state, std::int64_t draft, std::int64_t seq,
                                std::string kind, std::int64_t lag, bool disabled);
Result<std::vector<DraftChange>> template_diff(AppState& state, std::int64_t draft);
Result<std::vector<ModelImpact>> template_impact(AppState& state, std::int64_t draft,
                                                 std::int64_t start);
// Answers the version number now published.
Result<std::int64_t> template_publish(AppState& state, std::int64_t draft, std::int64_t start);
Status template_discard(AppState& state, std::int64_t draft);

}  // namespace orvel
