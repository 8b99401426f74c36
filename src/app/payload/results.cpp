/*
 * Orders a JSON tree's object members by key, recursively and in place; arrays keep their item
 * order and scalars stay untouched.
 */
#include "app/payload/results.h"

#include <algorithm>

namespace orvel::payload {

void sort_members(json::Value& value) {
  if (value.is_array()) {
    for (json::Value& item : value.as_array()) sort_members(item);
  } else if (value.is_object()) {
    json::Object& members = value.as_object();
    for (json::Member& m : members) sort_members(m.value);
    std::ranges::sort(members, {}, &json::Member::key);
  }
}

}  // namespace orvel::payload
