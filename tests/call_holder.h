// For end-to-end tests: one system call of the program held at its start
// while the test acts (takes a stick out), then let go, so that the call
// meets what the test left. A seccomp filter, set in the program's process
// before it starts, hands the calls it watches to the test; every call but
// the one the test picks goes on at once, unchanged. Where the system
// allows no such filter the holder does not listen, and the test skips.
#pragma once

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace orvel::testing {

// A watched call as the program made it.
struct HeldCall {
  long nr = 0;
  std::string path;         // the file opened or renamed
  std::string to;           // a rename's new name
  std::uint64_t flags = 0;  // an open's flags
};

class CallHolder {
 public:
  using Pick = std::function<bool(const HeldCall&)>;

  // Watches the renames, and the opens when OPENS; holds the first call
  // PICK picks while ACT runs (on the holder's thread).
  CallHolder(bool opens, Pick pick, std::function<void()> act)
      : pick_(std::move(pick)), act_(std::move(act)) {
#if defined(__x86_64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
    constexpr std::uint32_t kArch = 0;
#endif
    std::vector<long> calls = {SYS_renameat, SYS_renameat2};
#ifdef SYS_rename
    calls.push_back(SYS_rename);
#endif
    if (opens) {
      calls.push_back(SYS_openat);
#ifdef SYS_open
      calls.push_back(SYS_open);
#endif
    }
    auto load = [](std::uint32_t at) { return sock_filter BPF_STMT(BPF_LD | BPF_W | BPF_ABS, at); };
    filter_.push_back(load(offsetof(seccomp_data, arch)));
    filter_.push_back(sock_filter BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0));
    filter_.push_back(sock_filter BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    filter_.push_back(load(offsetof(seccomp_data, nr)));
    for (std::size_t i = 0; i < calls.size(); ++i)
      filter_.push_back(sock_filter BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K,
                                             static_cast<std::uint32_t>(calls[i]),
                                             static_cast<std::uint8_t>(calls.size() - i), 0));
    filter_.push_back(sock_filter BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    filter_.push_back(sock_filter BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    program_ = {static_cast<unsigned short>(filter_.size()), filter_.data()};
    if (kArch == 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_) != 0)
      pair_[0] = pair_[1] = -1;
  }
  ~CallHolder() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(stop_, &one, sizeof one);
      thread_.join();
    }
    for (int fd : {pair_[0], pair_[1], listener_, stop_})
      if (fd >= 0) ::close(fd);
  }
  CallHolder(const CallHolder&) = delete;
  CallHolder& operator=(const CallHolder&) = delete;

  // For the program's process, between fork and exec (system calls only):
  // sets the filter and hands its listener to the test.
  std::function<void()> in_child() {
    return [this] {
      int listener = -1;
      if (pair_[1] >= 0 && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
        listener = static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                              SECCOMP_FILTER_FLAG_NEW_LISTENER, &program_));
      char byte = listener >= 0 ? 'y' : 'n';
      iovec io{&byte, 1};
      alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))] = {};
      msghdr m{};
      m.msg_iov = &io;
      m.msg_iovlen = 1;
      if (listener >= 0) {
        m.msg_control = room;
        m.msg_controllen = sizeof room;
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &listener, sizeof(int));
      }
      if (pair_[1] >= 0) (void)::sendmsg(pair_[1], &m, MSG_NOSIGNAL);
      if (listener >= 0) ::close(listener);
    };
  }

  // In the test, once the program has started: takes the listener and
  // begins to serve it. False where the filter could not be set.
  bool listen() {
    if (pair_[0] < 0) return false;
    pollfd sent{pair_[0], POLLIN, 0};
    if (::poll(&sent, 1, 60'000) != 1) return false;
    char byte = 0;
    iovec io{&byte, 1};
    alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = room;
    m.msg_controllen = sizeof room;
    if (::recvmsg(pair_[0], &m, MSG_CMSG_CLOEXEC) != 1 || byte != 'y') return false;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    if (!c || c->cmsg_type != SCM_RIGHTS) return false;
    std::memcpy(&listener_, CMSG_DATA(c), sizeof(int));
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    if (stop_ < 0) return false;
    thread_ = std::thread([this] { serve(); });
    return true;
  }

  // Whether the picked call was held (ACT has run by then).
  bool held() const { return held_; }

 private:
  void serve() {
    for (;;) {
      pollfd p[2] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents != 0) return;
      if ((p[0].revents & POLLIN) == 0) {
        if ((p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return;
        continue;
      }
      seccomp_notif request;
      std::memset(&request, 0, sizeof request);
      if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) continue;
      if (!held_) {
        const HeldCall c = read_call(request);
        if (c.nr != 0 && pick_(c)) {
          act_();
          held_ = true;
        }
      }
      seccomp_notif_resp response;
      std::memset(&response, 0, sizeof response);
      response.id = request.id;
      response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      (void)::ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &response);
    }
  }

  // The path at ADDRESS in the calling process's memory.
  static std::string path_at(pid_t pid, std::uint64_t address) {
    const std::string mem = "/proc/" + std::to_string(pid) + "/mem";
    const int fd = ::open(mem.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buf[4097] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, static_cast<off_t>(address));
    ::close(fd);
    return n > 0 ? std::string(buf, ::strnlen(buf, static_cast<std::size_t>(n))) : std::string();
  }

  // The call's paths and flags, read while it waits; nothing when the call
  // is gone meanwhile (its process ended).
  HeldCall read_call(const seccomp_notif& r) const {
    HeldCall c;
    const long nr = r.data.nr;
    const auto* a = r.data.args;
    if (nr == SYS_renameat || nr == SYS_renameat2) {
      c.path = path_at(r.pid, a[1]);
      c.to = path_at(r.pid, a[3]);
    } else if (nr == SYS_openat) {
      c.path = path_at(r.pid, a[1]);
      c.flags = a[2];
#ifdef SYS_rename
    } else if (nr == SYS_rename) {
      c.path = path_at(r.pid, a[0]);
      c.to = path_at(r.pid, a[1]);
#endif
#ifdef SYS_open
    } else if (nr == SYS_open) {
      c.path = path_at(r.pid, a[0]);
      c.flags = a[1];
#endif
    }
    std::uint64_t id = r.id;
    if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) != 0) return {};
    c.nr = nr;
    return c;
  }

  Pick pick_;
  std::function<void()> act_;
  std::vector<sock_filter> filter_;
  sock_fprog program_{};
  int pair_[2] = {-1, -1};
  int listener_ = -1;
  int stop_ = -1;
  std::thread thread_;
  std::atomic<bool> held_{false};
};

}  // namespace orvel::testing
