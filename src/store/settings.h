// Text key/value settings kept in table `settings`, and the office-wide
// application settings built on them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "store/db.h"
#include "store/types/user.h"

namespace orvel {

// The value under `key`; none when the key has no row.
Result<std::optional<std::string>> get_setting(Connection& conn, const std::string& key);

// Stores `value` under `key` (an empty text is a value); without a value the
// row is deleted, so NULL is never written.
Status set_setting(Connection& conn, const std::string& key,
                   const std::optional<std::string>& value);

// Company name empty, P6 version "25.12", encoding "auto", automatic backups
// on, 14 kept.
AppSettings app_settings_default();

// The defaults overlaid with the stored keys; stored texts are taken as they
// are, except a number of kept copies outside 1 to 365, which counts as 14.
Result<AppSettings> load_app_settings(Connection& conn);

// Validates every field, then writes the five keys one by one.
Status store_app_settings(Connection& conn, const AppSettings& settings);

// The company logo as a data URL text; none when no logo is stored.
Result<std::optional<std::string>> load_company_logo(Connection& conn);

// Stores the logo, a PNG, JPEG or WEBP data URL of at most 1,500,000 bytes
// whose Base64 part has at least 100 characters (not decoded here); without
// a value the logo is removed.
Status store_company_logo(Connection& conn, const std::optional<std::string>& data_url);

// Projects that are neither deleted nor what-if scenarios.
Result<std::int64_t> count_projects(Connection& conn);

}  // namespace orvel
