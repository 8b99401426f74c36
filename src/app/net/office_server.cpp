/*
 * Serves the office's RPC over HTTP: an open ping, the pairing exchange, and sealed requests from
 * paired devices. A request first meets the screen step, which checks the sender and claims budget
 * for its body, and then the handle step, which reads, opens, checks and runs it and seals the
 * reply. The two steps share one UnopenedBudgets, so an address proven in one request eases the
 * admission of the next. Starting puts the HTTP server and its discovery responder into the slot
 * of office_state(); stopping takes them out of it and shuts both down.
 */
#include "app/net/office_server.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "app/net/devices.h"
#include "app/net/discovery.h"
#include "app/net/env.h"
#include "app/net/office_state.h"
#include "app/net/pairing.h"
#include "app/net/sealed.h"
#include "app/net/sessions.h"
#include "app/state.h"
#include "core/json/write.h"
#include "core/version.h"
#include "store/db.h"
#include "store/settings.h"

namespace orvel::net {

// Members are destroyed in reverse order, so the responder goes before the server it announces,
// the same order stop_office_server uses.
struct RunningServer {
  std::unique_ptr<HttpServer> http;
  std::unique_ptr<DiscoveryResponder> responder;
};

namespace {

// A sighting exactly 60 seconds after the last noted one is still skipped, since the comparison is
// <=; one at 61 seconds is written.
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

// The separate "unpaired" flag lets a caller tell this refusal from other errors without comparing
// the text.
HttpReply unpaired_reply() {
  json::Value v = json::Value::object();
  v.set("err", std::string(kUnpaired));
  v.set("unpaired", true);
  return json_reply(403, v);
}

// Needs no pairing and still answers 200 when the program state, the database lock or the version
// is unavailable; schema is then 0.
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

// The method counts as well as the path: POST /rpc/ping is not clear and goes through the device
// check. The path holds no query, so GET /rpc/ping?x=1 still matches.
bool is_clear(const HttpRequest& r) {
  return (r.method == "GET" && r.path == "/rpc/ping") ||
         (r.method == "POST" && r.path == "/rpc/pair");
}

// Writes the device's last-seen time at most once a minute.
void record_sighting(AppState& state, const std::string& device) {
  {
    // The time is noted before the write, under a lock released before update_devices runs.
    // Requests arriving together thus lead to one write, and a failed write is not tried again
    // until the gap has passed.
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

// Where each device's last opened request came from.
struct KnownAddresses {
  std::mutex mutex;
  std::unordered_map<std::string, std::string> by_device;

  // A device with no opened request yet has no entry and matches no address.
  bool is(const std::string& device, const std::string& addr) {
    std::lock_guard lock(mutex);
    auto it = by_device.find(device);
    return it != by_device.end() && it->second == addr;
  }
  void set(const std::string& device, const std::string& addr) {
    std::lock_guard lock(mutex);
    by_device[device] = addr;
  }
};

// Takes the body by value because it is opened in place: plain is a view into it, so body must
// stay untouched until execute_sealed_rpc returns.
HttpReply sealed_request(AppHandle& app, const HttpRequest& r, std::string body,
                         KnownAddresses& known) {
  AppState* state = app.state();
  const std::string device(r.header("X-Orvel-Device").value_or(""));
  // The screen step looked the key up too, but the device may have been revoked while its body was
  // arriving.
  std::optional<std::string> key = state ? device_key(*state, device) : std::nullopt;
  if (device.empty() || !key) return unpaired_reply();

  // Copied before opening, which works inside body; the nonce is needed later for the replay
  // record and for the reply.
  const std::string nonce = body.substr(0, kNonceBytes);
  const std::string_view session = r.header("X-Orvel-Session").value_or("");
  auto opened = open_view_in_place(*key, request_ad(r.target, session), body);
  if (!opened) return err_reply(400, opened.error());
  const std::string_view plain = *opened;
  if (plain.size() < kClockBytes) return err_reply(400, kShortMessage);
  const std::uint64_t sent = read_clock(plain.data());
  const std::uint64_t now = clock_ms();
  // The window check comes before the nonce is recorded, so a message out of time adds no record.
  // The record lasts until sent + kClockWindowMs, after which this check alone refuses a repeat.
  if (!within_clock_window(sent, now)) return err_reply(400, kClockApart);
  // A captured request sent again within the clock window.
  if (!remember_nonce(device, nonce, sent + kClockWindowMs, now))
    return err_reply(400, kNotFromLinked);
  // Reached only after the message opened with the device's key and proved new, so merely naming a
  // device in a header cannot register an address for it.
  known.set(device, r.remote_addr);
  record_sighting(*state, device);

  RpcReply reply = execute_sealed_rpc(app, r.method, r.path, r.target, device, session,
                                      plain.substr(kClockBytes));
  body = std::string();  // the request is done with: free it before sealing
  // The request's target and nonce go into reply_ad, tying the reply to this one request.
  auto sealed = seal_message(*key, reply_ad(r.target, nonce), reply.body);
  if (!sealed) return err_reply(500, sealed.error());
  return {reply.status,
          "application/octet-stream",
          {{"X-Orvel-Json", reply.json ? "1" : "0"}, {"Cache-Control", "no-store"}},
          std::move(*sealed)};
}

// The bytes of sealed bodies not yet opened (OfficeBudgets).
struct UnopenedBudgets {
  // The total of own is the largest 64-bit value, so in practice only the per-device share limits
  // it.
  explicit UnopenedBudgets(const OfficeBudgets& b)
      : shared(b.sender, b.total), own(b.sender, UINT64_MAX) {}
  BodyBudget shared;  // by device and address
  BodyBudget own;     // by device, from its known address only
  KnownAddresses known;
};

// SIZE bytes for a sealed body of DEVICE sent from R's address, or the
// refusal to answer at once.
std::expected<std::shared_ptr<void>, HttpReply> claim_unopened(UnopenedBudgets& budgets,
                                                               const std::string& device,
                                                               const HttpRequest& r,
                                                               std::uint64_t size) {
  // A device at its known address draws on own first, so bodies sent under its name from elsewhere
  // cannot use up its room. When own refuses, the shared budget is still tried.
  if (budgets.known.is(device, r.remote_addr)) {
    if (auto claim = budgets.own.claim(device, size)) return std::move(*claim);
  }
  auto claim = budgets.shared.claim(device + " " + r.remote_addr, size);
  if (claim) return std::move(*claim);
  // AllFull passes as other bodies finish, hence 429 with a time to retry; any other refusal
  // concerns this sender's share and answers 413.
  if (claim.error() != BodyBudget::Refusal::AllFull)
    return std::unexpected(err_reply(413, kTooBig));
  HttpReply busy = err_reply(429, kMainBusy);
  busy.headers.emplace_back("Retry-After", "10");
  return std::unexpected(std::move(busy));
}

// Empties the slot under its lock and hands the server out, so the caller can wait for its threads
// without holding that lock.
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

// Both steps keep a reference to app, which must outlive the server; the budgets are owned jointly
// by the two lambdas.
HttpService office_service(AppHandle& app, const OfficeBudgets& budgets) {
  HttpService service;
  auto unopened = std::make_shared<UnopenedBudgets>(budgets);
  // No sealed body may hold more than one sender's share.
  const std::uint64_t body_max = std::min(kOfficeBodyMax, budgets.sender);
  // The sender is known before one byte of its body is read.
  // Only POST bodies are read.
  service.screen = [&app, unopened, body_max](const HttpRequest& r) -> Admission {
    if (r.method == "POST" && r.path == "/rpc/pair") {
      // A chunked body declares no length, counts as 0 here and is held by the cap given to
      // with_body.
      if (r.content_length.value_or(0) > kPairBodyMax) return err_reply(413, kTooBig);
      return Admission::with_body(kPairBodyMax);
    }
    if (is_clear(r)) return Admission();
    AppState* state = app.state();
    const std::string device(r.header("X-Orvel-Device").value_or(""));
    if (device.empty() || !state || !device_key(*state, device)) return unpaired_reply();
    if (r.method != "POST") return Admission();
    // A chunked body may grow to the cap, so it claims all of body_max up front; a declared length
    // of 3,000 claims just 3,000.
    auto claim =
        claim_unopened(*unopened, device, r, r.chunked ? body_max : r.content_length.value_or(0));
    if (!claim) return std::move(claim).error();
    return Admission::with_body(body_max, std::move(*claim));
  };
  service.handle = [&app, unopened](const HttpRequest& r, BodyReader& reader) -> HttpReply {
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
    return sealed_request(app, r, std::move(body), unopened->known);
  };
  service.refusal = [](int status) {
    if (status == 413) return err_reply(413, kTooBig);
    return json_reply(status, json::Value::object());
  };
  return service;
}

Result<std::uint16_t> start_office_server(AppHandle& app, const OfficeBudgets& budgets) {
  // A second start returns the running server's port and ignores the budgets passed in.
  if (ServerRunning now = read_office_server_state(); now.running) return now.port;
  const std::uint16_t port = office_port();
  const std::string host = bind_host();
  auto http = HttpServer::start(host, port, office_limits(), office_service(app, budgets));
  if (!http) {
    std::string text = "مش قادر أفتح البورت " + std::to_string(port) +
                       " (ممكن برنامج تاني ماسكه): " + http.error();
    // Kept as well as returned, so office_last_error can report a failed autostart, whose result
    // is discarded.
    ORVEL_ASSIGN(auto last, office_state().last_error.lock());
    *last = text;
    return fail(std::move(text));
  }
  auto running = std::make_shared<RunningServer>();
  // The port really bound, which differs from the requested one when that is 0; discovery must
  // announce this one.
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
    // Discovery stops first, so it no longer points computers to a server that is closing.
    slot.server->responder->stop();
    slot.server->http->stop();
  }
  // Runs after the HTTP server has answered its last request, so no request still being served can
  // use a session afterwards. Sessions and the pairing code are cleared even when no server was
  // running.
  end_all_sessions();
  if (auto code = office_state().pairing_code.lock()) (*code)->reset();
}

void autostart_office_server(AppHandle& app) {
  AppState* state = app.state();
  if (!state) return;
  std::optional<std::string> setting;
  {
    // The inner scope releases the database before the server starts and its threads may want it.
    auto db = state->db.lock();
    if (!db) return;
    auto value = get_setting(**db, "net_server");
    if (!value) return;
    setting = std::move(*value);
  }
  // Only the presence of the setting counts; its text is not examined. A failed start stays
  // readable through office_last_error.
  if (setting) (void)start_office_server(app);
}

std::optional<std::string> office_last_error() {
  auto last = office_state().last_error.lock();
  return last ? **last : std::nullopt;
}

}  // namespace orvel::net
