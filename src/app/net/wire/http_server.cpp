#include "app/net/wire/http_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "app/net/wire/http_head.h"
#include "core/big_buffer.h"

namespace orvel::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Room around the target on the request line: method, spaces, version.
constexpr std::size_t kLineSlack = 32;
// How long a refused connection is drained before it is closed, so the
// peer reads the refusal instead of a reset.
constexpr auto kDrainTime = 1000ms;
constexpr int kBacklog = 512;
constexpr std::size_t kReadChunk = 64 * 1024;
// Deadlines are checked this often.
constexpr auto kTick = 100ms;
// A connection that has sent nothing for this long is the first to go when
// room must be made; a body's rate for that choice is measured over it.
constexpr auto kLately = 1000ms;

double seconds_of(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

bool body_method(std::string_view m) {
  return m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE";
}

bool known_method(std::string_view m) {
  return body_method(m) || m == "GET" || m == "HEAD" || m == "OPTIONS";
}

std::string address_text(const sockaddr_storage& addr) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  } else if (addr.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
    ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
  }
  return text;
}

std::string_view reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// The reply as sent: its head, and its body unless the request was HEAD.
std::string render(const HttpReply& reply, bool head_only) {
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " ";
  out += reason(reply.status);
  out += "\r\n";
  auto add = [&](std::string_view k, std::string_view v) {
    // A value that could break the head is never sent.
    if (v.find_first_of("\r\n") != std::string_view::npos) return;
    out.append(k).append(": ").append(v).append("\r\n");
  };
  for (const auto& [k, v] : reply.headers) add(k, v);
  if (!reply.content_type.empty()) add("Content-Type", reply.content_type);
  const bool bodiless = reply.status < 200 || reply.status == 204 || reply.status == 304;
  if (!bodiless) add("Content-Length", std::to_string(reply.body.size()));
  add("Connection", "close");
  out += "\r\n";
  if (!head_only && !bodiless) out += reply.body;
  return out;
}

class ReadBody final : public BodyReader {
 public:
  explicit ReadBody(std::string body) : body_(std::move(body)) {}
  std::expected<std::string, Failure> read(std::uint64_t cap) override {
    if (used_) return std::unexpected(Failure::Broken);
    used_ = true;
    if (body_.size() > cap) return std::unexpected(Failure::TooLarge);
    return std::move(body_);
  }

 private:
  std::string body_;
  bool used_ = false;
};

enum class Phase {
  Head,       // reading the request head
  Screening,  // on a worker
  Body,       // reading the body
  Handling,   // on a worker
  Writing,    // sending the reply
  Draining,   // reply sent; reading what the peer still sends, then closing
};

struct Conn {
  std::uint64_t id = 0;
  int fd = -1;
  std::string addr;
  Phase phase = Phase::Head;
  Clock::time_point opened;
  Clock::time_point phase_start;
  Clock::time_point last_progress;
  std::uint64_t moved = 0;  // bytes of the body or reply so far
  // The minimum rate as a bucket: bytes moved fill it, up to one window's
  // worth, and time drains it at the minimum rate; empty is too slow.
  double credit = 0;
  Clock::time_point credited_at;
  std::uint64_t credited_moved = 0;
  // The rate over the last whole kLately, and where the current one began.
  double recent_rate = 0;
  Clock::time_point lately_at;
  std::uint64_t lately_moved = 0;

  std::string in;  // bytes read and not yet taken
  std::size_t scan_from = 0;
  HttpRequest request;
  Admission admission;
  BodyDecoder body;
  bool unread = false;  // the peer's bytes were not all read
  HttpReply reply;

  std::string out;
  std::size_t out_off = 0;

  bool reading() const { return phase == Phase::Head || phase == Phase::Body; }
  bool on_worker() const { return phase == Phase::Screening || phase == Phase::Handling; }
};

unsigned connection_cap(unsigned asked) {
  if (asked > 0) return asked;
  rlimit rl{};
  rlim_t files = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) files = rl.rlim_cur;
  // Both servers run in one process beside its database and files: each
  // keeps to a quarter of the descriptors, so a flood of connections never
  // leaves the program unable to open a file.
  return static_cast<unsigned>(std::clamp<rlim_t>(files / 4, 16, 4096));
}

