// The reply body of the phones' data request: {"projects": [...]} with every
// object's keys in byte order, the projects in id order. Each project's view
// is built on a reader of its own in one short read transaction, a few
// projects at once on a fixed few threads; the writer is never held, and the
// reply is written (and compressed, when the phone accepts gzip) by the
// caller as the projects come.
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
