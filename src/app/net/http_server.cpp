#include "app/net/http_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/big_buffer.h"

namespace orvel::net {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kPathMax = 2048;
// Every path: the library matches it against this pattern, so it must match
// any byte, line breaks included; paths are short by then (kPathMax).
constexpr const char* kAnyPath = "[\\s\\S]*";
// How long a refused connection is drained before it is closed, so the
// peer reads the refusal instead of a reset.
constexpr auto kDrainTime = 1000ms;
constexpr int kBacklog = 128;

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

int poll_fd(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

// The connection a worker thread is serving, reached by the handlers that
// run on that thread.
struct Conn {
  int fd = -1;
  bool close = false;  // end the connection after this reply
  bool seen = false;   // the request reached this server's own handlers
  bool in_body = false;
  bool last = false;  // the library closes after this request anyway
  std::size_t head_read = 0;
  bool head_overflow = false;
  HttpRequest request;

  void next_request(bool is_last) {
    close = seen = in_body = head_overflow = false;
    head_read = 0;
    last = is_last;
    request = {};
  }
};

thread_local Conn* t_conn = nullptr;

std::string address_text(const sockaddr_storage& addr, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    port = ntohs(a.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
    ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    port = ntohs(a.sin6_port);
  }
  return text;
}

// The library's view of a connection: reads are buffered, every wait has
// its time limit, and the request head may not grow past its cap.
class ConnStream final : public httplib::Stream {
 public:
  ConnStream(Conn& conn, const HttpLimits& limits) : conn_(conn), limits_(limits) {}

  bool buffered() const { return off_ < len_; }
  bool is_readable() const override {
    return buffered() || poll_fd(conn_.fd, POLLIN, limits_.read_timeout) > 0;
  }
  bool is_writable() const override {
    return poll_fd(conn_.fd, POLLOUT, limits_.write_timeout) > 0;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (!conn_.in_body) {
      if (conn_.head_read >= limits_.head_max) {
        conn_.head_overflow = true;
        return -1;
      }
      size = std::min(size, limits_.head_max - conn_.head_read);
    }
    ssize_t n = 0;
    if (!buffered() && size < buf_.size()) {
      // Small reads (the library asks 4 KiB at a time) are served from a
      // larger read-ahead: far fewer system calls for a big body.
      ssize_t got = receive(buf_.data(), buf_.size());
      if (got <= 0) return got;
      off_ = 0;
      len_ = static_cast<std::size_t>(got);
    }
    if (buffered()) {
      n = static_cast<ssize_t>(std::min(size, len_ - off_));
      std::memcpy(ptr, buf_.data() + off_, static_cast<std::size_t>(n));
      off_ += static_cast<std::size_t>(n);
    } else {
      n = receive(ptr, size);
      if (n <= 0) return n;
    }
    if (!conn_.in_body) conn_.head_read += static_cast<std::size_t>(n);
    return n;
  }

  ssize_t write(const char* ptr, size_t size) override {
    for (;;) {
      ssize_t n = ::send(conn_.fd, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (poll_fd(conn_.fd, POLLOUT, limits_.write_timeout) <= 0) return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(conn_.fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      ip = address_text(addr, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(conn_.fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      ip = address_text(addr, port);
  }
  socket_t socket() const override { return conn_.fd; }

 private:
  // Waits (within the read limit) only when nothing has arrived yet.
  ssize_t receive(char* out, std::size_t size) {
    for (;;) {
      ssize_t n = ::recv(conn_.fd, out, size, MSG_DONTWAIT);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (poll_fd(conn_.fd, POLLIN, limits_.read_timeout) <= 0) return -1;
    }
  }

  Conn& conn_;
  const HttpLimits& limits_;
  std::array<char, 64 * 1024> buf_{};
  std::size_t off_ = 0;
  std::size_t len_ = 0;
};

// A fixed set of workers. When every worker is busy and the queue is full,
// enqueue waits, and with it the accept loop: the library's own pool would
// queue without end, and refusing a task would leak its socket.
class BoundedQueue final : public httplib::TaskQueue {
 public:
  BoundedQueue(unsigned workers, unsigned capacity) : capacity_(std::max(1u, capacity)) {
    for (unsigned i = 0; i < std::max(1u, workers); ++i) threads_.emplace_back([this] { work(); });
  }
  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return jobs_.size() < capacity_; });
    jobs_.push_back(std::move(fn));
    lock.unlock();
    not_empty_.notify_one();
  }
  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    not_empty_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        not_empty_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      not_full_.notify_one();
      job();
    }
  }

  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The library's server with this program's connection loop: its own
// stream, TCP_NODELAY, the idle wait that ends when the server stops, and a
// close that lets the peer read a refusal first.
class Server final : public httplib::Server {
 public:
  explicit Server(const HttpLimits& limits) : limits_(limits) {}
  bool stopping() const { return svr_sock_ == INVALID_SOCKET; }
  // The library listens with a backlog of 5: a burst of callers beyond the
  // pool would lose their connection attempts and retry a second later.
  // Listening again on the bound socket only changes the backlog.
  void widen_backlog(int backlog) { ::listen(svr_sock_, backlog); }

 private:
  bool process_and_close_socket(socket_t sock) override {
    int yes = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    Conn conn;
    conn.fd = sock;
    ConnStream strm(conn, limits_);
    t_conn = &conn;
    bool ret = false;
    bool drain = false;
    for (unsigned left = std::max(1u, limits_.requests_per_connection); left > 0; --left) {
      if (stopping() || (!strm.buffered() && !wait_for_request(sock))) break;
      conn.next_request(left == 1);
      bool closed = false;
      ret = process_request(strm, left == 1, closed, nullptr);
      // A request the library answered by itself (a malformed head) leaves
      // the stream in an unknown place: the connection ends there.
      drain = conn.close || conn.head_overflow || !conn.seen;
      if (!ret || closed || drain) break;
    }
    t_conn = nullptr;
    if (drain) drain_briefly(sock);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ret;
  }

  bool wait_for_request(int fd) const {
    auto left = limits_.idle_timeout;
    while (left > 0ms && !stopping()) {
      auto slice = std::min<std::chrono::milliseconds>(left, 100ms);
      int r = poll_fd(fd, POLLIN, slice);
      if (r != 0) return r > 0;
      left -= slice;
    }
    return false;
  }

  // Half-closes, then reads and drops what the peer still sends, for a short
  // while: closing with unread bytes would reset the connection and could
  // take the reply with it.
  static void drain_briefly(int fd) {
    ::shutdown(fd, SHUT_WR);
    const auto until = std::chrono::steady_clock::now() + kDrainTime;
    char sink[16384];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left <= 0ms || poll_fd(fd, POLLIN, left) <= 0) return;
      ssize_t n = ::recv(fd, sink, sizeof sink, 0);
      if (n <= 0 && !(n < 0 && errno == EINTR)) return;
    }
  }

  HttpLimits limits_;
};

HttpRequest convert(const httplib::Request& req) {
  HttpRequest r;
  r.method = req.method;
  r.target = req.target;
  r.path = r.target.substr(0, r.target.find('?'));
  r.remote_addr = req.remote_addr;
  r.headers.reserve(req.headers.size());
  for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
  return r;
}

bool body_method(std::string_view m) {
  return m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE";
}

bool known_method(std::string_view m) {
  return body_method(m) || m == "GET" || m == "HEAD" || m == "OPTIONS";
}

// Fills in the framing fields; false when Content-Length is not a number.
bool read_framing(HttpRequest& r) {
  if (auto te = r.header("Transfer-Encoding")) r.chunked = ascii_iequals(*te, "chunked");
  if (auto cl = r.header("Content-Length")) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), n);
    if (cl->empty() || ec != std::errc() || end != cl->data() + cl->size()) return false;
    r.content_length = n;
  }
  return true;
}

