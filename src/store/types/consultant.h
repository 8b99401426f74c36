// The consultant's programme imported beside a project's own schedule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"

namespace orvel {

// One activity of a consultant's programme.
struct CAct {
  std::string code;
  std::string name;
  int64_t start = 0;
  int64_t finish = 0;
  std::optional<double> pct;
  std::optional<int64_t> tf;
  bool critical = false;
};

struct ConsultantSchedule {
  std::string source;  // "xer", "xml" or "xlsx"
  std::string file;
  std::string project;
  std::optional<int64_t> data_date;
  std::vector<CAct> acts;
  std::string imported_at;
};

// JSON field lists, in declaration order. A stored programme may lack
// `imported_at` (the store sets it from the row).
ORVEL_JSON_RECORD(CAct, field("code", &T::code), field("name", &T::name), field("start", &T::start),
                  field("finish", &T::finish), field("pct", &T::pct), field("tf", &T::tf),
                  field("critical", &T::critical))
ORVEL_JSON_RECORD(ConsultantSchedule, field("source", &T::source), field("file", &T::file),
                  field("project", &T::project), field("data_date", &T::data_date),
                  field("acts", &T::acts), defaulted("imported_at", &T::imported_at))

}  // namespace orvel
