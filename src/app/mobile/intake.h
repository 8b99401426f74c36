// The intake of a phone's batch of progress updates: each update's photos
// are checked and written, the update is applied by the records store, and
// the phone gets one result per update.
//
// Photos are kept only with an update that is stored now: a refused update
// or one sent again leaves no file behind, and a stored photo is never
// replaced (two uids that clean to the same stem get different names).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/mobile/site_input.h"
#include "core/json/value.h"
#include "core/result.h"
#include "store/mobile.h"

namespace orvel {
class AppHandle;
struct AppState;
}  // namespace orvel

namespace orvel::mobile {

inline constexpr std::string_view kSiteChanger = "📱 تحديث من الموقع";
// Updates in one batch: a batch is stored on one worker, update by update,
// and must end soon enough for the next. The page sends 4 at a time.
inline constexpr std::size_t kUpdatesPerBatch = 500;

// Applies the batch BODY sent by PHONE; {"applied", "results"}, or the
// refusal of the whole batch (one of more than kUpdatesPerBatch updates
// among them). Tells the page and raises the change revision
// when anything was stored.
Result<json::Value> apply_site_updates(AppHandle& app, AppState& state, const PhoneOfToken& phone,
                                       std::string_view body);

// Removes the photo files no stored update names (a batch cut short by a
// kill leaves its photos without their update), and folders left empty.
// Run before the site server takes batches; on any doubt it removes nothing.
void sweep_site_photos(AppHandle& app, AppState& state);

}  // namespace orvel::mobile
