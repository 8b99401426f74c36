// The request side of HTTP/1.1 as the program's servers read it: the head
// (request line and header fields) and the framing of a body, a declared
// length or chunks. Strict where a lenient reading could let two readers see
// two different requests: no folded lines, no header line without a name and
// a colon, one length, chunked only alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/net/wire/http_server.h"

namespace orvel::net {

// A request target (path and query) longer than this is refused with 414.
inline constexpr std::size_t kHttpPathMax = 2048;

// The request head up to and including its empty line, parsed; else the
// status that refuses it (400 malformed, 414 target too long).
std::expected<HttpRequest, int> parse_request_head(std::string_view head);

// Fills in R's Content-Length and chunked fields from its headers; else the
// status that refuses them: two lengths that differ, a length that is not a
// number, both framings at once (400); a coding other than chunked alone
// (501).
std::optional<int> request_framing(HttpRequest& r);

// A body as it arrives, a declared length or chunks, kept up to MAX bytes.
struct BodyDecoder {
  enum class Step { SizeLine, Data, DataEnd, Trailer, Done };
  enum class Outcome { More, Done, TooLarge, Malformed };

  std::string body;
  std::uint64_t max = 0;
  std::uint64_t left = 0;  // of a declared length, or of the current chunk
  bool chunked = false;
  Step step = Step::Data;
  std::string line;
  std::size_t trailer_bytes = 0;

  // Takes DATA; USED says how much of it belongs to the body.
  Outcome feed(std::string_view data, std::size_t& used);

 private:
  std::optional<Outcome> end_line(std::string_view l);
};

}  // namespace orvel::net
