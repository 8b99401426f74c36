// How one JSON value becomes one typed value, with the reader's texts:
// "invalid type: {found}, expected {expecting}", "invalid value: ...",
// "invalid length {n}, expected ...". Command arguments and record fields are
// read by these same kinds.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/describe.h"
#include "core/json/value.h"
#include "core/result.h"

namespace orvel::payload {

// The reader's texts for a refused value.
inline std::string invalid_type(const json::Value& found, std::string_view expecting) {
  return json::invalid_type(json::describe(found), expecting);
}
inline std::string invalid_value(const json::Value& found, std::string_view expecting) {
  return json::invalid_value(json::describe(found), expecting);
}
using json::invalid_length;

// Kind<T>::read(value) gives the T or the reader's text; Kind<T>::expecting
// names the kind in those texts.
template <class T>
struct Kind;

template <>
struct Kind<std::int64_t> {
  static constexpr std::string_view expecting = "i64";
  static Result<std::int64_t> read(const json::Value& v);
};

template <>
struct Kind<std::uint64_t> {
  static constexpr std::string_view expecting = "usize";
  static Result<std::uint64_t> read(const json::Value& v);
};

template <>
struct Kind<std::uint32_t> {
  static constexpr std::string_view expecting = "u32";
  static Result<std::uint32_t> read(const json::Value& v);
};

template <>
struct Kind<double> {
  static constexpr std::string_view expecting = "f64";
  static Result<double> read(const json::Value& v);
};

template <>
struct Kind<std::string> {
  static constexpr std::string_view expecting = "a string";
  static Result<std::string> read(const json::Value& v);
};

template <>
struct Kind<bool> {
  static constexpr std::string_view expecting = "a boolean";
  static Result<bool> read(const json::Value& v);
};

// Any JSON value, taken whole.
template <>
struct Kind<json::Value> {
  static Result<json::Value> read(const json::Value& v) { return v; }
};

// Null (or an absent key) gives none; anything else is read as T.
template <class T>
struct Kind<std::optional<T>> {
  static constexpr bool optional = true;
  static Result<std::optional<T>> read(const json::Value& v) {
    if (v.is_null()) return std::optional<T>();
    Result<T> inner = Kind<T>::read(v);
    if (!inner) return fail(std::move(inner).error());
    return std::optional<T>(std::move(*inner));
  }
};

template <class T>
struct Kind<std::vector<T>> {
  static constexpr std::string_view expecting = "a sequence";
  static Result<std::vector<T>> read(const json::Value& v) {
    if (!v.is_array()) return fail(invalid_type(v, expecting));
    std::vector<T> out;
    out.reserve(v.as_array().size());
    for (const json::Value& element : v.as_array()) {
      Result<T> item = Kind<T>::read(element);
      if (!item) return fail(std::move(item).error());
      out.push_back(std::move(*item));
    }
    return out;
  }
};

// A pair of texts written as a two-element array.
template <>
struct Kind<std::pair<std::string, std::string>> {
  static constexpr std::string_view expecting = "a tuple of size 2";
  static Result<std::pair<std::string, std::string>> read(const json::Value& v);
};

// An object whose member values are read as T; member order is not kept.
template <class T>
struct Kind<std::map<std::string, T>> {
  static constexpr std::string_view expecting = "a map";
  static Result<std::map<std::string, T>> read(const json::Value& v) {
    if (!v.is_object()) return fail(invalid_type(v, expecting));
    std::map<std::string, T> out;
    for (const json::Member& m : v.as_object()) {
      Result<T> item = Kind<T>::read(m.value);
      if (!item) return fail(std::move(item).error());
      out.insert_or_assign(m.key, std::move(*item));
    }
    return out;
  }
};

template <class T>
concept OptionalKind = requires { Kind<T>::optional; };

}  // namespace orvel::payload
