// Fuzz target for what any host on the office network can send either
// server: a request head and the body after it. Every input is parsed or
// refused with a status, never crashes; a head that parses keeps its path
// inside the target, and a body decodes to the same bytes and the same
// outcome whether it arrives at once or one byte at a time, never past its cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/net/wire/http_head.h"

namespace {

using namespace orvel::net;

void check(bool ok) {
  if (!ok) std::abort();
}

// Feeds BYTES in pieces of STEP bytes (all at once when 0).
BodyDecoder::Outcome decode(BodyDecoder& d, std::string_view bytes, std::size_t step) {
  BodyDecoder::Outcome out = BodyDecoder::Outcome::More;
  while (out == BodyDecoder::Outcome::More && !bytes.empty()) {
    std::size_t used = 0;
    const std::string_view piece = step ? bytes.substr(0, step) : bytes;
    out = d.feed(piece, used);
    check(used <= piece.size());
    if (out == BodyDecoder::Outcome::More) check(used == piece.size());
    bytes.remove_prefix(used);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto end = input.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    (void)parse_request_head(input);
    return 0;
  }
  auto head = parse_request_head(input.substr(0, end + 4));
  if (!head) {
    check(head.error() == 400 || head.error() == 414);
    return 0;
  }
  check(head->target.size() <= kHttpPathMax && head->target.starts_with(head->path));
  if (auto refused = request_framing(*head)) {
    check(*refused == 400 || *refused == 501);
    return 0;
  }
  const std::string_view rest = input.substr(end + 4);
  auto fresh = [&] {
    BodyDecoder d;
    d.max = 64;
    d.chunked = head->chunked;
    d.step = head->chunked ? BodyDecoder::Step::SizeLine : BodyDecoder::Step::Data;
    d.left = head->content_length.value_or(0);
    return d;
  };
  if (!head->chunked && head->content_length.value_or(0) > 64) return 0;
  BodyDecoder whole = fresh();
  BodyDecoder bytewise = fresh();
  const auto a = decode(whole, rest, 0);
  const auto b = decode(bytewise, rest, 1);
  check(a == b);
  check(whole.body.size() <= 64);
  if (a != BodyDecoder::Outcome::TooLarge && a != BodyDecoder::Outcome::Malformed)
    check(whole.body == bytewise.body);
  return 0;
}
