/*
 * Checks how messages are sealed and opened under a 32-byte key and a context text built from the
 * path. The refusal table opens sealed messages with a key, context or byte that does not fit and
 * expects the same error for each. The other tests fix the sizes, the order of the input checks,
 * the in-place forms, and the byte order and limits of the clock field.
 */
#include "app/net/sealed.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel::net {
namespace {

const std::string kKey(32, 'k');

TEST(Sealed, EmptyPlaintextSealsTo28BytesAndNoncesAreFresh) {
  auto a = seal_message(kKey, "/rpc/call", "");
  ASSERT_TRUE(a);
  // Sealing adds 28 bytes to an empty body, and ShortMessagesAndBadKeys expects one byte less to
  // be turned away as too short.
  EXPECT_EQ(a->size(), 28u);
  EXPECT_EQ(open_sealed(kKey, "/rpc/call", *a), "");

  auto b = seal_message(kKey, "/rpc/call", "same");
  auto c = seal_message(kKey, "/rpc/call", "same");
  ASSERT_TRUE(b && c);
  // Equal plaintexts must differ once sealed, which shows that a fresh nonce goes into each.
  EXPECT_NE(*b, *c);
  EXPECT_EQ(open_sealed(kKey, "/rpc/call", *b), "same");
  EXPECT_EQ(open_sealed(kKey, "/rpc/call", *c), "same");
}

TEST(Sealed, OpensOnlyUnderItsPathKeyDirectionSessionAndRequest) {
  const std::string token(48, 'a');
  auto request = seal_message(kKey, request_ad("/rpc/call", ""), "body");
  auto signed_in = seal_message(kKey, request_ad("/rpc/call", token), "body");
  const std::string nonce = request->substr(0, kNonceBytes);
  auto reply = seal_message(kKey, reply_ad("/rpc/call", nonce), "body");
  ASSERT_TRUE(request && signed_in && reply);
  const std::string other_key(32, 'o');
  std::string changed = *request;
  changed.back() ^= 1;
  struct Case {
    std::string key, ad, message;
  };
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
  // The length is given because the text holds a zero byte: 11 characters of path, the zero and
  // the t make 13.
  EXPECT_EQ(request_ad("/rpc/upload?name=61", "t"), std::string("/rpc/upload\0t", 13));
  EXPECT_EQ(reply_ad("/rpc/upload?name=61", "nonce"), "/rpc/upload#rnonce");
  EXPECT_EQ(open_sealed(kKey, request_ad("/rpc/call?anything", ""), *request), "body");
  EXPECT_EQ(open_sealed(kKey, request_ad("/rpc/call?x", token), *signed_in), "body");
  EXPECT_EQ(open_sealed(kKey, reply_ad("/rpc/call", nonce), *reply), "body");
}

TEST(Sealed, ShortMessagesAndBadKeys) {
  EXPECT_EQ(open_sealed(kKey, "/", std::string(27, 'x')).error(), kShortMessage);
  // The size is checked before the key: with the same bad key, 27 bytes report a short message and
  // 28 a bad key.
  EXPECT_EQ(open_sealed("short", "/", std::string(27, 'x')).error(), kShortMessage);
  EXPECT_EQ(open_sealed("short", "/", std::string(28, 'x')).error(), kBadKey);
  EXPECT_EQ(seal_message("short", "/", "x").error(), kBadKey);
}

TEST(Sealed, InPlaceFormsMatchTheCopyingOnes) {
  const std::string body(100000, 'b');
  std::string buffer = sealing_buffer(body.size());
  // The body goes in after the room left for the nonce, so sealing can work within this one
  // buffer.
  buffer.replace(kNonceBytes, body.size(), body);
  ASSERT_TRUE(seal_in_place(kKey, "/rpc/upload", buffer));
  EXPECT_EQ(open_sealed(kKey, "/rpc/upload", buffer), body);
  ASSERT_TRUE(open_in_place(kKey, "/rpc/upload", buffer));
  EXPECT_EQ(buffer, body);
}

TEST(Sealed, ClockFieldAndItsWindow) {
  char at[8];
  put_clock(at, 0x0102030405060708ULL);
  // The highest byte comes first, whatever the machine's own byte order.
  EXPECT_EQ(std::string(at, 8), "\x01\x02\x03\x04\x05\x06\x07\x08");
  EXPECT_EQ(read_clock(at), 0x0102030405060708ULL);
  const std::uint64_t now = 1'700'000'000'000;
  // Both ends of the window count as inside: 600,000 ms, ten minutes, passes either way and one
  // millisecond more fails.
  EXPECT_TRUE(within_clock_window(now - 600'000, now));
  EXPECT_TRUE(within_clock_window(now + 600'000, now));
  EXPECT_FALSE(within_clock_window(now - 600'001, now));
  EXPECT_FALSE(within_clock_window(now + 600'001, now));
  EXPECT_FALSE(within_clock_window(0, now));  // a clock before 1970 sends zeros
  EXPECT_GT(clock_ms(), now);
}

}  // namespace
}  // namespace orvel::net
