/*
 * Wraps libsodium for random bytes, hashing, authenticated encryption and X25519, OpenSSL for
 * HKDF, and libargon2 for password hashing. The functions hand results back by value or write into
 * the caller's buffers, and those that can be refused report it as false or an empty optional.
 * Those that enter libsodium's algorithms call ensure_sodium first, so callers have no set-up step
 * of their own.
 */
#include "core/crypto.h"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <cstring>
#include <memory>

namespace orvel::crypto {
namespace {

// libsodium picks its fastest implementations here; without it the
// portable ones run. Safe to call from any thread, any number of times.
void ensure_sodium() {
  // A static local is initialised once, and threads arriving meanwhile wait for it. sodium_init
  // gives 1 when it has already run, hence the test for >= 0.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

// The view need not end in a zero byte, so the size must be passed along with this pointer.
const unsigned char* u8(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::optional<Key32> key_from(std::string_view bytes) {
  if (bytes.size() != 32) return std::nullopt;
  Key32 key;
  std::memcpy(key.data(), bytes.data(), key.size());
  return key;
}

void random_fill(void* out, std::size_t size) {
  ensure_sodium();
  randombytes_buf(out, size);
}

std::string random_bytes(std::size_t size) {
  std::string out(size, '\0');
  random_fill(out.data(), out.size());
  return out;
}

Key32 sha256(std::string_view data) {
  ensure_sodium();
  Key32 out;
  crypto_hash_sha256(out.data(), u8(data), data.size());
  return out;
}

Key32 hmac_sha256(std::string_view key, std::initializer_list<std::string_view> parts) {
  ensure_sodium();
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, u8(key), key.size());
  // No separator or length goes between the parts: {"ab", "c"} and {"a", "bc"} give the same code.
  // A caller to whom the boundaries matter must encode them in the parts.
  for (std::string_view part : parts) crypto_auth_hmacsha256_update(&st, u8(part), part.size());
  Key32 out;
  crypto_auth_hmacsha256_final(&st, out.data());
  // The state is derived from the key, so it is cleared before its stack space is reused.
  sodium_memzero(&st, sizeof st);
  return out;
}

bool equal_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // An empty view may hold a null pointer, so it is answered without handing pointers on.
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The caller provides 12 readable bytes at `nonce` and room for 16 at `tag`; neither is checked
// here. A nonce must not be used twice with the same key.
bool aead_encrypt(std::string_view key, const std::uint8_t* nonce, std::string_view ad,
                  std::uint8_t* data, std::size_t size, std::uint8_t* tag) {
  if (key.size() != kAeadKeyBytes) return false;
  ensure_sodium();
  unsigned long long tag_len = 0;
  return crypto_aead_chacha20poly1305_ietf_encrypt_detached(
             data, tag, &tag_len, data, size, u8(ad), ad.size(), nullptr, nonce, u8(key)) == 0;
}

bool aead_decrypt(std::string_view key, const std::uint8_t* nonce, std::string_view ad,
                  std::uint8_t* data, std::size_t size, const std::uint8_t* tag) {
  // A key of the wrong length is turned away before `data` is touched, so the ciphertext is still
  // there afterwards.
  if (key.size() != kAeadKeyBytes) return false;
  ensure_sodium();
  return crypto_aead_chacha20poly1305_ietf_decrypt_detached(data, nullptr, data, size, tag, u8(ad),
                                                            ad.size(), nonce, u8(key)) == 0;
}

std::string xaead_seal(const Key32& key, std::string_view ad, std::string_view plaintext) {
  ensure_sodium();
  std::string out(kXNonceBytes + plaintext.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES,
                  '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  randombytes_buf(p, kXNonceBytes);
  unsigned long long len = 0;
  // The nonce is read from the front of the output, and the tag is written right after the
  // ciphertext. For 6 bytes of plaintext len becomes 22, and the result is 24 + 22 = 46 bytes.
  crypto_aead_xchacha20poly1305_ietf_encrypt(p + kXNonceBytes, &len, u8(plaintext),
                                             plaintext.size(), u8(ad), ad.size(), nullptr, p,
                                             key.data());
  out.resize(kXNonceBytes + len);
  return out;
}

std::optional<std::string> xaead_open(const Key32& key, std::string_view ad,
                                      std::string_view sealed) {
  constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
  // Without this check the unsigned subtraction below would wrap round for short input. Exactly 40
  // bytes is allowed: it is a sealed empty text.
  if (sealed.size() < kXNonceBytes + kTag) return std::nullopt;
  ensure_sodium();
  std::string out(sealed.size() - kXNonceBytes - kTag, '\0');
  unsigned long long len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(out.data()), &len, nullptr, u8(sealed) + kXNonceBytes,
          sealed.size() - kXNonceBytes, u8(ad), ad.size(), u8(sealed), key.data()) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// Moving a std::array copies its bytes, so a moved-from pair still holds the private key until its
// own destructor clears it.
KeyPair::~KeyPair() { wipe(private_key.data(), private_key.size()); }

std::optional<KeyPair> x25519_keypair() {
  ensure_sodium();
  KeyPair pair;
  randombytes_buf(pair.private_key.data(), pair.private_key.size());
  // Any 32 random bytes will do as the private key, since libsodium fixes the bits X25519
  // prescribes during the multiplication.
  if (crypto_scalarmult_base(pair.public_key.data(), pair.private_key.data()) != 0)
    return std::nullopt;
  return pair;
}

std::optional<Key32> x25519_shared(const Key32& private_key, std::string_view peer_public) {
  if (peer_public.size() != 32) return std::nullopt;
  ensure_sodium();
  Key32 out;
  if (crypto_scalarmult(out.data(), private_key.data(), u8(peer_public)) != 0) return std::nullopt;
  return out;
}

std::optional<std::string> hkdf_sha256(std::string_view salt, std::string_view ikm,
                                       std::string_view info, std::size_t length) {
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                        &EVP_KDF_free);
  if (!kdf) return std::nullopt;
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()),
                                                                &EVP_KDF_CTX_free);
  if (!ctx) return std::nullopt;
  char digest[] = "SHA256";
  // Room for the digest, key, salt, info and the end marker. p advances only past entries in use,
  // so the end marker directly follows the last of them. The entries point at the caller's bytes,
  // which must stay alive until the derivation below.
  OSSL_PARAM params[5];
  OSSL_PARAM* p = params;
  *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.data()),
                                           ikm.size());
  // An empty salt or info is left out: HKDF then uses its defined defaults.
  if (!salt.empty())
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()),
                                             salt.size());
  if (!info.empty())
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                             info.size());
  *p = OSSL_PARAM_construct_end();
  std::string out(length, '\0');
  // HKDF can give at most 255 blocks of 32 bytes, so a length above 8160 ends here as none.
  if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), out.size(), params) !=
      1) {
    return std::nullopt;
  }
  return out;
}

std::optional<Key32> argon2id(std::string_view password, std::string_view salt, Argon2Cost cost) {
  Key32 out;
  // The costs are part of the computation: the same password and salt give another hash when
  // passes, memory or lanes differ, so a caller must keep them to check a hash later.
  if (argon2id_hash_raw(cost.passes, cost.memory_kib, cost.lanes, password.data(), password.size(),
                        salt.data(), salt.size(), out.data(), out.size()) != ARGON2_OK) {
    return std::nullopt;
  }
  return out;
}

void wipe(void* data, std::size_t size) {
  ensure_sodium();
  sodium_memzero(data, size);
}

}  // namespace orvel::crypto
