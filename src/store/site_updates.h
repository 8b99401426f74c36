// Progress updates sent by phones from site: applying one (it keeps the
// progress it replaced), taking one back, and listing them for the office.
// Each update is keyed by the `uid` the phone made for it, so a batch sent
// again is not applied twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "store/types/mobile.h"

namespace orvel {

inline constexpr std::string_view kUpdateWithoutUid = "تحديث من غير رقم";
inline constexpr std::string_view kUpdateProjectMissing = "المشروع مش موجود";
inline constexpr std::string_view kUpdatePctRange = "النسبة لازم تبقى من 0% لـ 100%";
inline constexpr std::string_view kUpdateMissing = "التحديث مش موجود";
inline constexpr std::string_view kUpdateReverted = "التحديث ده اترجع قبل كده";
// The inspection gate's refusal as a phone shows it: the inspection is
// recorded at the office, and the update, kept on the phone, sent again.
inline constexpr std::string_view kPhoneQaGate =
    "«{}» محتاج استلام جودة مقبول قبل ما يتقفل — ابعت التحديث تاني بعد ما المكتب يسجّل "
    "الاستلام على أورفل";
inline constexpr std::string_view kUpdateNewerFirst =
    "فيه تحديث أحدث على النشاط ده من الموقع — ارجع الأحدث الأول";

// An update as it was stored: the phone that sent it (none once unknown)
// and what it said, with the names of its stored photos.
struct StoredSiteUpdate {
  std::optional<std::int64_t> device_id;
  SiteUpdateIn update;
};

// The update stored under this uid (reverted ones included), or none.
Result<std::optional<StoredSiteUpdate>> stored_site_update(sql::Connection& db,
                                                           std::string_view uid);

// Whether UPDATE, sent by DEVICE_ID under the uid of STORED, may be that
// same update sent again: from the phone that stored it, or, from another
// (the same phone paired anew), saying exactly what it said, its photos
// aside: those the caller compares by their bytes with the stored ones. Any
// other update under that uid is another phone's, never answered as this
// one's.
bool same_site_update(const StoredSiteUpdate& stored, std::int64_t device_id,
                      const SiteUpdateIn& update);

// Replaces the names of the stored update's photos.
Status set_site_update_photos(sql::Connection& db, std::string_view uid,
                              const std::vector<std::string>& photos);

// The checks an update passes before its photos are written: a uid, a live
// project and its activity, a fraction from 0 to 1, days inside the
// supported range and a finish not before its start (over the progress
// stored). Reads only.
Status check_site_update(sql::Connection& db, const SiteUpdateIn& update);

// Whether applying UPDATE now would change its activity's stored progress
// (a note alone, or the progress already stored, changes none). Reads only.
Result<bool> site_update_moves_progress(sql::Connection& db, const SiteUpdateIn& update);

// Applies and stores one update with the names of its stored photos: true
// when stored now, false when its uid was stored before (nothing changes).
// Refusals and failures change nothing.
Result<bool> apply_site_update(sql::Connection& db, std::int64_t device_id,
                               std::optional<std::int64_t> user_id, const SiteUpdateIn& update,
                               const std::vector<std::string>& photos);

// Puts the progress the update replaced back and marks it reverted, in one
// transaction; returns its project and activity. Only the newest update of
// an activity still in force can be taken back.
Result<std::pair<std::int64_t, std::string>> revert_site_update(sql::Connection& db,
                                                                std::string_view uid);

// Updates of live projects (of one project when given), newest first.
Result<std::vector<SiteUpdateRow>> list_site_updates(sql::Connection& db,
                                                     std::optional<std::int64_t> project_id,
                                                     std::int64_t limit);

}  // namespace orvel