// Binds and listens on HOST:PORT; the descriptor or the system's error.
std::expected<int, int> listen_on(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) != 0 ||
      !found)
    return std::unexpected(EADDRNOTAVAIL);
  int error = EADDRNOTAVAIL;
  int fd = -1;
  for (addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, kBacklog) != 0) {
      error = errno;
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) return std::unexpected(error);
  return fd;
}

// The servers of this process by port, for idle_ticks_on.
struct Running {
  std::mutex mutex;
  std::map<std::uint16_t, const HttpServer*> by_port;
};
Running& running() {
  static Running r;
  return r;
}

}  // namespace

struct HttpServer::Impl {
  Impl(const HttpLimits& l, HttpService s)
      : limits(l), service(std::move(s)), cap(connection_cap(l.max_connections)) {}

  ~Impl() {
    for (int fd : {listen_fd, epoll_fd, wake_fd})
      if (fd >= 0) ::close(fd);
  }

  HttpReply refusal(int status) const {
    if (service.refusal) return service.refusal(status);
    HttpReply r;
    r.status = status;
    return r;
  }

  // ---- the workers ------------------------------------------------------

  bool heavy_job(const Conn& c) const { return c.phase == Phase::Handling && c.admission.heavy; }

  // The first job a worker may take now: a heavy one waits while the heavy
  // workers are all busy, and the light ones behind it go first.
  std::deque<Conn*>::iterator next_job() {
    const bool heavy_full = heavy_running >= heavy_cap;
    for (auto it = jobs.begin(); it != jobs.end(); ++it)
      if (!heavy_full || !heavy_job(**it)) return it;
    return jobs.end();
  }

  void work() {
    for (;;) {
      Conn* c = nullptr;
      bool heavy = false;
      {
        std::unique_lock lock(jobs_mutex);
        std::deque<Conn*>::iterator it;
        jobs_cv.wait(lock, [&] {
          it = next_job();
          return it != jobs.end() || (workers_end && jobs.empty());
        });
        if (it == jobs.end()) return;
        c = *it;
        jobs.erase(it);
        heavy = heavy_job(*c);
        if (heavy) ++heavy_running;
      }
      if (c->phase == Phase::Screening) {
        screen(*c);
      } else {
        handle(*c);
      }
      if (heavy) {
        {
          std::lock_guard lock(jobs_mutex);
          --heavy_running;
        }
        jobs_cv.notify_one();
      }
      {
        std::lock_guard lock(done_mutex);
        done.push_back(c);
      }
      wake();
    }
  }

  void screen(Conn& c) const {
    try {
      if (service.screen) {
        c.admission = service.screen(c.request);
      } else {
        c.admission = Admission::with_body(limits.body_max);
      }
    } catch (...) {
      c.admission = refusal(500);
    }
  }

  void handle(Conn& c) const {
    ReadBody body(std::move(c.body.body));
    c.body.body = std::string();
    c.request.hold = c.admission.hold;
    try {
      c.reply = service.handle(c.request, body);
    } catch (...) {
      c.reply = refusal(500);
    }
    // The request is done with: free its body and what the screen kept.
    c.request.hold.reset();
    c.admission = Admission();
  }

  void submit(Conn& c, Phase phase) {
    unwatch(c);
    c.phase = phase;
    ++on_workers;
    {
      std::lock_guard lock(jobs_mutex);
      jobs.push_back(&c);
    }
    jobs_cv.notify_one();
  }

