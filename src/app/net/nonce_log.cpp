#include "app/net/nonce_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <variant>
#include <vector>

#include "app/net/sealed.h"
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
static_assert(sizeof(Nonce) == kNonceBytes);
// In the file, a record of this nonce keeps a device's floor (NonceLog):
// no request is sealed with it.
constexpr Nonce kFloorNonce{};

std::string record_of(std::string_view device, std::string_view nonce, std::uint64_t until) {
  std::string r(kRecordBytes, '\0');
  device.copy(r.data(), kDeviceBytes);
  nonce.copy(r.data() + kDeviceBytes, kNonceBytes);
  put_clock(r.data() + kUntilAt, until);
  return r;
}

void close_file(NonceStore& s) {
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
}

void open_for_append(NonceStore& s) {
  close_file(s);
  s.fd = ::open(s.file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

void append(NonceStore& s, std::string_view bytes) {
  while (s.fd >= 0 && !bytes.empty()) {
    const ssize_t n = ::write(s.fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the log in memory still refuses repeats in this run
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ++s.records;
}

// The second at or after MS.
std::uint32_t second_after(std::uint64_t ms) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>((ms + 999) / 1000, UINT32_MAX));
}

bool expired(std::uint32_t until_s, std::uint64_t now_ms) {
  return std::uint64_t{until_s} * 1000 < now_ms;
}

// Drops the half of LOG's entries that end first; later requests that would
// end by then are refused.
void drop_shortest_half(NonceLog& log) {
  std::vector<std::uint32_t> ends;
  ends.reserve(log.until_s.size());
  for (const auto& e : log.until_s) ends.push_back(e.second);
  auto middle = ends.begin() + static_cast<std::ptrdiff_t>(ends.size() / 2);
  std::nth_element(ends.begin(), middle, ends.end());
  const std::uint32_t cut = *middle;
  std::erase_if(log.until_s, [cut](const auto& e) { return e.second <= cut; });
  log.floor_s = std::max(log.floor_s, cut);
}

// Writes the entries still in time as a new file in place of the old one.
void compact(NonceStore& s, std::uint64_t now) {
  std::string bytes;
  std::size_t live = 0;
  for (auto& [device, log] : s.devices) {
    std::erase_if(log.until_s, [now](const auto& e) { return expired(e.second, now); });
    for (const auto& [nonce, until] : log.until_s)
      bytes += record_of(device, std::string_view(nonce.data(), nonce.size()),
                         std::uint64_t{until} * 1000);
    live += log.until_s.size();
    // Past its floor, the clock window refuses those requests by itself.
    if (expired(log.floor_s, now)) log.floor_s = 0;
    if (log.floor_s) {
      bytes += record_of(device, std::string_view(kFloorNonce.data(), kFloorNonce.size()),
                         std::uint64_t{log.floor_s} * 1000);
      ++live;
    }
  }
  std::erase_if(s.devices,
                [](const auto& d) { return d.second.until_s.empty() && !d.second.floor_s; });
  if (replace_file(s.file.string(), bytes, 0600)) {
    s.records = live;
    open_for_append(s);
  }
  s.compact_at = std::max(kFewestToCompact, live * 2);
}

// Reads FILE into the store, keeping the entries still in time.
void load(NonceStore& s, const fs::path& file, std::uint64_t now) {
  s.devices.clear();
  s.file = file;
  s.records = 0;
  s.compact_at = kFewestToCompact;
  close_file(s);
  if (file.empty()) return;
  bool torn = false;
  if (auto read = read_file_limited(file.string(), kNonceFileMax);
      read && std::holds_alternative<std::string>(*read)) {
    std::string_view all = std::get<std::string>(*read);
    torn = all.size() % kRecordBytes != 0;
    for (; all.size() >= kRecordBytes; all.remove_prefix(kRecordBytes)) {
      ++s.records;
      const std::uint32_t until = second_after(read_clock(all.data() + kUntilAt));
      if (expired(until, now)) continue;
      std::string_view device = all.substr(0, kDeviceBytes);
      device = device.substr(0, device.find('\0'));
      Nonce nonce;
      all.copy(nonce.data(), nonce.size(), kDeviceBytes);
      NonceLog& log = s.devices[std::string(device)];
      if (nonce == kFloorNonce) {
        log.floor_s = std::max(log.floor_s, until);
        continue;
      }
      std::uint32_t& kept = log.until_s[nonce];
      kept = std::max(kept, until);
      if (log.until_s.size() >= NonceLog::kMaxNonces) drop_shortest_half(log);
    }
  }
  open_for_append(s);
  // A record cut short by a kill would shift every later one.
  if (torn || s.records >= s.compact_at) compact(s, now);
}

}  // namespace

NonceStore::~NonceStore() { close_file(*this); }

NonceSeen remember_nonce_in(NonceStore& s, const fs::path& file, const std::string& device,
                            std::string_view nonce, std::uint64_t until_ms, std::uint64_t now_ms) {
  if (file != s.file) load(s, file, now_ms);

  Nonce key;
  if (nonce.size() != key.size()) return NonceSeen::kSeen;
  nonce.copy(key.data(), key.size());
  if (key == kFloorNonce) return NonceSeen::kSeen;
  const std::uint32_t until = second_after(until_ms);
  NonceLog& log = s.devices[device];
  if (until <= log.floor_s) return NonceSeen::kOld;
  if (log.until_s.size() >= log.sweep_at) {
    std::erase_if(log.until_s, [now_ms](const auto& e) { return expired(e.second, now_ms); });
    log.sweep_at = std::max<std::size_t>(1024, log.until_s.size() * 2);
  }
  if (log.until_s.size() >= NonceLog::kMaxNonces) drop_shortest_half(log);
  auto [it, inserted] = log.until_s.try_emplace(key, until);
  if (!inserted) {
    if (!expired(it->second, now_ms)) return NonceSeen::kSeen;
    it->second = until;  // an old entry not swept yet
  }
  append(s, record_of(device, nonce, until_ms));
  if (s.records >= s.compact_at) compact(s, now_ms);
  return NonceSeen::kNew;
}

}  // namespace orvel::net
