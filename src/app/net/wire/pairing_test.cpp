/*
 * Exercises pairing from both ends: some tests hand a request straight to answer_pairing_request,
 * others run request_pairing over HTTP against a loopback server. make_request plays the linking
 * computer and keeps its key pair and MAC key, so a test can check the reply and derive the key
 * itself. Its Argon2id cost must equal the one the fixture sets, or right codes would be refused.
 * A successful pairing uses the code up, so tests draw a new one for each further pairing.
 */
#include "app/net/wire/pairing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/net/wire/net_testing.h"
#include "app/net/wire/sealed.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/text.h"

namespace orvel::net {
namespace {

using testing_support::kTestPairingCost;
using testing_support::NetTest;

// A request as the linking computer builds it, with a MAC over CODE.
struct Request {
  crypto::KeyPair pair;
  std::string json;
  crypto::Key32 mac_key;
};

// NAME_MEMBER is pasted into the JSON as it stands, trailing comma included, so an empty one
// leaves the name out. PUB_HEX replaces the public key sent, and the MAC is made over the
// replacement, so it still matches.
Request make_request(std::string_view code, std::string_view name_member = R"("name":"الحاسب",)",
                     std::string pub_hex = "") {
  Request r{*crypto::x25519_keypair(), {}, {}};
  const std::string pub = pub_hex.empty() ? std::string(crypto::bytes_of(r.pair.public_key))
                                          : hex_decode(pub_hex).value();
  r.mac_key = *pair_mac_key(code, pub, kTestPairingCost);
  const std::string mac =
      hex_lower(crypto::bytes_of(compute_pair_mac(r.mac_key, {kRequestTag, pub})));
  r.json = R"({"mac":")" + mac + "\"," + std::string(name_member) + R"("pub":")" + hex_lower(pub) +
           "\"}";
  return r;
}

// Empty for a reply without an error, so a success never equals one of the expected texts.
std::string err_of(const json::Value& v) {
  const json::Value* e = v.find("err");
  return e && e->is_string() ? e->as_string() : std::string();
}

class PairingTest : public NetTest {};

TEST_F(PairingTest, BothSidesDeriveTheSameKeyAndTheCodeServesOnce) {
  start_server();
  auto code = new_pairing_code();
  ASSERT_TRUE(code);
  EXPECT_EQ(code->size(), 8u);
  EXPECT_EQ(keep_digits(*code), *code);
  auto paired = request_pairing(base(), *code, "الحاسب");
  ASSERT_TRUE(paired) << paired.error();
  // The id is six random bytes written as 12 hexadecimal digits.
  EXPECT_EQ(paired->device.size(), 12u);
  EXPECT_EQ(paired->key.size(), 32u);
  EXPECT_EQ(device_key(*state_, paired->device), paired->key);
  // A message sealed with one side's key opens with the other's.
  auto sealed = seal_message(paired->key, "/rpc/call", "x");
  EXPECT_EQ(open_sealed(*device_key(*state_, paired->device), "/rpc/call", *sealed), "x");

  // The first pairing emptied the slot, so the same digits now meet no code at all, and no second
  // device is stored.
  auto second = request_pairing(base(), *code, "آخر");
  EXPECT_EQ(second.error(), kNoCode);
  const auto list = read_devices(*state_);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].stored.name, "الحاسب");
  EXPECT_EQ(list[0].stored.created.size(), 16u);
  EXPECT_FALSE(list[0].stored.last_seen);
}

TEST_F(PairingTest, FiveWrongCodesEndTheCodeAndBadHexCountsNothing) {
  auto code = new_pairing_code().value();
  // Keeps the wrong code different from the real one even when the draw is all zeros.
  const std::string wrong = code == "00000000" ? "11111111" : "00000000";
  // "abc" has an odd number of digits and "zz" has none that are hexadecimal. Had either counted
  // as an attempt, the four wrong codes below would reach five and the right one would fail.
  EXPECT_EQ(err_of(answer_pairing_request(*state_, R"({"pub":"abc","mac":""})")), kBadData);
  EXPECT_EQ(err_of(answer_pairing_request(*state_, R"({"pub":"zz","mac":""})")), kBadData);
  EXPECT_TRUE(err_of(answer_pairing_request(*state_, "{")).starts_with("بيانات غلط: "));
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(err_of(answer_pairing_request(*state_, make_request(wrong).json)), kWrongCode);
  // The right code still pairs after four wrong ones.
  json::Value ok = answer_pairing_request(*state_, make_request(code).json);
  EXPECT_TRUE(ok.find("device")) << json::write(ok);
  // The eleven characters run up to the opening quote of the id, which pins device as the first
  // member written.
  EXPECT_EQ(json::write(ok).substr(0, 11), R"({"device":")");

  // A new code starts again at zero attempts: four wrong MACs leave it alive, the fifth removes
  // it, and then even the right digits get kNoCode.
  code = new_pairing_code().value();
  for (int i = 0; i < 4; ++i) answer_pairing_request(*state_, make_request(wrong).json);
  EXPECT_EQ(err_of(answer_pairing_request(*state_, make_request(wrong).json)), kWrongCodeTooOften);
  EXPECT_EQ(err_of(answer_pairing_request(*state_, make_request(code).json)), kNoCode);
}

