/*
 * Turns pictures into Base64 data URLs and back: a stored file is read whole and encoded, while
 * text from the page is measured first and then decoded. When decoding fails, the same text is
 * scanned again to word the reason.
 */
#include "app/cmd/pictures.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/base64.h"
#include "core/unicode.h"

namespace orvel {

namespace {

bool base64_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

Result<std::string> stored_photo_data_url(const std::filesystem::path& path) {
  // Cleared so that a value left by an earlier call is not reported as the reason; if opening the
  // file sets none, ENOENT stands in.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("الصورة مش موجودة: " + std::string(std::strerror(errno ? errno : ENOENT)));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("الصورة مش موجودة: " + std::string(std::strerror(errno ? errno : EIO)));
  return "data:image/jpeg;base64," + base64_encode(bytes);
}

std::string base64_error(std::string_view text) {
  if (text.size() % 4 != 0) return "invalid base64 length " + std::to_string(text.size());
  // Up to two trailing '=' stay out of the symbol scan: "QQ==" has two symbols checked, while
  // "Q===" is refused at offset 1.
  std::size_t end = text.size();
  while (end > 0 && text.size() - end < 2 && text[end - 1] == '=') --end;
  for (std::size_t i = 0; i < end; ++i) {
    if (!base64_symbol(text[i])) {
      return "invalid base64 symbol " + std::to_string(static_cast<unsigned char>(text[i])) +
             " at offset " + std::to_string(i);
    }
  }
  return "invalid base64 padding";
}

Result<std::string> picture_bytes(std::string_view data_url) {
  std::size_t comma = data_url.find(',');
  std::string_view text = trim(comma == data_url.npos ? data_url : data_url.substr(comma + 1));
  if (base64_decoded_size(text) > kPictureBytes) return fail("الصورة كبيرة جداً (الحد 15 ميجا)");
  auto bytes = base64_decode(text);
  if (!bytes) return fail(base64_error(text));
  return std::move(*bytes);
}

}  // namespace orvel
