// The shared change revision: a counter that moves whenever data changes in
// a way the other computers of the office should hear about, with the id
// and name of whoever made the last change. Pages poll it with `sync_rev`.
// Held in memory only; 0 after every launch.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/json/value.h"

namespace orvel::net {

// Adds one to the revision (always, first) and records the changer.
void bump_sync_revision(std::int64_t uid, std::string_view by);

// {"by", "live", "rev", "uid"}: "live" is whether the office server runs.
json::Value sync_rev_value();

}  // namespace orvel::net
