// Phones paired with the site server: pairing, listing and revoking them,
// recognising a phone by its token, and the projects and activities the
// phone page shows.
//
// A phone's token is its only credential. The table keeps the token's
// SHA-256 (64 lower-case hexadecimal characters), never the token itself,
// so the database and its backups do not hand out working tokens; phones
// are found by hashing the token they send.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "engine/model.h"
#include "store/types/mobile.h"
#include "store/types/tracking.h"

namespace orvel {

inline constexpr std::string_view kPhoneNameMissing = "اكتب اسم للموبايل (مثلاً: موبايل م. فلان)";

// Tokens shorter than this never identify a phone.
inline constexpr std::size_t kTokenMin = 16;

// The phone name as stored: trimmed, refused when nothing is left.
Result<std::string> phone_name(std::string_view name);

// What the table keeps of a token.
std::string token_digest(std::string_view token);

// Stores a new phone under its trimmed name and the token's digest; returns
// its id.
Result<std::int64_t> pair_device(sql::Connection& db, std::string_view name, std::string_view token,
                                 std::optional<std::int64_t> user_id);

// Phones in use first, then revoked ones; newest first within each group.
Result<std::vector<MobileDevice>> list_devices(sql::Connection& db);

// No error when the id names no phone.
Status revoke_device(sql::Connection& db, std::int64_t id);

// The phone of a token that is not revoked, with the user who paired it, and
// its last-seen time set to now; none for an unknown, revoked or short token
// (a short one without touching the database).
struct PhoneOfToken {
  std::int64_t device_id = 0;
  std::optional<std::int64_t> user_id;
};
Result<std::optional<PhoneOfToken>> device_for_token(sql::Connection& db, std::string_view token);

// Whether PHONE may still store updates: it is not revoked and the user it
// was paired for is active and may change data. Reads only.
Result<bool> phone_may_write(sql::Connection& db, const PhoneOfToken& phone);

// The live projects a phone may see, scenarios left out, by id.
struct PhoneProjectHead {
  std::int64_t id = 0;
  std::string code;
  std::string name;
};
Result<std::vector<PhoneProjectHead>> phone_project_heads(sql::Connection& db);

// One project as the phone sees it, from its tracking view.
MobileProject mobile_project_of(const PhoneProjectHead& head, const ProjectTracking& view);

// How a project's tracking view at a status day is built.
using TrackingLoader = Result<ProjectTracking> (*)(sql::Connection& db, std::int64_t project_id,
                                                   Day today);
TrackingLoader phone_tracking_loader();

// One project at the day TODAY; none when its tracking view cannot be built.
std::optional<MobileProject> mobile_project(sql::Connection& db, const PhoneProjectHead& head,
                                            Day today,
                                            TrackingLoader load = phone_tracking_loader());

// Every live project; a project whose tracking view fails is left out.
Result<std::vector<MobileProject>> mobile_projects(sql::Connection& db, Day today,
                                                   TrackingLoader load = phone_tracking_loader());

}  // namespace orvel
