// The intake of a phone's batch of progress updates: each update's photos
// are checked and written, the update is applied by the records store, and
// the phone gets one result per update.
//
// A phone is told an update is stored ("ok") only when every photo it
// carried is on the disk, byte for byte, in that update's row, or is named
// back in its result with the reason: "photos_left" (positions in its list,
// with "photos_error", why) for the photos the phone keeps and sends again
// later, "photos_refused" ({"error", "index"} each) for those the office
// never takes (not a JPEG, over the size bound), which the phone drops.
// An update that would store nothing (no progress, dates or note that
// shows a character, and no photo kept) is refused with "empty", and the
// phone drops it too.
//
// Photos are kept only with an update that is stored: a refused update
// leaves no file behind, and a stored photo is never replaced (a name
// another file holds, or the row names, is never taken again). Photos are
// told apart by their bytes: a photo already in the row is kept once. An
// update sent again (its reply lost) is not applied again, but its photos
// that the row lacks are stored now, or named as left. Its uid answers for
// the phone that stored it only: another phone's update under it is
// refused with "uid_taken", and that phone sends it again under a uid of
// its own. The one exception, a phone paired anew sending its update again
// word for word, holds only where its photos are the row's, byte for byte.
//
// Stored photos are bounded, so that no phone can fill the disk the
// database lives on: each phone may store so many bytes of photos a day,
// and none is written once the disk's free space would fall below a floor.
// An update is still stored without the photos that found no room, or that
// could not be written for any other reason, and names them as left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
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

// What one phone's photos may take: 1 GiB a day (several thousand of the
// page's shrunk photos), and never the last 512 MiB of the disk.
struct PhotoLimits {
  std::uint64_t per_phone_day = 1ull << 30;
  std::uint64_t free_floor = 512ull << 20;
};

inline constexpr std::string_view kPhotosDayFull =
    "الموبايل ده بعت صور كتير النهارده (الحد \u20681\u2069 جيجا في اليوم) — الصور فضلت على "
    "الموبايل وهتتبعت تاني بعدين";
// A photo the office could not write (the disk failing, a folder it cannot
// use); the system's words follow after ": ".
inline constexpr std::string_view kPhotosNotWritten =
    "جهاز أورفل ماقدرش يحفظ الصور — الصور فضلت على الموبايل وهتتبعت تاني بعدين";
// Photos past the twelfth of one update: the phone sends them again as an
// update of their own.
inline constexpr std::string_view kPhotosOverTwelve =
    "أورفل بياخد لحد \u206812\u2069 صورة في التحديث الواحد — الباقي فضل على الموبايل وهيتبعت "
    "لوحده";
// An update whose first twelve photos the office took none of, with nothing
// else to store, and photos past the twelfth: it is not stored. Those photos
// the office never looked at are named as left ("photos_left"): the phone
// page keeps the update with the photos not refused, and sends it again by
// itself once their hold is over (or on a tap of send).
inline constexpr std::string_view kNothingInTheFirstTwelve =
    "التحديث ده ماتسجلش: أورفل ماخدش ولا صورة من أول \u206812\u2069 صورة فيه ومافيهوش حاجة "
    "تانية تتسجل — والصور اللي بعد الـ\u206812\u2069 أورفل ماشافهاش، فضلت على الموبايل "
    "وهتتبعت تاني لوحدها بعدين";
// An update with nothing the office keeps: no progress, dates or note (a
// note that shows no character is none), and no photo taken. It is never
// stored; the phone drops it.
inline constexpr std::string_view kNothingToStore =
    "التحديث ده مافيهوش حاجة تتسجل (لا نسبة ولا بداية ولا نهاية ولا ملاحظة ولا صورة أورفل "
    "خدها) — أورفل ماسجّلوش ومش هيتبعت تاني";
inline constexpr std::string_view kUidTaken =
    "رقم التحديث ده متسجل على أورفل لتحديث تاني من موبايل تاني — التحديث فضل على الموبايل "
    "وهيتبعت تاني برقم جديد";
inline constexpr std::string_view kPhotosDiskLow =
    "المساحة الفاضية على جهاز أورفل قربت تخلص — الصور فضلت على الموبايل وهتتبعت تاني لما المكتب "
    "يفضّي مساحة";

// The bytes of photos each phone stored today, kept by the site server
// while it runs and counted afresh from the stored updates when a phone is
// first seen on a day.
class PhotoLedger {
 public:
  explicit PhotoLedger(PhotoLimits limits = {}) : limits_(limits) {}
  const PhotoLimits& limits() const { return limits_; }

  // Whether the ledger knows DEVICE's bytes of DAY ("YYYY-MM-DD").
  bool knows(std::int64_t device, const std::string& day);
  void set(std::int64_t device, const std::string& day, std::uint64_t bytes);
  // Takes SIZE bytes of DEVICE's room today, when there is that much.
  bool take(std::int64_t device, std::uint64_t size);
  void give_back(std::int64_t device, std::uint64_t size);

 private:
  struct Day {
    std::string day;
    std::uint64_t bytes = 0;
  };
  PhotoLimits limits_;
  std::mutex mutex_;
  std::map<std::int64_t, Day> phones_;
};

// Applies the batch BODY sent by PHONE; {"applied", "results"}, or the
// refusal of the whole batch (one of more than kUpdatesPerBatch updates
// among them). Tells the page and raises the change revision when anything
// was stored. The phone's right to store is checked again in the
// transaction of each update: once it is revoked, or its user stopped or
// no longer a writer, the rest of the batch is refused with the
// not-paired text and nothing more is stored.
Result<json::Value> apply_site_updates(AppHandle& app, AppState& state, const PhoneOfToken& phone,
                                       std::string_view body, PhotoLedger& ledger);

// Removes the photo files no stored update names (a batch cut short by a
// kill leaves its photos without their update), and folders left empty.
// Run before the site server takes batches; on any doubt it removes nothing.
void sweep_site_photos(AppHandle& app, AppState& state);

}  // namespace orvel::mobile
