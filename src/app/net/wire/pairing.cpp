/*
 * Pairs a computer with the main device through a short code, holding both halves of the exchange.
 * new_pairing_code fills the single slot in office_state(); answer_pairing_request reads it, runs
 * Argon2id with the slot unlocked, checks the MAC, settles the code and only then derives and
 * stores a device key. request_pairing builds the matching request and checks the reply's MAC
 * before deriving the same key. Since the slot is locked only for short steps, a serial number
 * tells whether the code read at the start is still the current one.
 */
#include "app/net/wire/pairing.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "app/net/server/devices.h"
#include "app/net/server/office_state.h"
#include "app/net/wire/discovery.h"
#include "app/net/wire/http_client.h"
#include "app/net/wire/sealed.h"
#include "app/state.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/text.h"
#include "store/audit.h"

namespace orvel::net {
namespace {

constexpr auto kCodeLife = std::chrono::seconds(600);
constexpr std::uint32_t kMaxAttempts = 5;

// Raised for each new code, so two codes that happen to have the same digits still differ.
std::atomic<std::uint64_t> g_code_serial{0};

PoisonableLock<crypto::Argon2Cost>& cost_setting() {
  static PoisonableLock<crypto::Argon2Cost> cost(kPairingCost);
  return cost;
}

// One Argon2id run at a time: each takes 64 MiB.
std::mutex& argon_mutex() {
  static std::mutex m;
  return m;
}

json::Value err(std::string_view text) {
  json::Value v = json::Value::object();
  v.set("err", std::string(text));
  return v;
}

// A member as hexadecimal input: a missing member or one that is not a
// string is the empty text.
std::optional<std::string> hex_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return hex_decode(m && m->is_string() ? std::string_view(m->as_string()) : std::string_view());
}

std::string_view key_view(const crypto::Key32& k) { return crypto::bytes_of(k); }

// The code's life, under its lock: the digits to check the MAC with.
Result<std::string> take_code_for_check(std::uint64_t& serial) {
  ORVEL_ASSIGN(auto slot, office_state().pairing_code.lock());
  if (!*slot) return fail(std::string(kNoCode));
  // An expired code is removed here, so the first request after its life gets kCodeExpired and the
  // next one kNoCode.
  if (std::chrono::steady_clock::now() > (*slot)->expires) {
    slot->reset();
    return fail(std::string(kCodeExpired));
  }
  serial = (*slot)->serial;
  return (*slot)->code;
}

// Ends a check begun by take_code_for_check. If two requests both carry the right code, the first
// to get here empties the slot and the second gets kNoCode. Wrong MACs one to four leave attempts
// at 1 to 4 and return kWrongCode; the fifth reaches kMaxAttempts and removes the code.
Status settle_code(std::uint64_t serial, bool mac_ok) {
  ORVEL_ASSIGN(auto slot, office_state().pairing_code.lock());
  // The code was replaced, used or removed while the MAC was being checked.
  if (!*slot || (*slot)->serial != serial) return fail(std::string(kNoCode));
  if (mac_ok) {
    slot->reset();
    return ok();
  }
  if (++(*slot)->attempts >= kMaxAttempts) {
    slot->reset();
    return fail(std::string(kWrongCodeTooOften));
  }
  return fail(std::string(kWrongCode));
}

}  // namespace

// Both sides must run with the same cost: a different one gives a different MAC key, and the right
// code would be refused as wrong.
void set_pairing_cost(crypto::Argon2Cost cost) {
  if (auto c = cost_setting().lock()) **c = cost;
}

crypto::Argon2Cost pairing_cost() {
  auto c = cost_setting().lock();
  return c ? **c : kPairingCost;
}

