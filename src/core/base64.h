// Base64 with the standard alphabet and padding (RFC 4648 section 4).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel {

std::string base64_encode(std::string_view bytes);

// The bytes of a Base64 text; none when it is not canonical padded Base64
// (white space included: nothing is skipped).
std::optional<std::string> base64_decode(std::string_view text);

// The bytes of the same alphabet written without padding, as password hash
// texts hold them; none when a character is outside it, or when the length
// or the unused bits of the last character could not have been written so.
std::optional<std::string> base64_decode_unpadded(std::string_view text);

// The number of bytes a Base64 text decodes to, from its length and padding
// alone: lets a caller refuse an oversized payload before decoding it.
std::size_t base64_decoded_size(std::string_view text);

}  // namespace orvel
