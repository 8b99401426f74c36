// What phones send besides their batches, read here on its own so that it can
// be checked alone: the day of a data request, whether a reply may be
// gzip-compressed, and the photos of an update with the names they are
// stored under.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/model.h"

namespace orvel::mobile {

inline constexpr std::size_t kPhotosPerUpdate = 12;
inline constexpr std::size_t kPhotoMax = 8u << 20;

// The day of a data request: the first "today=" pair of the query when its
// value is a signed decimal 64-bit integer, else today in UTC+3 at
// UNIX_SECONDS (1970-01-01 for a clock before it).
Day site_day(std::string_view query, std::int64_t unix_seconds);

// Whether an Accept-Encoding value lets the reply be gzip-compressed.
bool accepts_gzip(std::string_view accept_encoding);

// The uid with only ASCII letters, digits and "-" kept, at most 64 of them.
std::string safe_photo_stem(std::string_view uid);

// The position in its update's list of the photo stored as NAME for an
// update whose stem is STEM (STEM "_" position ".jpg", or with "-" and
// hexadecimal digits before ".jpg" when that name was taken); none for any
// other name.
std::optional<std::size_t> photo_index(std::string_view stem, std::string_view name);

// The JPEG bytes of one photo entry (a data URL or bare Base64): none when it
// does not decode, is under 100 bytes or over 8 MiB, or lacks the JPEG start
// and end markers.
std::optional<std::string> photo_bytes(std::string_view entry);

}  // namespace orvel::mobile
