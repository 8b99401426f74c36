#include "app/net/client/client_transport.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>

#include "app/net/client/client_link.h"
#include "app/net/server/office_server.h"
#include "app/net/wire/http_client.h"
#include "app/net/wire/pairing.h"
#include "app/net/wire/sealed.h"
#include "app/net/wire/sealed_head.h"
#include "core/json/parse.h"
#include "core/json/write.h"

namespace orvel::net {
namespace {

struct Target {
  std::string server;
  std::string device;
  std::string key;
};

Result<Target> link_target() {
  ORVEL_ASSIGN(auto link, client_link().lock());
  if (!link->server) return fail(std::string(kNotLinked));
  if (!link->device) return fail(std::string(kLinkUnpaired));
  return Target{*link->server, *link->device, link->key};
}

using Clock = std::chrono::steady_clock;

// How long to wait before trying again after a clear 429: its Retry-After in
// whole seconds, within 1 to 30; none for any other reply.
std::optional<std::chrono::seconds> busy_wait(const HttpOutcome& reply) {
  if (reply.status != 429 || reply.header("X-Orvel-Json")) return std::nullopt;
  const std::string_view text = reply.header("Retry-After").value_or("");
  long seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) seconds = 10;
  return std::chrono::seconds(std::clamp(seconds, 1L, 30L));
}

// The words the main device says in clear, before it can seal: only these
// are shown of a clear refusal; a relay's own words never are.
constexpr std::string_view kClearWords[] = {
    kNotFromLinked, kShortMessage, kBadKey,   kSealFailed,    kClockApart,
    kRequestTooOld, kTooBig,       kMainBusy, kDeviceSending,
};

// Whether the main device answers this computer sealed, under its key: it
// knows the computer still, whatever a clear reply claimed.
bool answers_sealed() {
  Delivery delivery = Delivery::kNotSent;
  (void)send_sealed_request(kPairedPath, std::nullopt, {}, kPairedSeconds, &delivery);
  return delivery == Delivery::kAnswered;
}

// A clear refusal of the main device as the text the user sees: the
// program's own words, never a body's. Being unpaired is believed only when
// the main device does not answer sealed either (a revoked computer is told
// to pair again), and ends nothing here: a session ends when the main device
// says so sealed.
std::string refusal_text(const HttpOutcome& reply, std::string_view path) {
  auto parsed = json::parse(reply.error ? std::string_view() : std::string_view(reply.body));
  const json::Value value = parsed ? std::move(*parsed) : json::Value();
  if (const json::Value* u = value.find("unpaired"); u && u->is_bool() && u->as_bool()) {
    if (path != kPairedPath && answers_sealed()) return std::string(kUnsealedRefusal);
    return std::string(kLinkUnpaired);
  }
  if (const json::Value* e = value.find("err"); e && e->is_string())
    if (std::ranges::find(kClearWords, e->as_string()) != std::end(kClearWords))
      return e->as_string();
  return "خطأ " + std::to_string(reply.status) + " من الجهاز الرئيسي";
}

}  // namespace

std::string request_buffer(std::size_t body_size) {
  return sealing_buffer(kClockBytes + body_size);
}

Result<SealedReply> send_sealed_buffer(std::string_view path,
                                       const std::optional<std::string>& session,
                                       std::string buffer, int timeout_seconds,
                                       Delivery* delivery) {
  Delivery ignored;
  Delivery& got = delivery ? *delivery : ignored;
  got = Delivery::kNotSent;
  ORVEL_ASSIGN(Target target, link_target());
  const std::string_view token = session ? std::string_view(*session) : std::string_view();
  const std::string ad = request_ad(path, token);
  const auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  HttpOutcome reply;
  std::string nonce;
  for (int tries = 0;; ++tries) {
    // Each try is a new request: a fresh clock and nonce, or the main device
    // would take it for one sent again.
    const std::uint64_t sent = clock_ms();
    put_clock(buffer.data() + kNonceBytes, sent);
    ORVEL_TRY(seal_in_place(target.key, ad, buffer));
    // The reply must name this request: an old reply played back does not open.
    nonce = buffer.substr(0, kNonceBytes);

    HttpCall call;
    call.url = target.server + std::string(path);
    call.headers = {
        {"Content-Type", "application/octet-stream"},
        {"X-Orvel-Device", target.device},
        {std::string(kAuthHeader), head_authenticator(target.key, target.device, request_path(path),
                                                      nonce, sent, buffer.size())}};
    if (!token.empty()) call.headers.emplace_back("X-Orvel-Session", std::string(token));
    call.body = buffer;
    const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now());
    call.timeout = std::max(left, std::chrono::seconds(1));
    call.reply_max = kReplyMax;
    reply = http_call(call);

    // The main device is busy receiving: try again when it says, while the
    // tries and the call's time allow, with the body opened back in place.
    const auto wait = busy_wait(reply);
    if (!wait || tries >= kBusyRetries || Clock::now() + *wait >= deadline) break;
    if (!open_view_in_place(target.key, ad, buffer)) break;
    std::this_thread::sleep_for(*wait);
  }
  buffer = std::string();

  if (reply.status == 0) {
    if (reply.sent) got = Delivery::kNoReply;
    return fail(std::string(kMainUnreachable));
  }
  const std::optional<std::string_view> json_flag = reply.header("X-Orvel-Json");
  if (reply.status >= 400 && !json_flag) {
    got = Delivery::kClearRefusal;
    return fail(refusal_text(reply, path));
  }
  // Only a reply that opens under this request's seal is the main device's:
  // one that broke off on the way, or that does not open, is none.
  got = Delivery::kNoReply;
  if (reply.error) return fail(std::string(kReplyBroken) + " (" + *reply.error + ")");
  ORVEL_TRY(open_in_place(target.key, reply_ad(path, nonce), reply.body));
  got = Delivery::kAnswered;
  return SealedReply{reply.status, json_flag == "1", std::move(reply.body)};
}

Result<SealedReply> send_sealed_request(std::string_view path,
                                        const std::optional<std::string>& session,
                                        std::string_view body, int timeout_seconds,
                                        Delivery* delivery) {
  std::string buffer = request_buffer(body.size());
  if (!body.empty()) std::memcpy(buffer.data() + kRequestBodyOffset, body.data(), body.size());
  return send_sealed_buffer(path, session, std::move(buffer), timeout_seconds, delivery);
}

Result<std::pair<long, json::Value>> call_sealed_json(std::string_view path,
                                                      const std::optional<std::string>& session,
                                                      const json::Value& body, int timeout_seconds,
                                                      Delivery* delivery) {
  ORVEL_ASSIGN(SealedReply reply,
               send_sealed_request(path, session, json::write(body), timeout_seconds, delivery));
  auto parsed = json::parse(reply.body);
  return std::pair<long, json::Value>(reply.status, parsed ? std::move(*parsed) : json::Value());
}

}  // namespace orvel::net
