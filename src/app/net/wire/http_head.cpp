/*
 * Turns the raw bytes of a request into a parsed head and a decoded body, without touching a
 * socket. The steps build on each other: parse_request_head produces the header fields,
 * request_framing reads them to settle how the body is delimited, and a BodyDecoder set up
 * accordingly is fed the bytes after the head. The decoder keeps its position between calls, so a
 * chunk or line may be split across reads anywhere. Bad input comes back as a status code or an
 * Outcome.
 */
#include "app/net/wire/http_head.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace orvel::net {
namespace {

// A chunk-size line or a trailer line longer than this ends the request.
constexpr std::size_t kChunkLineMax = 1024;
// Trailer fields after the last chunk, all together.
constexpr std::size_t kTrailerMax = 64 * 1024;

std::string_view trim_ows(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// Explicit ranges keep bytes above 0x7f out whatever the locale; space and colon are not token
// characters either.
bool token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::ranges::all_of(s, token_char); }

}  // namespace

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The first match wins. The view points into HEADERS, so it lasts only while they stay unchanged.
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (ascii_iequals(k, name)) return std::string_view(v);
  return std::nullopt;
}

std::expected<HttpRequest, int> parse_request_head(std::string_view head) {
  HttpRequest r;
  // Cuts the next line off the front of head. A bare LF ends a line too, and a last line without
  // one is taken whole.
  auto next_line = [&]() -> std::string_view {
    const auto lf = head.find('\n');
    std::string_view line = head.substr(0, lf);
    head.remove_prefix(lf == std::string_view::npos ? head.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };
  const std::string_view line = next_line();
  const auto sp1 = line.find(' ');
  // Splitting at the first and last space puts any extra space into the target: "GET /a b
  // HTTP/1.1" gives "/a b", which the check below refuses.
  const auto sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::unexpected(400);
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (!is_token(method) || target.empty()) return std::unexpected(400);
  // Unsigned, so that bytes from 0x80 up don't compare as negative and get refused as control
  // characters.
  if (std::ranges::any_of(target, [](unsigned char c) { return c <= ' ' || c == 0x7f; }))
    return std::unexpected(400);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::unexpected(400);
  if (target.size() > kHttpPathMax) return std::unexpected(414);
  r.method = method;
  r.target = target;
  r.path = r.target.substr(0, r.target.find('?'));
  while (!head.empty()) {
    const std::string_view h = next_line();
    if (h.empty()) break;
    // A folded line or one without a name and a colon is malformed.
    const auto colon = h.find(':');
    // "Host : x" fails here as well, since the name would end in a space.
    if (colon == std::string_view::npos || !is_token(h.substr(0, colon)))
      return std::unexpected(400);
    const std::string_view value = trim_ows(h.substr(colon + 1));
    // The explicit length 3 is needed: the literal would otherwise end at its leading NUL.
    if (value.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
      return std::unexpected(400);
    r.headers.emplace_back(h.substr(0, colon), value);
  }
  return r;
}

std::optional<int> request_framing(HttpRequest& r) {
  bool coded = false;
  int chunked = 0;
  bool unknown_coding = false;
  // Goes through every field instead of using find_header, so that repeated headers are counted
  // and compared.
  for (const auto& [k, v] : r.headers) {
    if (ascii_iequals(k, "Transfer-Encoding")) {
      coded = true;
      std::string_view rest = v;
      while (true) {
        const auto comma = rest.find(',');
        const std::string_view coding = trim_ows(rest.substr(0, comma));
        if (ascii_iequals(coding, "chunked")) {
          ++chunked;
        } else if (!coding.empty()) {
          unknown_coding = true;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    } else if (ascii_iequals(k, "Content-Length")) {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      // The whole value must be digits that fit 64 bits: "+5", "5, 5" and an overflow are all
      // refused.
      if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return 400;
      if (r.content_length && *r.content_length != n) return 400;
      r.content_length = n;
    }
  }
  if (!coded) return std::nullopt;
  if (unknown_coding) return 501;
  // An empty Transfer-Encoding leaves chunked at 0, and "chunked, chunked" makes it 2; both are
  // refused.
  if (chunked != 1 || r.content_length) return 400;
  r.chunked = true;
  return std::nullopt;
}

BodyDecoder::Outcome BodyDecoder::feed(std::string_view data, std::size_t& used) {
  used = 0;
  if (!chunked) {
    // A declared length is not checked against max here; the caller compares them before feeding.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, data.size()));
    body.append(data.substr(0, n));
    left -= n;
    used = n;
    return left == 0 ? Outcome::Done : Outcome::More;
  }
  while (used < data.size() && step != Step::Done) {
    if (step == Step::Data) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, data.size() - used));
      if (body.size() + n > max) return Outcome::TooLarge;
      body.append(data.substr(used, n));
      used += n;
      left -= n;
      if (left == 0) step = Step::DataEnd;
      continue;
    }
    const char c = data[used++];
    if (c != '\n') {
      if (line.size() >= kChunkLineMax) return Outcome::Malformed;
      line += c;
      continue;
    }
    std::string_view l = line;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    // l views line, so line may be cleared only after end_line returns.
    if (auto bad = end_line(l)) return *bad;
    line.clear();
  }
  return step == Step::Done ? Outcome::Done : Outcome::More;
}

std::optional<BodyDecoder::Outcome> BodyDecoder::end_line(std::string_view l) {
  switch (step) {
    case Step::SizeLine: {
      // Chunk extensions are dropped: "1A;x=1" gives 26.
      const std::string_view digits = trim_ows(l.substr(0, l.find(';')));
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, 16);
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        return Outcome::Malformed;
      // Subtracting avoids the overflow that adding a huge n could cause: with max 100 and 90
      // bytes held, 11 is refused.
      if (n > max - std::min<std::uint64_t>(max, body.size())) return Outcome::TooLarge;
      left = n;
      step = n == 0 ? Step::Trailer : Step::Data;
      return std::nullopt;
    }
    case Step::DataEnd:
      if (!l.empty()) return Outcome::Malformed;
      step = Step::SizeLine;
      return std::nullopt;
    case Step::Trailer:
      // Trailer fields are counted, with 2 for the line ending, and discarded.
      trailer_bytes += l.size() + 2;
      if (trailer_bytes > kTrailerMax) return Outcome::Malformed;
      if (l.empty()) step = Step::Done;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace orvel::net
