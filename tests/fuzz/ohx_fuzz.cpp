// Fuzz target for the take-off exchange file reader: any text gives an error
// or a document that writes and reads back the same, and the model proposal
// and floor reading never fail on it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "store/hasr_file.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::vector<orvel::VillaModel> catalogue() {
  std::vector<orvel::VillaModel> out;
  for (int i = 1; i <= 18; ++i)
    out.push_back({static_cast<std::uint64_t>(i), "M" + std::to_string(i),
                   static_cast<orvel::BasementKind>((i - 1) / 6),
                   static_cast<std::uint8_t>((i - 1) % 3 + 1),
                   ((i - 1) / 3) % 2 ? orvel::RoofKind::Stair : orvel::RoofKind::None, i != 7});
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvel;
  static const std::vector<VillaModel> models = catalogue();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto file = read_hx_file(text);
  if (!file) {
    check(!file.error().empty());
    return 0;
  }
  const std::string written = write_hx_file(*file);
  auto back = read_hx_file(written);
  check(back.has_value() && write_hx_file(*back) == written);
  ModelProposal p = propose_model(file->project, models);
  check(!p.reason.empty());
  if (p.index) check(*p.index >= 1 && *p.index <= 18 && *p.index != 7);
  for (const HxFloor& f : file->project.floors) check(!parse_floor_kind(f.name).empty());
  return 0;
}
