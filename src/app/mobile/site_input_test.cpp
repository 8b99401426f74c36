#include "app/mobile/site_input.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "core/base64.h"

namespace orvel::mobile {
namespace {

std::string jpeg(char fill = 'x', std::size_t n = 200) {
  return std::string("\xFF\xD8", 2) + std::string(n, fill) + std::string("\xFF\xD9", 2);
}

std::string data_url(std::string_view bytes) {
  return "data:image/jpeg;base64," + base64_encode(bytes);
}

TEST(SiteDay, TheFirstTodayPairDecides) {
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
  for (const char* no : {"", "br", "deflate", "gzip;q=0", "gzip;q=0.000", "x-gzip"})
    EXPECT_FALSE(accepts_gzip(no)) << no;
}

TEST(PhotoBytes, Checks) {
  EXPECT_TRUE(photo_bytes(data_url(jpeg())));
  EXPECT_FALSE(photo_bytes(data_url(jpeg('x', 95))));
  EXPECT_TRUE(photo_bytes(data_url(jpeg('x', 96))));
  EXPECT_FALSE(photo_bytes(data_url(jpeg('x', kPhotoMax - 3))));
  EXPECT_TRUE(photo_bytes(data_url(jpeg('x', kPhotoMax - 4))));
  // White space around the base64 text, ASCII or not, is trimmed; inside
  // it the text is refused.
  const std::string text = base64_encode(jpeg());
  for (const std::string& padded : {" \n" + text + "\t", "\u00A0" + text, text + "\u3000 "})
    EXPECT_EQ(photo_bytes("data:image/jpeg;base64," + padded), jpeg()) << padded;
  EXPECT_FALSE(photo_bytes("data:image/jpeg;base64," + text.substr(0, 8) + " " + text.substr(8)));
  EXPECT_EQ(safe_photo_stem("123e4567-e89b-12d3-a456-426614174000"),
            "123e4567-e89b-12d3-a456-426614174000");
  EXPECT_EQ(safe_photo_stem("a/b c_ع"), "abc");
  EXPECT_EQ(safe_photo_stem(std::string(70, 'k')).size(), 64u);
}

TEST(PhotoIndex, OfTheNamesPhotosAreStoredUnder) {
  struct Case {
    std::string_view stem, name;
    std::optional<std::size_t> index;
  } cases[] = {
      {"ab", "ab_0.jpg", 0},
      {"ab", "ab_11.jpg", 11},
      {"ab", "ab_3-0123456789abcdef.jpg", 3},
      {"a-b", "a-b_2.jpg", 2},
      {"", "_5.jpg", 5},
      {"ab", "abc_0.jpg", std::nullopt},  // another update's stem
      {"abc", "ab_0.jpg", std::nullopt},
      {"ab", "ab_.jpg", std::nullopt},
      {"ab", "ab_x.jpg", std::nullopt},
      {"ab", "ab_1.png", std::nullopt},
      {"ab", "ab_1-.jpg", std::nullopt},
      {"ab", "ab_1-XYZ.jpg", std::nullopt},
      {"ab", "ab_-1.jpg", std::nullopt},
      {"ab", "ab_1", std::nullopt},
      {"ab", "ab", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(photo_index(c.stem, c.name), c.index) << c.name;
}

}  // namespace
}  // namespace orvel::mobile
