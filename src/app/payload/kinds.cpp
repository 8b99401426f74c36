#include "app/payload/kinds.h"

#include <charconv>
#include <limits>

#include "core/json/write.h"

namespace orvel::payload {

std::string describe(const json::Value& v) {
  std::string out;
  switch (v.type()) {
    case json::Type::Null:
      return "null";
    case json::Type::Bool:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case json::Type::Int:
    case json::Type::UInt: {
      char buf[24];
      auto r = v.type() == json::Type::Int ? std::to_chars(buf, buf + sizeof buf, v.as_int())
                                           : std::to_chars(buf, buf + sizeof buf, v.as_uint());
      out = "integer `";
      out.append(buf, r.ptr);
      out += '`';
      return out;
    }
    case json::Type::Double:
      out = "floating point `";
      json::append_float(out, v.as_double());
      out += '`';
      return out;
    case json::Type::String:
      out = "string ";
      json::append_string(out, v.as_string());
      return out;
    case json::Type::Array:
      return "sequence";
    case json::Type::Object:
      return "map";
  }
  return out;
}

std::string invalid_type(const json::Value& found, std::string_view expecting) {
  std::string out = "invalid type: " + describe(found) + ", expected ";
  out += expecting;
  return out;
}

std::string invalid_value(const json::Value& found, std::string_view expecting) {
  std::string out = "invalid value: " + describe(found) + ", expected ";
  out += expecting;
  return out;
}

std::string invalid_length(std::size_t length, std::string_view expecting) {
  std::string out = "invalid length " + std::to_string(length) + ", expected ";
  out += expecting;
  return out;
}

Result<std::int64_t> Kind<std::int64_t>::read(const json::Value& v) {
  if (v.type() == json::Type::Int) return v.as_int();
  if (v.type() == json::Type::UInt) {
    if (v.as_uint() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail(invalid_value(v, expecting));
    }
    return static_cast<std::int64_t>(v.as_uint());
  }
  return fail(invalid_type(v, expecting));
}

Result<std::uint64_t> Kind<std::uint64_t>::read(const json::Value& v) {
  if (v.type() == json::Type::UInt) return v.as_uint();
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
  if (a.size() > 2) return fail(invalid_length(a.size(), "fewer elements in array"));
  return std::pair{std::move(*first), std::move(*second)};
}

}  // namespace orvel::payload
