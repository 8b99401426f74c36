/*
 * Pins the code page conversion to known characters, a round trip of all 256 bytes and the numeric
 * references, then does the same for base64 with short vectors and malformed texts.
 */
#include "core/cp1256.h"

#include <gtest/gtest.h>

#include "core/base64.h"

namespace orvel {
namespace {

TEST(Cp1256, KnownBytesAndRoundTripOfEveryByte) {
  EXPECT_EQ(cp1256_to_code_point(0x41), U'A');
  EXPECT_EQ(cp1256_to_code_point(0x80), U'\u20AC');  // euro sign
  EXPECT_EQ(cp1256_to_code_point(0x81), U'\u067E');  // peh
  EXPECT_EQ(cp1256_to_code_point(0xC7), U'\u0627');  // alef
  EXPECT_EQ(cp1256_to_code_point(0xFF), U'\u06D2');  // yeh barree
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(encode_cp1256(decode_cp1256(all)), all);
}

TEST(Cp1256, EncodesArabicAsSingleBytesAndOthersAsReferences) {
  EXPECT_EQ(encode_cp1256("فيلا"), "\xDD\xED\xE1\xC7");
  EXPECT_EQ(encode_cp1256("a中b"), "a&#20013;b");
  // U+1F600 lies above 0xFFFF, so cp1256_byte turns it down before searching its table.
  EXPECT_EQ(encode_cp1256("\xF0\x9F\x98\x80"), "&#128512;");
  EXPECT_EQ(encode_cp1256("\xFF"), "&#65533;");
  EXPECT_EQ(decode_cp1256("\xDD\xED\xE1\xC7"), "فيلا");
}

TEST(Base64, VectorsAndRefusals) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
  for (auto [plain, coded] : vectors) {
    EXPECT_EQ(base64_encode(plain), coded);
    EXPECT_EQ(base64_decode(coded), std::string(plain));
    EXPECT_EQ(base64_decoded_size(coded), plain.size());
  }
  // In order: a length that is no multiple of four, a trailing newline, a foreign character, a
  // single digit (6 bits, less than a byte), and "Zh==", whose unused low four bits are 0001 where
  // "Zg==" has zeros.
  for (std::string_view bad : {"Zg=", "Zm9v\n", "Zm9v!", "Z===", "Zh=="}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace orvel
