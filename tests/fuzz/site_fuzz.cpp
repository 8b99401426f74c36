// Fuzz target for what a phone sends the site server: the body of
// "/api/updates", the query of "/api/data", the Accept-Encoding header and
// each photo entry of an update. Every input is read or refused, never
// crashes; what is kept of a photo is a whole JPEG within its limit, and the
// name stem of a uid keeps only letters, digits and "-".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/mobile/site_input.h"
#include "app/payload/network.h"
#include "core/json/codec.h"

namespace {

using namespace orvel;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto batch = json::from_text<SiteBatch>(input)) {
    for (const SiteUpdateIn& u : batch->updates)
      for (const std::string& entry : u.photos) (void)mobile::photo_bytes(entry);
  }

  (void)mobile::site_day(input, 0);
  (void)mobile::accepts_gzip(input);

  if (auto photo = mobile::photo_bytes(input)) {
    check(photo->size() >= 100 && photo->size() <= mobile::kPhotoMax);
    check(static_cast<unsigned char>((*photo)[0]) == 0xFF &&
          static_cast<unsigned char>((*photo)[1]) == 0xD8);
  }

  const std::string stem = mobile::safe_photo_stem(input);
  check(stem.size() <= 64);
  for (char c : stem)
    check((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
  return 0;
}