Result<std::string> new_pairing_code() {
  // One byte makes one digit, for example 137 gives '7'. The code stays text, so leading zeros
  // count.
  const std::string random = crypto::random_bytes(8);
  std::string code;
  for (unsigned char b : random) code.push_back(static_cast<char>('0' + b % 10));
  ORVEL_ASSIGN(auto slot, office_state().pairing_code.lock());
  *slot = PairingCode{code, std::chrono::steady_clock::now() + kCodeLife, 0, ++g_code_serial};
  return code;
}

std::optional<crypto::Key32> pair_mac_key(std::string_view code, std::string_view request_pub,
                                          crypto::Argon2Cost cost) {
  // Hashing gives a 32-byte salt whatever the length of request_pub, which has not been checked at
  // this point.
  const crypto::Key32 salt = crypto::sha256(request_pub);
  return crypto::argon2id(code, key_view(salt), cost);
}

crypto::Key32 compute_pair_mac(const crypto::Key32& mac_key,
                               std::initializer_list<std::string_view> parts) {
  return crypto::hmac_sha256(key_view(mac_key), parts);
}

bool verify_pair_mac(const crypto::Key32& mac_key, std::initializer_list<std::string_view> parts,
                     std::string_view mac) {
  const crypto::Key32 expected = compute_pair_mac(mac_key, parts);
  // Compared in constant time, so the duration does not show how much of a guessed MAC was right.
  return crypto::equal_constant_time(key_view(expected), mac);
}

std::optional<std::string> derive_device_key(const crypto::Key32& own_private,
                                             std::string_view peer_public,
                                             const crypto::Key32& mac_key,
                                             std::string_view request_pub,
                                             std::string_view reply_pub) {
  auto shared = crypto::x25519_shared(own_private, peer_public);
  if (!shared) return std::nullopt;
  // The order is fixed as request key, then reply key. Both sides must pass them that way round,
  // or they derive different keys.
  std::string info(kKeyLabel);
  info += request_pub;
  info += reply_pub;
  auto key = crypto::hkdf_sha256(key_view(mac_key), key_view(*shared), info, 32);
  crypto::wipe(shared->data(), shared->size());
  return key;
}

json::Value answer_pairing_request(AppState& state, std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return err("بيانات غلط: " + parsed.error());
  const json::Value* name_member = parsed->find("name");
  const std::string name =
      take_chars(name_member && name_member->is_string() ? name_member->as_string() : "جهاز", 60);
  auto pub = hex_member(*parsed, "pub");
  auto mac = hex_member(*parsed, "mac");
  // Malformed hexadecimal ends here, before the code is looked at, and so costs no attempt.
  if (!pub || !mac) return err(kBadData);

  std::uint64_t serial = 0;
  auto code = take_code_for_check(serial);
  if (!code) return err(code.error());
  std::optional<crypto::Key32> mac_key;
  {
    // This mutex is taken before the slot's lock, and the inner block releases the slot before
    // Argon2id starts. A new code can therefore be issued during a slow run.
    std::lock_guard one_at_a_time(argon_mutex());
    // Requests that waited here for a code that is gone end without the work.
    {
      auto slot = office_state().pairing_code.lock();
      if (!slot) return err(slot.error());
      if (!**slot || (**slot)->serial != serial) return err(kNoCode);
    }
    mac_key = pair_mac_key(*code, *pub, pairing_cost());
  }
  // A failed Argon2id run counts as a wrong MAC. Once settle_code has succeeded, mac_key is
  // therefore known to hold a value.
  const bool mac_ok = mac_key && verify_pair_mac(*mac_key, {kRequestTag, *pub}, *mac);
  // The code is used up from here on, so a failure in a later step needs a new code.
  if (auto settled = settle_code(serial, mac_ok); !settled) return err(settled.error());

  auto pair = crypto::x25519_keypair();
  if (!pair) return err(kSealFailed);
  const std::string own_pub(key_view(pair->public_key));
  auto key = derive_device_key(pair->private_key, *pub, *mac_key, *pub, own_pub);
  if (!key) return err(kBadDeviceKey);
  const std::string id = hex_lower(crypto::random_bytes(6));
  auto stored_key = protect_device_key(*key);
  if (!stored_key) return err(stored_key.error());

  Device device{id, name, std::move(*stored_key), device_time_text(), std::nullopt};
  Status saved = update_devices(state, [&](std::vector<PairedDevice>& list) {
    list.push_back({device, *key});
    return ok();
  });
  // Wiped before the save result is examined, so that a failed save clears this copy too.
  crypto::wipe(key->data(), key->size());
  if (!saved) return err(saved.error());
  // The audit entry is best effort: the device is already saved, and a failure here does not undo
  // the pairing.
  if (auto db = state.db.lock()) (void)audit(**db, std::nullopt, "net_pair", "device", name, id);

  // Covering the id and the public key lets the other side notice a change to either.
  const crypto::Key32 reply_mac = compute_pair_mac(*mac_key, {kReplyTag, own_pub, id});
  json::Value out = json::Value::object();
  out.set("device", id);
  out.set("mac", hex_lower(key_view(reply_mac)));
  out.set("name", computer_name());
  out.set("pub", hex_lower(own_pub));
  return out;
}

