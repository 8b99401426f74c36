// Thin wrappers over the cryptographic primitives the program uses: the
// system's secure random source, SHA-256, HMAC-SHA256, the ChaCha20-Poly1305
// AEAD of RFC 8439 (96-bit nonce) and its 192-bit-nonce XChaCha20 variant,
// X25519, HKDF-SHA256 (RFC 5869) and Argon2id.
//
// Byte strings travel in std::string; fixed-size keys as Key32. Nothing here
// keeps state, so every function may run on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::crypto {

using Key32 = std::array<std::uint8_t, 32>;

// Views a fixed-size key as bytes.
inline std::string_view bytes_of(const Key32& key) {
  return {reinterpret_cast<const char*>(key.data()), key.size()};
}
// The first 32 bytes of `bytes` as a key; none unless exactly 32 are given.
std::optional<Key32> key_from(std::string_view bytes);

// Fills `out` from the system's secure random source.
void random_fill(void* out, std::size_t size);
std::string random_bytes(std::size_t size);

Key32 sha256(std::string_view data);

// HMAC-SHA256 keyed by `key` over the parts joined in order.
Key32 hmac_sha256(std::string_view key, std::initializer_list<std::string_view> parts);

// Equality in time that depends only on the lengths; different lengths are unequal.
bool equal_constant_time(std::string_view a, std::string_view b);

// ChaCha20-Poly1305 (RFC 8439), detached tag, in place: `data` is replaced
// by its ciphertext (encrypt) or plaintext (decrypt). Decryption checks the
// tag over `ad` and the ciphertext first; on false `data` is left zeroed, so
// no unverified plaintext survives.
inline constexpr std::size_t kAeadKeyBytes = 32;
inline constexpr std::size_t kAeadNonceBytes = 12;
inline constexpr std::size_t kAeadTagBytes = 16;
bool aead_encrypt(std::string_view key, const std::uint8_t* nonce, std::string_view ad,
                  std::uint8_t* data, std::size_t size, std::uint8_t* tag);
bool aead_decrypt(std::string_view key, const std::uint8_t* nonce, std::string_view ad,
                  std::uint8_t* data, std::size_t size, const std::uint8_t* tag);

// XChaCha20-Poly1305 with a fresh random 24-byte nonce: nonce, ciphertext,
// tag. Opening gives none for anything that does not verify.
inline constexpr std::size_t kXNonceBytes = 24;
std::string xaead_seal(const Key32& key, std::string_view ad, std::string_view plaintext);
std::optional<std::string> xaead_open(const Key32& key, std::string_view ad,
                                      std::string_view sealed);

// An X25519 key pair; the private half is wiped when the pair is dropped.
struct KeyPair {
  Key32 public_key{};
  Key32 private_key{};
  KeyPair() = default;
  KeyPair(const KeyPair&) = delete;
  KeyPair& operator=(const KeyPair&) = delete;
  KeyPair(KeyPair&&) = default;
  KeyPair& operator=(KeyPair&&) = default;
  ~KeyPair();
};
std::optional<KeyPair> x25519_keypair();
// The shared secret with a peer's public key; none unless the key has 32
// bytes and the result is not all zero (a low-order point).
std::optional<Key32> x25519_shared(const Key32& private_key, std::string_view peer_public);

// HKDF-SHA256 through OpenSSL; none when the library refuses.
std::optional<std::string> hkdf_sha256(std::string_view salt, std::string_view ikm,
                                       std::string_view info, std::size_t length);

// Argon2id raw hash of 32 bytes; none when the library refuses the
// parameters (a salt under 8 bytes, too little memory).
struct Argon2Cost {
  std::uint32_t passes = 3;
  std::uint32_t memory_kib = 64 * 1024;
  std::uint32_t lanes = 1;
};
std::optional<Key32> argon2id(std::string_view password, std::string_view salt, Argon2Cost cost);

// Overwrites memory the compiler may not optimise away.
void wipe(void* data, std::size_t size);

}  // namespace orvel::crypto
