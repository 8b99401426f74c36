// What every consultant programme reader must give, whatever its input: an
// error text, or a programme whose activities end no earlier than they start
// and whose stored form reads back the same.
#pragma once

#include <cstdlib>

#include "core/json/codec.h"
#include "core/json/record.h"
#include "core/result.h"
#include "core/unicode.h"
#include "store/consultant_text.h"
#include "store/types/consultant.h"

namespace orvel::fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

inline void check_programme(const Result<ConsultantSchedule>& r) {
  if (!r) {
    check(!r.error().empty() && is_valid_utf8(r.error()));
    return;
  }
  check(!r->acts.empty() && r->acts.size() <= kMaxConsultantActivities);
  for (const CAct& a : r->acts) {
    check(a.finish >= a.start);
    check(is_valid_utf8(a.code) && is_valid_utf8(a.name));
  }
  check(is_valid_utf8(r->project));
  const std::string text = json::to_text(*r);
  auto back = json::from_text<ConsultantSchedule>(text);
  check(back.has_value() && json::to_text(*back) == text);
}

}  // namespace orvel::fuzz
