#include "platform/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

namespace orvel::platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The byte a signal writes, and the one that ends the watch.
constexpr char kSignalled = 's';
constexpr char kQuit = 'q';

// The pipe's writing end; the handler may only write to it.
std::atomic<int> g_write_fd{-1};

// What each signal did before the watch began, given back when it ends.
struct sigaction g_before[std::size(kSignals)];
// A signal ignored at start (as nohup ignores SIGHUP) stays ignored: whoever
// started the program asked for that.
bool g_ignored[std::size(kSignals)];

void on_signal(int) {
  const int saved = errno;
  const int fd = g_write_fd.load(std::memory_order_relaxed);
  if (fd >= 0) (void)!::write(fd, &kSignalled, 1);
  errno = saved;
}

int g_read_fd = -1;

}  // namespace

std::unique_ptr<StopSignals> StopSignals::start(std::function<void()> on_stop) {
  int fds[2];
  if (g_write_fd.load() >= 0 || ::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  g_read_fd = fds[0];
  g_write_fd.store(fds[1]);
  std::unique_ptr<StopSignals> self(new StopSignals());
  self->on_stop_ = std::move(on_stop);
  self->thread_ = std::thread([p = self.get()] { p->watch(); });
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    g_ignored[i] =
        ::sigaction(kSignals[i], nullptr, &g_before[i]) == 0 && g_before[i].sa_handler == SIG_IGN;
    if (!g_ignored[i]) ::sigaction(kSignals[i], &sa, nullptr);
  }
  return self;
}

void StopSignals::watch() {
  bool stopped = false;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(g_read_fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == kQuit) return;
    if (!stopped) {
      stopped = true;
      on_stop_();
    }
  }
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    if (!g_ignored[i]) ::sigaction(kSignals[i], &g_before[i], nullptr);
  const int fd = g_write_fd.exchange(-1);
  (void)!::write(fd, &kQuit, 1);
  if (thread_.joinable()) thread_.join();
  ::close(fd);
  ::close(g_read_fd);
  g_read_fd = -1;
}

}  // namespace orvel::platform
