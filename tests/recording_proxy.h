// For end-to-end tests of the office network: a machine in the network path
// between a linked computer and its main device. It listens on a loopback
// port, passes every request on to the main device and its answer back, and
// keeps both; a test can make it put another session token into the
// requests that pass, or answer a path with an answer it kept earlier
// instead of passing the request on.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/net/wire/http_client.h"
#include "app/net/wire/http_server.h"

namespace orvel::testing_support {

class RecordingProxy {
 public:
  struct Exchange {
    std::string method;
    std::string target;
    net::HttpHeaders headers;
    std::string body;
    int status = 0;
    std::string reply_type;
    net::HttpHeaders reply_headers;
    std::string reply_body;
  };

  explicit RecordingProxy(std::uint16_t upstream) : upstream_(upstream) {
    net::HttpLimits limits;
    limits.body_max = 200ull << 20;
    net::HttpService service;
    service.screen = [](const net::HttpRequest&) {
      return net::Admission::with_body(200ull << 20);
    };
    service.handle = [this](const net::HttpRequest& r, net::BodyReader& reader) {
      return pass(r, reader);
    };
    auto server = net::HttpServer::start("127.0.0.1", 0, limits, std::move(service));
    if (server) server_ = std::move(*server);
  }
  ~RecordingProxy() {
    if (server_) server_->stop();
  }
  RecordingProxy(const RecordingProxy&) = delete;
  RecordingProxy& operator=(const RecordingProxy&) = delete;

  bool running() const { return server_ != nullptr; }
  // The address a computer types to reach the main device through it.
  std::string addr() const { return "127.0.0.1:" + std::to_string(server_->port()); }
  void set_upstream(std::uint16_t port) {
    std::lock_guard g(mutex_);
    upstream_ = port;
  }

  // The last exchange whose path is PATH (the target without its query).
  std::optional<Exchange> last(std::string_view path) const {
    std::lock_guard g(mutex_);
    for (auto it = log_.rbegin(); it != log_.rend(); ++it)
      if (std::string_view(it->target).substr(0, it->target.find('?')) == path) return *it;
    return std::nullopt;
  }

  // Every following request goes on with this "X-Orvel-Session" value in
  // place of its own (none: as sent).
  void replace_session(std::optional<std::string> token) {
    std::lock_guard g(mutex_);
    session_ = std::move(token);
  }
  // The next request to PATH is not passed on: the answer of KEPT goes back.
  void answer_next(std::string path, Exchange kept) {
    std::lock_guard g(mutex_);
    canned_.emplace_back(std::move(path), std::move(kept));
  }

  // Sends a kept request to the main device again, as it was.
  static net::HttpOutcome resend(std::uint16_t port, const Exchange& e) {
    net::HttpCall call;
    call.method = e.method;
    call.url = "http://127.0.0.1:" + std::to_string(port) + e.target;
    call.headers = forwarded_headers(e.headers);
    call.body = e.body;
    call.reply_max = 200ull << 20;
    return net::http_call(call);
  }

 private:
  static net::HttpHeaders forwarded_headers(const net::HttpHeaders& headers) {
    net::HttpHeaders out;
    for (const auto& [name, value] : headers) {
      for (std::string_view kept :
           {"Content-Type", "X-Orvel-Device", "X-Orvel-Session", "X-Orvel-Auth"})
        if (net::ascii_iequals(name, kept)) out.emplace_back(name, value);
    }
    return out;
  }

  net::HttpReply reply_of(const Exchange& e) const {
    net::HttpReply reply{e.status, e.reply_type, {}, e.reply_body};
    for (const auto& [name, value] : e.reply_headers) {
      for (std::string_view kept : {"X-Orvel-Json", "Cache-Control"})
        if (net::ascii_iequals(name, kept)) reply.headers.emplace_back(name, value);
    }
    return reply;
  }

  net::HttpReply pass(const net::HttpRequest& r, net::BodyReader& reader) {
    Exchange e{r.method, r.target, r.headers, {}, 0, {}, {}, {}};
    if (r.method == "POST") {
      auto body = reader.read(200ull << 20);
      if (body) e.body = std::move(*body);
    }
    std::uint16_t upstream = 0;
    {
      std::lock_guard g(mutex_);
      const std::string path = r.path;
      for (auto it = canned_.begin(); it != canned_.end(); ++it) {
        if (it->first != path) continue;
        const Exchange kept = std::move(it->second);
        canned_.erase(it);
        return reply_of(kept);
      }
      if (session_) {
        std::erase_if(e.headers,
                      [](const auto& h) { return net::ascii_iequals(h.first, "X-Orvel-Session"); });
        e.headers.emplace_back("X-Orvel-Session", *session_);
      }
      upstream = upstream_;
    }
    net::HttpOutcome answer = resend(upstream, e);
    e.status = static_cast<int>(answer.status);
    e.reply_type = std::string(answer.header("Content-Type").value_or(""));
    e.reply_headers = answer.headers;
    e.reply_body = std::move(answer.body);
    net::HttpReply reply = reply_of(e);
    if (e.status == 0) reply = {502, "text/plain", {}, "upstream"};
    std::lock_guard g(mutex_);
    log_.push_back(std::move(e));
    return reply;
  }

  mutable std::mutex mutex_;
  std::uint16_t upstream_;
  std::optional<std::string> session_;
  std::vector<std::pair<std::string, Exchange>> canned_;
  std::vector<Exchange> log_;
  std::unique_ptr<net::HttpServer> server_;
};

}  // namespace orvel::testing_support
