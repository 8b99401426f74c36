/*
 * Converts between bytes and Base64 through libsodium. Both decoders share decode_whole and differ
 * in the variant, with a length check first for padded text.
 */
#include "core/base64.h"

#include <sodium.h>

namespace orvel {

std::string base64_encode(std::string_view bytes) {
  // The length counts the closing NUL: 3 bytes give 4 characters, so 5.
  const std::size_t cap = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(cap, '\0');
  sodium_bin2base64(out.data(), cap, reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(cap - 1);  // the terminating NUL
  return out;
}

std::size_t base64_decoded_size(std::string_view text) {
  std::size_t n = text.size() / 4 * 3;
  // 8 characters ending in "==" give 6 - 2 = 4 bytes.
  if (text.ends_with("==")) {
    n -= 2;
  } else if (text.ends_with('=')) {
    n -= 1;
  }
  return n;
}

namespace {

// The bytes of TEXT in VARIANT, all of it read; none on any other character
// or on bits left over.
std::optional<std::string> decode_whole(std::string_view text, int variant) {
  // The 2 makes room for an unpadded tail: 7 characters hold 5 bytes, but 7 / 4 * 3 is 3.
  std::string out(text.size() / 4 * 3 + 2, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Given END, libsodium stops at a foreign character and still reports success, so END must be
  // compared with the text's end.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, variant) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  return decode_whole(text, sodium_base64_VARIANT_ORIGINAL);
}

std::optional<std::string> base64_decode_unpadded(std::string_view text) {
  return decode_whole(text, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
}

}  // namespace orvel
