// The key type of signed files, apart so that callers need not include the
// envelope's reader.
#pragma once

#include <array>
#include <cstdint>

namespace orvel {

// A 32-byte Ed25519 public key (the compressed point).
using PublicKey = std::array<std::uint8_t, 32>;

}  // namespace orvel
