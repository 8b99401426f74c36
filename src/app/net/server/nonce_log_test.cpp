#include "app/net/server/nonce_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "app/net/wire/sealed.h"
#include "platform/test_dir.h"

namespace orvel::net {
namespace {

namespace fs = std::filesystem;

// The nonce of request N: distinct 12 bytes.
std::string nonce_of(std::uint64_t n) {
  std::string nonce(kNonceBytes, 'n');
  std::memcpy(nonce.data(), &n, sizeof n);
  return nonce;
}

// One computer sends more requests within the clock window than the log
// keeps: it keeps at most its cap, and a request of those it let go is
// still refused, sent again or sealed anew with as old a clock, after a new
// start too. Another computer is not held back by it.
TEST(NonceLog, AComputerOfManyRequestsIsKeptToItsCapAndNothingItForgotPasses) {
  const fs::path root = platform::fresh_test_dir("nonces");
  const fs::path file = root / kNonceFile;
  // What a new start of the program has: nothing of the log in memory.
  auto log = std::make_unique<NonceLog>();
  auto restart = [&] { log = std::make_unique<NonceLog>(); };
  const std::string busy = "aaaaaaaaaaaa", other = "bbbbbbbbbbbb";
  const std::uint64_t now = 1'800'000'000'000;
  auto remember = [&](const std::string& device, const std::string& nonce, std::uint64_t until,
                      std::uint64_t at) { return log->remember(file, device, nonce, until, at); };
  // Request n was sent n ms after the first: each is kept until the clock
  // window would refuse it.
  auto send = [&](const std::string& device, std::uint64_t n) {
    return remember(device, nonce_of(n), now + n + kClockWindowMs, now + n);
  };
  constexpr std::uint64_t kMany = NonceLog::kMaxNonces + 1000;
  std::uint64_t passed = 0;
  for (std::uint64_t n = 0; n < kMany; ++n) passed += send(busy, n) == NonceSeen::kNew;
  EXPECT_EQ(passed, kMany);
  EXPECT_LE(log->kept(busy), NonceLog::kMaxNonces);
  EXPECT_GT(log->kept(busy), 0u);

  const std::uint64_t last = kMany - 1;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "running" : "after a new start");
    EXPECT_EQ(send(busy, last), NonceSeen::kSeen) << "a kept request sent again";
    EXPECT_EQ(send(busy, 0), NonceSeen::kOld) << "a request let go, sent again";
    EXPECT_EQ(remember(busy, nonce_of(kMany + 7), now + 5 + kClockWindowMs, now + last),
              NonceSeen::kOld)
        << "a new request as old as those let go";
    EXPECT_EQ(send(other, std::uint64_t(round)), NonceSeen::kNew) << "another computer";
    restart();
  }
  EXPECT_EQ(send(busy, kMany + 1), NonceSeen::kNew) << "a new request";
  EXPECT_EQ(
      remember(busy, std::string(kNonceBytes, '\0'), now + kMany + kClockWindowMs, now + kMany),
      NonceSeen::kSeen)
      << "the nonce that marks a floor in the file";
  log.reset();
  fs::remove_all(root);
}

// The file is written anew once most of its records are gone; when that
// happens after the log let requests go, the new file keeps the floor, and a
// new start reads it back: a request let go is still refused, though the
// file no longer holds enough records to let any go again.
TEST(NonceLog, AFloorIsKeptWhenTheFileIsWrittenAnewAndReadAtTheNextStart) {
  const fs::path root = platform::fresh_test_dir("nonce-floor");
  const fs::path file = root / kNonceFile;
  auto log = std::make_unique<NonceLog>();
  const std::string busy = "aaaaaaaaaaaa";
  const std::uint64_t now = 1'800'000'000'000;
  auto send = [&](std::uint64_t n) {
    return log->remember(file, busy, nonce_of(n), now + n + kClockWindowMs, now + n);
  };
  std::uint64_t n = 0;
  for (; !log->refuses_as_old(busy, now + kClockWindowMs); ++n) ASSERT_EQ(send(n), NonceSeen::kNew);
  // Until the file is written anew, with the floor in place.
  for (std::size_t records = log->records();; ++n) {
    ASSERT_EQ(send(n), NonceSeen::kNew);
    if (log->records() < records) break;
    records = log->records();
  }
  const std::uint64_t last = n;
  ASSERT_LT(fs::file_size(file) / 32, NonceLog::kMaxNonces) << "written anew, shorter";

  log = std::make_unique<NonceLog>();  // a new start
  EXPECT_EQ(send(0), NonceSeen::kOld) << "the first request, let go before the file was written";
  EXPECT_EQ(send(last), NonceSeen::kSeen) << "the last request";
  EXPECT_EQ(send(last + 1), NonceSeen::kNew) << "a new request";
  log.reset();
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvel::net
