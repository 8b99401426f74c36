/*
 * Decides whether a text from outside was signed by the holder of a given key, and decodes the
 * keys used for that. Verification strips byte-order marks, reads the envelope, compares the tag
 * and only then checks the signature; the payload is handed out after all of these pass. Both key
 * loaders share one decoder that reports the step it failed at, which one turns into a message for
 * the caller and the other into a line on stderr before stopping the program.
 */
#include "app/update/signed_file.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "core/json/codec.h"
#include "core/text.h"
#include "core/unicode.h"

namespace orvel {
namespace {

// The public half of the maker's signing key for administrator reset files.
// The private half is kept by the maker and never enters this program.
constexpr std::string_view kVendorPublicKeyHex =
    "8e3e33a194168acdb5faec6503c2b13f2d33f7177e9419901d0026969c9e50fe";

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

enum class KeyStep { Hex, Length, Point };

// The steps run from cheap to costly, and the length has to be settled before the copy, because
// the key is a fixed array with no room for extra bytes.
std::expected<PublicKey, KeyStep> decode_public_key(std::string_view text) {
  std::optional<std::string> bytes = hex_decode(trim(text));
  if (!bytes) return std::unexpected(KeyStep::Hex);
  if (bytes->size() != crypto_sign_PUBLICKEYBYTES) return std::unexpected(KeyStep::Length);
  PublicKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  // sodium_init may be called repeatedly, and a negative result means failure. The point check
  // also refuses small-order and non-canonical encodings, so a key on the curve can still end in
  // Point.
  if (sodium_init() < 0 || crypto_core_ed25519_is_valid_point(key.data()) != 1)
    return std::unexpected(KeyStep::Point);
  return key;
}

}  // namespace

std::expected<std::string, SignedFileError> verify_signed_file(std::string_view text,
                                                               std::string_view expected_format,
                                                               const PublicKey& key) {
  using Kind = SignedFileError::Kind;
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  Result<SignedFile> file = json::from_text<SignedFile>(text);
  if (!file) return std::unexpected(SignedFileError{Kind::Message, std::move(file).error()});
  if (file->format != expected_format) {
    return std::unexpected(
        SignedFileError{Kind::Message, "نوع ملف غير متوقع «" + file->format + "»"});
  }
  // The digits are not trimmed, unlike those of a public key. The size test must come before the
  // verification call, which reads exactly crypto_sign_BYTES bytes without being told a length.
  std::optional<std::string> sig = hex_decode(file->sig);
  // libsodium's verification is the strict one: it refuses a non-canonical S
  // and an R or key of small order, where other libraries accept them.
  if (!sig || sig->size() != crypto_sign_BYTES || sodium_init() < 0 ||
      crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data()),
                                  reinterpret_cast<const unsigned char*>(file->payload.data()),
                                  file->payload.size(), key.data()) != 0) {
    return std::unexpected(SignedFileError{Kind::BadSignature, {}});
  }
  // These are the very bytes the signature was checked over, after JSON unescaping, so callers
  // should parse this text and not the envelope again.
  return std::move(file->payload);
}

Result<PublicKey> parse_public_key_hex(std::string_view text) {
  auto key = decode_public_key(text);
  if (key) return *key;
  switch (key.error()) {
    case KeyStep::Hex:
      return fail(std::string(kKeyNotHex));
    case KeyStep::Length:
      return fail(std::string(kKeyNot32Bytes));
    // Leaves the switch for the return below it, so that every path of the function ends in a
    // return.
    case KeyStep::Point:
      break;
  }
  return fail(std::string(kKeyNotPoint));
}

PublicKey load_vendor_public_key() {
  auto key = decode_public_key(kVendorPublicKeyHex);
  if (key) return *key;
  const char* step = key.error() == KeyStep::Hex      ? "public.key hex"
                     : key.error() == KeyStep::Length ? "public.key 32 bytes"
                                                      : "public.key valid";
  std::fprintf(stderr, "%s\n", step);
  std::abort();
}

}  // namespace orvel