TEST_F(PairingTest, ExpiredAndReplacedCodes) {
  auto first = new_pairing_code().value();
  auto second = new_pairing_code().value();
  // The old digits are checked against the new code, so they count as wrong rather than as no
  // code. Two equal draws would pair instead, hence the condition.
  if (first != second) {
    EXPECT_EQ(err_of(answer_pairing_request(*state_, make_request(first).json)), kWrongCode);
  }
  // Moves the expiry one second into the past instead of waiting out the code's 600 seconds.
  if (auto slot = office_state().pairing_code.lock())
    (**slot)->expires = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  EXPECT_EQ(err_of(answer_pairing_request(*state_, make_request(second).json)), kCodeExpired);
  EXPECT_EQ(err_of(answer_pairing_request(*state_, make_request(second).json)), kNoCode);
}

TEST_F(PairingTest, NamesAndKeysOfTheWrongLength) {
  auto code = new_pairing_code().value();
  ASSERT_TRUE(answer_pairing_request(*state_, make_request(code, "").json).find("device"));
  code = new_pairing_code().value();
  ASSERT_TRUE(
      answer_pairing_request(*state_, make_request(code, R"("name":"",)").json).find("device"));
  code = new_pairing_code().value();
  const std::string long_name(70, 'n');
  ASSERT_TRUE(
      answer_pairing_request(*state_, make_request(code, R"("name":")" + long_name + "\",").json)
          .find("device"));
  const auto list = read_devices(*state_);
  ASSERT_EQ(list.size(), 3u);
  // Only a missing name gets the default; an empty one is kept, and 70 letters are cut to 60.
  EXPECT_EQ(list[0].stored.name, "جهاز");
  EXPECT_EQ(list[1].stored.name, "");
  EXPECT_EQ(list[2].stored.name, std::string(60, 'n'));

  // A 31-byte key with a matching MAC uses the code up and fails to derive.
  code = new_pairing_code().value();
  // 62 digits decode to 31 bytes, one short of an X25519 public key.
  EXPECT_EQ(
      err_of(answer_pairing_request(*state_, make_request(code, "", std::string(62, 'a')).json)),
      kBadDeviceKey);
  EXPECT_EQ(err_of(answer_pairing_request(*state_, make_request(code).json)), kNoCode);
}

TEST_F(PairingTest, TheReplyMacCoversTheDeviceIdAndBothKeys) {
  auto code = new_pairing_code().value();
  Request r = make_request(code);
  json::Value reply = answer_pairing_request(*state_, r.json);
  const std::string device = reply.find("device")->as_string();
  const std::string pub = hex_decode(reply.find("pub")->as_string()).value();
  const std::string mac = hex_decode(reply.find("mac")->as_string()).value();
  EXPECT_TRUE(verify_pair_mac(r.mac_key, {kReplyTag, pub, device}, mac));
  std::string other = device;
  // Changes the first digit to another valid one, so only the id's value differs and not its
  // length.
  other[0] = other[0] == 'a' ? 'b' : 'a';
  EXPECT_FALSE(verify_pair_mac(r.mac_key, {kReplyTag, pub, other}, mac));
  // A MAC that lacks its first byte must fail as well, though the other 31 bytes are right.
  EXPECT_FALSE(verify_pair_mac(r.mac_key, {kReplyTag, pub, device}, mac.substr(1)));

  const std::string own(crypto::bytes_of(r.pair.public_key));
  // The linking side's private key with the reply's public key must lead to the key the main
  // device stored.
  auto derived = derive_device_key(r.pair.private_key, pub, r.mac_key, own, pub);
  EXPECT_EQ(derived, device_key(*state_, device));
  // The key depends on both public keys, not on the shared secret alone.
  EXPECT_NE(derive_device_key(r.pair.private_key, pub, r.mac_key, pub, own), derived);
}

TEST_F(PairingTest, TheMacKeyIsSaltedWithTheRequestKey) {
  const std::string pub(32, 'p');
  // Equal inputs must give equal keys, since each side computes the MAC key for itself.
  EXPECT_EQ(pair_mac_key("12345678", pub, kTestPairingCost),
            pair_mac_key("12345678", pub, kTestPairingCost));
  EXPECT_NE(pair_mac_key("12345678", pub, kTestPairingCost),
            pair_mac_key("12345678", std::string(32, 'q'), kTestPairingCost));
}

TEST_F(PairingTest, TheLinkingSideRefusesStrangeAnswers) {
  // Nothing is expected to listen on port 1, so the call ends without an HTTP status.
  EXPECT_EQ(request_pairing("http://127.0.0.1:1", "12345678", "x").error(), kMainUnreachable);
  start_server();
  // The server runs but this test drew no code, so the main device's own error text comes back
  // through the reply.
  EXPECT_EQ(request_pairing(base(), "12345678", "x").error(), kNoCode);
}

}  // namespace
}  // namespace orvel::net
