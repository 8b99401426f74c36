/*
 * Holds the crypto wrappers to published RFC vectors where it has them, and to round trips and
 * refusals elsewhere. Inputs come from hex text or byte_run, and results are compared as lowercase
 * hex. Beyond correct output, the tests fix what callers rely on: altered data, wrong keys and
 * badly sized inputs are refused, and a failed tag check leaves zeros behind.
 */
#include "core/crypto.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text.h"

namespace orvel::crypto {
namespace {

std::string unhex(std::string_view hex) { return hex_decode(hex).value(); }

std::string hex(const Key32& key) { return hex_lower(bytes_of(key)); }

// Gives consecutive byte values: byte_run(0xb0, 80) runs from 0xb0 to 0xff, the highest start that
// fits 80 values without wrapping.
std::string byte_run(int from, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<char>(from + i));
  return out;
}

// RFC 5869, appendix A: test cases 1 to 3.
TEST(Hkdf, MatchesTheRfcVectors) {
  struct Case {
    std::string ikm, salt, info;
    std::size_t length;
    std::string okm;
  };
  // The lengths do not fall on SHA-256's 32-byte blocks: 42 takes two blocks and cuts the second
  // to 10 bytes, 82 takes three and cuts the last to 18. The third case has neither salt nor info,
  // so it covers the path that leaves both parameters out.
  const Case cases[] = {
      {std::string(22, '\x0b'), byte_run(0x00, 13), byte_run(0xf0, 10), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {byte_run(0x00, 80), byte_run(0x60, 80), byte_run(0xb0, 80), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e"
       "590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {std::string(22, '\x0b'), "", "", 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Case& c : cases) {
    // The function takes the salt before the key material, the reverse of the order in Case.
    auto okm = hkdf_sha256(c.salt, c.ikm, c.info, c.length);
    ASSERT_TRUE(okm);
    EXPECT_EQ(hex_lower(*okm), c.okm);
  }
}

// RFC 8439, section 2.8.2.
TEST(Aead, MatchesTheRfcVectorAndRefusesAnyChange) {
  const std::string key = byte_run(0x80, 32);
  const std::string nonce = unhex("070000004041424344454647");
  const std::string ad = unhex("50515253c0c1c2c3c4c5c6c7");
  const std::string plain =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  std::string data = plain;
  std::uint8_t tag[kAeadTagBytes];
  auto* n = reinterpret_cast<const std::uint8_t*>(nonce.data());
  // Points into data's own buffer, so encrypting in place changes `data` itself. The later
  // assignments restore text of the same length, which fits the buffer already there.
  auto* d = reinterpret_cast<std::uint8_t*>(data.data());
  ASSERT_TRUE(aead_encrypt(key, n, ad, d, data.size(), tag));
  EXPECT_EQ(hex_lower(data),
            "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb"
            "69da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad"
            "675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116");
  EXPECT_EQ(hex_lower(std::string_view(reinterpret_cast<char*>(tag), sizeof tag)),
            "1ae10b594f09e26a7e902ecbd0600691");

  const std::string cipher = data;
  // One flipped bit in the ciphertext must be enough to fail the tag.
  data[5] ^= 1;
  EXPECT_FALSE(aead_decrypt(key, n, ad, d, data.size(), tag));
  // The failed attempt zeroed the buffer, so the ciphertext is put back before the next one.
  data = cipher;
  EXPECT_FALSE(aead_decrypt(key, n, "other", d, data.size(), tag));
  EXPECT_EQ(data, std::string(data.size(), '\0'));  // no unverified plaintext is left
  data = cipher;
  EXPECT_FALSE(aead_decrypt(std::string(31, 'k'), n, ad, d, data.size(), tag));
  // No restore is needed here: the 31-byte key was refused before the buffer was touched.
  ASSERT_TRUE(aead_decrypt(key, n, ad, d, data.size(), tag));
  EXPECT_EQ(data, plain);
}

// RFC 7748, section 6.1.
TEST(X25519, AgreesWithTheRfcVectorAndRefusesShortKeys) {
  Key32 alice =
      *key_from(unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  const std::string bob_public =
      unhex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  auto shared = x25519_shared(alice, bob_public);
  ASSERT_TRUE(shared);
  EXPECT_EQ(hex(*shared), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_FALSE(x25519_shared(alice, bob_public.substr(1)));
  // This key has the right length, so it passes the size check and is refused for its all-zero
  // result.
  EXPECT_FALSE(x25519_shared(alice, std::string(32, '\0')));  // low-order point

  auto a = x25519_keypair();
  auto b = x25519_keypair();
  ASSERT_TRUE(a && b);
  // Each side combines its own private key with the other's public key, and both must arrive at
  // the same secret.
  EXPECT_EQ(x25519_shared(a->private_key, bytes_of(b->public_key)),
            x25519_shared(b->private_key, bytes_of(a->public_key)));
}

// RFC 4231, test case 2, given in two parts.
TEST(Hmac, MatchesTheRfcVectorWhateverTheSplit) {
  EXPECT_EQ(hex(hmac_sha256("Jefe", {"what do ya want ", "for nothing?"})),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_TRUE(equal_constant_time("abc", "abc"));
  EXPECT_FALSE(equal_constant_time("abc", "abd"));
  EXPECT_FALSE(equal_constant_time("abc", "abcd"));
}

TEST(XAead, OpensOnlyWithTheSameKeyAndData) {
  Key32 key{};
  key[0] = 7;
  const std::string sealed = xaead_seal(key, "ad", "secret");
  // Nonce 24, ciphertext 6 (as long as "secret") and tag 16 make 46 bytes.
  EXPECT_EQ(sealed.size(), kXNonceBytes + 6 + 16);
  EXPECT_EQ(xaead_open(key, "ad", sealed), "secret");
  EXPECT_FALSE(xaead_open(key, "other", sealed));
  Key32 other = key;
  other[1] = 1;
  EXPECT_FALSE(xaead_open(other, "ad", sealed));
  // Twenty bytes cannot even hold the nonce, so this is refused on length before any decryption.
  EXPECT_FALSE(xaead_open(key, "ad", sealed.substr(0, 20)));
  EXPECT_NE(xaead_seal(key, "ad", "secret"), sealed);  // a fresh nonce each time
  // An empty text seals to 40 bytes and must open as an empty string, which is distinct from none.
  EXPECT_EQ(xaead_open(key, "", xaead_seal(key, "", "")), "");
}

TEST(Argon2, IsDeterministicAndRefusesShortSalts) {
  // One pass over 64 KiB in one lane keeps the test quick; Argon2 needs at least 8 KiB for each
  // lane.
  const Argon2Cost cheap{1, 64, 1};
  auto a = argon2id("12345678", "salt-of-16-bytes", cheap);
  ASSERT_TRUE(a);
  EXPECT_EQ(a, argon2id("12345678", "salt-of-16-bytes", cheap));
  EXPECT_NE(a, argon2id("12345679", "salt-of-16-bytes", cheap));
  // Five bytes of salt fall below the library's minimum of eight.
  EXPECT_FALSE(argon2id("12345678", "short", cheap));
}

}  // namespace
}  // namespace orvel::crypto
