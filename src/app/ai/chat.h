// Forwarding the page's requests to the hosted model service. The page
// builds each request itself; the program adds the stored key and the
// service's protocol headers, sends the text exactly as received and hands
// back the reply text unchanged, or one Arabic message that says what went
// wrong. Each request reads the key file again and has its own connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvel {

// The service's address; ORVEL_AI_BASE_URL puts another in its place (a
// test stub, a company gateway).
inline constexpr std::string_view kAiDefaultBaseUrl = "https://api.anthropic.com";
inline constexpr const char* kAiBaseUrlVariable = "ORVEL_AI_BASE_URL";
inline constexpr std::string_view kAiMessagesPath = "/v1/messages";
inline constexpr std::string_view kAiVersion = "2026-10-21";
inline constexpr std::string_view kAiFallbackBeta = "server-side-fallback-2026-07-01";

// The whole exchange: connecting, sending, waiting and reading.
inline constexpr std::chrono::seconds kAiTimeout{600};
// A longer reply is refused; the transfer stops once more arrives.
inline constexpr std::uint64_t kAiReplyMaxBytes = 10'485'760;
// What of the service's own error text reaches the user.
inline constexpr std::size_t kAiDetailMaxChars = 500;

inline constexpr std::string_view kAiBadRequest = "طلب غلط: ";
inline constexpr std::string_view kAiNoModel = "طلب غلط: مفيش model";
inline constexpr std::string_view kAiNoConnection = "مفيش اتصال بالإنترنت أو بـ ";
inline constexpr std::string_view kAiRefused401 = "المفتاح مرفوض (401) — اتأكد إنه صح ولسه شغال";
inline constexpr std::string_view kAiForbidden403 = "الحساب مش مسموحله بالطلب ده (403): ";
inline constexpr std::string_view kAiTooLarge413 =
    "اللوحات كبيرة على طلب واحد (413) — قلّل عدد الصفحات";
inline constexpr std::string_view kAiRateLimit429 =
    "حد الاستخدام اتجاوز (429) — استنى دقيقة وجرّب تاني";
inline constexpr std::string_view kAiServerTrouble = "سيرفر Claude فيه مشكلة دلوقتي (";
inline constexpr std::string_view kAiServerTroubleEnd = ") — جرّب كمان شوية";
inline constexpr std::string_view kAiOtherStatus = "خطأ من Claude API (";
// The reply of a successful request was longer than kAiReplyMaxBytes.
inline constexpr std::string_view kAiReplyTooLarge = "رد Claude أكبر من 10 ميجا";

// What the program looks at in a request: whether it is an object with a
// text "model", and whether it has a member "fallbacks" (any value).
struct AiRequestShape {
  bool model = false;
  bool fallbacks = false;
};

// Reads the request text as JSON without keeping it; a text that is not JSON
// fails with kAiBadRequest and the JSON reader's description.
Result<AiRequestShape> read_ai_request(std::string_view text);

// Where requests go: the messages endpoint under a base address.
struct AiEndpoint {
  std::string url;   // the base without trailing "/" and the messages path
  std::string host;  // as the connection message names it
  bool https = true;
};

// The endpoint under BASE (http:// or https:// and a host, perhaps a port and
// a path). Plain http is taken only to this computer (127.0.0.0/8, ::1,
// localhost), since the key travels in a header; any other form fails with
// the connection message.
Result<AiEndpoint> ai_endpoint(std::string_view base);

// The endpoint of kAiBaseUrlVariable when it is set, else of the service.
Result<AiEndpoint> configured_ai_endpoint();

// The message for a reply of STATUS 400 or above whose body is BODY (the
// service's error message when it gives one, cut to kAiDetailMaxChars).
std::string ai_status_text(long status, std::string_view body);

// Every occurrence of KEY in TEXT replaced by its hint.
std::string without_key(std::string text, std::string_view key);

// The whole forwarding: the key of DIR, the request checked for a text
// "model", sent to the configured endpoint; the reply text or the message.
Result<std::string> send_chat_request(const std::filesystem::path& dir, std::string_view request);

}  // namespace orvel
