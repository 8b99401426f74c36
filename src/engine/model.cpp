/*
 * Turns enum values into text, and a villa model into the position and scale that choose and size
 * its activities.
 */
#include "engine/model.h"

namespace orvel {

std::string_view rel_kind_text(RelKind kind) {
  switch (kind) {
    case RelKind::FS:
      return "FS";
    case RelKind::SS:
      return "SS";
    case RelKind::FF:
      return "FF";
    case RelKind::SF:
      return "SF";
  }
  return "FS";
}

std::string_view roof_cond_name(RoofCond cond) {
  switch (cond) {
    case RoofCond::Always:
      return "Always";
    case RoofCond::NoRoofOnly:
      return "NoRoofOnly";
    case RoofCond::RoofOnly:
      return "RoofOnly";
  }
  return "Always";
}

// A full basement with 2 floors gives 2 * 3 + 2 = 8. Positions are distinct just for 1 to 3
// floors: Half with 0 floors gives 3, like None with 3.
ModelSelection select_model(const VillaModel& model, double phase) {
  return ModelSelection{
      .position = static_cast<std::uint64_t>(model.basement) * 3 + model.floors,
      .phase = phase,
      .roofed = model.roof != RoofKind::None,
  };
}

// Ruling out 0 first keeps position - 1 from wrapping; a position past a short mask is refused.
bool mask_allows(std::string_view mask, std::uint64_t position) {
  return position != 0 && position <= mask.size() && mask[position - 1] == '1';
}

// With the default weights, 2 floors, a roof and a full basement give (2 + 0.5 + 1) / 3.5 = 1.
double duration_scale(const VillaModel& model, const ModelWeights& weights) {
  double roof = model.roof != RoofKind::None ? weights.w_roof : 0.0;
  double basement = model.basement == BasementKind::Half   ? weights.w_half
                    : model.basement == BasementKind::Full ? weights.w_full
                                                           : 0.0;
  return (model.floors + roof + basement) / weights.w_base * weights.w_adjust;
}

}  // namespace orvel
