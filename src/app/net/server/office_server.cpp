#include "app/net/server/office_server.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "app/net/server/devices.h"
#include "app/net/server/office_state.h"
#include "app/net/server/sessions.h"
#include "app/net/wire/byte_budget.h"
#include "app/net/wire/discovery.h"
#include "app/net/wire/env.h"
#include "app/net/wire/pairing.h"
#include "app/net/wire/sealed.h"
#include "app/net/wire/sealed_head.h"
#include "app/state.h"
#include "core/json/write.h"
#include "core/version.h"
#include "store/db.h"
#include "store/settings.h"

namespace orvel::net {

struct RunningServer {
  std::unique_ptr<HttpServer> http;
  std::unique_ptr<DiscoveryResponder> responder;
};

namespace {

constexpr auto kSightingGap = std::chrono::seconds(60);

HttpReply json_reply(int status, const json::Value& value) {
  return {status,
          "application/json; charset=utf-8",
          {{"Cache-Control", "no-store"}},
          json::write_sorted(value)};
}

HttpReply err_reply(int status, std::string_view text) {
  json::Value v = json::Value::object();
  v.set("err", std::string(text));
  return json_reply(status, v);
}

HttpReply unpaired_reply() {
  json::Value v = json::Value::object();
  v.set("err", std::string(kUnpaired));
  v.set("unpaired", true);
  return json_reply(403, v);
}

HttpReply ping(AppHandle& app) {
  std::int64_t schema = 0;
  if (AppState* state = app.state()) {
    if (auto db = state->db.lock()) schema = schema_version(**db).value_or(0);
  }
  json::Value v = json::Value::object();
  v.set("app", "Orvel");
  v.set("name", computer_name());
  v.set("ok", true);
  v.set("schema", schema);
  v.set("secure", true);
  v.set("version", kAppVersion);
  return json_reply(200, v);
}

bool is_clear(const HttpRequest& r) {
  return (r.method == "GET" && r.path == "/rpc/ping") ||
         (r.method == "POST" && r.path == "/rpc/pair");
}

// Writes the device's last-seen time at most once a minute.
void record_sighting(AppState& state, const std::string& device) {
  {
    auto sightings = office_state().sightings.lock();
    if (!sightings) return;
    const auto now = std::chrono::steady_clock::now();
    auto it = (*sightings)->find(device);
    if (it != (*sightings)->end() && now - it->second <= kSightingGap) return;
    (**sightings)[device] = now;
  }
  (void)update_devices(state, [&](std::vector<PairedDevice>& list) -> Status {
    for (PairedDevice& d : list) {
      if (d.stored.id != device) continue;
      d.stored.last_seen = device_time_text();
      return ok();
    }
    return fail(std::string());  // revoked meanwhile: nothing to write
  });
}

// What the screen of a sealed request found out: the nonce and the clock its
// head proved, which the body must carry, and the room claimed for that body.
struct ProvenHead {
  std::string nonce;
  std::uint64_t sent_ms = 0;
  std::shared_ptr<void> claim;
};

HttpReply busy_reply(std::string_view text, const OfficeBudgets& budgets) {
  HttpReply busy = err_reply(429, text);
  busy.headers.emplace_back("Retry-After", std::to_string(budgets.retry_after_seconds));
  return busy;
}

// The head of a sealed request of DEVICE, checked before its body: the
// authenticator under the device key, the clock window and the nonce log.
std::expected<HeadProof, HttpReply> prove_head(const std::string& key, const std::string& device,
                                               const HttpRequest& r) {
  // A body whose length is not declared cannot be vouched for.
  if (r.chunked) return std::unexpected(err_reply(400, kNotFromLinked));
  const std::string_view value = r.header(kAuthHeader).value_or("");
  auto proof = check_head_authenticator(key, device, r.path, value, r.content_length.value_or(0));
  if (!proof) return std::unexpected(err_reply(400, proof.error()));
  const std::uint64_t now = clock_ms();
  if (!within_clock_window(proof->sent_ms, now))
    return std::unexpected(err_reply(400, kClockApart));
  // A head captured on the way and sent again within the clock window.
  switch (remember_nonce(device, proof->nonce, proof->sent_ms + kClockWindowMs, now)) {
    case NonceSeen::kNew:
      return std::move(*proof);
    case NonceSeen::kSeen:
      return std::unexpected(err_reply(400, kNotFromLinked));
    case NonceSeen::kOld:
      return std::unexpected(err_reply(400, kRequestTooOld));
  }
  return std::unexpected(err_reply(400, kNotFromLinked));
}

HttpReply sealed_request(AppHandle& app, const HttpRequest& r, std::string body) {
  AppState* state = app.state();
  auto head = std::static_pointer_cast<ProvenHead>(r.hold);
  const std::string device(r.header("X-Orvel-Device").value_or(""));
  std::optional<std::string> key = state ? device_key(*state, device) : std::nullopt;
  if (device.empty() || !key) return unpaired_reply();
  if (!head) return err_reply(400, kNotFromLinked);

  // The body is the one its head vouched for: the nonce recorded there.
  if (body.size() >= kNonceBytes && body.compare(0, kNonceBytes, head->nonce) != 0)
    return err_reply(400, kNotFromLinked);
  const std::string_view session = r.header("X-Orvel-Session").value_or("");
  auto opened = open_view_in_place(*key, request_ad(r.target, session), body);
  if (!opened) return err_reply(400, opened.error());
  const std::string_view plain = *opened;
  if (plain.size() < kClockBytes) return err_reply(400, kShortMessage);
  // The head's time was in the window when it came; a body that took long
  // to arrive is not refused for that (the server's minimum rate bounds it).
  if (read_clock(plain.data()) != head->sent_ms) return err_reply(400, kNotFromLinked);
  record_sighting(*state, device);

  RpcReply reply = execute_sealed_rpc(app, r.method, r.path, r.target, device, session,
                                      plain.substr(kClockBytes));
  body = std::string();  // the request is done with: free it before sealing
  auto sealed = seal_message(*key, reply_ad(r.target, head->nonce), reply.body);
  if (!sealed) return err_reply(500, sealed.error());
  return {reply.status,
          "application/octet-stream",
          {{"X-Orvel-Json", reply.json ? "1" : "0"}, {"Cache-Control", "no-store"}},
          std::move(*sealed)};
}

// SIZE bytes for a sealed body of DEVICE, whose head has proved its key, or
// the refusal to answer at once.
std::expected<std::shared_ptr<void>, HttpReply> claim_unopened(const ByteBudget& budget,
                                                               const OfficeBudgets& budgets,
                                                               const std::string& device,
                                                               std::uint64_t size) {
  auto claim = budget.claim(device, size);
  if (claim) return std::move(*claim);
  if (claim.error() == ByteBudget::Refusal::AllFull)
    return std::unexpected(busy_reply(kMainBusy, budgets));
  return std::unexpected(busy_reply(kDeviceSending, budgets));
}

ServerSlot take_server() {
  auto slot = office_state().server.lock();
  if (!slot) return {};
  return std::exchange(**slot, ServerSlot{});
}

}  // namespace

HttpLimits office_limits() {
  HttpLimits limits;
  limits.workers = 8;
  limits.body_max = kOfficeBodyMax;
  return limits;
}

HttpService office_service(AppHandle& app, const OfficeBudgets& budgets) {
  HttpService service;
  // Unopened bodies are charged by device, and only once the head has
  // proved the device's key: each device within its own share, drawing on
  // room of its own before the pool that all devices share.
  const ByteBudget unopened({.per_key = budgets.sender,
                             .pool = budgets.total,
                             .reserve = std::min(budgets.reserve, budgets.sender)});
  // No sealed body may hold more than one sender's share.
  const std::uint64_t body_max = std::min(kOfficeBodyMax, budgets.sender);
  // The sender is known, and its key shown, before one byte of its body is
  // read. Only POST bodies are read.
  service.screen = [&app, unopened, body_max, budgets](const HttpRequest& r) -> Admission {
    if (r.method == "POST" && r.path == "/rpc/pair") {
      if (r.content_length.value_or(0) > kPairBodyMax) return err_reply(413, kTooBig);
      return Admission::with_body(kPairBodyMax);
    }
    if (is_clear(r)) return Admission();
    AppState* state = app.state();
    const std::string device(r.header("X-Orvel-Device").value_or(""));
    std::optional<std::string> key = state ? device_key(*state, device) : std::nullopt;
    if (device.empty() || !key) return unpaired_reply();
    auto proof = prove_head(*key, device, r);
    if (!proof) return std::move(proof).error();
    auto head = std::make_shared<ProvenHead>();
    head->nonce = std::move(proof->nonce);
    head->sent_ms = proof->sent_ms;
    if (r.method != "POST") {
      Admission bodiless;
      bodiless.hold = std::move(head);
      return bodiless;
    }
    const std::uint64_t size = r.content_length.value_or(0);
    if (size > body_max) return err_reply(413, kTooBig);
    auto claim = claim_unopened(unopened, budgets, device, size);
    if (!claim) return std::move(claim).error();
    head->claim = std::move(*claim);
    return Admission::with_body(size, std::move(head));
  };
  service.handle = [&app](const HttpRequest& r, BodyReader& reader) -> HttpReply {
    const bool pair = r.method == "POST" && r.path == "/rpc/pair";
    std::string body;
    if (r.method == "POST") {
      auto got = reader.read(pair ? kPairBodyMax : kOfficeBodyMax);
      if (!got) return err_reply(413, kTooBig);
      body = std::move(*got);
    }
    if (r.method == "GET" && r.path == "/rpc/ping") return ping(app);
    if (pair) {
      AppState* state = app.state();
      if (!state) return json_reply(500, json::Value::object());
      return json_reply(200, answer_pairing_request(*state, body));
    }
    return sealed_request(app, r, std::move(body));
  };
  service.refusal = [](int status) {
    if (status == 413) return err_reply(413, kTooBig);
    return json_reply(status, json::Value::object());
  };
  return service;
}

Result<std::uint16_t> start_office_server(AppHandle& app, const OfficeBudgets& budgets) {
  if (ServerRunning now = read_office_server_state(); now.running) return now.port;
  const std::uint16_t port = office_port();
  const std::string host = bind_host();
  auto http = HttpServer::start(host, port, office_limits(), office_service(app, budgets));
  if (!http) {
    std::string text = "مش قادر أفتح البورت " + std::to_string(port) +
                       " (ممكن برنامج تاني ماسكه): " + http.error();
    ORVEL_ASSIGN(auto last, office_state().last_error.lock());
    *last = text;
    return fail(std::move(text));
  }
  auto running = std::make_shared<RunningServer>();
  const std::uint16_t bound = (*http)->port();
  running->http = std::move(*http);
  running->responder = std::make_unique<DiscoveryResponder>(host, bound);
  {
    // A poisoned slot drops the new server (and with it its threads).
    ORVEL_ASSIGN(auto slot, office_state().server.lock());
    *slot = ServerSlot{std::move(running), bound};
  }
  if (auto last = office_state().last_error.lock()) (*last)->reset();
  return bound;
}

void stop_office_server() {
  ServerSlot slot = take_server();
  if (slot.server) {
    slot.server->responder->stop();
    slot.server->http->stop();
  }
  end_all_sessions();
  if (auto code = office_state().pairing_code.lock()) (*code)->reset();
}

void autostart_office_server(AppHandle& app) {
  AppState* state = app.state();
  if (!state) return;
  std::optional<std::string> setting;
  {
    auto db = state->db.lock();
    if (!db) return;
    auto value = get_setting(**db, "net_server");
    if (!value) return;
    setting = std::move(*value);
  }
  if (setting) (void)start_office_server(app);
}

std::optional<std::string> office_last_error() {
  auto last = office_state().last_error.lock();
  return last ? **last : std::nullopt;
}

}  // namespace orvel::net
