/*
 * Makes one blocking HTTP request with libcurl and returns its outcome. Each call sets up its own
 * handle, and curl hands the reply piece by piece to two callbacks, which fill the outcome through
 * a shared Transfer. The body is held to the call's reply_max; a longer one is cut and marked, not
 * reported as an error. Failures come back as text in the outcome.
 */
#include "app/net/wire/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>

#include "core/big_buffer.h"

namespace orvel::net {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Holds references only, so it must not outlive the http_call that made it.
struct Transfer {
  const HttpCall& call;
  HttpOutcome& out;
};

// Gets one header line at a time. Returning any other number than the bytes received would make
// curl stop the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t.out.headers.clear();  // a new reply (after "100 Continue", say)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view name = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    t.out.headers.emplace_back(name, value);
    if (ascii_iequals(name, "Content-Length")) {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // Room is reserved ahead only for a value that is a whole number, and never beyond
      // reply_max, whatever length the server announces.
      if (ec == std::errc() && end == value.data() + value.size())
        reserve_big(t.out.body, static_cast<std::size_t>(std::min(n, t.call.reply_max)));
    }
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // With reply_max 100 and 90 bytes held, a piece of 20 adds 10 and sets cut; a piece of 10 fills
  // the body without a cut.
  const std::uint64_t room =
      t.call.reply_max - std::min<std::uint64_t>(t.call.reply_max, t.out.body.size());
  if (n > room) {
    t.out.body.append(data, static_cast<std::size_t>(room));
    t.out.cut = true;
    return 0;  // stops the transfer
  }
  t.out.body.append(data, n);
  return n;
}

void global_init() {
  // Threads may make their first calls together, and the global setup must run just once.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpOutcome http_call(const HttpCall& call) {
  global_init();
  HttpOutcome out;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    out.error = "curl_easy_init failed";
    return out;
  }
  CURL* h = curl.get();
  Transfer t{call, out};
  char error_text[CURL_ERROR_SIZE] = {};
  const char* scheme = call.https ? "https" : "http";

  curl_slist* raw_headers = nullptr;
  for (const auto& [k, v] : call.headers)
    raw_headers = curl_slist_append(raw_headers, (k + ": " + v).c_str());
  // curl does not copy this list, so it has to live until the transfer is done.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(raw_headers,
                                                                      &curl_slist_free_all);

  curl_easy_setopt(h, CURLOPT_URL, call.url.c_str());
  // Keeps curl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, scheme);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, scheme);
  // A redirect is not followed; the caller gets the 3xx reply itself.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(call.connect_timeout.count() * 1000));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(call.timeout.count() * 1000));
  // "*" matches every host, so proxies set in the environment are passed over too.
  if (!call.use_proxy) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // Large transfers (files of up to 120 MiB) in fewer, larger steps.
  curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (call.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl reads the body from the caller's memory without a copy. For an empty body it needs "",
    // since a null pointer would make it ask a read callback for data.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.body.empty() ? "" : call.body.data());
    // The size is given, so a body may contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
  }

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Stays 0 when no reply arrived.
  out.status = status;
  long request_bytes = 0;
  curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &request_bytes);
  // Tells a request that went out, at least in part, from one that failed before, such as on
  // connecting.
  out.sent = request_bytes > 0;
  // A write error after a cut is the stop that on_body asked for, so it leaves the error empty.
  if (rc != CURLE_OK && !(out.cut && rc == CURLE_WRITE_ERROR))
    out.error = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(rc));
  return out;
}

}  // namespace orvel::net
