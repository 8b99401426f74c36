#include "app/net/wire/sealed_head.h"

#include "app/net/wire/sealed.h"
#include "core/crypto.h"
#include "core/text.h"

namespace orvel::net {
namespace {

constexpr std::size_t kTagBytesShown = 16;
constexpr std::size_t kValueSize = 2 * kNonceBytes + 1 + 16 + 1 + 2 * kTagBytesShown;

std::string big_endian(std::uint64_t v) {
  std::string out(8, '\0');
  put_clock(out.data(), v);
  return out;
}

// The tag of one head. The key is derived from the device key, so that the
// same key is never used both by the cipher of the bodies and by HMAC.
std::string head_tag(std::string_view key, std::string_view device, std::string_view path,
                     std::string_view nonce, std::uint64_t sent_ms, std::uint64_t length) {
  const crypto::Key32 head_key = crypto::hmac_sha256(key, {"orvel sealed head key"});
  const std::string sent = big_endian(sent_ms);
  const std::string size = big_endian(length);
  // Device ids are hexadecimal and paths hold no NUL: the parts cannot run
  // into each other.
  const crypto::Key32 tag = crypto::hmac_sha256(
      crypto::bytes_of(head_key),
      {"orvel sealed head", std::string_view("\0", 1), device, std::string_view("\0", 1), path,
       std::string_view("\0", 1), nonce, sent, size});
  return std::string(crypto::bytes_of(tag).substr(0, kTagBytesShown));
}

}  // namespace

std::string head_authenticator(std::string_view key, std::string_view device, std::string_view path,
                               std::string_view nonce, std::uint64_t sent_ms,
                               std::uint64_t length) {
  return hex_lower(nonce) + "." + hex_lower(big_endian(sent_ms)) + "." +
         hex_lower(head_tag(key, device, path, nonce, sent_ms, length));
}

Result<HeadProof> check_head_authenticator(std::string_view key, std::string_view device,
                                           std::string_view path, std::string_view value,
                                           std::uint64_t length) {
  const auto refused = [] { return fail(std::string(kNotFromLinked)); };
  if (value.size() != kValueSize || value[2 * kNonceBytes] != '.' ||
      value[2 * kNonceBytes + 17] != '.')
    return refused();
  auto nonce = hex_decode(value.substr(0, 2 * kNonceBytes));
  auto sent = hex_decode(value.substr(2 * kNonceBytes + 1, 16));
  auto tag = hex_decode(value.substr(2 * kNonceBytes + 18));
  if (!nonce || !sent || !tag) return refused();
  HeadProof proof{std::move(*nonce), read_clock(sent->data())};
  if (!crypto::equal_constant_time(*tag,
                                   head_tag(key, device, path, proof.nonce, proof.sent_ms, length)))
    return refused();
  return proof;
}

}  // namespace orvel::net
