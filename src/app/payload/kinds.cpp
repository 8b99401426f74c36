/*
 * Reads a single JSON value as an integer, double, text, boolean or pair of texts, going by the
 * type the value already has, so the text "3" is not taken for a number. A number whose range does
 * not fit is refused as an invalid value, anything else as an invalid type. The pair hands its
 * members to the text reader and passes on that reader's error.
 */
#include "app/payload/kinds.h"

#include <limits>


namespace orvel::payload {

Result<std::int64_t> Kind<std::int64_t>::read(const json::Value& v) {
  if (v.type() == json::Type::Int) return v.as_int();
  if (v.type() == json::Type::UInt) {
    // Compared while still unsigned: 9223372036854775807 passes, and one more would turn negative
    // in the cast below.
    if (v.as_uint() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail(invalid_value(v, expecting));
    }
    return static_cast<std::int64_t>(v.as_uint());
  }
  return fail(invalid_type(v, expecting));
}

Result<std::uint64_t> Kind<std::uint64_t>::read(const json::Value& v) {
  if (v.type() == json::Type::UInt) return v.as_uint();
  // An Int is refused whatever it holds, so -1 is an invalid value while 2.0 falls through to
  // invalid type.
  if (v.type() == json::Type::Int) return fail(invalid_value(v, expecting));
  return fail(invalid_type(v, expecting));
}

Result<std::uint32_t> Kind<std::uint32_t>::read(const json::Value& v) {
  if (v.type() == json::Type::UInt) {
    if (v.as_uint() > std::numeric_limits<std::uint32_t>::max()) {
      return fail(invalid_value(v, expecting));
    }
    return static_cast<std::uint32_t>(v.as_uint());
  }
  if (v.type() == json::Type::Int) return fail(invalid_value(v, expecting));
  return fail(invalid_type(v, expecting));
}

Result<double> Kind<double>::read(const json::Value& v) {
  if (v.is_number()) return v.to_double();
  return fail(invalid_type(v, expecting));
}

Result<std::string> Kind<std::string>::read(const json::Value& v) {
  if (v.is_string()) return v.as_string();
  return fail(invalid_type(v, expecting));
}

Result<bool> Kind<bool>::read(const json::Value& v) {
  if (v.is_bool()) return v.as_bool();
  return fail(invalid_type(v, expecting));
}

Result<std::pair<std::string, std::string>> Kind<std::pair<std::string, std::string>>::read(
    const json::Value& v) {
  if (!v.is_array()) return fail(invalid_type(v, expecting));
  const json::Array& a = v.as_array();
  if (a.size() < 2) return fail(invalid_length(a.size(), expecting));
  Result<std::string> first = Kind<std::string>::read(a[0]);
  if (!first) return fail(std::move(first).error());
  Result<std::string> second = Kind<std::string>::read(a[1]);
  if (!second) return fail(std::move(second).error());
  // Checked after both members, so [1,"b","c"] is refused for its 1 and not for its length.
  if (a.size() > 2) return fail(invalid_length(a.size(), "fewer elements in array"));
  return std::pair{std::move(*first), std::move(*second)};
}

}  // namespace orvel::payload
