/*
 * Tells new sealed requests from repeated ones by keeping each device's nonces in memory and in an
 * append-only file. remember() drives it all: it loads the file when the path changes, checks the
 * device's floor, looks the nonce up, appends a record and at times has compact() rewrite the
 * file. Times come in as milliseconds and are held as whole seconds. No lock is taken, so calls on
 * one log must not overlap.
 */
#include "app/net/server/nonce_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/net/wire/sealed.h"
#include "core/file_io.h"

namespace orvel::net {

namespace fs = std::filesystem;

namespace {

// One record of the nonce file: the device id (12 bytes, NUL-padded), the
// nonce and the big-endian time until which it is kept.
constexpr std::size_t kDeviceBytes = 12;
constexpr std::size_t kUntilAt = kDeviceBytes + kNonceBytes;
constexpr std::size_t kRecordBytes = kUntilAt + kClockBytes;
constexpr std::size_t kNonceFileMax = 64u << 20;
constexpr std::size_t kFewestToCompact = 4096;

// Copies at most 12 bytes of the device id, so a longer id would come back from the file as a
// different key. Shorter ones are filled up by the NULs already there.
std::string record_of(std::string_view device, std::string_view nonce, std::uint64_t until) {
  std::string r(kRecordBytes, '\0');
  device.copy(r.data(), kDeviceBytes);
  nonce.copy(r.data() + kDeviceBytes, kNonceBytes);
  put_clock(r.data() + kUntilAt, until);
  return r;
}

// The second at or after MS.
std::uint32_t second_after(std::uint64_t ms) {
  // Rounds up, so an entry is not dropped early: 1,001 ms gives 2 and 1,000 ms gives 1.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>((ms + 999) / 1000, UINT32_MAX));
}

bool expired(std::uint32_t until_s, std::uint64_t now_ms) {
  // Widened before multiplying, as 32 bits would overflow past 4,294,967 s. An entry still counts
  // at its exact end: 2 s is expired at 2,001 ms, not at 2,000.
  return std::uint64_t{until_s} * 1000 < now_ms;
}

}  // namespace

// Finds the median end without a full sort. Ends 10, 20, 30, 40 give a cut of 30: three entries go
// and the floor becomes 30. Equal ends go together, so more than half may be dropped. The map must
// not be empty, or middle would point at nothing.
void NonceLog::Device::drop_shortest_half() {
  std::vector<std::uint32_t> ends;
  ends.reserve(until_s.size());
  for (const auto& e : until_s) ends.push_back(e.second);
  auto middle = ends.begin() + static_cast<std::ptrdiff_t>(ends.size() / 2);
  std::nth_element(ends.begin(), middle, ends.end());
  const std::uint32_t cut = *middle;
  std::erase_if(until_s, [cut](const auto& e) { return e.second <= cut; });
  floor_s = std::max(floor_s, cut);
}

NonceLog::NonceLog(NonceLog&& other) noexcept
    : devices_(std::move(other.devices_)),
      file_(std::move(other.file_)),
      fd_(std::exchange(other.fd_, -1)),
      records_(other.records_),
      compact_at_(other.compact_at_) {}

// The descriptor held so far is closed before it is overwritten; without the check for
// self-assignment that would close the one to be kept.
NonceLog& NonceLog::operator=(NonceLog&& other) noexcept {
  if (this == &other) return *this;
  close_file();
  devices_ = std::move(other.devices_);
  file_ = std::move(other.file_);
  fd_ = std::exchange(other.fd_, -1);
  records_ = other.records_;
  compact_at_ = other.compact_at_;
  return *this;
}

NonceLog::~NonceLog() { close_file(); }

void NonceLog::close_file() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void NonceLog::open_for_append() {
  close_file();
  fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

void NonceLog::append(std::string_view bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    // write may take only part of the bytes, so the rest is tried again, as is a call interrupted
    // by a signal.
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the log in memory still refuses repeats in this run
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ++records_;
}

// Writes the entries still in time as a new file in place of the old one.
void NonceLog::compact(std::uint64_t now) {
  std::string bytes;
  std::size_t live = 0;
  for (auto& [device, log] : devices_) {
    std::erase_if(log.until_s, [now](const auto& e) { return expired(e.second, now); });
    for (const auto& [nonce, until] : log.until_s)
      bytes += record_of(device, std::string_view(nonce.data(), nonce.size()),
                         std::uint64_t{until} * 1000);
    live += log.until_s.size();
    // Past its floor, the clock window refuses those requests by itself.
    if (expired(log.floor_s, now)) log.floor_s = 0;
    // Saved as a record of its own, so the floor still holds after a restart.
    if (log.floor_s) {
      bytes += record_of(device, std::string_view(kFloorNonce.data(), kFloorNonce.size()),
                         std::uint64_t{log.floor_s} * 1000);
      ++live;
    }
  }
  std::erase_if(devices_,
                [](const auto& d) { return d.second.until_s.empty() && !d.second.floor_s; });
  // The descriptor is opened anew because the old one may still point to the replaced file. If
  // replacing fails, the old descriptor and count stay in use.
  if (replace_file(file_.string(), bytes, 0600)) {
    records_ = live;
    open_for_append();
  }
  // 3,000 live records put the next rewrite at 6,000 and 100 put it at 4,096, so the cost is
  // spread over many appends.
  compact_at_ = std::max(kFewestToCompact, live * 2);
}

// Reads FILE, keeping the entries still in time.
void NonceLog::load(const fs::path& file, std::uint64_t now) {
  devices_.clear();
  file_ = file;
  records_ = 0;
  compact_at_ = kFewestToCompact;
  close_file();
  if (file.empty()) return;
  bool torn = false;
  if (auto read = read_file_limited(file.string(), kNonceFileMax);
      read && std::holds_alternative<std::string>(*read)) {
    std::string_view all = std::get<std::string>(*read);
    torn = all.size() % kRecordBytes != 0;
    for (; all.size() >= kRecordBytes; all.remove_prefix(kRecordBytes)) {
      // Expired records count too, since they take up room in the file until it is rewritten.
      ++records_;
      const std::uint32_t until = second_after(read_clock(all.data() + kUntilAt));
      if (expired(until, now)) continue;
      std::string_view device = all.substr(0, kDeviceBytes);
      device = device.substr(0, device.find('\0'));
      Nonce nonce;
      all.copy(nonce.data(), nonce.size(), kDeviceBytes);
      Device& log = devices_[std::string(device)];
      if (nonce == kFloorNonce) {
        log.floor_s = std::max(log.floor_s, until);
        continue;
      }
      std::uint32_t& kept = log.until_s[nonce];
      // A nonce can be in the file twice, when it was taken again after its first entry expired;
      // the later end wins.
      kept = std::max(kept, until);
      if (log.until_s.size() >= kMaxNonces) log.drop_shortest_half();
    }
  }
  open_for_append();
  // A record cut short by a kill would shift every later one.
  if (torn || records_ >= compact_at_) compact(now);
}

NonceSeen NonceLog::remember(const fs::path& file, const std::string& device,
                             std::string_view nonce, std::uint64_t until_ms, std::uint64_t now_ms) {
  static_assert(sizeof(Nonce) == kNonceBytes);
  if (file != file_) load(file, now_ms);

  Nonce key;
  if (nonce.size() != key.size()) return NonceSeen::kSeen;
  nonce.copy(key.data(), key.size());
  // This value marks floor records in the file, so a request stored under it would be read back as
  // a floor.
  if (key == kFloorNonce) return NonceSeen::kSeen;
  const std::uint32_t until = second_after(until_ms);
  Device& log = devices_[device];
  if (until <= log.floor_s) return NonceSeen::kOld;
  if (log.until_s.size() >= log.sweep_at) {
    std::erase_if(log.until_s, [now_ms](const auto& e) { return expired(e.second, now_ms); });
    // If 700 of 1,024 entries remain, the next sweep waits for 1,400, so sweeps stay rare as the
    // log grows.
    log.sweep_at = std::max<std::size_t>(1024, log.until_s.size() * 2);
  }
  if (log.until_s.size() >= kMaxNonces) log.drop_shortest_half();
  auto [it, inserted] = log.until_s.try_emplace(key, until);
  if (!inserted) {
    if (!expired(it->second, now_ms)) return NonceSeen::kSeen;
    it->second = until;  // an old entry not swept yet
  }
  append(record_of(device, nonce, until_ms));
  // Comes last because compact() may erase the device's entry, which would leave log and it
  // dangling.
  if (records_ >= compact_at_) compact(now_ms);
  return NonceSeen::kNew;
}

std::size_t NonceLog::kept(const std::string& device) const {
  auto it = devices_.find(device);
  return it == devices_.end() ? 0 : it->second.until_s.size();
}

// Makes the same comparison as remember() but records nothing; an unknown device has no floor and
// gives false.
bool NonceLog::refuses_as_old(const std::string& device, std::uint64_t until_ms) const {
  auto it = devices_.find(device);
  return it != devices_.end() && second_after(until_ms) <= it->second.floor_s;
}

}  // namespace orvel::net
