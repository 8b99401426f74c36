// Pairing: how a computer of the office gets the 32-byte key that seals its
// every later request. The administrator reads an 8-digit code out from the
// main device; the other computer sends a fresh X25519 public key with a MAC
// keyed by the code, the main device answers with its own, and both derive
// the same device key. The code never travels.
//
// The code has only 10^8 values, so a MAC keyed by it directly would give it
// away to anyone who captures one request. The MAC key is therefore
// Argon2id(code, salt = SHA-256 of the requesting side's public key), at
// 64 MiB and several passes, computed one at a time on the main device; the
// device key is derived over both public keys. A code serves one pairing,
// lives 10 minutes and dies at the fifth wrong MAC.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.h"
#include "core/json/value.h"
#include "core/result.h"

namespace orvel {
struct AppState;
}

namespace orvel::net {

inline constexpr crypto::Argon2Cost kPairingCost{3, 64 * 1024, 1};

inline constexpr std::string_view kBadData = "بيانات غلط";
inline constexpr std::string_view kNoCode =
    "مفيش كود ربط شغال — اطلب كود جديد من «الإعدادات» على الجهاز الرئيسي";
inline constexpr std::string_view kCodeExpired = "الكود انتهى — اطلب كود جديد من الجهاز الرئيسي";
inline constexpr std::string_view kWrongCode = "الكود غلط — اكتبه زي ما ظاهر على الجهاز الرئيسي";
inline constexpr std::string_view kWrongCodeTooOften =
    "الكود غلط أكتر من مرة — اطلب كود جديد من الجهاز الرئيسي";
inline constexpr std::string_view kMainUnreachable =
    "الجهاز الرئيسي مش متاح — اتأكد إنه شغال وإن أورفل مفتوح عليه، وإن الجهازين على نفس شبكة "
    "المكتب";
inline constexpr std::string_view kOddReply = "رد غريب من الجهاز الرئيسي";
inline constexpr std::string_view kWrongFingerprint =
    "الجهاز اللي رد مش هو الجهاز الرئيسي بتاعك (البصمة غلط) — اتأكد من العنوان";
inline constexpr std::string_view kMainKeyBad = "مفتاح الجهاز الرئيسي غلط";

// A new code of 8 digits, valid for 600 s; replaces the previous one.
Result<std::string> new_pairing_code();

// The main device's half of POST /rpc/pair: the success reply
// {"device","mac","name","pub"} or {"err": text}.
json::Value answer_pairing_request(AppState& state, std::string_view body);

struct PairingResult {
  std::string device;
  std::string key;  // 32 bytes
  std::optional<std::string> name;
};

// The linking computer's half: POST BASE/rpc/pair with the code and NAME.
Result<PairingResult> request_pairing(std::string_view base, std::string_view code,
                                      std::string_view name);

// The MAC key of a pairing: Argon2id over the code, salted with the hash of
// the requesting side's public key.
std::optional<crypto::Key32> pair_mac_key(std::string_view code, std::string_view request_pub,
                                          crypto::Argon2Cost cost = kPairingCost);
crypto::Key32 compute_pair_mac(const crypto::Key32& mac_key,
                               std::initializer_list<std::string_view> parts);
bool verify_pair_mac(const crypto::Key32& mac_key, std::initializer_list<std::string_view> parts,
                     std::string_view mac);
// HKDF over the X25519 secret, salted with the MAC key, bound to both keys.
std::optional<std::string> derive_device_key(const crypto::Key32& own_private,
                                             std::string_view peer_public,
                                             const crypto::Key32& mac_key,
                                             std::string_view request_pub,
                                             std::string_view reply_pub);

// Labels fixed for every installation.
inline constexpr std::string_view kRequestTag = "orvel-pairQ";
inline constexpr std::string_view kReplyTag = "orvel-pairR";
inline constexpr std::string_view kKeyLabel = "orvel-device-k2";

// How hard the pairing's Argon2id step works; tests make it cheap.
void set_pairing_cost(crypto::Argon2Cost cost);
crypto::Argon2Cost pairing_cost();

}  // namespace orvel::net
