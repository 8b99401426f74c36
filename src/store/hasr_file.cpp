/*
 * Turns an exchange document into text and back, and matches the building it describes to a villa
 * model. Reading strips byte-order marks, parses, then tests the format tag before the version, so
 * a parsed document with another tag is refused for its tag even when its version is also too
 * high. Matching takes the model the document names if the catalogue has it enabled; otherwise it
 * reduces the floors to a basement kind, a storey count and a roof flag, and filters the catalogue
 * by them.
 */
#include "store/hasr_file.h"

#include <algorithm>
#include <array>
#include <span>

#include "core/json/codec.h"
#include "core/unicode.h"

namespace orvel {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

std::string joined_names(const std::vector<HxFloor>& floors) {
  std::string out;
  for (std::size_t i = 0; i < floors.size(); ++i) {
    if (i) out += "، ";
    out += floors[i].name;
  }
  return out;
}

}  // namespace

std::string write_hx_file(const HxFile& file) { return json::to_text(file, {.pretty = true}); }

Result<HxFile> read_hx_file(std::string_view text) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  auto file = json::from_text<HxFile>(text);
  if (!file) return fail("الملف ليس ملف تبادل أورفل–حصر صحيحاً: " + file.error());
  if (file->format != "orvel-hasr") return fail("الملف ليس ملف تبادل أورفل–حصر (*.ohx)");
  if (file->version > 1)
    return fail("الملف من إصدار أحدث من الصيغة (" + std::to_string(file->version) +
                ") — حدّث أورفل");
  return std::move(*file);
}

std::string parse_floor_kind(std::string_view floor_name) {
  static constexpr std::array<std::string_view, 5> kBasement = {"سرداب", "قبو", "بدروم", "basement",
                                                                "cellar"};
  static constexpr std::array<std::string_view, 4> kRoof = {"سطح", "ملحق", "roof", "penthouse"};
  static constexpr std::array<std::string_view, 3> kGround = {"أرضي", "ارضي", "ground"};
  static constexpr std::array<std::string_view, 12> kUpper = {
      "أول",   "اول",   "ثاني",   "ثانى",  "ثالث",  "رابع",
      "متكرر", "first", "second", "third", "upper", "typical"};
  // Words are matched as substrings of the trimmed, lower-cased name and the first group that hits
  // wins: "ملحق أول" holds both a roof word and an upper word and comes out as roof.
  const std::string name = to_lower(trim(floor_name));
  if (contains_any(name, kBasement)) return "basement";
  if (contains_any(name, kRoof)) return "roof";
  if (contains_any(name, kGround)) return "ground";
  if (contains_any(name, kUpper)) return "upper";
  return "other";
}

ModelProposal propose_model(const HxProject& project, const std::vector<VillaModel>& catalogue) {
  if (project.model && project.model->index > 0) {
    for (const VillaModel& m : catalogue)
      if (m.enabled && static_cast<std::int64_t>(m.index) == project.model->index)
        return {project.model->index, "نفس نموذج المشروع في الملف: " + project.model->name};
  }
  if (project.floors.empty()) return {std::nullopt, "الملف مفيهوش أدوار — اختر النموذج بنفسك"};

  std::optional<BasementKind> basement;
  int storeys = 0;
  bool roof = false;
  for (const HxFloor& f : project.floors) {
    const std::string kind = f.kind.empty() ? parse_floor_kind(f.name) : f.kind;
    // The first basement alone decides: a name containing قبو gives Half and any other name gives
    // Full, even when the kind was written in the file.
    if (kind == "basement" && !basement)
      basement = f.name.find("قبو") != std::string::npos ? BasementKind::Half : BasementKind::Full;
    if (kind == "ground" || kind == "upper") ++storeys;
    if (kind == "roof") roof = true;
  }
  const BasementKind want_basement = basement.value_or(BasementKind::None);
  // Fewer than three storeys ask for a 2-floor model, three or more for a 3-floor one: a ground
  // floor and three uppers count 4 and give 3.
  const std::uint8_t want_floors = storeys > 2 ? 3 : 2;

  const VillaModel* best = nullptr;
  // Starts above the worst possible mismatch of 1, so the first candidate is taken at once and
  // best is set before best->index is read.
  int best_mismatch = 2;
  for (const VillaModel& m : catalogue) {
    if (!m.enabled || m.basement != want_basement || m.floors != want_floors) continue;
    int mismatch = (m.roof != RoofKind::None) == roof ? 0 : 1;
    if (mismatch < best_mismatch || (mismatch == best_mismatch && m.index < best->index)) {
      best = &m;
      best_mismatch = mismatch;
    }
  }
  const std::string names = joined_names(project.floors);
  if (!best) return {std::nullopt, "مفيش نموذج بنفس الأدوار (" + names + ") — اختر النموذج بنفسك"};
  return {static_cast<std::int64_t>(best->index), "من أدوار الملف (" + names + ") ← " + best->name};
}

}  // namespace orvel
