// The built-in seed document: what a new database is born with (villa models,
// company template, working calendar, settings rows, XER export template),
// and `Bundle`, its reading.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "engine/model.h"
#include "store/records.h"
#include "store/xer_template.h"

namespace orvel {

using TextPair = std::pair<std::string, std::string>;

struct Bundle {
  std::string template_name;
  Template template_;  // key "template"
  std::string calendar_name;
  HolidayRules holidays;
  std::vector<TextPair> holiday_kind_names;  // [key, Arabic name]
  std::vector<TextPair> settings;            // [key, value] rows for `settings`
  std::optional<XerTemplate> xer;            // none when absent or null
};

ORVEL_JSON_RECORD(Bundle, field("template_name", &T::template_name),
                  field("template", &T::template_), field("calendar_name", &T::calendar_name),
                  field("holidays", &T::holidays),
                  field("holiday_kind_names", &T::holiday_kind_names),
                  field("settings", &T::settings), defaulted("xer", &T::xer))

// The document's text, carried inside the program (src/store/seed/seed.json,
// written by tools/seed_gen.py). Both first-run seeding and the XER-template
// check read this same text.
std::string_view seed_document();

// Reads a seed document: one JSON value with only white space after it.
// Errors are the reader's texts with " at line L column C"; callers put
// "bundle: " in front.
Result<Bundle> read_bundle(std::string_view text);

}  // namespace orvel
