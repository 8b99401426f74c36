// Fuzz target for the DXF reader: any bytes give a drawing or one of the
// reader's texts, never a crash, a hang or memory out of bounds. A drawing
// that comes out lists only layers it uses and writes as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/dxf/reader.h"
#include "core/json/codec.h"
#include "core/json/record.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto drawing = orvel::read_dxf_bytes(bytes, "fuzz.dxf");
  if (!drawing) {
    check(!drawing.error().empty());
    return 0;
  }
  const std::size_t layers = drawing->layers.size();
  check(drawing->lines.size() % 5 == 0 && drawing->circles.size() % 4 == 0);
  for (std::size_t i = 0; i < drawing->lines.size(); i += 5) {
    check(drawing->lines[i] >= 0 && drawing->lines[i] < static_cast<double>(layers));
  }
  for (const auto& p : drawing->polys) check(p.l < layers && p.p.size() % 2 == 0);
  for (const auto& t : drawing->texts) check(t.l < layers && !t.s.empty());
  for (const auto& i : drawing->inserts) check(i.l < layers);
  check(!orvel::json::to_text(*drawing).empty());
  return 0;
}
