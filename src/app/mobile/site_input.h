// What phones send besides their batches, read here on its own so that it can
// be checked alone: the day of a data request, whether a reply may be
// gzip-compressed, and the photos of an update with the names they are
// stored under.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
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

// Why the office never takes a photo entry; the phone shows it and does not
// send that photo again.
inline constexpr std::string_view kPhotoUnreadable =
    "صورة وصلت بايظة (مش مقروءة) — أورفل ماخدهاش ومش هتتبعت تاني";
inline constexpr std::string_view kPhotoNotJpeg =
    "ملف وصل مش صورة JPEG — أورفل ماخدوش ومش هيتبعت تاني";
inline constexpr std::string_view kPhotoTooBig =
    "صورة أكبر من \u20688\u2069 ميجا — أورفل ماخدهاش ومش هتتبعت تاني؛ صغّرها وابعتها في تحديث جديد";

// The JPEG bytes of one photo entry (a data URL or bare Base64): at least
// 100 bytes beginning with the JPEG start marker, and at most 8 MiB. Bytes
// after the end marker, or a file cut short, are the phone's to judge: they
// are kept as sent. Otherwise why the entry is never taken.
std::expected<std::string, std::string_view> photo_bytes(std::string_view entry);

}  // namespace orvel::mobile
