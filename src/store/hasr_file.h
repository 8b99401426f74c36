// The quantity take-off exchange document (.ohx) as text, and the reading of
// a document from the take-off team: which floors its building has and which
// villa model of the catalogue fits them. Pure functions of their inputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "engine/model.h"
#include "store/types/hasr.h"

namespace orvel {

// The document's text: two-space indentation, members in declaration order,
// no final line break.
std::string write_hx_file(const HxFile& file);

// Reads a document after skipping leading byte-order marks (U+FEFF), then
// checks it: "الملف ليس ملف تبادل أورفل–حصر صحيحاً: " and the reader's
// detail for a text that is not an exchange document, "الملف ليس ملف تبادل
// أورفل–حصر (*.ohx)" for another format tag, and the version message for a
// version above 1.
Result<HxFile> read_hx_file(std::string_view text);

// "basement", "roof", "ground", "upper" or "other", from the words a floor's
// name contains (Arabic or English, any letter case), in that order.
std::string parse_floor_kind(std::string_view floor_name);

// The catalogue model that fits a file's project, and why (or why none does):
// the file's own model when it is an enabled one, else the enabled model with
// the file's basement and floor count, a matching roof preferred, the lowest
// index among equals.
struct ModelProposal {
  std::optional<std::int64_t> index;
  std::string reason;
};
ModelProposal propose_model(const HxProject& project, const std::vector<VillaModel>& catalogue);

}  // namespace orvel
