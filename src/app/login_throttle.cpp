/*
 * Refuses sign-ins for a name and source that have failed too often, and otherwise runs the
 * password check and feeds its outcome back into the count. Control goes from wait_seconds through
 * two separate spells under the database lock, with the password check between them, to failed or
 * succeeded. The table of entries is shared by all callers under one mutex, and both sides build
 * the same key, so a failure is found again by the next look-up.
 */
#include "app/login_throttle.h"

#include <algorithm>

#include "app/state.h"
#include "core/unicode.h"
#include "store/users.h"

namespace orvel {
namespace {

constexpr std::size_t kMaxKeyBytes = 256;

// One entry per source and name: the source first, then a byte no source
// holds, then the name's key.
std::string entry_key(std::string_view source, std::string_view name) {
  std::string key(source);
  key += '\0';
  key += login_throttle_key(name);
  return key;
}

}  // namespace

std::string login_throttle_key(std::string_view name) {
  std::string key(trim(name).substr(0, kMaxKeyBytes));
  // Only ASCII letters are folded; the bytes of other scripts pass unchanged.
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return key;
}

std::string login_wait_text(std::int64_t seconds) {
  return "محاولات دخول خاطئة كثيرة بهذا الاسم — حاول مرة أخرى بعد " + std::to_string(seconds) +
         " ثانية";
}

std::string linked_computer_source(std::string_view device) {
  return "device:" + std::string(device);
}

Result<User> throttled_authenticate(AppState& state, std::string_view source,
                                    std::string_view username, std::string_view password) {
  // A name that failed too often is refused before any work is done.
  if (auto wait = state.login_throttle.wait_seconds(username, source))
    return fail(login_wait_text(*wait));
  std::optional<SignInAccount> account;
  {
    ORVEL_ASSIGN(auto db, state.db.lock());
    ORVEL_READ(account, find_sign_in_account(*db, username));
  }
  // One password check, with no lock held; its texts never say which of the
  // two was wrong.
  const bool matched = sign_in_password_matches(account, password);
  Result<User> signed_in = fail(std::string());
  {
    ORVEL_ASSIGN(auto db, state.db.lock());
    signed_in = record_sign_in(*db, username, account, matched);
  }
  if (!signed_in) {
    // Other errors, such as a database that cannot be written, say nothing about the password and
    // leave the count as it was.
    if (signed_in.error() == kBadCredentials) state.login_throttle.failed(username, source);
    return signed_in;
  }
  state.login_throttle.succeeded(username, source);
  return signed_in;
}

std::optional<std::int64_t> LoginThrottle::wait_seconds(std::string_view name,
                                                        std::string_view source) {
  const Clock::time_point now = now_();
  std::lock_guard g(mutex_);
  auto it = names_.find(entry_key(source, name));
  // Below the fifth failure refused_until still holds its default, the clock's epoch, so the name
  // may try.
  if (it == names_.end() || it->second.refused_until <= now) return std::nullopt;
  // Rounded up, so that 29.2 seconds left reads as 30 and nobody is told to return too early.
  auto left = std::chrono::ceil<std::chrono::seconds>(it->second.refused_until - now);
  return std::max<std::int64_t>(1, left.count());
}

void LoginThrottle::failed(std::string_view name, std::string_view source) {
  const Clock::time_point now = now_();
  std::lock_guard g(mutex_);
  std::string key = entry_key(source, name);
  // Only a new key needs room: a name already counted pushes no other out.
  if (!names_.contains(key) && names_.size() >= kMaxNames) forget_oldest();
  Entry& e = names_[std::move(key)];
  e.failures = std::min(e.failures + 1, 1000);
  e.last_failure = now;
  if (e.failures < kFreeFailures) return;
  // The fifth failure gives 0 doublings and 30 s, the eighth 3 and 240 s, the twelfth 7 and 3840
  // s, cut to 3600. The cap of 16 keeps the shift within an int.
  const int doublings = std::min(e.failures - kFreeFailures, 16);
  const auto wait = std::min<std::chrono::seconds>(kFirstWait * (1 << doublings), kLongestWait);
  e.refused_until = now + wait;
}

void LoginThrottle::succeeded(std::string_view name, std::string_view source) {
  std::lock_guard g(mutex_);
  names_.erase(entry_key(source, name));
}

// Runs with mutex_ already held by failed, so it must not lock it again.
void LoginThrottle::forget_oldest() {
  auto oldest = std::min_element(names_.begin(), names_.end(), [](const auto& a, const auto& b) {
    return a.second.last_failure < b.second.last_failure;
  });
  if (oldest != names_.end()) names_.erase(oldest);
}

}  // namespace orvel
