#include "platform/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace orvel::platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The byte a signal writes, and the one that ends the watch.
constexpr char kSignalled = 's';
constexpr char kQuit = 'q';

// The pipe's writing end; the handler may only write to it.
std::atomic<int> g_write_fd{-1};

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
  for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);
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
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);
  const int fd = g_write_fd.exchange(-1);
  (void)!::write(fd, &kQuit, 1);
  if (thread_.joinable()) thread_.join();
  ::close(fd);
  ::close(g_read_fd);
  g_read_fd = -1;
}

}  // namespace orvel::platform
