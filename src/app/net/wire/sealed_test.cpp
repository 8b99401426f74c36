/*
 * Checks sealing, opening, the clock field and the head authenticator against the real cipher and
 * HMAC, under fixed 32-byte keys. The tests first build a valid message or header value, then show
 * that it is accepted as made and refused once a part of its context or bytes changes. Refusals
 * are compared by their exact error text, which also pins down which check answered first.
 */
#include "app/net/wire/sealed.h"

#include <gtest/gtest.h>

#include <string>

#include "app/net/wire/sealed_head.h"
#include "core/text.h"

namespace orvel::net {
namespace {

const std::string kKey(32, 'k');

TEST(Sealed, EmptyPlaintextSealsTo28BytesAndNoncesAreFresh) {
  auto a = seal_message(kKey, "/rpc/call", "");
  ASSERT_TRUE(a);
  // 12 bytes of nonce and 16 of tag around no ciphertext.
  EXPECT_EQ(a->size(), 28u);
  EXPECT_EQ(open_sealed(kKey, "/rpc/call", *a), "");

  auto b = seal_message(kKey, "/rpc/call", "same");
  auto c = seal_message(kKey, "/rpc/call", "same");
  ASSERT_TRUE(b && c);
  // Key, additional data and plaintext are equal, so only the random nonce can make these differ.
  EXPECT_NE(*b, *c);
  EXPECT_EQ(open_sealed(kKey, "/rpc/call", *b), "same");
  EXPECT_EQ(open_sealed(kKey, "/rpc/call", *c), "same");
}

TEST(Sealed, OpensOnlyUnderItsPathKeyDirectionSessionAndRequest) {
  const std::string token(48, 'a');
  auto request = seal_message(kKey, request_ad("/rpc/call", ""), "body");
  auto signed_in = seal_message(kKey, request_ad("/rpc/call", token), "body");
  // The nonce travels in clear at the front of the message, so the answering side can read it
  // there and bind its reply to this request.
  const std::string nonce = request->substr(0, kNonceBytes);
  auto reply = seal_message(kKey, reply_ad("/rpc/call", nonce), "body");
  ASSERT_TRUE(request && signed_in && reply);
  const std::string other_key(32, 'o');
  std::string changed = *request;
  // The last byte belongs to the tag, so one flipped bit there must be enough for a refusal with
  // nonce and ciphertext intact.
  changed.back() ^= 1;
  struct Case {
    std::string key, ad, message;
  };
  // Every row has a 32-byte key and a full-length message, so it passes the size checks and is
  // refused by the tag check itself.
  const Case refused[] = {
      {kKey, "/rpc/login", *request},
      {kKey, request_ad("/rpc/call", ""), *reply},  // a reply is no request
      {kKey, reply_ad("/rpc/call", nonce), *request},
      {other_key, "/rpc/call", *request},
      {kKey, "/rpc/call", changed},
      // A session header added, dropped or swapped on the way.
      {kKey, request_ad("/rpc/call", token), *request},
      {kKey, request_ad("/rpc/call", ""), *signed_in},
      {kKey, request_ad("/rpc/call", std::string(48, 'b')), *signed_in},
      // A reply to another request, or with no request named.
      {kKey, reply_ad("/rpc/call", signed_in->substr(0, kNonceBytes)), *reply},
      {kKey, "/rpc/call#r", *reply},
  };
  for (const Case& c : refused)
    EXPECT_EQ(open_sealed(c.key, c.ad, c.message).error(), kNotFromLinked) << c.ad;
  // The query is not authenticated: the same message opens under any query.
  EXPECT_EQ(request_path("/rpc/call?x=1?y"), "/rpc/call");
  // The explicit length is needed because the literal holds a NUL: 11 bytes of path, the NUL and
  // one of session make 13.
  EXPECT_EQ(request_ad("/rpc/upload?name=61", "t"), std::string("/rpc/upload\0t", 13));
  EXPECT_EQ(reply_ad("/rpc/upload?name=61", "nonce"), "/rpc/upload#rnonce");
  EXPECT_EQ(open_sealed(kKey, request_ad("/rpc/call?anything", ""), *request), "body");
  EXPECT_EQ(open_sealed(kKey, request_ad("/rpc/call?x", token), *signed_in), "body");
  EXPECT_EQ(open_sealed(kKey, reply_ad("/rpc/call", nonce), *reply), "body");
}

TEST(Sealed, ShortMessagesAndBadKeys) {
  EXPECT_EQ(open_sealed(kKey, "/", std::string(27, 'x')).error(), kShortMessage);
  // Length is checked before the key, so the bad key shows only from 28 bytes on, as in the next
  // line.
  EXPECT_EQ(open_sealed("short", "/", std::string(27, 'x')).error(), kShortMessage);
  EXPECT_EQ(open_sealed("short", "/", std::string(28, 'x')).error(), kBadKey);
  EXPECT_EQ(seal_message("short", "/", "x").error(), kBadKey);
}

TEST(Sealed, InPlaceFormsMatchTheCopyingOnes) {
  // Far longer than the 12-byte nonce, so moving the plaintext to the front overlaps itself.
  const std::string body(100000, 'b');
  std::string buffer = sealing_buffer(body.size());
  // Replaces a run of equal length, which leaves the buffer's size and the room for the tag as
  // they were.
  buffer.replace(kNonceBytes, body.size(), body);
  ASSERT_TRUE(seal_in_place(kKey, "/rpc/upload", buffer));
  // open_sealed works on a copy, so the buffer is still sealed for the in-place opening that
  // follows.
  EXPECT_EQ(open_sealed(kKey, "/rpc/upload", buffer), body);
  ASSERT_TRUE(open_in_place(kKey, "/rpc/upload", buffer));
  EXPECT_EQ(buffer, body);
}

TEST(Sealed, ClockFieldAndItsWindow) {
  char at[8];
  // Eight different bytes, so a swapped or reversed order would show.
  put_clock(at, 0x0102030405060708ULL);
  EXPECT_EQ(std::string(at, 8), "\x01\x02\x03\x04\x05\x06\x07\x08");
  EXPECT_EQ(read_clock(at), 0x0102030405060708ULL);
  const std::uint64_t now = 1'700'000'000'000;
  EXPECT_TRUE(within_clock_window(now - 600'000, now));
  EXPECT_TRUE(within_clock_window(now + 600'000, now));
  EXPECT_FALSE(within_clock_window(now - 600'001, now));
  EXPECT_FALSE(within_clock_window(now + 600'001, now));
  EXPECT_FALSE(within_clock_window(0, now));  // a clock before 1970 sends zeros
  // Reads the real clock, so it holds only where the system time, with any shift, is past the
  // constant above.
  EXPECT_GT(clock_ms(), now);
}

TEST(SealedHead, TheAuthenticatorVouchesForItsDevicePathNonceTimeAndLength) {
  const std::string nonce = "123456789012";
  const std::string value = head_authenticator(kKey, "0123456789ab", "/rpc/call", nonce, 77, 500);
  // 24 digits of nonce, 16 of time and 32 of tag, with two dots between them.
  EXPECT_EQ(value.size(), 74u);
  EXPECT_TRUE(value.starts_with(hex_lower(nonce) + ".000000000000004d.")) << value;
  auto proof = check_head_authenticator(kKey, "0123456789ab", "/rpc/call", value, 500);
  ASSERT_TRUE(proof) << proof.error();
  EXPECT_EQ(proof->nonce, nonce);
  EXPECT_EQ(proof->sent_ms, 77u);
  // Anything else it could be taken for does not check out.
  std::string other_time = value;
  // Index 40 is the last digit of the time: 4d becomes 4e, so 77 turns into 78. The value stays
  // well formed, and the refusal must come from the tag.
  other_time[2 * kNonceBytes + 16] = 'e';
  std::string other_nonce = value;
  // The first byte goes from 0x31 to 0x21, again valid hexadecimal.
  other_nonce[0] = '2';
  struct Case {
    std::string key, device, path, value;
    std::uint64_t length;
  } cases[] = {
      {std::string(32, 'o'), "0123456789ab", "/rpc/call", value, 500},
      {kKey, "0123456789ac", "/rpc/call", value, 500},
      {kKey, "0123456789ab", "/rpc/login", value, 500},
      {kKey, "0123456789ab", "/rpc/call", value, 501},
      {kKey, "0123456789ab", "/rpc/call", other_time, 500},
      {kKey, "0123456789ab", "/rpc/call", other_nonce, 500},
      {kKey, "0123456789ab", "/rpc/call", value.substr(1), 500},
      {kKey, "0123456789ab", "/rpc/call", "", 500},
  };
  // The last two rows, 73 characters and none, fail on length before any decoding, yet give the
  // same error as a wrong tag.
  for (const Case& c : cases) {
    EXPECT_EQ(check_head_authenticator(c.key, c.device, c.path, c.value, c.length).error(),
              kNotFromLinked)
        << c.device << c.path << c.value << c.length;
  }
}

}  // namespace
}  // namespace orvel::net
