// The linked computer's side of a sealed exchange: seal a request with the
// device key, POST it to the main device (a new connection each time), and
// open the sealed reply, or turn a clear refusal of the main device into
// its text. Nothing said in clear ends a session or a pairing here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/value.h"
#include "core/result.h"

namespace orvel::net {

// At most this much of a sealed reply is read: 120 MiB and 64 bytes.
inline constexpr std::uint64_t kReplyMax = 125'829'184;

struct SealedReply {
  long status = 0;
  bool json = false;  // "X-Orvel-Json" was exactly "1"
  std::string body;   // opened
};

// A sealing buffer for a request body of BODY_SIZE bytes: the body goes at
// kRequestBodyOffset; the clock is filled in when it is sent.
std::string request_buffer(std::size_t body_size);

// How far a request got. Only the main device's sealed reply answers for
// it; one that went out and got none may have landed unseen: its outcome is
// unknown, not a failure.
enum class Delivery {
  kNotSent,   // the main device was never reached: nothing landed
  kAnswered,  // its sealed reply came and opened, a sealed refusal included
  kNoReply,   // it went out, and no status, no whole reply or one that does not open came back
  // A status without the main device's seal: a refusal it makes before it
  // reads a request, or anybody's on the way (a relay's 502, a forged 403).
  // For a write that says nothing of it.
  kClearRefusal,
};

// A clear reply that said this computer is not paired, while the main
// device still answers it sealed: it came from elsewhere.
inline constexpr std::string_view kUnsealedRefusal =
    "وصل رد مش مختوم بيقول إن الجهاز ده مش مربوط، بس الجهاز الرئيسي رد مختوم إنه لسه مربوط، "
    "فالرد ده ما اتصدقش — جرّب تاني";

// A reply that broke off on the way: what came of it is nobody's word. The
// client library's words follow as the detail.
inline constexpr std::string_view kReplyBroken =
    "رد الجهاز الرئيسي اتقطع في السكة ووصل ناقص، فما اتصدقش — جرّب تاني";

// The sealed route that asks only whether the main device knows this
// computer still, and how long that ask may take.
inline constexpr std::string_view kPairedPath = "/rpc/paired";
inline constexpr int kPairedSeconds = 10;

// A request the main device refuses as busy (429) is sent again after the
// Retry-After it gives, at most this many times and within the call's time;
// then its busy text is the error.
inline constexpr int kBusyRetries = 3;

// PATH may carry a query (only the part before "?" is authenticated).
// SESSION, when given, goes as "X-Orvel-Session" and is sealed with the
// request; an empty one is not sent. The reply opens only as the answer to
// this very request. DELIVERY, when given, is told how far it got.
Result<SealedReply> send_sealed_buffer(std::string_view path,
                                       const std::optional<std::string>& session,
                                       std::string buffer, int timeout_seconds,
                                       Delivery* delivery = nullptr);
Result<SealedReply> send_sealed_request(std::string_view path,
                                        const std::optional<std::string>& session,
                                        std::string_view body, int timeout_seconds,
                                        Delivery* delivery = nullptr);

// A JSON body out, the reply's JSON back (null when empty or not JSON).
Result<std::pair<long, json::Value>> call_sealed_json(std::string_view path,
                                                      const std::optional<std::string>& session,
                                                      const json::Value& body, int timeout_seconds,
                                                      Delivery* delivery = nullptr);

}  // namespace orvel::net
