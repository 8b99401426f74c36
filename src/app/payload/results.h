// How a command's success value leaves: as compact JSON text for the page
// (record members in declaration order) and as a JSON value for the office
// router (objects sorted by key bytes). A raw JSON value is written with its
// object members sorted on both roads; a fraction that is not finite is null.
#pragma once

#include <string>
#include <type_traits>

#include "core/json/record.h"

namespace orvel::payload {

// Sorts the members of every object inside `value` by key bytes: the form in
// which the office route carries values.
void sort_members(json::Value& value);

template <class T>
inline constexpr bool kIsRawJson =
    std::is_same_v<T, json::Value> || std::is_same_v<T, std::optional<json::Value>>;

// The page's reply text of a success value.
template <class T>
std::string reply_text(const T& v) {
  return json::to_text(v, {.sorted = kIsRawJson<T>});
}

// The office router's reply value of a success value.
template <class T>
json::Value reply_value(const T& v) {
  json::Value out = json::to_value(v);
  sort_members(out);
  return out;
}

}  // namespace orvel::payload
