/*
 * Runs the readers of phone input over tables of cases, with no server, database or file behind
 * them. Rows sit just inside and just outside the limits, such as the 64-bit range of a day and
 * the smallest and largest photo. Photos are built as raw bytes and encoded on the way in, so an
 * accepted one can be compared with what was put in.
 */
#include "app/mobile/site_input.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "core/base64.h"

namespace orvel::mobile {
namespace {

// Gives N + 4 bytes, the markers included, so the cases count 4 less than the size they mean: 96
// makes 100 bytes, kPhotoMax - 4 exactly the maximum and kPhotoMax - 3 one byte over.
std::string jpeg(char fill = 'x', std::size_t n = 200) {
  return std::string("\xFF\xD8", 2) + std::string(n, fill) + std::string("\xFF\xD9", 2);
}

std::string data_url(std::string_view bytes) {
  return "data:image/jpeg;base64," + base64_encode(bytes);
}

TEST(SiteDay, TheFirstTodayPairDecides) {
  // Noon UTC is 15:00 in UTC+3, still day 46000, so a row expecting 46000 is one whose query gave
  // no usable day.
  const std::int64_t noon = (46000 - 25569) * 86400LL + 12 * 3600;
  struct Case {
    const char* query;
    std::int64_t day;
  } cases[] = {
      {"today=45000", 45000},
      {"x=1&today=45000", 45000},
      {"today=+45000", 45000},
      {"today=-3", -3},
      {"today=abc&today=45000", 46000},
      {"today=", 46000},
      {"today=+", 46000},
      {"today=-", 46000},
      {"today=+-5", 46000},
      {"today=4 5", 46000},
      {"today=9223372036854775807", INT64_MAX},
      {"today=-9223372036854775808", INT64_MIN},
      {"today=9223372036854775808", 46000},
      {"xtoday=1", 46000},
      {"", 46000},
  };
  for (const Case& c : cases) EXPECT_EQ(site_day(c.query, noon), c.day) << c.query;
  // 21:30 UTC is already the next day in UTC+3.
  EXPECT_EQ(site_day("", (46000 - 25569) * 86400LL + 21 * 3600 + 1800), 46001);
  EXPECT_EQ(site_day("", -5), 25569);
}

TEST(SiteGzip, AcceptEncoding) {
  for (const char* yes : {"gzip", "gzip, deflate, br", "br;q=1.0, GZIP", "gzip;q=0.5"})
    EXPECT_TRUE(accepts_gzip(yes)) << yes;
  // "x-gzip" is here because the whole name must match, not a part of it.
  for (const char* no : {"", "br", "deflate", "gzip;q=0", "gzip;q=0.000", "x-gzip"})
    EXPECT_FALSE(accepts_gzip(no)) << no;
}

TEST(PhotoBytes, Checks) {
  const std::string start("\xFF\xD8", 2);
  struct Case {
    std::string bytes;
    std::string_view why;  // empty: taken as sent
  } cases[] = {
      {jpeg(), ""},
      {jpeg('x', 95), kPhotoNotJpeg},  // 99 bytes
      {jpeg('x', 96), ""},
      {jpeg('x', kPhotoMax - 3), kPhotoTooBig},
      {jpeg('x', kPhotoMax - 4), ""},
      // A camera's data after the end marker, and a file cut short.
      {jpeg() + "trailing data of the camera", ""},
      {start + std::string(150, 'c'), ""},
      {start + std::string(kPhotoMax - 2, 'c'), ""},  // exactly 8 MiB
      {std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, 'p'), kPhotoNotJpeg},
      {std::string(200, 'x'), kPhotoNotJpeg},
  };
  for (const Case& c : cases) {
    const auto got = photo_bytes(data_url(c.bytes));
    // A refused photo must carry the right text, not merely fail, since the phone shows it.
    if (c.why.empty()) {
      EXPECT_EQ(got, c.bytes) << c.bytes.size();
    } else {
      EXPECT_EQ(got, std::unexpected(c.why)) << c.bytes.size();
    }
  }
  EXPECT_EQ(photo_bytes("data:image/jpeg;base64,not base64!"), std::unexpected(kPhotoUnreadable));
  // White space around the base64 text, ASCII or not, is trimmed; inside
  // it the text is refused.
  const std::string text = base64_encode(jpeg());
  // The no-break space begins with a byte above 0x7E, so the entry does not pass for visible ASCII
  // and is trimmed.
  for (const std::string& padded : {" \n" + text + "\t", "\u00A0" + text, text + "\u3000 "})
    EXPECT_EQ(photo_bytes("data:image/jpeg;base64," + padded), jpeg()) << padded;
  // Both ends are visible here, so trimming is skipped and the decoder has to reject the space.
  EXPECT_FALSE(photo_bytes("data:image/jpeg;base64," + text.substr(0, 8) + " " + text.substr(8)));
  EXPECT_EQ(safe_photo_stem("123e4567-e89b-12d3-a456-426614174000"),
            "123e4567-e89b-12d3-a456-426614174000");
  EXPECT_EQ(safe_photo_stem("a/b c_ع"), "abc");
  EXPECT_EQ(safe_photo_stem(std::string(70, 'k')).size(), 64u);
}

}  // namespace
}  // namespace orvel::mobile