Result<PairingResult> request_pairing(std::string_view base, std::string_view code,
                                      std::string_view name) {
  auto pair = crypto::x25519_keypair();
  if (!pair) return fail(std::string(kSealFailed));
  // The key pair has to come first, because its public half salts the MAC key.
  const std::string own_pub(key_view(pair->public_key));
  auto mac_key = pair_mac_key(code, own_pub, pairing_cost());
  if (!mac_key) return fail(std::string(kSealFailed));

  json::Value request = json::Value::object();
  request.set("mac", hex_lower(key_view(compute_pair_mac(*mac_key, {kRequestTag, own_pub}))));
  request.set("name", std::string(name));
  request.set("pub", hex_lower(own_pub));
  const std::string body = json::write(request);

  HttpCall call;
  call.url = std::string(base) + "/rpc/pair";
  call.headers = {{"Content-Type", "application/json"}};
  call.body = body;
  call.timeout = std::chrono::seconds(15);
  call.reply_max = 64 * 1024;
  HttpOutcome reply = http_call(call);
  if (reply.status == 0) return fail(std::string(kMainUnreachable));
  // An error with a status below 400 is returned with its own text. From 400 up the body is
  // dropped, so nothing in it is read as a reply.
  if (reply.error) {
    if (reply.status < 400) return fail(*reply.error);
    reply.body.clear();
  }
  auto parsed = json::parse(reply.body);
  const json::Value value = parsed ? std::move(*parsed) : json::Value();
  if (const json::Value* e = value.find("err"); e && e->is_string()) return fail(e->as_string());
  const json::Value* device = value.find("device");
  if (!device || !device->is_string()) return fail(std::string(kOddReply));
  auto peer_pub = hex_member(value, "pub");
  auto peer_mac = hex_member(value, "mac");
  if (!peer_pub || !peer_mac) return fail(std::string(kOddReply));
  // Only a side that knew the code can make this MAC. The reply tag differs from the request tag,
  // so the request's own MAC sent back does not pass. The check precedes the derivation, so no key
  // comes from an unproven peer.
  if (!verify_pair_mac(*mac_key, {kReplyTag, *peer_pub, device->as_string()}, *peer_mac))
    return fail(std::string(kWrongFingerprint));
  // The private and peer keys are mirrored compared with the main device's call, but the last two
  // arguments are again request key, then reply key.
  auto key = derive_device_key(pair->private_key, *peer_pub, *mac_key, own_pub, *peer_pub);
  if (!key) return fail(std::string(kMainKeyBad));
  PairingResult out{device->as_string(), std::move(*key), std::nullopt};
  if (const json::Value* n = value.find("name"); n && n->is_string()) out.name = n->as_string();
  return out;
}

}  // namespace orvel::net
