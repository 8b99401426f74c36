// The secrets of the office's writes, named in one place. Arguments that are
// secrets (a new account's password, a reset one) reach the command that
// takes them and nothing else — no request's hash, no record of either
// computer, nothing told back. Replies that carry a live secret (a phone's
// link with its token and the QR of it, a pairing code) go to the one who
// asked and are kept nowhere: the record of the write keeps, in their place,
// a reply of its own that tells a copy of the write, or an ask about it,
// what became of it.
#pragma once

#include <optional>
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

// A command whose successful reply carries a live secret, and the text kept
// in its place: what became of the write, and what to do, since the secret
// itself can never be shown again.
struct SecretReply {
  std::string_view cmd;
  std::string_view kept;
};
inline constexpr SecretReply kSecretReplies[] = {
    {"mobile_pair",
     "الموبايل اتربط على الجهاز الرئيسي، بس الـ QR والرابط بتوعه ما بيتحفظوش عشان محدش ياخدهم، "
     "فمش هيظهروا تاني — لو الموبايل ما اتربطش بيهم، اضغط «إلغاء الربط» قدامه في شاشة «الموبايل» "
     "واعمل QR جديد"},
    {"net_pair_code",
     "كود الربط اتعمل، بس ما بيتحفظش عشان محدش ياخده، فمش هيظهر تاني — اعمل كود جديد من "
     "«الإعدادات» على الجهاز الرئيسي"},
};

// The text kept in place of CMD's successful reply; none when CMD's reply
// holds no secret.
inline std::optional<std::string_view> secret_reply_kept(std::string_view cmd) {
  for (const SecretReply& s : kSecretReplies)
    if (s.cmd == cmd) return s.kept;
  return std::nullopt;
}

// Whether TEXT is one kept in place of a secret reply: the write it answers
// landed.
inline bool kept_in_place_of_secret(std::string_view text) {
  for (const SecretReply& s : kSecretReplies)
    if (s.kept == text) return true;
  return false;
}

}  // namespace orvel::net
