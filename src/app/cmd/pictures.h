// Pictures the page sends as data URLs (report pages, inspection photos).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvel {

// A decoded picture may hold at most 15 MiB: a larger text is refused
// before anything is decoded.
inline constexpr std::size_t kPictureBytes = 15u << 20;

// The bytes of a picture: the text after the first comma (all of it when
// there is none), trimmed, decoded as standard Base64. A decoding failure
// answers the decoder's text.
Result<std::string> picture_bytes(std::string_view data_url);

// A stored photo file as "data:image/jpeg;base64,…", whatever it holds; a
// file that cannot be read answers "الصورة مش موجودة: " and the reason.
Result<std::string> stored_photo_data_url(const std::filesystem::path& path);

// The decoder's text for a Base64 text that does not decode.
std::string base64_error(std::string_view text);

}  // namespace orvel
