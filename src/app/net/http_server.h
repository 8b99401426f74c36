// A bounded HTTP/1.1 server for the program's own services (the office
// server, the phone site server): a fixed pool of worker threads whose queue
// holds the accept loop back when it is full, explicit time limits on every
// read, write and idle wait, a cap on the request head, and bodies read only
// when the service asks for them.
//
// Each request passes two steps:
//   screen(request)          before one byte of the body is read: a reply
//                            here refuses the request (the sender is checked
//                            here) and the connection is closed after it;
//   handle(request, body)    reads the body through BodyReader, with its own
//                            cap, and answers.
// Before either step the server itself refuses, without reading the body:
// any Content-Encoding or a multipart body (415), a declared Content-Length
// above the server's cap (413), a path longer than 2,048 bytes (414) and a
// method outside GET, HEAD, POST, PUT, PATCH, DELETE and OPTIONS (405).
// Bodies are counted while they are read; nothing is ever decompressed.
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
  // Accepted connections waiting for a free worker; beyond them the accept
  // loop waits and new connections stay in the system's backlog.
  unsigned queue = 8;
  std::uint64_t body_max = 1 << 20;
  std::chrono::milliseconds read_timeout{10'000};
  std::chrono::milliseconds write_timeout{10'000};
  // How long a connection may sit before its next request starts.
  std::chrono::milliseconds idle_timeout{5'000};
  unsigned requests_per_connection = 1;
  // Request line and headers together.
  std::size_t head_max = 64 * 1024;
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
  // The whole body, at most CAP bytes: TooLarge at once when the declared
  // length passes CAP, or as soon as more than CAP bytes arrive; Broken when
  // the stream fails or a time limit passes. Reads once.
  virtual std::expected<std::string, Failure> read(std::uint64_t cap) = 0;

 protected:
  ~BodyReader() = default;
};

struct HttpService {
  std::function<std::optional<HttpReply>(const HttpRequest&)> screen;
  std::function<HttpReply(const HttpRequest&, BodyReader&)> handle;
  // The reply to the server's own refusals (405, 413, 414, 415, 500); an
  // empty body when not given.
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
  // Stops accepting and returns once the requests being served are answered
  // and every thread of the server has ended. Idempotent.
  void stop();

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvel::net
