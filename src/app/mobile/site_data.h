// The reply body of the phones' data request: {"projects": [...]} with every
// object's keys in byte order, one project at a time. The database lock is
// taken once for the list and once per project, never across the office;
// each project is written (and compressed, when the phone accepts gzip)
// outside the lock.
#pragma once

#include <string>

#include "core/result.h"
#include "engine/model.h"
#include "store/mobile.h"

namespace orvel {
struct AppState;
}

namespace orvel::mobile {

Result<std::string> site_data_body(AppState& state, Day day, bool gzip,
                                   TrackingLoader load = phone_tracking_loader());

}  // namespace orvel::mobile