  void wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
  }

  // ---- the front --------------------------------------------------------

  void watch(Conn& c, std::uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = c.id;
    if (::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, c.fd, &ev) != 0)
      ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, c.fd, &ev);
  }
  void unwatch(Conn& c) { ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr); }

  void close_conn(Conn& c) {
    unwatch(c);
    ::close(c.fd);
    conns.erase(c.id);  // c is gone from here on
  }

  // Whether C is a body still arriving above the minimum rate.
  bool moving(const Conn& c, Clock::time_point now) const {
    if (c.phase != Phase::Body || now - c.last_progress > kLately) return false;
    const double span = seconds_of(now - c.lately_at);
    const double current =
        span > seconds_of(kTick) ? static_cast<double>(c.moved - c.lately_moved) / span : 0;
    return std::max(c.recent_rate, current) >= static_cast<double>(limits.min_rate);
  }

  // Which connections go first when room is made: 0, those being read
  // that sent nothing lately; 1, the others being read, except bodies
  // moving above the minimum rate; 2, those too. Never one on a worker or
  // being answered.
  int eviction_tier(const Conn& c, Clock::time_point now) const {
    if (now - c.last_progress >= kLately) return 0;
    return moving(c, now) ? 2 : 1;
  }

  // The oldest connection still being read from, among those of the
  // address with the most of them, in the first tier that has any; none
  // when no connection is being read.
  Conn* evictable() {
    const auto now = Clock::now();
    std::vector<std::pair<Conn*, int>> reading;
    for (auto& [id, c] : conns)
      if (c->reading()) reading.emplace_back(c.get(), eviction_tier(*c, now));
    for (int tier = 0; tier <= 2; ++tier) {
      std::unordered_map<std::string_view, unsigned> per_addr;
      for (auto [c, t] : reading)
        if (t <= tier) ++per_addr[c->addr];
      Conn* oldest = nullptr;
      unsigned most = 0;
      for (auto [c, t] : reading) {
        if (t > tier) continue;
        const unsigned n = per_addr[c->addr];
        if (n > most || (n == most && c->opened < oldest->opened)) {
          most = n;
          oldest = c;
        }
      }
      if (oldest) return oldest;
    }
    return nullptr;
  }

  bool make_room() {
    Conn* victim = evictable();
    if (!victim) return false;
    close_conn(*victim);
    return true;
  }

  void accept_all() {
    for (;;) {
      sockaddr_storage addr{};
      socklen_t len = sizeof addr;
      int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: make room, or leave the rest in the backlog
          // until the next tick.
          if (make_room()) continue;
          pause_accepting();
        }
        return;
      }
      if (conns.size() >= cap && !make_room()) {
        ::close(fd);
        continue;
      }
      int yes = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      auto c = std::make_unique<Conn>();
      c->id = next_id++;
      c->fd = fd;
      c->addr = address_text(addr);
      c->opened = c->phase_start = c->last_progress = Clock::now();
      c->request.remote_addr = c->addr;
      Conn& ref = *c;
      conns.emplace(ref.id, std::move(c));
      watch(ref, EPOLLIN | EPOLLRDHUP);
    }
  }

  void pause_accepting() {
    if (accept_paused) return;
    accept_paused = true;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, listen_fd, nullptr);
  }

  void resume_accepting() {
    if (!accept_paused || stopping) return;
    accept_paused = false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenId;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, listen_fd, &ev);
  }

  // Reads what is there, at most MOST bytes; false once the peer has closed
  // its side or failed.
  bool receive(Conn& c, std::size_t most) {
    char buf[kReadChunk];
    while (most > 0) {
      ssize_t n = ::recv(c.fd, buf, std::min(most, sizeof buf), 0);
      if (n > 0) {
        c.in.append(buf, static_cast<std::size_t>(n));
        c.last_progress = Clock::now();
        most -= static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < sizeof buf) return true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      return false;
    }
    return true;
  }

  void refuse(Conn& c, int status) {
    c.unread = true;
    answer(c, refusal(status));
  }

  void answer(Conn& c, const HttpReply& reply) {
    // What the screen kept (a sender's share of a budget) is given back
    // before the peer can read the reply and send its next request; a
    // refused body would otherwise hold it while the connection drains.
    c.admission = Admission();
    c.request.hold.reset();
    c.out = render(reply, c.request.method == "HEAD");
    c.out_off = 0;
    c.in.clear();
    c.in.shrink_to_fit();
    c.phase = Phase::Writing;
    start_transfer(c, limits.write_timeout);
    flush(c);
  }

  // Where the head ends (just past its empty line), if it has arrived.
  std::optional<std::size_t> head_end(Conn& c) {
    // Empty lines before a request are skipped.
    std::size_t lead = 0;
    while (lead < c.in.size() && (c.in[lead] == '\r' || c.in[lead] == '\n')) ++lead;
    if (lead > 0) {
      c.in.erase(0, lead);
      c.scan_from = 0;
    }
    for (std::size_t i = std::max<std::size_t>(c.scan_from, 1); i < c.in.size(); ++i) {
      if (c.in[i] != '\n') continue;
      if (c.in[i - 1] == '\n') return i + 1;
      if (c.in[i - 1] == '\r' && i >= 2 && c.in[i - 2] == '\n') return i + 1;
    }
    c.scan_from = c.in.size();
    return std::nullopt;
  }

  void on_head(Conn& c) {
    const bool open = receive(c, limits.head_max + 1 - std::min(limits.head_max, c.in.size()));
    auto end = head_end(c);
    if (!end && !open) return close_conn(c);
    if (!end) {
      // The request line alone passes any path this server serves.
      if (c.in.find('\n') == std::string::npos && c.in.size() > kHttpPathMax + kLineSlack)
        return refuse(c, 414);
      if (c.in.size() > limits.head_max) return refuse(c, 431);
      return;
    }
    if (*end > limits.head_max) return refuse(c, 431);
    auto parsed = parse_request_head(std::string_view(c.in).substr(0, *end));
    if (!parsed) return refuse(c, parsed.error());
    parsed->remote_addr = c.addr;
    c.request = std::move(*parsed);
    c.in.erase(0, *end);
    if (auto status = server_checks(c.request)) return refuse(c, *status);
    submit(c, Phase::Screening);
  }

  // The server's own refusals, before the service sees the request.
  std::optional<int> server_checks(HttpRequest& r) const {
    if (auto framing = request_framing(r)) return framing;
    if (!known_method(r.method)) return 405;
    if (r.path.size() > kHttpPathMax) return 414;
    if (r.header("Content-Encoding")) return 415;
    if (auto type = r.header("Content-Type"); type && istarts_with(*type, "multipart/")) return 415;
    if (r.content_length && *r.content_length > limits.body_max) return 413;
    return std::nullopt;
  }

  void after_screen(Conn& c) {
    if (c.admission.refusal) {
      c.unread = c.request.has_body() || !c.in.empty();
      HttpReply reply = std::move(*c.admission.refusal);
      return answer(c, reply);
    }
    const HttpRequest& r = c.request;
    if (!r.has_body() || !c.admission.body_max) {
      c.unread = r.has_body() || !c.in.empty();
      c.in.clear();
      return submit(c, Phase::Handling);
    }
    const std::uint64_t max = std::min(*c.admission.body_max, limits.body_max);
    if (r.content_length && *r.content_length > max) return refuse(c, 413);
    // No body is read once the server stops: the request is dropped.
    if (stopping) return close_conn(c);
    c.body = BodyDecoder();
    c.body.max = max;
    c.body.chunked = r.chunked;
    if (r.chunked) {
      c.body.step = BodyDecoder::Step::SizeLine;
    } else {
      c.body.left = *r.content_length;
      reserve_big(c.body.body, static_cast<std::size_t>(*r.content_length));
    }
    c.phase = Phase::Body;
    start_transfer(c, limits.read_timeout);
    if (c.in.empty()) {
      if (auto expect = r.header("Expect"); expect && ascii_iequals(*expect, "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        if (::send(c.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
            static_cast<ssize_t>(kContinue.size())) {
          return close_conn(c);
        }
      }
    }
    const std::uint64_t id = c.id;
    take_body(c);
    if (auto it = conns.find(id); it != conns.end() && it->second->phase == Phase::Body)
      watch(*it->second, EPOLLIN | EPOLLRDHUP);
  }

  // Feeds what has arrived to the body; moves on when it is whole.
  void take_body(Conn& c) {
    std::size_t used = 0;
    const std::size_t before = c.body.body.size();
    auto outcome = c.body.feed(c.in, used);
    c.moved += c.body.body.size() - before;
    c.in.erase(0, used);
    switch (outcome) {
      case BodyDecoder::Outcome::More:
        return;
      case BodyDecoder::Outcome::TooLarge:
        return refuse(c, 413);
      case BodyDecoder::Outcome::Malformed:
        return refuse(c, 400);
      case BodyDecoder::Outcome::Done:
        c.unread = !c.in.empty();
        c.in.clear();
        return submit(c, Phase::Handling);
    }
  }

  void on_body(Conn& c) {
    const bool open = receive(c, kReadChunk * 4);
    const std::uint64_t id = c.id;
    take_body(c);
    // A peer gone before its body is whole is not answered.
    if (auto it = conns.find(id); !open && it != conns.end() && it->second->phase == Phase::Body)
      close_conn(*it->second);
  }

  void after_handle(Conn& c) {
    HttpReply reply = std::move(c.reply);
    c.reply = HttpReply();
    answer(c, reply);
  }

  // Sends what it can of the reply; at its end, closes or drains.
  void flush(Conn& c) {
    while (c.out_off < c.out.size()) {
      ssize_t n = ::send(c.fd, c.out.data() + c.out_off, c.out.size() - c.out_off,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        c.out_off += static_cast<std::size_t>(n);
        c.moved += static_cast<std::size_t>(n);
        c.last_progress = Clock::now();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        watch(c, EPOLLOUT);
        return;
      }
      close_conn(c);
      return;
    }
    if (!c.unread) {
      ::shutdown(c.fd, SHUT_RDWR);
      close_conn(c);
      return;
    }
    // Closing with unread bytes would reset the connection and could take
    // the reply with it: half-close, then read and drop for a short while.
    ::shutdown(c.fd, SHUT_WR);
    c.out = std::string();
    c.phase = Phase::Draining;
    c.phase_start = Clock::now();
    watch(c, EPOLLIN | EPOLLRDHUP);
  }

  void on_drain(Conn& c) {
    char sink[16384];
    for (;;) {
      ssize_t n = ::recv(c.fd, sink, sizeof sink, 0);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      close_conn(c);
      return;
    }
  }

  void on_event(std::uint64_t id, std::uint32_t events) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    Conn& c = *it->second;
    if ((events & EPOLLERR) && c.phase != Phase::Draining) return close_conn(c);
    switch (c.phase) {
      case Phase::Head:
        return on_head(c);
      case Phase::Body:
        return on_body(c);
      case Phase::Writing:
        return flush(c);
      case Phase::Draining:
        return on_drain(c);
      default:
        return;
    }
  }

  // A body or a reply starts moving: the first IDLE is free.
  void start_transfer(Conn& c, std::chrono::milliseconds idle) const {
    const auto now = Clock::now();
    c.phase_start = c.last_progress = c.credited_at = c.lately_at = now;
    c.moved = c.credited_moved = c.lately_moved = 0;
    c.credit = seconds_of(idle) * static_cast<double>(limits.min_rate);
    c.recent_rate = 0;
  }

  // Whether a transfer of C has fallen below its time limits: nothing moved
  // for IDLE, or less than the minimum rate over the last IDLE (after the
  // first one).
  bool too_slow(Conn& c, Clock::time_point now, std::chrono::milliseconds idle) const {
    if (now - c.last_progress > idle) return true;
    const double rate = static_cast<double>(limits.min_rate);
    const double arrived = static_cast<double>(c.moved - c.credited_moved);
    c.credit = std::min(c.credit + arrived, seconds_of(idle) * rate) -
               seconds_of(now - c.credited_at) * rate;
    c.credited_at = now;
    c.credited_moved = c.moved;
    if (const double span = seconds_of(now - c.lately_at); now - c.lately_at >= kLately) {
      c.recent_rate = static_cast<double>(c.moved - c.lately_moved) / span;
      c.lately_at = now;
      c.lately_moved = c.moved;
    }
    return c.credit < 0;
  }

  void check_deadlines() {
    const auto now = Clock::now();
    std::vector<Conn*> late;
    for (auto& [id, c] : conns) {
      bool over = false;
      switch (c->phase) {
        case Phase::Head:
          over = now - c->opened > limits.head_timeout;
          break;
        case Phase::Body:
          over = too_slow(*c, now, limits.read_timeout);
          break;
        case Phase::Writing:
          over = too_slow(*c, now, limits.write_timeout);
          break;
        case Phase::Draining:
          over = now - c->phase_start > kDrainTime;
          break;
        default:
          break;
      }
      if (over || (stopping && c->reading())) late.push_back(c.get());
    }
    for (Conn* c : late) close_conn(*c);
  }

  void drain_done() {
    std::deque<Conn*> ready;
    {
      std::lock_guard lock(done_mutex);
      ready.swap(done);
    }
    on_workers -= ready.size();
    for (Conn* c : ready) {
      if (c->phase == Phase::Screening) {
        after_screen(*c);
      } else {
        after_handle(*c);
      }
    }
  }

  void loop() {
    epoll_event events[64];
    auto last_check = Clock::now();
    for (;;) {
      const bool ending = stop_asked.load();
      if (ending && !stopping) {
        // New connections are refused from here on, not left waiting.
        stopping = true;
        pause_accepting();
        ::close(listen_fd);
        listen_fd = -1;
        check_deadlines();
      }
      if (stopping && conns.empty()) break;
      int n = ::epoll_wait(epoll_fd, events, 64, static_cast<int>(kTick.count()));
      // Level-triggered: no event for a whole tick means nothing is left to
      // accept or to read on a watched connection.
      if (n == 0 && on_workers == 0 && !accept_paused)
        idle_ticks.fetch_add(1, std::memory_order_relaxed);
      for (int i = 0; i < n; ++i) {
        const std::uint64_t id = events[i].data.u64;
        if (id == kListenId) {
          accept_all();
        } else if (id == kWakeId) {
          std::uint64_t count = 0;
          [[maybe_unused]] auto r = ::read(wake_fd, &count, sizeof count);
        } else {
          on_event(id, events[i].events);
        }
      }
      drain_done();
      if (const auto now = Clock::now(); now - last_check >= kTick) {
        last_check = now;
        check_deadlines();
        resume_accepting();
      }
    }
    {
      std::lock_guard lock(jobs_mutex);
      workers_end = true;
    }
    jobs_cv.notify_all();
    for (std::thread& t : workers) t.join();
  }

  static constexpr std::uint64_t kListenId = 0;
  static constexpr std::uint64_t kWakeId = 1;

  const HttpLimits limits;
  const HttpService service;
  const std::size_t cap;
  const unsigned heavy_cap = limits.heavy_workers == 0
                                 ? std::max(1u, limits.workers)
                                 : std::min(limits.heavy_workers, std::max(1u, limits.workers));
  int listen_fd = -1;
  int epoll_fd = -1;
  int wake_fd = -1;
  std::uint16_t port = 0;

  // Owned by the front thread.
  std::map<std::uint64_t, std::unique_ptr<Conn>> conns;
  std::size_t on_workers = 0;  // connections handed to a worker and not yet back
  std::uint64_t next_id = 2;
  bool accept_paused = false;
  bool stopping = false;

  std::mutex jobs_mutex;
  std::condition_variable jobs_cv;
  std::deque<Conn*> jobs;
  unsigned heavy_running = 0;
  bool workers_end = false;
  std::mutex done_mutex;
  std::deque<Conn*> done;

  std::atomic<bool> stop_asked{false};
  std::atomic<std::uint64_t> idle_ticks{0};
  std::vector<std::thread> workers;
  std::thread front;
  std::once_flag stopped;
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<HttpServer>> HttpServer::start(const std::string& host, std::uint16_t port,
                                                      const HttpLimits& limits,
                                                      HttpService service) {
  auto impl = std::make_unique<Impl>(limits, std::move(service));
  auto listening = listen_on(host, port);
  if (!listening) return fail(std::system_category().message(listening.error()));
  impl->listen_fd = *listening;
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ::getsockname(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl->port =
      ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(addr).sin6_port
                                       : reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  impl->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  impl->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl->epoll_fd < 0 || impl->wake_fd < 0) return fail(std::system_category().message(errno));
  for (auto [fd, id] :
       {std::pair{impl->listen_fd, Impl::kListenId}, std::pair{impl->wake_fd, Impl::kWakeId}}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = id;
    if (::epoll_ctl(impl->epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0)
      return fail(std::system_category().message(errno));
  }
  Impl* raw = impl.get();
  for (unsigned i = 0; i < std::max(1u, limits.workers); ++i)
    impl->workers.emplace_back([raw] { raw->work(); });
  impl->front = std::thread([raw] { raw->loop(); });
  auto server = std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
  {
    std::lock_guard lock(running().mutex);
    running().by_port[server->port()] = server.get();
  }
  return server;
}

HttpServer::~HttpServer() { stop(); }

std::uint16_t HttpServer::port() const { return impl_->port; }

std::uint64_t HttpServer::idle_ticks() const {
  return impl_->idle_ticks.load(std::memory_order_relaxed);
}

std::optional<std::uint64_t> idle_ticks_on(std::uint16_t port) {
  std::lock_guard lock(running().mutex);
  auto it = running().by_port.find(port);
  if (it == running().by_port.end()) return std::nullopt;
  return it->second->idle_ticks();
}

void HttpServer::stop() {
  std::call_once(impl_->stopped, [this] {
    {
      std::lock_guard lock(running().mutex);
      auto it = running().by_port.find(impl_->port);
      if (it != running().by_port.end() && it->second == this) running().by_port.erase(it);
    }
    impl_->stop_asked = true;
    impl_->wake();
    if (impl_->front.joinable()) impl_->front.join();
  });
}

}  // namespace orvel::net
