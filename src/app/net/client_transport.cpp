/*
 * Carries calls to the main device as sealed HTTP posts and opens the sealed replies. A JSON call
 * is written to text, copied into a buffer that has room for the nonce and clock, sealed in place
 * with the link's key, sent, and its reply opened in place. Failures come back as text for the
 * user, while an error status inside a sealed reply is returned as a normal result.
 */
#include "app/net/client_transport.h"

#include <chrono>
#include <cstring>

#include "app/net/client_link.h"
#include "app/net/http_client.h"
#include "app/net/pairing.h"
#include "app/net/sealed.h"
#include "core/json/parse.h"
#include "core/json/write.h"

namespace orvel::net {
namespace {

// Copies of the link's fields, so its lock is not held while the HTTP call waits.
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

// A clear refusal of the main device as the text the user sees.
std::string refusal_text(const HttpOutcome& reply) {
  // A body that came with a transport error is not parsed, so the text falls through to the bare
  // status number.
  auto parsed = json::parse(reply.error ? std::string_view() : std::string_view(reply.body));
  const json::Value value = parsed ? std::move(*parsed) : json::Value();
  if (const json::Value* u = value.find("unpaired"); u && u->is_bool() && u->as_bool()) {
    forget_remote_session();
    return std::string(kLinkUnpaired);
  }
  if (const json::Value* e = value.find("err"); e && e->is_string()) return e->as_string();
  return "خطأ " + std::to_string(reply.status) + " من الجهاز الرئيسي";
}

}  // namespace

std::string request_buffer(std::size_t body_size) {
  return sealing_buffer(kClockBytes + body_size);
}

// BUFFER must come from `request_buffer` with the body already at `kRequestBodyOffset`; the clock
// is filled in here, before sealing, because it is sealed along with the body.
Result<SealedReply> send_sealed_buffer(std::string_view path,
                                       const std::optional<std::string>& session,
                                       std::string buffer, int timeout_seconds) {
  ORVEL_ASSIGN(Target target, link_target());
  put_clock(buffer.data() + kNonceBytes, clock_ms());
  // No session and an empty one count the same: an empty token is sealed in and no session header
  // is sent.
  const std::string_view token = session ? std::string_view(*session) : std::string_view();
  ORVEL_TRY(seal_in_place(target.key, request_ad(path, token), buffer));
  // The reply must name this request: an old reply played back does not open.
  const std::string nonce = buffer.substr(0, kNonceBytes);

  HttpCall call;
  call.url = target.server + std::string(path);
  call.headers = {{"Content-Type", "application/octet-stream"}, {"X-Orvel-Device", target.device}};
  if (!token.empty()) call.headers.emplace_back("X-Orvel-Session", std::string(token));
  call.body = buffer;
  call.timeout = std::chrono::seconds(timeout_seconds);
  call.reply_max = kReplyMax;
  HttpOutcome reply = http_call(call);
  buffer = std::string();

  if (reply.status == 0) return fail(std::string(kMainUnreachable));
  const std::optional<std::string_view> json_flag = reply.header("X-Orvel-Json");
  // Without the X-Orvel-Json header an error status is a clear refusal, so there is nothing to
  // open. A sealed 401 has the header and goes on to the caller with its status.
  if (reply.status >= 400 && !json_flag) return fail(refusal_text(reply));
  if (reply.error) return fail(*reply.error);
  ORVEL_TRY(open_in_place(target.key, reply_ad(path, nonce), reply.body));
  return SealedReply{reply.status, json_flag == "1", std::move(reply.body)};
}

Result<SealedReply> send_sealed_request(std::string_view path,
                                        const std::optional<std::string>& session,
                                        std::string_view body, int timeout_seconds) {
  std::string buffer = request_buffer(body.size());
  if (!body.empty()) std::memcpy(buffer.data() + kRequestBodyOffset, body.data(), body.size());
  return send_sealed_buffer(path, session, std::move(buffer), timeout_seconds);
}

Result<std::pair<long, json::Value>> call_sealed_json(std::string_view path,
                                                      const std::optional<std::string>& session,
                                                      const json::Value& body,
                                                      int timeout_seconds) {
  ORVEL_ASSIGN(SealedReply reply,
               send_sealed_request(path, session, json::write(body), timeout_seconds));
  // A reply that is not JSON becomes a null value, not a failure.
  auto parsed = json::parse(reply.body);
  return std::pair<long, json::Value>(reply.status, parsed ? std::move(*parsed) : json::Value());
}

}  // namespace orvel::net
