// Descriptions of JSON values in reading errors ("invalid type: {found},
// expected {expected}"): "null", "boolean `true`", "integer `-1`",
// "floating point `3.0`" (the float as the writers spell it: 1e16, 1.5e-7),
// "string \"...\"", "sequence", "map".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/value.h"

namespace orvel::json {

std::string describe(const Value& value);
std::string describe_integer(std::int64_t i);
std::string describe_unsigned(std::uint64_t u);
std::string describe_float(double d);
// "string " and the text quoted: '"', '\', tab, line feed and carriage return
// as backslash escapes; other control, unprintable and combining characters
// (Arabic vowel marks among them) as \u{hex}.
std::string describe_string(std::string_view s);

// The standard reading error texts.
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

}  // namespace orvel::json