class NoBody final : public BodyReader {
 public:
  std::expected<std::string, Failure> read(std::uint64_t) override { return std::string(); }
};

// The body as the library's content reader delivers it, counted as it comes.
class ReaderBody final : public BodyReader {
 public:
  ReaderBody(const httplib::ContentReader& reader, Conn& conn) : reader_(reader), conn_(conn) {}

  std::expected<std::string, Failure> read(std::uint64_t cap) override {
    if (used_) return std::unexpected(Failure::Broken);
    used_ = true;
    const auto& declared = conn_.request.content_length;
    if (declared && *declared > cap) {
      failed_ = true;
      return std::unexpected(Failure::TooLarge);
    }
    std::string body;
    if (declared) reserve_big(body, static_cast<std::size_t>(*declared));
    bool too_large = false;
    conn_.in_body = true;
    const bool complete = reader_([&](const char* data, std::size_t n) {
      if (body.size() + n > cap) {
        too_large = true;
        return false;
      }
      body.append(data, n);
      return true;
    });
    conn_.in_body = false;
    if (!complete) {
      failed_ = true;
      return std::unexpected(too_large ? Failure::TooLarge : Failure::Broken);
    }
    return body;
  }

  // Whether unread or refused body bytes may still be on the connection.
  bool leaves_bytes() const { return failed_ || (!used_ && conn_.request.has_body()); }

 private:
  const httplib::ContentReader& reader_;
  Conn& conn_;
  bool used_ = false;
  bool failed_ = false;
};

}  // namespace

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (ascii_iequals(k, name)) return std::string_view(v);
  return std::nullopt;
}

struct HttpServer::Impl {
  Impl(const HttpLimits& l, HttpService s) : limits(l), service(std::move(s)), svr(l) {}

  HttpReply refusal(int status) const {
    if (service.refusal) return service.refusal(status);
    HttpReply r;
    r.status = status;
    return r;
  }

