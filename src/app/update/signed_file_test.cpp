/*
 * Pins down what the envelope check accepts and how each refusal is classed. Payloads are signed
 * at run time, then wrapped, respelled or damaged by hand, so each table row isolates one property
 * of the format. Unreadable envelopes and unexpected tags must give a message, while every
 * signature problem must give the same bare BadSignature. The last tests cover the text form of
 * public keys, including the built-in one.
 */
#include "app/update/signed_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/update/signer_testing.h"
#include "core/json/codec.h"
#include "core/text.h"

namespace orvel {
namespace {

using testing::TestSigner;
using Kind = SignedFileError::Kind;

constexpr std::string_view kTag = "Corvantis-AdminReset-1";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Its quotes have to be escaped inside the envelope, so even the plain case exercises the
// unescaping.
const std::string kPayload = R"({"kind":"admin_reset","id":"A-1"})";

// The signature with S replaced by S + L (the group order): the same point
// equation holds, so a verifier that reduces S modulo L would accept it.
std::string with_unreduced_s(const std::string& sig_hex) {
  // Written in little-endian order, lowest byte first, the same order in which S is stored in the
  // second half of the signature.
  static const std::string kOrder =
      *hex_decode("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  std::string sig = *hex_decode(sig_hex);
  unsigned carry = 0;
  // Adds byte by byte from the lowest, passing the carry upward: F0 + ED gives 1DD, so DD is
  // stored and 1 carried. A genuine S is below L, and twice L still fits in 32 bytes, so no carry
  // is left over at the end.
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned sum =
        static_cast<unsigned char>(sig[32 + i]) + static_cast<unsigned char>(kOrder[i]) + carry;
    sig[32 + i] = static_cast<char>(sum & 0xFF);
    carry = sum >> 8;
  }
  return hex_lower(sig);
}

// Takes the signature as given, unlike TestSigner::file, which lets the tests pair a payload with
// a wrong or malformed one.
std::string envelope(std::string_view format, std::string_view payload, std::string_view sig) {
  return json::to_text(SignedFile{std::string(format), std::string(payload), std::string(sig)});
}

TEST(SignedFile, AcceptedForms) {
  const TestSigner signer;
  const std::string sig = signer.sig_hex(kPayload);
  std::string upper = sig;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string file = envelope(kTag, kPayload, sig);
  // The envelope may spell the payload's characters with escapes of its own:
  // the signature covers the text after unescaping.
  std::string escaped = file;
  // Replaces the first letter of admin_reset, an "a", with its six-character JSON escape. The tag
  // spells its own word differently, so the search lands in the payload.
  escaped.replace(escaped.find("admin_reset"), 1, "\\u0061");

  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {"plain", file},
      {"one mark", std::string(kBom) + file},
      {"three marks", std::string(kBom) + std::string(kBom) + std::string(kBom) + file},
      {"upper-case sig", envelope(kTag, kPayload, upper)},
      {"escaped payload", escaped},
      {"other order and spacing", "\n { \"sig\" : \"" + sig +
                                      "\",\t\"payload\": " + json::to_text(kPayload) +
                                      ", \"format\":\"" + std::string(kTag) + "\" } \r\n"},
      {"extra member", R"({"comment":"issued by hand","format":")" + std::string(kTag) +
                           R"(","payload":)" + json::to_text(kPayload) + R"(,"sig":")" + sig +
                           "\"}"},
      {"array form",
       "[\"" + std::string(kTag) + "\"," + json::to_text(kPayload) + ",\"" + sig + "\"]"},
  };
  // Whatever the envelope looked like, the returned payload must be identical to the signed text.
  for (const auto& [name, text] : cases) {
    auto r = verify_signed_file(text, kTag, signer.public_key);
    ASSERT_TRUE(r) << name << ": " << r.error().message;
    EXPECT_EQ(*r, kPayload) << name;
  }
}

TEST(SignedFile, UnreadableEnvelopesAreMessages) {
  const TestSigner signer;
  const std::string sig = signer.sig_hex(kPayload);
  const std::string file = envelope(kTag, kPayload, sig);
  // Left without braces and without a signature, so that the rows below can close it with the
  // signature doubled, missing or of the wrong type.
  const std::string members =
      "\"format\":\"" + std::string(kTag) + "\",\"payload\":" + json::to_text(kPayload);
  // Marks are skipped only at the very start: a space in front of one makes the text unreadable,
  // and a mark with nothing after it counts as an empty file.
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {"empty", ""},
      {"white space", " \n\t"},
      {"only a mark", std::string(kBom)},
      {"mark after white space", " " + std::string(kBom) + file},
      {"not JSON", "format: x"},
      {"text after the object", file + " x"},
      {"two objects", file + file},
      {"sig twice", "{" + members + ",\"sig\":\"" + sig + "\",\"sig\":\"" + sig + "\"}"},
      {"sig missing", "{" + members + "}"},
      {"sig not a string", "{" + members + ",\"sig\":12}"},
      {"a string", json::to_text(file)},
      {"short array", "[\"" + std::string(kTag) + "\"," + json::to_text(kPayload) + "]"},
  };
  for (const auto& [name, text] : cases) {
    auto r = verify_signed_file(text, kTag, signer.public_key);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind, Kind::Message) << name;
    EXPECT_FALSE(r.error().message.empty()) << name;
  }
}

