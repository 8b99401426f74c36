// The office server: the HTTP service on the main device that linked
// computers call. It answers the clear ping and pairing request itself and
// passes every other request, once the sender is known, its sealed body
// opened and its clock checked, to the sealed routes; their answers leave
// sealed under the same device key.
#pragma once

#include <cstdint>
#include <string>

#include "app/net/wire/http_server.h"
#include "core/result.h"

namespace orvel {
class AppHandle;
}

namespace orvel::net {

inline constexpr std::uint64_t kOfficeBodyMax = 120ull << 20;
inline constexpr std::uint64_t kPairBodyMax = 4096;
inline constexpr std::string_view kTooBig = "البيانات كبيرة قوي";
inline constexpr std::string_view kUnpaired =
    "الجهاز ده مش مربوط بالجهاز الرئيسي (أو الربط اتلغى) — اربطه تاني بكود من «الإعدادات» على "
    "الجهاز الرئيسي";

inline constexpr std::string_view kMainBusy =
    "الجهاز الرئيسي بيستلم بيانات كتير دلوقتي — جرّب تاني بعد شوية";
// This computer's own requests still arriving fill its share.
inline constexpr std::string_view kDeviceSending =
    "الجهاز ده لسه بيبعت بيانات كتير للجهاز الرئيسي — استنى لما تخلص وجرّب تاني";

// A request older than every one the main device still tells apart: it may
// be one already run, so it is not run; one sealed now is.
inline constexpr std::string_view kRequestTooOld =
    "الطلب ده قديم — الجهاز الرئيسي استلم بعده طلبات كتير ومابقاش يقدر يتأكد إنه ماتنفذش قبل كده؛ "
    "ابعته تاني";

// The server's limits: 8 workers, 120 MiB bodies.
HttpLimits office_limits();

// Bytes of sealed bodies held while they arrive, before their seal is
// checked. They are charged only to a device whose request head proved its
// key (app/net/wire/sealed_head.h): each device within SENDER bytes, all of them
// within TOTAL, and each first from RESERVE bytes of its own that no other
// device can use up. Past that a request is refused before its body is read,
// with a Retry-After of RETRY_AFTER_SECONDS.
struct OfficeBudgets {
  std::uint64_t sender = kOfficeBodyMax + (8ull << 20);  // one upload and the calls beside it
  std::uint64_t total = 2 * (kOfficeBodyMax + (8ull << 20));
  std::uint64_t reserve = 8ull << 20;  // the calls of a computer whose peers send files
  unsigned retry_after_seconds = 10;
};

// Starts the server on bind_host():office_port() unless it runs; returns
// the port. A failed start's text is kept for `net_server_status`.
Result<std::uint16_t> start_office_server(AppHandle& app, const OfficeBudgets& budgets = {});
// Stops serving (answering the requests already taken), signs every remote
// user out and drops the pairing code. Never fails.
void stop_office_server();
// At launch: starts the server when the setting "net_server" exists.
void autostart_office_server(AppHandle& app);

// The text of the last failed start, if any.
std::optional<std::string> office_last_error();

// How the server answers one request; the HTTP layer is only transport.
HttpService office_service(AppHandle& app, const OfficeBudgets& budgets = {});

}  // namespace orvel::net
