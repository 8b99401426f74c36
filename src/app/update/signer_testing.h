// For tests: a key pair made at run time, and signed files made with it.
// The program itself holds only public keys and signs nothing.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/update/public_key.h"
#include "app/update/signed_file.h"
#include "core/json/codec.h"
#include "core/text.h"

namespace orvel::testing {

struct TestSigner {
  PublicKey public_key{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};

  TestSigner() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key.data(), secret_key.data());
  }

  std::string sig_hex(std::string_view payload) const {
    std::array<std::uint8_t, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                         secret_key.data());
    return hex_lower(sig);
  }

  // The envelope as compact JSON: {"format":...,"payload":...,"sig":...}.
  std::string file(std::string_view format, std::string_view payload) const {
    return json::to_text(SignedFile{std::string(format), std::string(payload), sig_hex(payload)});
  }
};

}  // namespace orvel::testing
