// First-run seeding: filling an empty database from the built-in seed
// document and keeping the XER export template in the settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "engine/model.h"
#include "store/db.h"

namespace orvel {

// The ids of the template and the calendar a seeding created.
struct SeededIds {
  std::int64_t template_id = 0;
  std::int64_t calendar_id = 0;
};

using TextPairs = std::vector<std::pair<std::string, std::string>>;

// What seeding writes: the members of the seed document other than the XER
// template.
struct SeedContent {
  std::string template_name;
  const Template* tpl = nullptr;
  std::string calendar_name;
  const HolidayRules* holidays = nullptr;
  const TextPairs* holiday_kind_names = nullptr;
  const TextPairs* settings = nullptr;
};

// When the templates table is empty: reads the seed text and writes the
// villa models, the template, the calendar and the settings pairs in one
// transaction, so that a failure leaves the database empty and the next
// start seeds again. None when the database was seeded before.
Result<std::optional<SeededIds>> seed_database(Connection& conn, std::string_view seed_text);

// Stores the seed document's XER template under "xer_template_v1" when that
// setting is missing; an existing value is never replaced.
Status ensure_xer_template(Connection& conn, std::string_view seed_text);

// The writing steps of seed_database, all in one transaction (a savepoint
// inside a caller's transaction).
Result<SeededIds> seed_content(Connection& conn, const SeedContent& content);

// INSERT OR REPLACE of every model, in list order.
Status seed_models(Connection& conn, const std::vector<VillaModel>& models);

// A new calendar with the rules' fixed, emergency and official days, its
// holiday kinds (sorted, each enabled when listed in enabled_keys) and its
// Ramadan periods. Returns the calendar id.
Result<std::int64_t> seed_calendar(Connection& conn, std::string_view name,
                                   const HolidayRules& rules, const TextPairs& kind_names);

}  // namespace orvel
