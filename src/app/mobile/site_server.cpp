#include "app/mobile/site_server.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "app/mobile/intake.h"
#include "app/mobile/site_data.h"
#include "app/mobile/site_input.h"
#include "app/net/wire/byte_budget.h"
#include "app/net/wire/env.h"
#include "app/shell_page.h"
#include "app/state.h"
#include "core/json/write.h"
#include "store/settings.h"

namespace orvel::mobile {
namespace {

using net::HttpReply;
using net::HttpRequest;

// Starts and stops one at a time: two starts at once would both bind.
std::mutex g_start_stop;

void add_cors(HttpReply& reply) {
  reply.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAssetOrigin));
  reply.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  reply.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type, X-Orvel-Token");
  reply.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
  reply.headers.emplace_back("Access-Control-Max-Age", "600");
  reply.headers.emplace_back("Vary", "Origin");
}

bool from_app(const HttpRequest& r) { return r.header("Origin").value_or("") == kAssetOrigin; }

HttpReply site_json(int status, const json::Value& value) {
  return {status,
          "application/json; charset=utf-8",
          {{"Cache-Control", "no-store"}},
          json::write_sorted(value)};
}

HttpReply error_reply(int status, std::string_view text) {
  json::Value v = json::Value::object();
  v.set("error", std::string(text));
  return site_json(status, v);
}

// A token that could not be checked: refused as unpaired (the phone then
// forgets its pairing) only when it is; a program that is closing, or a
// database that cannot be read now, is a failure to try again later.
HttpReply token_refused(std::string_view text) {
  return error_reply(text == kPhoneUnpaired ? 401 : 503, text);
}

// The phone page, unpacked once from the page the program carries.
const std::string* phone_page() {
  static const std::optional<std::string> page = []() -> std::optional<std::string> {
    auto table = builtin_page();
    if (!table) return std::nullopt;
    return table->get("/site/index.html");
  }();
  return page ? &*page : nullptr;
}

HttpReply page_reply() {
  const std::string* page = phone_page();
  if (!page) return error_reply(500, kNotFound);
  return {200, "text/html; charset=utf-8", {{"Cache-Control", "no-cache"}}, *page};
}

std::string_view token_of(const HttpRequest& r) { return r.header("X-Orvel-Token").value_or(""); }

std::string_view query_of(const HttpRequest& r) {
  const auto q = r.target.find('?');
  return q == std::string::npos ? std::string_view() : std::string_view(r.target).substr(q + 1);
}

HttpReply ping(AppHandle& app, const HttpRequest& r) {
  AppState* state = app.state();
  const bool paired = state && check_site_token(*state, token_of(r)).has_value();
  json::Value v = json::Value::object();
  v.set("app", "Orvel");
  v.set("ok", true);
  v.set("paired", paired);
  return site_json(200, v);
}

std::int64_t unix_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

HttpReply data(AppHandle& app, const HttpRequest& r) {
  AppState* state = app.state();
  if (!state) return error_reply(500, kPoisonedLock);
  if (auto phone = check_site_token(*state, token_of(r)); !phone)
    return token_refused(phone.error());
  const bool gzip = accepts_gzip(r.header("Accept-Encoding").value_or(""));
  auto body = site_data_body(*state, site_day(query_of(r), unix_now()), gzip);
  if (!body) return error_reply(500, body.error());
  HttpReply reply{
      200, "application/json; charset=utf-8", {{"Cache-Control", "no-store"}}, std::move(*body)};
  if (gzip) {
    reply.headers.emplace_back("Content-Encoding", "gzip");
    reply.headers.emplace_back("Vary", "Accept-Encoding");
  }
  return reply;
}

// What the screen found out about a batch before its body: the phone, the
// most its body may hold, and its share of the budget, kept until it ends.
struct ScreenedBatch {
  PhoneOfToken phone;
  std::uint64_t body_max = kUpdatesBodyMax;
  std::shared_ptr<void> claim;
};

