// Fuzz target for what a paired computer or a stranger sends the office
// server: sealed messages, the authenticator of a sealed request's head,
// the bodies of "/rpc/call" and "/rpc/login", the
// upload target's name and the stored list of paired computers. Every input
// is refused with a text or read, never crashes; a body sealed here opens
// again to the same bytes, and nothing else opens.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/net/server/file_transfer.h"
#include "app/net/wire/sealed.h"
#include "app/net/wire/sealed_head.h"
#include "app/payload/network.h"
#include "core/json/codec.h"
#include "core/json/record.h"
#include "core/unicode.h"

namespace {

using namespace orvel;

void check(bool ok) {
  if (!ok) std::abort();
}

const std::string kKey(32, 'k');

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // As a message from outside: it must not open under a key it was not sealed with.
  std::string message(input);
  check(!net::open_in_place(kKey, "/rpc/call", message));

  // As a plaintext: sealed here, it opens to itself only under its own path.
  auto sealed = net::seal_message(kKey, "/rpc/call", input);
  check(sealed.has_value() && sealed->size() == input.size() + net::kSealOverhead);
  check(net::open_sealed(kKey, "/rpc/call", *sealed) == input);
  check(!net::open_sealed(kKey, "/rpc/call#r", *sealed));
  if (input.size() >= net::kClockBytes) (void)net::read_clock(input.data());

  // As a head's authenticator: nothing from outside checks out under a key
  // it was not made with; one made here checks out for its own length only.
  check(!net::check_head_authenticator(kKey, "0123456789ab", "/rpc/call", input, size));
  if (input.size() >= net::kNonceBytes) {
    const std::string made = net::head_authenticator(kKey, "0123456789ab", "/rpc/call",
                                                     input.substr(0, net::kNonceBytes), size, size);
    auto proof = net::check_head_authenticator(kKey, "0123456789ab", "/rpc/call", made, size);
    check(proof && proof->nonce == input.substr(0, net::kNonceBytes) && proof->sent_ms == size);
    check(!net::check_head_authenticator(kKey, "0123456789ab", "/rpc/call", made, size + 1));
  }

  // As request bodies and the stored device list.
  (void)json::from_text<ForwardedCall>(input);
  (void)json::from_text<OfficeLogin>(input);
  (void)json::from_text<std::vector<Device>>(input);

  // As an upload target: the name is text or "file".
  const std::string name = net::upload_file_name(input);
  check(name == "file" || is_valid_utf8(name));
  return 0;
}
