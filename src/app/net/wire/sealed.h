// The sealed office message: every body a linked computer sends after
// pairing, and every reply the main device gives it, is
//   nonce (12 random bytes) | ChaCha20-Poly1305 ciphertext | tag (16 bytes)
// under the 32-byte device key. A request's additional data is its path (the
// target cut at its first "?"), followed by a NUL byte and the session token
// when it carries "X-Orvel-Session", so the token cannot be swapped on the
// way; a reply's is that path, "#r" and the nonce of the request it answers,
// so an old reply cannot pass for the answer to a new request. A request's
// plaintext starts with the sender's clock: 8 bytes, big-endian milliseconds
// since 1970.
//
// Messages are handled whole in memory; the in-place forms let a 100 MiB
// file travel without a second copy of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvel::net {

inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kSealOverhead = kNonceBytes + kTagBytes;
inline constexpr std::size_t kClockBytes = 8;
// Where a request's body starts inside a sealing buffer.
inline constexpr std::size_t kRequestBodyOffset = kNonceBytes + kClockBytes;
// The clocks of both computers may differ by this much, both ways included.
inline constexpr std::uint64_t kClockWindowMs = 600'000;

inline constexpr std::string_view kBadKey = "مفتاح غلط";
inline constexpr std::string_view kSealFailed = "التشفير فشل";
inline constexpr std::string_view kShortMessage = "رسالة ناقصة";
inline constexpr std::string_view kNotFromLinked = "الرسالة مش من جهاز مربوط (أو اتغيرت في السكة)";
inline constexpr std::string_view kClockApart =
    "ساعة الجهاز ده مختلفة عن الجهاز الرئيسي بأكتر من 10 دقايق — اظبط الساعة على الجهازين";
inline constexpr std::string_view kBadDeviceKey = "مفتاح الجهاز غلط";

// The path of TARGET: up to, not including, its first "?".
std::string_view request_path(std::string_view target);
// The additional data of a request to TARGET carrying SESSION (empty when it
// carries none), and of the reply to the request whose nonce is REQUEST_NONCE.
std::string request_ad(std::string_view target, std::string_view session);
std::string reply_ad(std::string_view target, std::string_view request_nonce);

Result<std::string> seal_message(std::string_view key, std::string_view ad,
                                 std::string_view plaintext);
Result<std::string> open_sealed(std::string_view key, std::string_view ad,
                                std::string_view message);

// A buffer of plaintext_size + 28 bytes whose plaintext goes at
// [kNonceBytes, kNonceBytes + plaintext_size); seal_in_place then fills the
// nonce and the tag around it. Its bytes are not cleared: the caller writes
// the whole plaintext.
std::string sealing_buffer(std::size_t plaintext_size);
Status seal_in_place(std::string_view key, std::string_view ad, std::string& buffer);
// On success MESSAGE holds the plaintext alone; on failure its content is gone.
Status open_in_place(std::string_view key, std::string_view ad, std::string& message);
// The same without moving the plaintext: a view of it inside MESSAGE.
Result<std::string_view> open_view_in_place(std::string_view key, std::string_view ad,
                                            std::string& message);

// Milliseconds since 1970 by the system clock, moved by what the file named
// by ORVEL_CLOCK_SHIFT_FILE holds (app/net/wire/env.h), rounded down; 0 before
// 1970.
std::uint64_t clock_ms();
void put_clock(char* at, std::uint64_t ms);
std::uint64_t read_clock(const char* at);
// Whether a request sent at SENT may run at NOW: at most 600,000 ms apart.
bool within_clock_window(std::uint64_t sent, std::uint64_t now);

}  // namespace orvel::net
