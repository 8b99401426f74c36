// Fuzz target for signed files and the administrator reset file: any text is
// refused with a message or accepted, never crashes. What the envelope
// accepts verifies again when written afresh; what the reset check accepts
// passes its own rules. The key is made from a fixed seed so that the seed
// corpus can hold validly signed files for the fuzzer to mutate.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/update/device_identity.h"
#include "app/update/reset_file.h"
#include "app/update/signed_file.h"
#include "core/days.h"
#include "core/json/codec.h"

namespace {

using namespace orvel;

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::string_view kMachine = "ee4c99a1fc31470db09d3d0a6b821d36";

const PublicKey& fuzz_key() {
  static const PublicKey key = [] {
    check(sodium_init() >= 0);
    unsigned char seed[crypto_sign_SEEDBYTES] = "orvel reset fuzz seed (no key)";
    unsigned char secret[crypto_sign_SECRETKEYBYTES];
    PublicKey pk;
    crypto_sign_seed_keypair(pk.data(), secret, seed);
    return pk;
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const PublicKey& key = fuzz_key();

  auto payload = verify_signed_file(text, kAdminResetFormat, key);
  if (payload) {
    // Written afresh, in this program's own spelling, it still verifies.
    std::string_view body = text;
    while (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    auto file = json::from_text<SignedFile>(body);
    check(file.has_value() && file->payload == *payload);
    auto again = verify_signed_file(json::to_text(*file), kAdminResetFormat, key);
    check(again.has_value() && *again == *payload);
  } else {
    check(payload.error().kind == SignedFileError::Kind::BadSignature ||
          !payload.error().message.empty());
  }

  const std::int64_t today = *parse_day("2026-03-05");
  auto reset = verify_admin_reset_file(text, key, kMachine, today);
  if (reset) {
    check(payload.has_value());
    check(check_reset_data(*reset).has_value());
    check(names_this_device(reset->machine, kMachine));
    check(*parse_ymd_date(reset->expires) >= today);
  } else {
    check(!reset.error().empty());
  }

  // The parts that a signature keeps away from the fuzzer, on the raw input.
  if (auto data = json::from_text<ResetData>(text)) (void)check_reset_data(*data);
  if (auto day = parse_ymd_date(text)) check(*day == *parse_ymd_date(format_day(*day)));
  (void)parse_public_key_hex(text);
  return 0;
}
