/*
 * Seals and opens messages inside one buffer and builds the additional data that ties each message
 * to its path, session or request. The copying forms wrap the in-place ones: seal_message fills a
 * sealing_buffer for seal_in_place, and open_sealed copies its input for open_in_place, which
 * relies on open_view_in_place. A message opens only under the key and additional data it was
 * sealed with. The clock functions stand apart: sealing neither writes a send time nor checks one,
 * so that is left to callers.
 */
#include "app/net/wire/sealed.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/big_buffer.h"
#include "core/crypto.h"

namespace orvel::net {
namespace {

std::uint8_t* bytes(std::string& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }

}  // namespace

// With no "?", find gives npos and substr keeps the whole target. The result points into the
// caller's storage and must not outlive it.
std::string_view request_path(std::string_view target) {
  return target.substr(0, target.find('?'));
}

std::string request_ad(std::string_view target, std::string_view session) {
  std::string ad(request_path(target));
  if (!session.empty()) {
    ad += '\0';  // no path holds a NUL byte
    ad += session;
  }
  return ad;
}

std::string reply_ad(std::string_view target, std::string_view request_nonce) {
  std::string ad(request_path(target));
  ad += "#r";
  ad += request_nonce;
  return ad;
}

std::string sealing_buffer(std::size_t plaintext_size) {
  return uncleared_big(plaintext_size + kSealOverhead);
}

Status seal_in_place(std::string_view key, std::string_view ad, std::string& buffer) {
  if (key.size() != crypto::kAeadKeyBytes) return fail(std::string(kBadKey));
  // Keeps the unsigned subtraction below from wrapping.
  if (buffer.size() < kSealOverhead) return fail(std::string(kSealFailed));
  std::uint8_t* p = bytes(buffer);
  // A 33-byte buffer gives n = 5: nonce at 0 to 11, ciphertext at 12 to 16, tag at 17 to 32.
  const std::size_t n = buffer.size() - kSealOverhead;
  // Must come before the encryption, which reads the nonce from here; a nonce repeated under one
  // key breaks this cipher.
  crypto::random_fill(p, kNonceBytes);
  if (!crypto::aead_encrypt(key, p, ad, p + kNonceBytes, n, p + kNonceBytes + n))
    return fail(std::string(kSealFailed));
  return ok();
}

Result<std::string_view> open_view_in_place(std::string_view key, std::string_view ad,
                                            std::string& message) {
  if (message.size() < kSealOverhead) return fail(std::string(kShortMessage));
  if (key.size() != crypto::kAeadKeyBytes) return fail(std::string(kBadKey));
  std::uint8_t* p = bytes(message);
  const std::size_t n = message.size() - kSealOverhead;
  if (!crypto::aead_decrypt(key, p, ad, p + kNonceBytes, n, p + kNonceBytes + n)) {
    message.clear();
    return fail(std::string(kNotFromLinked));
  }
  return std::string_view(message).substr(kNonceBytes, n);
}

Status open_in_place(std::string_view key, std::string_view ad, std::string& message) {
  ORVEL_ASSIGN(std::string_view plain, open_view_in_place(key, ad, message));
  const std::size_t n = plain.size();
  // The ranges overlap once the plaintext is longer than 12 bytes, hence memmove; resizing first
  // could cut off its end.
  std::memmove(message.data(), plain.data(), n);
  message.resize(n);
  return ok();
}

Result<std::string> seal_message(std::string_view key, std::string_view ad,
                                 std::string_view plaintext) {
  std::string buffer = sealing_buffer(plaintext.size());
  // An empty view may hold a null pointer, which memcpy must not be given.
  if (!plaintext.empty())
    std::memcpy(buffer.data() + kNonceBytes, plaintext.data(), plaintext.size());
  ORVEL_TRY(seal_in_place(key, ad, buffer));
  return buffer;
}

Result<std::string> open_sealed(std::string_view key, std::string_view ad,
                                std::string_view message) {
  std::string copy(message);
  ORVEL_TRY(open_in_place(key, ad, copy));
  return copy;
}

namespace {

// The whole number of milliseconds ORVEL_CLOCK_SHIFT_FILE holds now: a
// test steps a running computer's clock by writing it. 0 when the variable
// is not set, or its file is missing or holds anything else.
std::int64_t clock_shift_ms() {
  // The environment is read once; the file at every reading.
  static const char* const file = std::getenv("ORVEL_CLOCK_SHIFT_FILE");
  if (!file || !*file) return 0;
  std::FILE* f = std::fopen(file, "rbe");
  if (!f) return 0;
  char text[24];
  const std::size_t n = std::fread(text, 1, sizeof text, f);
  std::fclose(f);
  std::string_view v(text, n);
  while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
  std::int64_t shift = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), shift);
  // from_chars stops at the first character it can't use, so the end check is what turns "12x"
  // into 0 instead of 12.
  return v.empty() || ec != std::errc() || end != v.data() + v.size() ? 0 : shift;
}

}  // namespace

std::uint64_t clock_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() + clock_shift_ms();
  // Clamped before the cast, which would turn a negative time into a huge one.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void put_clock(char* at, std::uint64_t ms) {
  for (int i = 7; i >= 0; --i) {
    at[i] = static_cast<char>(ms & 0xff);
    ms >>= 8;
  }
}

std::uint64_t read_clock(const char* at) {
  std::uint64_t ms = 0;
  // Where char is signed, a byte such as 0xff would otherwise extend its sign over the higher
  // bytes.
  for (int i = 0; i < 8; ++i) ms = (ms << 8) | static_cast<unsigned char>(at[i]);
  return ms;
}

bool within_clock_window(std::uint64_t sent, std::uint64_t now) {
  // Subtracts the smaller from the larger, since an unsigned difference would wrap.
  return (sent > now ? sent - now : now - sent) <= kClockWindowMs;
}

}  // namespace orvel::net