HttpReply updates(AppHandle& app, const HttpRequest& r, net::BodyReader& reader,
                  PhotoLedger& ledger) {
  AppState* state = app.state();
  if (!state) return error_reply(500, kPoisonedLock);
  // The screen checked the token before the body and handed the phone on.
  std::optional<PhoneOfToken> phone;
  std::uint64_t body_max = kUpdatesBodyMax;
  if (auto screened = std::static_pointer_cast<ScreenedBatch>(r.hold)) {
    phone = screened->phone;
    body_max = screened->body_max;
  }
  if (!phone) {
    auto checked = check_site_token(*state, token_of(r));
    if (!checked) return token_refused(checked.error());
    phone = *checked;
  }
  auto body = reader.read(body_max);
  if (!body) return error_reply(413, kBodyTooBig);
  // The body may have taken long to arrive: the phone may have been
  // revoked, or its user stopped or made a viewer, meanwhile. Its right is
  // checked again with each update, in the update's own transaction.
  auto result = apply_site_updates(app, *state, *phone, *body, ledger);
  if (!result) {
    // Revoked (or its user stopped) while the batch was being stored.
    if (auto now = check_site_token(*state, token_of(r)); !now) return token_refused(now.error());
    return error_reply(400, result.error());
  }
  return site_json(200, *result);
}

HttpReply route(AppHandle& app, const HttpRequest& r, net::BodyReader& body, PhotoLedger& ledger) {
  if (r.method == "OPTIONS") return {204, "", {}, ""};
  if (r.method == "GET") {
    if (r.path == "/" || r.path == "/m") return page_reply();
    if (r.path == "/api/ping") return ping(app, r);
    if (r.path == "/api/data") return data(app, r);
  }
  if (r.method == "POST" && r.path == "/api/updates") return updates(app, r, body, ledger);
  return error_reply(404, kNotFound);
}

bool is_updates(const HttpRequest& r) { return r.method == "POST" && r.path == "/api/updates"; }

SiteSlot take_server() {
  auto slot = site_state().server.lock();
  if (!slot) return {};
  return std::exchange(**slot, SiteSlot{});
}

HttpReply busy_reply(std::string_view text) {
  HttpReply reply = error_reply(429, text);
  reply.headers.emplace_back("Retry-After", "10");
  return reply;
}

// The phone's claim on the budget for a body of SIZE bytes, or the refusal.
std::expected<std::shared_ptr<void>, HttpReply> claim_batch(const net::ByteBudget& budget,
                                                            const PhoneOfToken& phone,
                                                            std::uint64_t size) {
  auto claim = budget.claim(std::to_string(phone.device_id), size);
  if (claim) return std::move(*claim);
  switch (claim.error()) {
    case net::ByteBudget::Refusal::KeyBusy:
      return std::unexpected(busy_reply(kBatchUnderway));
    case net::ByteBudget::Refusal::KeyFull:
      return std::unexpected(error_reply(413, kBodyTooBig));
    case net::ByteBudget::Refusal::AllFull:
      break;
  }
  return std::unexpected(busy_reply(kSiteBusy));
}

// The server's own refusals, each saying what was wrong with the request.
HttpReply site_refusal(int status) {
  // A method the server does not know is a route it does not have.
  if (status == 405) return error_reply(404, kNotFound);
  static constexpr std::pair<int, std::string_view> kTexts[] = {
      {400, "الطلب ده مش مفهوم — اتبعت ناقص أو مكتوب غلط"},
      {413, kBodyTooBig},
      {414, "عنوان الطلب طويل قوي"},
      {415, "نوع البيانات دي مش مقبول — أورفل بياخد JSON من غير ضغط"},
      {431, "رؤوس الطلب كبيرة قوي"},
      {500, "حصلت مشكلة في أورفل وهو بيرد على الطلب ده"},
      {501, "طريقة إرسال البيانات دي مش مدعومة"},
  };
  for (const auto& [code, text] : kTexts)
    if (code == status) return error_reply(status, text);
  return error_reply(status, kNotFound);
}

}  // namespace

SiteServerState& site_state() {
  static SiteServerState state;
  return state;
}

std::uint16_t site_port() {
  const char* v = std::getenv("ORVEL_SITE_PORT");
  std::string_view text = v ? v : "";
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535)
    return kSitePort;
  return static_cast<std::uint16_t>(value);
}

net::HttpLimits site_limits() {
  net::HttpLimits limits;
  limits.workers = 4;
  // Batches are stored on two workers at most: pings, data requests and the
  // page keep the other two, whatever the phones send.
  limits.heavy_workers = 2;
  // The update route reads its body itself, after the token check, with its
  // own cap: a declared length is judged only once the phone is known.
  limits.body_max = UINT64_MAX;
  return limits;
}

