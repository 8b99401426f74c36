// How a command's success value leaves: as compact JSON text for the page
// (record members in declaration order) and as a JSON value for the office
// router (objects sorted by key bytes). Raw JSON values are written with their
// object members sorted on both roads; a fraction that is not finite is null.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.h"
#include "core/json/write.h"

namespace orvel::payload {

// Out<T>::write(value, writer) appends T's text; Out<T>::value(value) builds
// T's JSON value.
template <class T>
struct Out;

template <>
struct Out<bool> {
  static void write(bool v, json::Writer& w) { w.boolean(v); }
  static json::Value value(bool v) { return v; }
};

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Out<I> {
  static void write(I v, json::Writer& w) {
    if constexpr (std::is_signed_v<I>) {
      w.integer(v);
    } else {
      w.uinteger(v);
    }
  }
  static json::Value value(I v) { return v; }
};

template <>
struct Out<double> {
  static void write(double v, json::Writer& w) { w.number(v); }
  static json::Value value(double v);
};

template <>
struct Out<std::string> {
  static void write(const std::string& v, json::Writer& w) { w.string(v); }
  static json::Value value(const std::string& v) { return v; }
};

template <>
struct Out<json::Value> {
  static void write(const json::Value& v, json::Writer& w) { w.value(v); }
  static json::Value value(const json::Value& v) { return v; }
};

template <class T>
struct Out<std::optional<T>> {
  static void write(const std::optional<T>& v, json::Writer& w) {
    if (v) {
      Out<T>::write(*v, w);
    } else {
      w.null();
    }
  }
  static json::Value value(const std::optional<T>& v) {
    return v ? Out<T>::value(*v) : json::Value();
  }
};

template <class T>
struct Out<std::vector<T>> {
  static void write(const std::vector<T>& v, json::Writer& w) {
    w.begin_array();
    for (const T& item : v) Out<T>::write(item, w);
    w.end_array();
  }
  static json::Value value(const std::vector<T>& v) {
    json::Array out;
    out.reserve(v.size());
    for (const T& item : v) out.push_back(Out<T>::value(item));
    return out;
  }
};

template <class T>
struct Out<std::map<std::string, T>> {
  static void write(const std::map<std::string, T>& v, json::Writer& w) {
    w.begin_object();
    for (const auto& [key, item] : v) {
      w.key(key);
      Out<T>::write(item, w);
    }
    w.end_object();
  }
  static json::Value value(const std::map<std::string, T>& v) {
    json::Object out;
    out.reserve(v.size());
    for (const auto& [key, item] : v) out.push_back({key, Out<T>::value(item)});
    return out;
  }
};

// Sorts the members of every object inside `value` by key bytes: the form in
// which the office route carries values.
void sort_members(json::Value& value);

// The page's reply text of a success value; raw JSON inside is sorted.
template <class T>
std::string reply_text(const T& v) {
  json::Writer w({.sorted = true});
  Out<T>::write(v, w);
  return w.take();
}

// The office router's reply value of a success value.
template <class T>
json::Value reply_value(const T& v) {
  json::Value out = Out<T>::value(v);
  sort_members(out);
  return out;
}

}  // namespace orvel::payload