TEST(SignedFile, OtherTagIsNamedBeforeAnySignatureWork) {
  const TestSigner signer;
  auto r = verify_signed_file(signer.file("Corvantis-Update-1", kPayload), kTag, signer.public_key);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (SignedFileError{Kind::Message, "نوع ملف غير متوقع «Corvantis-Update-1»"}));
  // Compared exactly: case and white space count, and a bad signature is not looked at.
  for (std::string_view tag : {"corvantis-adminreset-1", " Corvantis-AdminReset-1"}) {
    // The signature "zz" is not even hexadecimal, so getting the tag message proves that the tag
    // is compared first.
    auto other = verify_signed_file(envelope(tag, kPayload, "zz"), kTag, signer.public_key);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message, "نوع ملف غير متوقع «" + std::string(tag) + "»");
  }
}

TEST(SignedFile, BadSignatures) {
  const TestSigner signer;
  const TestSigner other;
  const std::string sig = signer.sig_hex(kPayload);
  std::string changed = kPayload;
  // Changes the id to B-1, which leaves the payload valid JSON of the same length.
  changed[changed.find("A-1")] = 'B';
  // Identity point as key, R the identity and S zero: [0]B - [k]A is the
  // identity for any k, so only the small-order check refuses it.
  const std::string identity = "01" + std::string(62, '0');
  // A point is encoded by its y coordinate, lowest byte first, so a first byte of 1 followed by
  // zeros means y = 1, the identity point.
  PublicKey small_order{};
  small_order[0] = 1;

  struct Case {
    std::string_view name;
    std::string text;
    PublicKey key;
  };
  // The lengths surround the required 128 digits: 126 and 130 decode to 63 and 65 bytes, while 127
  // cannot be split into whole bytes. "payload respaced" means the same JSON with one more space,
  // and it fails because the signature covers bytes, not meaning.
  const std::vector<Case> cases = {
      {"space before sig", envelope(kTag, kPayload, " " + sig), signer.public_key},
      {"126 digits", envelope(kTag, kPayload, sig.substr(0, 126)), signer.public_key},
      {"130 digits", envelope(kTag, kPayload, sig + "00"), signer.public_key},
      {"odd length", envelope(kTag, kPayload, sig.substr(0, 127)), signer.public_key},
      {"not hex", envelope(kTag, kPayload, "g" + sig.substr(1)), signer.public_key},
      {"empty sig", envelope(kTag, kPayload, ""), signer.public_key},
      {"payload changed", envelope(kTag, changed, sig), signer.public_key},
      {"payload respaced", envelope(kTag, R"({"kind": "admin_reset","id":"A-1"})", sig),
       signer.public_key},
      {"other key", envelope(kTag, kPayload, sig), other.public_key},
      {"S not reduced", envelope(kTag, kPayload, with_unreduced_s(sig)), signer.public_key},
      {"small-order key", envelope(kTag, kPayload, identity + std::string(64, '0')), small_order},
  };
  for (const auto& c : cases) {
    auto r = verify_signed_file(c.text, kTag, c.key);
    ASSERT_FALSE(r) << c.name;
    // Comparing the whole error also checks that the message stays empty, so nothing tells these
    // causes apart.
    EXPECT_EQ(r.error(), (SignedFileError{Kind::BadSignature, ""})) << c.name;
  }
}

TEST(PublicKeyText, DecodesOnlyCurvePointsOf32Bytes) {
  const TestSigner signer;
  const std::string hex = hex_lower(signer.public_key);
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The last form starts with a no-break space, so trimming reaches beyond ASCII white space.
  for (const std::string& good : {hex, upper, " \t" + hex + "\n", "\xC2\xA0" + hex}) {
    auto key = parse_public_key_hex(good);
    ASSERT_TRUE(key) << good << ": " << key.error();
    EXPECT_EQ(*key, signer.public_key);
  }
  // Whether digits are missing singly or in pairs decides the message: 63 digits are not valid
  // hexadecimal, while 62 decode to 31 bytes and fail on length. An empty text decodes to zero
  // bytes, so it also fails on length. The row with an inner space keeps 64 characters, which
  // shows that only the ends are trimmed.
  const std::vector<std::pair<std::string, std::string_view>> bad = {
      {hex.substr(1), kKeyNotHex},
      {"x" + hex.substr(1), kKeyNotHex},
      {hex.substr(0, 30) + " " + hex.substr(31), kKeyNotHex},
      {"", kKeyNot32Bytes},
      {hex.substr(2), kKeyNot32Bytes},
      {hex + "00", kKeyNot32Bytes},
      // y = 2 has no x on the curve.
      {"02" + std::string(62, '0'), kKeyNotPoint},
  };
  for (const auto& [text, message] : bad) {
    auto key = parse_public_key_hex(text);
    ASSERT_FALSE(key) << text;
    EXPECT_EQ(key.error(), message) << text;
  }
}

TEST(PublicKeyText, VendorKeyDecodes) {
  // A broken built-in key would stop the program here.
  const PublicKey key = load_vendor_public_key();
  // Writing the key as digits and reading it back must give the same key, which ties the built-in
  // key to the rules for typed ones.
  EXPECT_EQ(parse_public_key_hex(hex_lower(key)), key);
}

}  // namespace
}  // namespace orvel