Result<std::uint16_t> start_site_server(AppHandle& app) {
  std::lock_guard serial(g_start_stop);
  if (auto port = site_server_port()) return *port;
  if (AppState* state = app.state()) sweep_site_photos(app, *state);
  const std::uint16_t port = site_port();
  auto http = net::HttpServer::start(net::bind_host(), port, site_limits(), site_service(app));
  if (!http) {
    std::string text = "مش قادر أفتح البورت " + std::to_string(port) +
                       " (ممكن برنامج تاني ماسكه): " + http.error();
    ORVEL_ASSIGN(auto last, site_state().last_error.lock());
    *last = text;
    return fail(std::move(text));
  }
  const std::uint16_t bound = (*http)->port();
  SiteSlot old;
  {
    // A poisoned slot drops the new server (and with it its threads).
    ORVEL_ASSIGN(auto slot, site_state().server.lock());
    old = std::exchange(*slot, SiteSlot{std::shared_ptr<net::HttpServer>(std::move(*http)), bound});
  }
  if (old.server) old.server->stop();
  ORVEL_ASSIGN(auto last, site_state().last_error.lock());
  last->reset();
  return bound;
}

std::optional<std::uint16_t> site_server_port() {
  auto slot = site_state().server.lock();
  if (!slot || !(*slot)->server) return std::nullopt;
  return (*slot)->port;
}

void stop_site_server() {
  std::lock_guard serial(g_start_stop);
  SiteSlot slot = take_server();
  if (slot.server) slot.server->stop();
}

void autostart_site_server(AppHandle& app) {
  AppState* state = app.state();
  if (!state) return;
  std::optional<std::string> setting;
  {
    auto db = state->db.lock();
    if (!db) return;
    auto value = get_setting(**db, "mobile_server");
    if (!value) return;
    setting = std::move(*value);
  }
  if (setting) (void)start_site_server(app);
}

std::optional<std::string> site_last_error() {
  auto last = site_state().last_error.lock();
  return last ? **last : std::nullopt;
}

Result<PhoneOfToken> check_site_token(AppState& state, std::string_view token) {
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(std::optional<PhoneOfToken> phone, device_for_token(*db, token));
  if (!phone) return fail(std::string(kPhoneUnpaired));
  // The phone writes progress for the user who paired it: that account
  // must still be active and allowed to change data.
  ORVEL_ASSIGN(bool may, phone_may_write(*db, *phone));
  if (!may) return fail(std::string(kPhoneUnpaired));
  return *phone;
}

net::HttpService site_service(AppHandle& app, const SiteBudgets& budgets) {
  net::HttpService service;
  const std::uint64_t body_max = std::min(kUpdatesBodyMax, budgets.body_per_phone);
  // One batch at a time per phone, within its share, from room of its own
  // or from the pool all phones share.
  const net::ByteBudget arriving({.per_key = body_max,
                                  .pool = budgets.body_total,
                                  .reserve = std::min(budgets.reserve_per_phone, body_max),
                                  .claims_per_key = 1});
  // The update route knows its phone before one byte of the body is read,
  // and refuses a body declared over the limit, or one the budget has no
  // room for, at once.
  service.screen = [&app, arriving, body_max](const HttpRequest& r) -> net::Admission {
    if (!is_updates(r)) return net::Admission();
    std::optional<HttpReply> refused;
    auto screened = std::make_shared<ScreenedBatch>();
    screened->body_max = body_max;
    if (AppState* state = app.state(); !state) {
      refused = error_reply(500, kPoisonedLock);
    } else if (auto phone = check_site_token(*state, token_of(r)); !phone) {
      refused = token_refused(phone.error());
    } else if (r.content_length.value_or(0) > body_max) {
      refused = error_reply(413, kBodyTooBig);
    } else if (auto claim = claim_batch(arriving, *phone,
                                        r.chunked ? body_max : r.content_length.value_or(0));
               !claim) {
      refused = std::move(claim).error();
    } else {
      screened->phone = *phone;
      screened->claim = std::move(*claim);
    }
    if (!refused) {
      auto admitted = net::Admission::with_body(body_max, std::move(screened));
      admitted.heavy = true;
      return admitted;
    }
    if (from_app(r)) add_cors(*refused);
    return std::move(*refused);
  };
  // The bytes of photos each phone stored today, while this server runs.
  auto ledger = std::make_shared<PhotoLedger>(budgets.photos);
  service.handle = [&app, ledger](const HttpRequest& r, net::BodyReader& body) {
    HttpReply reply = route(app, r, body, *ledger);
    // The page itself never carries the cross-origin headers.
    const bool page = reply.content_type.starts_with("text/html");
    if (from_app(r) && !page) add_cors(reply);
    return reply;
  };
  service.refusal = site_refusal;
  return service;
}

}  // namespace orvel::mobile
