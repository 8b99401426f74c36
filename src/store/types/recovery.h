// The catch-up options of a late project.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"

namespace orvel {

// A RecoveryPlan owns its options by value and gives the finish before and after as finish and
// plan_finish. The members that do not apply to every option are optional, so a reader checks kind
// and then tests for a value.
struct RecoveryOption {
  std::string kind;  // "crash" or "parallel"
  std::string act;
  std::string act_name;
  int64_t old_dur = 0;
  std::optional<int64_t> new_dur;
  std::optional<std::string> succ;
  std::optional<std::string> succ_name;
  // Optional because 0 is a usable lag: an empty value and a lag of 0 must be kept apart.
  std::optional<int64_t> lag;
  int64_t saves = 0;
};

// The target may be missing, while target_kind is a plain string that is present either way.
struct RecoveryPlan {
  int64_t finish = 0;
  std::optional<int64_t> target;
  std::string target_kind;
  std::vector<RecoveryOption> options;
  // Holds integers, not RecoveryOption objects, so an option's details are found in options.
  std::vector<uint64_t> plan;
  int64_t plan_finish = 0;
  uint64_t critical = 0;
  uint64_t tried = 0;
};

// JSON field lists, in declaration order.
ORVEL_JSON_RECORD(RecoveryOption, field("kind", &T::kind), field("act", &T::act),
                  field("act_name", &T::act_name), field("old_dur", &T::old_dur),
                  field("new_dur", &T::new_dur), field("succ", &T::succ),
                  field("succ_name", &T::succ_name), field("lag", &T::lag),
                  field("saves", &T::saves))
ORVEL_JSON_RECORD(RecoveryPlan, field("finish", &T::finish), field("target", &T::target),
                  field("target_kind", &T::target_kind), field("options", &T::options),
                  field("plan", &T::plan), field("plan_finish", &T::plan_finish),
                  field("critical", &T::critical), field("tried", &T::tried))

}  // namespace orvel
