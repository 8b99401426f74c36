// Arguments of a write that are secrets (a new account's password, a reset
// one): they reach the command that takes them and nothing else — no
// request's hash, no record of either computer, nothing told back.
#pragma once

#include <string_view>

#include "core/json/value.h"

namespace orvel::net {

inline bool is_secret_arg(std::string_view key) { return key == "password"; }

// ARGS without its secrets (an object's members that are; anything else as
// it is).
inline json::Value without_secrets(const json::Value& args) {
  if (!args.is_object()) return args;
  json::Value out = json::Value::object();
  for (const json::Member& m : args.as_object())
    if (!is_secret_arg(m.key)) out.set(m.key, m.value);
  return out;
}

}  // namespace orvel::net
