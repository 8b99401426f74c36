// The records the scheduling engine works on: villa models, the company
// activity template with its logic links, the holiday rules of a working
// calendar and the selection that tells the engine which model and phase a
// schedule is for. Plain values: the caller builds them, the engine only reads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// A day number: days counted from 1899-12-30 (day 0). Day 1 is a Sunday.
using Day = std::int64_t;

enum class BasementKind : std::uint8_t { None = 0, Half = 1, Full = 2 };
enum class RoofKind : std::uint8_t { None = 0, Stair = 1, Quarter = 2, Half = 3 };
// Whether an activity exists on every model or only on roofed ones.
enum class ActRoofCond : std::uint8_t { Always = 0, RoofOnly = 1 };
// Whether a link holds on every model, only without roof or only with one.
enum class RoofCond : std::uint8_t { Always = 0, NoRoofOnly = 1, RoofOnly = 2 };
// Bit 0 set: the link leaves the predecessor's start (SS, SF), else its finish.
// Bit 1 set: the link reaches the successor's finish (FF, SF), else its start.
enum class RelKind : std::uint8_t { FS = 0, SS = 1, FF = 2, SF = 3 };
// Thinning of working days in a period: every 4th (Quarter) or 2nd (Half) is off.
enum class ReductionMode : std::uint8_t { Normal = 0, Quarter = 1, Half = 2 };

// The two letters of a link kind: "FS", "SS", "FF" or "SF".
std::string_view rel_kind_text(RelKind kind);
// The variant name of a link's roof condition: "Always", "NoRoofOnly", "RoofOnly".
std::string_view roof_cond_name(RoofCond cond);

// One entry of the villa model catalogue.
struct VillaModel {
  std::uint64_t index = 0;
  std::string name;
  BasementKind basement = BasementKind::None;
  std::uint8_t floors = 0;  // floors above ground, 1 to 3 for a usable position
  RoofKind roof = RoofKind::None;
  bool enabled = true;
};

// One activity of the company template or of a project's copy of it.
struct Activity {
  std::string id;
  std::string name;
  std::string kind;  // "Task", "Mile", "FinMile"; not read by the engine
  std::string wbs;
  std::string department;
  std::string floor;
  std::string executor;
  double dur_default = 0;
  // Durations for basement None, Half, Full; replaces dur_default when present.
  std::optional<std::array<double, 3>> dur_by_basement;
  // Durations for roof Stair, Quarter, Half; used for roof-only activities.
  std::array<std::optional<double>, 3> dur_by_roof;
  bool scales_with_model = false;
  std::string mask;  // nine "0"/"1" characters, one per model position
  double keep_until_phase = 0;
  ActRoofCond roof_cond = ActRoofCond::Always;
  bool cancelled = false;
  bool slot = false;  // not read by the engine
  std::optional<std::int64_t> p6_task_id;
  std::optional<std::int64_t> p6_wbs_id;
  std::optional<std::int64_t> wbs_order;
};

// One logic link of the template.
struct Relation {
  std::string pred;
  std::string succ;
  RelKind kind = RelKind::FS;
  std::int64_t lag = 0;  // working days, may be negative
  std::string mask;
  RoofCond roof_cond = RoofCond::Always;
  bool disabled = false;
};

// Order matters: the first activity is the project's start, the last its
// finish; list order decides the tie-breaks of scheduling.
struct Template {
  std::vector<Activity> activities;
  std::vector<Relation> relations;
  std::vector<VillaModel> models;
};

// Which model and project phase a template operation is for.
struct ModelSelection {
  std::uint64_t position = 0;  // basement ordinal * 3 + floors
  double phase = 0;            // activities kept until a lower phase are left out
  bool roofed = false;         // the model's roof is not None
};

// The selection of a villa model at a project's start phase.
ModelSelection select_model(const VillaModel& model, double phase);

// True when `position` is not 0 and the mask's position-th character (from 1) is "1".
bool mask_allows(std::string_view mask, std::uint64_t position);

// The per-project weights that turn a model into a duration scale.
struct ModelWeights {
  double w_roof = 0.5;
  double w_half = 0.5;
  double w_full = 1.0;
  double w_base = 3.5;
  double w_adjust = 1.0;
};

// (floors + roof weight + basement weight) / w_base * w_adjust.
double duration_scale(const VillaModel& model, const ModelWeights& weights);

struct OfficialHoliday {
  Day date = 0;
  std::string name;
  std::string key;  // holiday-kind key; counts only when enabled
};

struct RamadanPeriod {
  Day start = 0;
  std::uint32_t days = 0;
};

// The rules from which a calendar's non-working days are built.
struct HolidayRules {
  std::vector<Day> fixed;
  std::vector<OfficialHoliday> official;
  std::set<std::string> enabled_keys;
  std::vector<RamadanPeriod> ramadan;
  ReductionMode ramadan_mode = ReductionMode::Normal;
  std::vector<Day> emergency;
  ReductionMode summer_mode = ReductionMode::Normal;
};

}  // namespace orvel