  // The server's own checks, then the service's screen; none lets it pass.
  std::optional<HttpReply> refuse_early(HttpRequest& r) const {
    if (!known_method(r.method)) return refusal(405);
    if (r.path.size() > kPathMax) return refusal(414);
    if (!read_framing(r)) return refusal(400);
    if (r.header("Content-Encoding")) return refusal(415);
    if (auto type = r.header("Content-Type"); type && istarts_with(*type, "multipart/"))
      return refusal(415);
    if (r.content_length && *r.content_length > limits.body_max) return refusal(413);
    if (service.screen) return service.screen(r);
    return std::nullopt;
  }

  HttpReply run_handle(const HttpRequest& r, BodyReader& body) const {
    try {
      return service.handle(r, body);
    } catch (...) {
      t_conn->close = true;
      return refusal(500);
    }
  }

  static void answer(httplib::Response& res, HttpReply reply, bool closing) {
    res.status = reply.status;
    for (auto& [k, v] : reply.headers) res.set_header(k, v);
    if (!reply.content_type.empty()) res.set_header("Content-Type", reply.content_type);
    res.body = std::move(reply.body);
    if (closing) {
      t_conn->close = true;
      if (!t_conn->last) res.set_header("Connection", "close");
    }
  }

  void configure() {
    svr.new_task_queue = [workers = limits.workers, queue = limits.queue] {
      return new BoundedQueue(workers, queue);
    };
    svr.set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    auto secs = [](std::chrono::milliseconds ms) {
      return std::max<time_t>(1, static_cast<time_t>((ms.count() + 999) / 1000));
    };
    svr.set_read_timeout(secs(limits.read_timeout));
    svr.set_write_timeout(secs(limits.write_timeout));
    svr.set_keep_alive_timeout(secs(limits.idle_timeout));
    svr.set_keep_alive_max_count(std::max(1u, limits.requests_per_connection));
    svr.set_payload_max_length(static_cast<std::size_t>(limits.body_max));

    svr.set_expect_100_continue_handler(
        [this](const httplib::Request& req, httplib::Response& res) {
          t_conn->seen = true;
          HttpRequest r = convert(req);
          if (auto refused = refuse_early(r)) {
            const int status = refused->status;
            answer(res, std::move(*refused), true);
            return status;
          }
          return 100;
        });
    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      Conn& conn = *t_conn;
      conn.seen = true;
      conn.request = convert(req);
      if (auto refused = refuse_early(conn.request)) {
        answer(res, std::move(*refused), true);
        return httplib::Server::HandlerResponse::Handled;
      }
      if (!body_method(conn.request.method)) {
        NoBody none;
        answer(res, run_handle(conn.request, none), conn.request.has_body());
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    auto with_body = [this](const httplib::Request&, httplib::Response& res,
                            const httplib::ContentReader& reader) {
      ReaderBody body(reader, *t_conn);
      HttpReply reply = run_handle(t_conn->request, body);
      answer(res, std::move(reply), body.leaves_bytes());
    };
    svr.Post(kAnyPath, with_body);
    svr.Put(kAnyPath, with_body);
    svr.Patch(kAnyPath, with_body);
    svr.Delete(kAnyPath, with_body);
    svr.set_exception_handler([this](const httplib::Request&, httplib::Response& res,
                                     std::exception_ptr) { answer(res, refusal(500), true); });
  }

  HttpLimits limits;
  HttpService service;
  Server svr;
  std::thread thread;
  std::atomic<bool> listening_done{false};
  std::uint16_t port = 0;
  std::once_flag stopped;
};

namespace {

// The system's text for binding HOST:PORT, found by trying it once more.
std::string bind_error(const std::string& host, std::uint16_t port, int saved) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
      saved = EADDRNOTAVAIL;
    } else if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
               ::listen(fd, 1) != 0) {
      saved = errno;
    }
    ::close(fd);
  }
  return std::system_category().message(saved ? saved : EADDRINUSE);
}

}  // namespace

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<HttpServer>> HttpServer::start(const std::string& host, std::uint16_t port,
                                                      const HttpLimits& limits,
                                                      HttpService service) {
  auto impl = std::make_unique<Impl>(limits, std::move(service));
  impl->configure();
  errno = 0;
  int bound = port == 0 ? impl->svr.bind_to_any_port(host)
                        : (impl->svr.bind_to_port(host, port) ? int(port) : -1);
  if (bound <= 0) return fail(bind_error(host, port, errno));
  impl->svr.widen_backlog(kBacklog);
  impl->port = static_cast<std::uint16_t>(bound);
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] {
    raw->svr.listen_after_bind();
    raw->listening_done = true;
  });
  // stop() only works once the accept loop runs.
  while (!raw->svr.is_running() && !raw->listening_done) std::this_thread::sleep_for(1ms);
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::~HttpServer() { stop(); }

std::uint16_t HttpServer::port() const { return impl_->port; }

void HttpServer::stop() {
  std::call_once(impl_->stopped, [this] {
    impl_->svr.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
  });
}

}  // namespace orvel::net
