// The head of a sealed request proves the device key before its body is
// read. The device id travels in clear, so anyone may name it; the main
// device holds an unopened body in memory until its seal is checked, and it
// charges those bytes to a device only once the head carries
//   X-Orvel-Auth: <nonce, 24 hex> "." <send time, 16 hex> "." <tag, 32 hex>
// where the nonce is the sealed body's own (its first 12 bytes), the send
// time its clock (milliseconds since 1970), and the tag the first 16 bytes
// of HMAC-SHA256 under a key derived from the device key, over the device
// id, the path, the nonce, the send time and the body's declared length.
// The server checks the tag, the clock window and the nonce log of the
// sealed messages, in that order, before it claims any room for the body;
// the body must then carry that same nonce.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvel::net {

inline constexpr std::string_view kAuthHeader = "X-Orvel-Auth";

// What an authenticator says once its tag has checked out.
struct HeadProof {
  std::string nonce;  // 12 bytes
  std::uint64_t sent_ms = 0;
};

// The header value for a request of DEVICE to PATH (the target cut at its
// first "?") whose sealed body of LENGTH bytes starts with NONCE and whose
// clock is SENT_MS.
std::string head_authenticator(std::string_view key, std::string_view device, std::string_view path,
                               std::string_view nonce, std::uint64_t sent_ms, std::uint64_t length);

// The nonce and send time of VALUE when its tag is right for that device,
// path and declared length; otherwise the not-from-a-linked-device text.
// Checks neither the clock nor the nonce log.
Result<HeadProof> check_head_authenticator(std::string_view key, std::string_view device,
                                           std::string_view path, std::string_view value,
                                           std::uint64_t length);

}  // namespace orvel::net
