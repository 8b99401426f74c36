// Fuzz target for the villa-model drawing reader: any text is either refused
// with a message or accepted as a drawing whose stored form (compact, keys
// sorted) is accepted again and reads back to the same document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/write.h"
#include "store/villa_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto drawing = orvel::parse_villa_model(text);
  if (!drawing) {
    if (drawing.error().empty()) std::abort();
    return 0;
  }
  const std::string stored = orvel::json::write(*drawing, {.sorted = true});
  auto again = orvel::parse_villa_model(stored);
  if (!again || orvel::json::write(*again, {.sorted = true}) != stored) std::abort();
  return 0;
}
