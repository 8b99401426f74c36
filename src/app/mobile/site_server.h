// The site server: the small HTTP service through which phones on site reach
// this computer. It serves the phone page and a JSON interface: the ping,
// the projects and activities (/api/data) and the intake of progress
// updates (/api/updates). Every data request carries the phone's token in
// "X-Orvel-Token"; the token must name a paired phone that is not revoked,
// whose pairing user is still active and may change data.
//
// It runs on the shared bounded HTTP server (app/net/wire/http_server.h) with a
// fixed pool of four workers, at most two of them storing batches at once.
// Plain HTTP: the token crosses the Wi-Fi in clear, as the phones on site
// speak it. A batch's body is held in memory while it arrives, so each phone
// has one batch at a time and all phones together a total of bytes still
// arriving; past either the batch is refused before its body is read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/mobile/intake.h"
#include "app/net/wire/http_server.h"
#include "core/lock.h"
#include "core/result.h"
#include "engine/model.h"
#include "store/mobile.h"

namespace orvel {
class AppHandle;
struct AppState;
}  // namespace orvel

namespace orvel::mobile {

inline constexpr std::uint16_t kSitePort = 8765;
// The origin under which the Android site app loads its copy of the page;
// the page recognises app mode by it and the server allows it across
// origins. The page carries the same text.
inline constexpr std::string_view kAssetOrigin = "https://appassets.androidplatform.net";
inline constexpr std::uint64_t kUpdatesBodyMax = 60ull << 20;
// Bytes of batches still arriving, all phones together: two whole batches
// and room beside them.
inline constexpr std::uint64_t kUpdatesArrivingMax = 128ull << 20;

inline constexpr std::string_view kNotFound = "مش موجود";
inline constexpr std::string_view kPhoneUnpaired =
    "الموبايل ده مش مربوط بأورفل (أو الربط اتلغى) — امسح الـ QR تاني من «📱 الموبايل»";
inline constexpr std::string_view kBodyTooBig =
    "البيانات كبيرة قوي — أورفل بياخد لحد 60 ميجا في المرة";
inline constexpr std::string_view kBatchUnderway =
    "الموبايل ده لسه بيبعت دفعة تحديثات — استنى لما تخلص وجرّب تاني";
inline constexpr std::string_view kSiteBusy =
    "أورفل بيستلم بيانات كتير من موبايلات تانية دلوقتي — جرّب تاني بعد شوية";

// Room of its own for each phone's batch while it arrives: the page's
// batches of 4 updates with their shrunk photos fit in it.
inline constexpr std::uint64_t kUpdatesReservedPerPhone = 16ull << 20;

// What phones may make the server hold: the bytes of one batch (and one
// batch at a time) per phone, and the bytes of all batches still arriving.
// A batch is paid from its phone's own reserve when it fits there, so that
// phones holding the shared total keep no other phone's batch out.
struct SiteBudgets {
  std::uint64_t body_per_phone = kUpdatesBodyMax;
  std::uint64_t body_total = kUpdatesArrivingMax;
  std::uint64_t reserve_per_phone = kUpdatesReservedPerPhone;
  // What the photos a phone sends may take of the disk.
  PhotoLimits photos;
};

struct SiteSlot {
  std::shared_ptr<net::HttpServer> server;
  std::uint16_t port = 0;
};

// Process-wide; each member has its own lock, never held together.
struct SiteServerState {
  PoisonableLock<SiteSlot> server;
  PoisonableLock<std::optional<std::string>> last_error;
};
SiteServerState& site_state();

// ORVEL_SITE_PORT when it is a whole number up to 65535 (0: one the system
// picks, for tests), else 8765.
std::uint16_t site_port();

// Four workers; bodies read only by the update route.
net::HttpLimits site_limits();

// Starts the server on the bound address unless it runs; returns its port.
// A failed start's text is kept as the last error.
Result<std::uint16_t> start_site_server(AppHandle& app);
// The running server's port; none when stopped (or its lock is poisoned).
std::optional<std::uint16_t> site_server_port();
// Stops accepting and returns once the requests taken are answered.
void stop_site_server();
// At launch: starts the server when the setting "mobile_server" exists.
void autostart_site_server(AppHandle& app);
std::optional<std::string> site_last_error();

// The phone of a token, with a pairing user who is active and may change
// data; otherwise the not-paired text (or the lock's or the store's text).
Result<PhoneOfToken> check_site_token(AppState& state, std::string_view token);

// How the server answers one request.
net::HttpService site_service(AppHandle& app, const SiteBudgets& budgets = {});

}  // namespace orvel::mobile
