/*
 * Sends one ready-made JSON request to the AI service and returns the reply's body or an error
 * text. send_chat_request drives the rest in order: it loads and checks the key, scans the
 * request, settles the address, makes the call and sorts the outcome by status. A bad key, request
 * or address therefore ends the work before anything is sent. Text that comes back from the call
 * has the key replaced by its hint before the caller sees it.
 */
#include "app/ai/chat.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <utility>

#include "app/ai/key_store.h"
#include "app/net/wire/http_client.h"
#include "core/json/parse.h"
#include "core/path_name.h"
#include "core/text.h"
#include "core/unicode.h"

namespace orvel {
namespace {

std::string no_connection(std::string_view host, std::string_view why) {
  std::string text(kAiNoConnection);
  text += host;
  text += ": ";
  text += why;
  return text;
}

// False for empty text, so "127..0.1" is no address, and std::stoi in is_loopback is only given
// digits.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// 127.0.0.0/8 written as four decimal numbers, ::1, or the name localhost.
bool is_loopback(std::string_view host) {
  // The brackets belong to the compared text because ai_endpoint leaves them on the host.
  if (equals_ascii_nocase(host, "localhost") || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  for (std::size_t start = 0;; ++parts) {
    std::size_t dot = host.find('.', start);
    std::string_view part = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (!all_digits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 3;
}

// Reads one value without keeping it: containers are walked, strings only
// scanned, so a request of many megabytes costs no copy.
bool walk_value(json::TextReader& r) {
  const int c = r.peek();
  if (c == '{')
    return r.each_member([&](const std::string&) { return r.colon() && walk_value(r); });
  if (c == '[') return r.each_element([&] { return walk_value(r); });
  return r.skip_value();
}

}  // namespace

Result<AiRequestShape> read_ai_request(std::string_view text) {
  json::TextReader r(text);
  AiRequestShape shape;
  bool read = false;
  if (r.peek() == '{') {
    // A repeated member counts by its last value, as the JSON reader keeps it.
    read = r.each_member([&](const std::string& key) {
      if (!r.colon()) return false;
      // This must look before walk_value consumes the value. Only a string counts as a model,
      // while fallbacks counts by its name alone, even with a null value.
      if (key == "model") shape.model = r.peek() == '"';
      if (key == "fallbacks") shape.fallbacks = true;
      return walk_value(r);
    });
  } else {
    // Valid JSON that is not an object passes with model still false, so send_chat_request refuses
    // it for having no model.
    read = walk_value(r);
  }
  if (!read || !r.expect_end()) {
    // The reader's own description, as a whole parse gives it.
    auto parsed = json::parse(text);
    return fail(std::string(kAiBadRequest) + (parsed ? r.error_text() : parsed.error()));
  }
  return shape;
}

Result<AiEndpoint> ai_endpoint(std::string_view base) {
  AiEndpoint out;
  std::string_view rest;
  if (base.starts_with("https://")) {
    rest = base.substr(8);
  } else if (base.starts_with("http://")) {
    rest = base.substr(7);
    out.https = false;
  } else {
    return fail(no_connection(base, "the address must begin with https://"));
  }
  while (rest.ends_with('/')) rest.remove_suffix(1);
  const std::string_view authority = rest.substr(0, rest.find('/'));
  std::string_view host = authority;
  if (host.starts_with('[')) {
    // Without a closing bracket find gives npos, and npos + 1 is 0, so the host becomes empty and
    // is refused below as malformed.
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  out.host = std::string(host);
  // No user part ("a@b" sends to b), no query, no white space or controls.
  const bool plain = std::none_of(rest.begin(), rest.end(), [](char c) {
    return c == '@' || c == '?' || c == '#' || static_cast<unsigned char>(c) <= ' ' || c == 0x7f;
  });
  if (host.empty() || !plain) return fail(no_connection(out.host, "malformed address"));
  if (!out.https && !is_loopback(host)) {
    return fail(no_connection(out.host, "plain http:// is used only to this computer"));
  }
  out.url = std::string(out.https ? "https://" : "http://");
  out.url += rest;
  out.url += kAiMessagesPath;
  return out;
}

Result<AiEndpoint> configured_ai_endpoint() {
  const char* base = std::getenv(kAiBaseUrlVariable);
  // A variable that is set but empty counts as unset.
  return ai_endpoint(base && *base ? std::string_view(base) : kAiDefaultBaseUrl);
}

std::string ai_status_text(long status, std::string_view body) {
  std::string detail(body);
  if (auto reply = json::parse(body)) {
    const json::Value* error = reply->find("error");
    const json::Value* message = error ? error->find("message") : nullptr;
    if (message && message->is_string()) detail = message->as_string();
  }
  // The detail is the reply's error.message when the body is JSON holding one, otherwise the whole
  // body, cut here so that a long page does not fill the message.
  detail = take_chars(detail, kAiDetailMaxChars);
  const std::string number = std::to_string(status);
  switch (status) {
    case 401:
      return std::string(kAiRefused401);
    case 403:
      return std::string(kAiForbidden403) + detail;
    case 413:
      return std::string(kAiTooLarge413);
    case 429:
      return std::string(kAiRateLimit429);
    default:
      break;
  }
  if (status >= 500 && status <= 599) {
    return std::string(kAiServerTrouble) + number + std::string(kAiServerTroubleEnd);
  }
  return std::string(kAiOtherStatus) + number + "): " + detail;
}

std::string without_key(std::string text, std::string_view key) {
  // An empty key would match at every position without moving forward, and the loop below would
  // not end.
  if (key.empty()) return text;
  const std::string hint = ai_key_hint_of(key);
  const std::boyer_moore_horspool_searcher search(key.begin(), key.end());
  std::string out;
  auto from = text.cbegin();
  for (;;) {
    auto at = std::search(from, text.cend(), search);
    if (at == text.cend()) break;
    if (out.empty()) out.reserve(text.size());
    out.append(from, at);
    out += hint;
    from = at + static_cast<std::ptrdiff_t>(key.size());
  }
  // Each match moves from past the key, so if it is still at the start nothing was found and the
  // text goes back as it came.
  if (from == text.cbegin()) return text;
  out.append(from, text.cend());
  return out;
}

Result<std::string> send_chat_request(const std::filesystem::path& dir, std::string_view request) {
  ORVEL_ASSIGN(const std::string key, load_ai_key(dir));
  // A key that could break its header line never leaves the computer.
  if (!ai_key_well_formed(key)) return fail(std::string(kAiKeyDamaged));

  ORVEL_ASSIGN(const AiRequestShape shape, read_ai_request(request));
  if (!shape.model) return fail(std::string(kAiNoModel));

  ORVEL_ASSIGN(const AiEndpoint endpoint, configured_ai_endpoint());
  net::HttpCall call;
  call.url = endpoint.url;
  call.https = endpoint.https;
  // Off this computer the environment's proxy settings apply, as for any
  // program that reaches the internet.
  call.use_proxy = endpoint.https;
  call.headers = {{"content-type", "application/json"},
                  {"x-api-key", key},
                  {"anthropic-version", std::string(kAiVersion)}};
  if (shape.fallbacks) call.headers.emplace_back("anthropic-beta", std::string(kAiFallbackBeta));
  // The body goes at once, without waiting for a "100 Continue".
  call.headers.emplace_back("Expect", "");
  call.body = request;
  call.connect_timeout = kAiTimeout;
  call.timeout = kAiTimeout;
  call.reply_max = kAiReplyMaxBytes;

  net::HttpOutcome reply = net::http_call(call);
  // Status 0 without an error also means no reply arrived. The transport's own words are cleared
  // of the key too.
  if (reply.error || reply.status == 0) {
    return fail(
        without_key(no_connection(endpoint.host, reply.error ? *reply.error : "no reply"), key));
  }
  // Any status below 400 counts as success, redirects included. A reply cut at the limit is
  // refused here, since part of a JSON text is of no use.
  if (reply.status < 400) {
    if (reply.cut) return fail(std::string(kAiReplyTooLarge));
    if (!is_valid_utf8(reply.body)) reply.body = to_valid_utf8(reply.body);
    return without_key(std::move(reply.body), key);
  }
  // For an error status a cut body is only dropped: the status still gives a message, with no
  // detail.
  if (reply.cut) reply.body.clear();
  if (!is_valid_utf8(reply.body)) reply.body = to_valid_utf8(reply.body);
  // The key is replaced before ai_status_text shortens the text; the other way round, a cut
  // through the middle of the key would leave a piece the search cannot match.
  return fail(ai_status_text(reply.status, without_key(std::move(reply.body), key)));
}

}  // namespace orvel
