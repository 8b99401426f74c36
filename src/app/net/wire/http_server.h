// A bounded HTTP/1.1 server for the program's own services (the office
// server, the phone site server). One front thread accepts connections and
// reads every request head, and every body, on a non-blocking loop, within a
// whole deadline and at a minimum rate; a fixed pool of workers only ever
// runs the service's own steps, so a slow or idle connection never holds a
// worker. Past a cap on open connections one connection still being read is
// dropped: the oldest of the address holding the most, taken first among
// those that sent nothing lately, last among bodies still moving above the
// minimum rate.
//
// Each request passes two steps, each on a worker:
//   screen(request)          before one byte of the body is read: a refusal
//                            here is answered at once (the sender is checked
//                            here), or it says how large a body may be read;
//   handle(request, body)    once the body is read (at most that size), answers.
// Before either step the front itself refuses, without reading the body: a
// malformed head (400), a request line or path over 2,048 bytes (414), a head
// over its cap (431), a transfer coding other than chunked alone (501), a
// method outside GET, HEAD, POST, PUT, PATCH, DELETE and OPTIONS (405), any
// Content-Encoding or a multipart body (415) and a declared Content-Length
// above the server's cap (413). Bodies are counted while they are read;
// nothing is ever decompressed. Every reply ends its connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace orvel::net {

struct HttpLimits {
  unsigned workers = 8;
  std::uint64_t body_max = 1 << 20;
  // The whole request head must arrive within this time of the connection.
  std::chrono::milliseconds head_timeout{10'000};
  // A body or a reply that moves no byte for this long is given up.
  std::chrono::milliseconds read_timeout{10'000};
  std::chrono::milliseconds write_timeout{10'000};
  // After the first read (or write) timeout, a body or reply must keep
  // moving at least this many bytes a second, measured over a sliding
  // window as long as that timeout: bytes sent early count for at most one
  // window, so a fast start buys no idle time.
  std::uint64_t min_rate = 16 * 1024;
  // Request line and headers together.
  std::size_t head_max = 64 * 1024;
  // Connections open at once; 0: a quarter of the process's open-file
  // limit, at most 4,096.
  unsigned max_connections = 0;
  // Workers that may run heavy requests (Admission::heavy) at once; the
  // others stay free for the light ones. 0: all of them.
  unsigned heavy_workers = 0;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

bool ascii_iequals(std::string_view a, std::string_view b);
// The first header of that name (ASCII case ignored).
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name);

struct HttpRequest {
  std::string method;
  std::string target;  // path and query, exactly as sent
  std::string path;    // target up to its first "?", not percent-decoded
  HttpHeaders headers;
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  std::string remote_addr;
  // What the screen left for the handler (Admission::hold).
  std::shared_ptr<void> hold;

  std::optional<std::string_view> header(std::string_view name) const {
    return find_header(headers, name);
  }
  bool has_body() const { return chunked || content_length.value_or(0) > 0; }
};

struct HttpReply {
  int status = 200;
  std::string content_type;
  HttpHeaders headers;
  std::string body;
};

class BodyReader {
 public:
  enum class Failure { TooLarge, Broken };
  // The whole body, at most CAP bytes: TooLarge when it holds more than
  // CAP; Broken once it has been taken. Reads once.
  virtual std::expected<std::string, Failure> read(std::uint64_t cap) = 0;

 protected:
  ~BodyReader() = default;
};

// What the screen decides about a request before its body.
struct Admission {
  Admission() = default;
  // Refused: the reply is sent at once and the body is never read.
  Admission(HttpReply refused) : refusal(std::move(refused)) {}  // NOLINT: implicit
  // Admitted with a body of at most MAX bytes (more is refused with 413);
  // HOLD is given to the handler and kept until the request ends.
  static Admission with_body(std::uint64_t max, std::shared_ptr<void> hold = {}) {
    Admission a;
    a.body_max = max;
    a.hold = std::move(hold);
    return a;
  }

  std::optional<HttpReply> refusal;
  // None: a body the request carries is left unread and the handler sees
  // an empty one.
  std::optional<std::uint64_t> body_max;
  std::shared_ptr<void> hold;
  // Its handler runs long (a batch to store): it waits for one of the
  // heavy workers (HttpLimits::heavy_workers).
  bool heavy = false;
};

struct HttpService {
  std::function<Admission(const HttpRequest&)> screen;
  std::function<HttpReply(const HttpRequest&, BodyReader&)> handle;
  // The reply to the server's own refusals (400, 405, 413, 414, 415, 431,
  // 500, 501); an empty body when not given.
  std::function<HttpReply(int status)> refusal;
};

class HttpServer {
 public:
  // Binds HOST:PORT (port 0: one the system picks) and starts serving on
  // its own threads. The error is the system's text for the failed bind.
  static Result<std::unique_ptr<HttpServer>> start(const std::string& host, std::uint16_t port,
                                                   const HttpLimits& limits, HttpService service);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  // How many times the front has had nothing to do for a whole tick: no
  // connection waiting to be accepted, nothing unread on a connection it
  // reads, no request on a worker. A whole tick begun after some bytes were
  // sent shows the server has taken them in (or closed their connection).
  std::uint64_t idle_ticks() const;
  // Stops accepting, drops connections whose request is still being read,
  // and returns once the requests taken are answered and every thread of the
  // server has ended. Idempotent.
  void stop();

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The idle ticks of the server of this process listening on PORT; none
// when none does. For tests that know a server only by its port.
std::optional<std::uint64_t> idle_ticks_on(std::uint16_t port);

}  // namespace orvel::net
