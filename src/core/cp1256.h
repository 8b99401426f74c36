// Windows-1256, the Arabic code page of older Windows programs: bytes to
// text and text to bytes, as the WHATWG Encoding Standard's windows-1256
// decoder and encoder do it. Every byte has a character, so decoding never
// fails; a character the code page lacks is written as a decimal numeric
// character reference ("&#20013;").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel {

// The character of one byte.
char32_t cp1256_to_code_point(unsigned char byte);

// The bytes as UTF-8 text.
std::string decode_cp1256(std::string_view bytes);

// The byte of a character; none when the code page lacks it.
std::optional<unsigned char> cp1256_byte(char32_t code_point);

// UTF-8 text as Windows-1256 bytes; ill-formed UTF-8 reads as U+FFFD, which
// is written "&#65533;".
std::string encode_cp1256(std::string_view text);

}  // namespace orvel
