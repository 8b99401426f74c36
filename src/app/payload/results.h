// How a command's success value leaves: as compact JSON text for the page
// (record members in declaration order) and as a JSON value for the office
// router (objects sorted by key bytes). A raw JSON value is written with its
// object members sorted on both roads; a fraction that is not finite is null.
#pragma once

#include <string>
#include <type_traits>

#include "core/json/codec.h"
#include "store/types/consultant.h"
#include "store/types/finance.h"
#include "store/types/qa.h"
#include "store/types/recovery.h"
#include "store/types/reports.h"
#include "store/types/template.h"

namespace orvel::payload {

// Sorts the members of every object inside `value` by key bytes: the form in
// which the office route carries values.
void sort_members(json::Value& value);

template <class T>
inline constexpr bool kIsRawJson =
    std::is_same_v<T, json::Value> || std::is_same_v<T, std::optional<json::Value>>;

// Records that carry raw JSON: their JSON members get sorted members before
// the page's text is written in declaration order.
inline void sort_raw(VillaModelRecord& r) { sort_members(r.model); }
inline void sort_raw(DxfTemplate& r) { sort_members(r.map); }
inline void sort_raw(ReportSummary& r) {
  sort_members(r.header);
  sort_members(r.kpi);
}
inline void sort_raw(ReportDetail& r) {
  sort_raw(static_cast<ReportSummary&>(r));
  sort_members(r.snapshot);
  sort_members(r.photos_data);
}

template <class T>
concept CarriesRawJson = requires(T& t) { sort_raw(t); };

template <CarriesRawJson T>
void sort_raw(std::optional<T>& v) {
  if (v) sort_raw(*v);
}
template <CarriesRawJson T>
void sort_raw(std::vector<T>& v) {
  for (T& item : v) sort_raw(item);
}

// The page's reply text of a success value.
template <class T>
std::string reply_text(const T& v) {
  if constexpr (kIsRawJson<T>) {
    return json::to_text(v, {.sorted = true});
  } else if constexpr (requires(T& t) { sort_raw(t); }) {
    T copy = v;
    sort_raw(copy);
    return json::to_text(copy);
  } else {
    return json::to_text(v);
  }
}

// The office router's reply value of a success value.
template <class T>
json::Value reply_value(const T& v) {
  json::Value out = json::to_value(v);
  sort_members(out);
  return out;
}

}  // namespace orvel::payload
