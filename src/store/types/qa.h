// QA inspections and their checklist items.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"

namespace orvel {

// An Inspection holds its QaItem checklist by value, so copying an inspection copies the items
// too. Both types reach JSON through the field lists below, and a new member must be added there
// as well. A member listed as defaulted, such as note, may be left out of the JSON and then stays
// empty.
struct QaItem {
  std::string text;
  // The empty string is a value of its own, so branches on the result must treat it apart from
  // "na".
  std::string result;  // "", "ok", "fail" or "na"
  std::optional<std::string> note;
};

struct Inspection {
  int64_t seq = 0;
  std::string act_id;
  std::string kind;
  std::string status;  // "open", "passed" or "failed"
  std::vector<QaItem> items;
  std::vector<std::string> photos;
  std::optional<std::string> notes;
  std::optional<std::string> inspector;
  std::optional<std::string> consultant;
  std::string created_at;
  // Nothing in the type ties this to status, so neither can be worked out from the other.
  std::optional<std::string> signed_at;
};

// JSON field lists, in declaration order.
ORVEL_JSON_RECORD(QaItem, field("text", &T::text), field("result", &T::result),
                  defaulted("note", &T::note))
ORVEL_JSON_RECORD(Inspection, field("seq", &T::seq), field("act_id", &T::act_id),
                  field("kind", &T::kind), field("status", &T::status), field("items", &T::items),
                  field("photos", &T::photos), field("notes", &T::notes),
                  field("inspector", &T::inspector), field("consultant", &T::consultant),
                  defaulted("created_at", &T::created_at), defaulted("signed_at", &T::signed_at))

}  // namespace orvel
