#include "app/dxf/reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/cp1256.h"
#include "core/path_name.h"
#include "core/unicode.h"
#include "platform/files.h"

namespace orvel {
namespace {

constexpr double kDegree = 0.017453292519943295;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kBigDouble = 1.7976931348623157e308;
constexpr double kBoxLimit = 1'000'000'000.0;

// ---------------------------------------------------------------- text helpers

bool ascii_space(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Start of the last character of a well-formed UTF-8 text.
std::size_t last_char_start(std::string_view s) {
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

// White space (Unicode White_Space) removed at both ends. In a file read as
// ISO-8859-1 the bytes are the characters, so NEL and NO-BREAK SPACE count.
std::string_view trim_ws(std::string_view s, bool latin1) {
  auto space_at_front = [&](std::size_t& len) {
    unsigned char c = static_cast<unsigned char>(s.front());
    len = 1;
    if (c < 0x80) return ascii_space(c);
    if (latin1) return c == 0x85 || c == 0xA0;
    std::size_t pos = 0;
    char32_t ch = next_char(s, pos);
    len = pos;
    return is_white_space(ch);
  };
  auto space_at_back = [&](std::size_t& len) {
    unsigned char c = static_cast<unsigned char>(s.back());
    len = 1;
    if (c < 0x80) return ascii_space(c);
    if (latin1) return c == 0x85 || c == 0xA0;
    std::size_t start = last_char_start(s);
    std::size_t pos = start;
    char32_t ch = next_char(s, pos);
    len = s.size() - start;
    return is_white_space(ch);
  };
  std::size_t len = 0;
  while (!s.empty() && space_at_front(len)) s.remove_prefix(len);
  while (!s.empty() && space_at_back(len)) s.remove_suffix(len);
  return s;
}

std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 4);
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

int hex_digit(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// The character of an escape "\U+XXXX" at `at` of a name, or none.
std::optional<char32_t> unicode_escape(std::string_view s, std::size_t at) {
  if (at + 7 > s.size() || s[at] != '\\' || (s[at + 1] != 'U' && s[at + 1] != 'u') ||
      s[at + 2] != '+')
    return std::nullopt;
  char32_t value = 0;
  for (std::size_t j = at + 3; j < at + 7; ++j) {
    const int h = hex_digit(static_cast<unsigned char>(s[j]));
    if (h < 0) return std::nullopt;
    value = value * 16 + static_cast<char32_t>(h);
  }
  return value;
}

// A layer or block name with its "\U+XXXX" escapes as their characters (a
// surrogate escape is left out, as in texts).
std::string with_unicode_escapes(std::string text) {
  if (text.find('\\') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (std::optional<char32_t> c = unicode_escape(text, i)) {
      if (*c < 0xD800 || *c > 0xDFFF) append_char(out, *c);
      i += 7;
    } else {
      out += text[i++];
    }
  }
  return out;
}

bool all_ascii(std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size();
  std::uint64_t acc = 0;
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    acc |= w;
    p += 8;
    n -= 8;
  }
  while (n-- > 0) acc |= static_cast<unsigned char>(*p++);
  return (acc & 0x8080808080808080ull) == 0;
}

// ---------------------------------------------------------------- numbers

// Digits with an optional sign; none on anything else or an overflow.
template <class Int>
std::optional<Int> parse_int(std::string_view s, bool allow_minus) {
  bool plus = false, minus = false;
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    plus = true;
  }
  if (!s.empty() && s.front() == '-') {
    if (plus || !allow_minus) return std::nullopt;
    s.remove_prefix(1);
    minus = true;
  }
  if (s.empty()) return std::nullopt;
  // Accumulated as a negative number, which reaches the type's minimum.
  constexpr Int kMin = std::numeric_limits<Int>::min();
  constexpr Int kMax = std::numeric_limits<Int>::max();
  if constexpr (std::is_unsigned_v<Int>) {
    Int v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      const Int d = static_cast<Int>(c - '0');
      if (v > (kMax - d) / 10) return std::nullopt;
      v = static_cast<Int>(v * 10 + d);
    }
    return v;
  } else {
    Int v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      const Int d = static_cast<Int>(c - '0');
      if (v < (kMin + d) / 10) return std::nullopt;
      v = static_cast<Int>(v * 10 - d);
    }
    if (minus) return v;
    if (v == kMin) return std::nullopt;
    return static_cast<Int>(-v);
  }
}

// The decimal magnitude of a number text that overflowed or underflowed:
// positive when it is too large, otherwise too small.
bool too_large(std::string_view s) {
  long exp10 = 0;
  std::size_t i = 0;
  long int_digits = 0;
  bool seen_nonzero = false;
  long leading_frac_zeros = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (s[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++int_digits;
  }
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      if (!seen_nonzero && s[i] == '0') ++leading_frac_zeros;
      if (s[i] != '0') seen_nonzero = true;
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    auto e = parse_int<long>(s.substr(i + 1), true);
    exp10 = e.value_or(0);
    if (!e) exp10 = s.find('-', i) == std::string_view::npos ? 100000 : -100000;
  }
  long magnitude = int_digits > 0 ? int_digits + exp10 : exp10 - leading_frac_zeros;
  return magnitude > 0;
}

// A decimal floating-point number: optional sign, digits with an optional
// fraction and exponent, or inf, infinity and nan in any letter case.
std::optional<double> parse_number(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  // from_chars also reads "nan(...)" and hexadecimal forms: neither is a
  // number here.
  for (char c : s) {
    if (c == '(' || c == 'x' || c == 'X' || c == 'p' || c == 'P') return std::nullopt;
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ptr != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    v = too_large(s) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

// ---------------------------------------------------------------- pairs

struct Pair {
  std::int32_t code;
  std::uint32_t offset;  // of the value in the file's bytes
  std::uint32_t length;
};

// An entity: the code-0 pair at `start` (its kind) and the pairs after it up
// to, not including, `end`.
struct Entity {
  std::uint32_t start;
  std::uint32_t end;
};

struct Block {
  double base_x = 0;
  double base_y = 0;
  std::vector<Entity> entities;
};

struct Parsed {
  std::string_view bytes;
  bool latin1 = false;
  std::vector<Pair> pairs;
  std::int32_t units = 0;
  std::vector<Entity> top;
  std::unordered_map<std::string_view, Block> blocks;

  std::string_view value(std::size_t i) const {
    return bytes.substr(pairs[i].offset, pairs[i].length);
  }
  std::string_view kind(const Entity& e) const { return value(e.start); }
  // A layer or block name as text.
  std::string decode(std::string_view raw) const {
    return with_unicode_escapes(latin1 ? latin1_to_utf8(raw) : std::string(raw));
  }

  // The first pair of E with CODE.
  std::optional<std::size_t> find(const Entity& e, std::int32_t code) const {
    for (std::size_t i = e.start + 1; i < e.end; ++i) {
      if (pairs[i].code == code) return i;
    }
    return std::nullopt;
  }
  std::optional<std::string_view> text(const Entity& e, std::int32_t code) const {
    auto i = find(e, code);
    if (!i) return std::nullopt;
    return value(*i);
  }
  std::optional<double> number_at(std::size_t i) const {
    return parse_number(trim_ws(value(i), latin1));
  }
  double number(const Entity& e, std::int32_t code, double absent = 0) const {
    auto i = find(e, code);
    if (!i) return absent;
    return number_at(*i).value_or(absent);
  }
  std::int64_t integer(const Entity& e, std::int32_t code) const {
    auto i = find(e, code);
    if (!i) return 0;
    return parse_int<std::int64_t>(trim_ws(value(*i), latin1), true).value_or(0);
  }
  // The entities of KIND right after position K of LIST (a POLYLINE's
  // vertices, a reference's attributes) end at `end`; a SEQEND right after
  // them is taken too, so everything before `taken` is used up.
  struct Run {
    std::size_t end, taken;
  };
  Run run_after(std::span<const Entity> list, std::size_t k, std::string_view of_kind) const {
    std::size_t end = k + 1;
    while (end < list.size() && kind(list[end]) == of_kind) ++end;
    std::size_t taken = end;
    if (taken < list.size() && kind(list[taken]) == "SEQEND") ++taken;
    return {end, taken};
  }

  // The block that a reference named NAME at DEPTH draws: none for a
  // dimension or space block, an unknown name, or past the deepest level.
  const Block* drawn_block(std::string_view name, std::uint32_t depth) const {
    if (depth > 5 || name.starts_with("*D") || name.starts_with("*Model_Space") ||
        name.starts_with("*Paper_Space") || blocks.empty()) {
      return nullptr;
    }
    auto found = blocks.find(name);
    return found == blocks.end() ? nullptr : &found->second;
  }
  std::uint64_t count(const Entity& e, std::int32_t code) const {
    auto i = find(e, code);
    if (!i) return 0;
    return parse_int<std::uint64_t>(trim_ws(value(*i), latin1), false).value_or(0);
  }
};

// Splits the bytes into pairs. A code line must be a 32-bit integer.
Status split_pairs(Parsed& p) {
  const char* const begin = p.bytes.data();
  const char* const end = begin + p.bytes.size();
  p.pairs.reserve(static_cast<std::size_t>(std::count(begin, end, '\n')) / 2 + 1);
  const char* pos = begin;
  // The next line: up to a line feed (a carriage return before it goes with
  // it), or the rest; none at the end.
  auto next_line = [&](std::string_view& line) {
    if (pos >= end) return false;
    const char* nl = pos;
    while (nl < end && *nl != '\n') ++nl;
    line = std::string_view(pos, static_cast<std::size_t>(nl - pos));
    if (nl < end) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      pos = nl + 1;
    } else {
      pos = end;
    }
    return true;
  };
  std::string_view code_line, value_line;
  while (next_line(code_line) && next_line(value_line)) {
    auto code = parse_int<std::int32_t>(trim_ws(code_line, p.latin1), true);
    if (!code) return fail(std::string(kDxfMalformed));
    while (!value_line.empty() && value_line.back() == '\r') value_line.remove_suffix(1);
    p.pairs.push_back({*code, static_cast<std::uint32_t>(value_line.data() - begin),
                       static_cast<std::uint32_t>(value_line.size())});
  }
  return ok();
}

// The code page the header names ($DWGCODEPAGE), trimmed and in capitals;
// empty when it names none. The header is the file's first section.
std::string header_code_page(const Parsed& p) {
  for (std::size_t i = 0; i + 1 < p.pairs.size(); ++i) {
    if (p.pairs[i].code == 0 && p.value(i) == "ENDSEC") break;
    if (p.pairs[i].code != 9 || p.value(i) != "$DWGCODEPAGE") continue;
    std::string name(trim_ws(p.value(i + 1), p.latin1));
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return name;
  }
  return {};
}

// Collects the header's units, the top-level entities and the block table.
void collect_sections(Parsed& p) {
  const std::size_t n = p.pairs.size();
  // The open section's name; empty outside a section (no section is named
  // with nothing, so it matches none of the names below).
  std::string_view section;
  std::optional<std::pair<std::string_view, Block>> open;
  std::size_t i = 0;
  while (i < n) {
    const Pair& pair = p.pairs[i];
    std::string_view v = p.value(i);
    if (pair.code == 0 && v == "ENDSEC") {
      section = {};
      ++i;
      continue;
    }
    if (pair.code == 0 && v == "SECTION") {
      if (i + 1 < n && p.pairs[i + 1].code == 2) section = p.value(i + 1);
      i += 2;
      continue;
    }
    if (section == "HEADER") {
      if (pair.code == 9 && v == "$INSUNITS") {
        p.units = i + 1 < n
                      ? parse_int<std::int32_t>(trim_ws(p.value(i + 1), p.latin1), true).value_or(0)
                      : 0;
      }
      ++i;
      continue;
    }
    if ((section == "ENTITIES" || section == "BLOCKS") && pair.code == 0) {
      std::size_t j = i + 1;
      while (j < n && p.pairs[j].code != 0) ++j;
      Entity e{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)};
      if (section == "ENTITIES") {
        p.top.push_back(e);
      } else if (v == "BLOCK") {
        Block b;
        b.base_x = p.number(e, 10);
        b.base_y = p.number(e, 20);
        open.emplace(p.text(e, 2).value_or(std::string_view()), std::move(b));
      } else if (v == "ENDBLK") {
        if (open) {
          p.blocks.insert_or_assign(open->first, std::move(open->second));
          open.reset();
        }
      } else if (open) {
        open->second.entities.push_back(e);
      }
      i = j;
      continue;
    }
    ++i;
  }
}

// ---------------------------------------------------------------- drawing

struct Extent {
  double min_x = kBigDouble, min_y = kBigDouble, max_x = -kBigDouble, max_y = -kBigDouble;
  // NaN compares false and leaves the extent as it is.
  void add(double x, double y) {
    if (x < min_x) min_x = x;
    if (y < min_y) min_y = y;
    if (x > max_x) max_x = x;
    if (y > max_y) max_y = y;
  }
};

struct Point {
  double x, y;
};

Point apply(const DxfTransform& t, double x, double y) {
  return {t.a * x + t.c * y + t.e, t.b * x + t.d * y + t.f};
}

double scale_of(const DxfTransform& t) { return std::sqrt(std::fabs(t.a * t.d - t.c * t.b)); }

// How much drawing a list costs, by the rule of kDxfMaxDrawn: 1 for every
// entity met (also the vertices, attributes and SEQENDs that others take),
// inside a block 1 more for every code-10 pair of a polyline or hatch, and
// what each drawn block reference draws. It depends only on the list and the
// depth, so each block is counted once per depth; sums stop just past the
// limit.
class DrawCost {
 public:
  explicit DrawCost(const Parsed& p) : p_(p) {}

  std::uint64_t of(std::span<const Entity> list, std::uint32_t depth) {
    std::uint64_t total = 0;
    auto add = [&](std::uint64_t n) { total = std::min(total + n, kDxfMaxDrawn + 1); };
    for (std::size_t k = 0; k < list.size() && total <= kDxfMaxDrawn; ++k) {
      const Entity& e = list[k];
      std::string_view kind = p_.kind(e);
      add(1);
      if (depth > 0 && (kind == "LWPOLYLINE" || kind == "HATCH")) {
        for (std::size_t i = e.start + 1; i < e.end; ++i) add(p_.pairs[i].code == 10);
      }
      if (p_.integer(e, 67) == 1) continue;
      if (kind == "POLYLINE") {
        const Parsed::Run run = p_.run_after(list, k, "VERTEX");
        add(run.taken - k - 1);
        k = run.taken - 1;
      } else if (kind == "INSERT") {
        if (p_.integer(e, 66) == 1) {
          const Parsed::Run run = p_.run_after(list, k, "ATTRIB");
          add(run.taken - k - 1);
          k = run.taken - 1;
        }
        std::string_view name = p_.text(e, 2).value_or(std::string_view());
        if (const Block* block = p_.drawn_block(name, depth)) add(of_block(*block, depth + 1));
      }
    }
    return total;
  }

 private:
  std::uint64_t of_block(const Block& block, std::uint32_t depth) {
    auto& known = memo_[&block];
    if (!known[depth]) known[depth] = of(block.entities, depth);
    return *known[depth];
  }

  const Parsed& p_;
  std::unordered_map<const Block*, std::array<std::optional<std::uint64_t>, 8>> memo_;
};

class Drawer {
 public:
  Drawer(const Parsed& p, DxfDrawing& out) : p_(p), out_(out) {}

  // Draws LIST in order.
  void draw(std::span<const Entity> list, const DxfTransform& t,
            std::optional<std::string_view> inherited, std::uint32_t depth);
  // The counted points' bounds, (0, 0, 1, 1) when none was counted.
  std::array<double, 4> bbox() const {
    if (box_.min_x > box_.max_x) return {0, 0, 1, 1};
    return {box_.min_x, box_.min_y, box_.max_x, box_.max_y};
  }

 private:
  std::uint64_t layer_index(std::string_view raw_name);
  void offer(const Point& pt) {
    if (std::isfinite(pt.x) && std::isfinite(pt.y) && std::fabs(pt.x) <= kBoxLimit &&
        std::fabs(pt.y) <= kBoxLimit) {
      box_.add(pt.x, pt.y);
    }
  }
  void line(const Entity& e, const DxfTransform& t, double layer);
  void circle(const Entity& e, const DxfTransform& t, double layer);
  void arc(const Entity& e, const DxfTransform& t, std::uint64_t layer);
  void lwpolyline(const Entity& e, const DxfTransform& t, std::uint64_t layer);
  void hatch(const Entity& e, const DxfTransform& t, std::uint64_t layer);
  void text(const Entity& e, std::string_view kind, const DxfTransform& t, std::uint64_t layer);
  void insert(std::span<const Entity> list, std::size_t& k, const DxfTransform& t,
              std::string_view layer_name, std::uint64_t layer, std::uint32_t depth);

  const Parsed& p_;
  DxfDrawing& out_;
  std::unordered_map<std::string_view, std::uint64_t> layers_;
  Extent box_;
};

std::uint64_t Drawer::layer_index(std::string_view raw_name) {
  auto [it, added] = layers_.try_emplace(raw_name, out_.layers.size());
  if (added) out_.layers.push_back(p_.decode(raw_name));
  return it->second;
}

void Drawer::line(const Entity& e, const DxfTransform& t, double layer) {
  Point a = apply(t, p_.number(e, 10), p_.number(e, 20));
  Point b = apply(t, p_.number(e, 11), p_.number(e, 21));
  out_.lines.insert(out_.lines.end(), {layer, a.x, a.y, b.x, b.y});
  offer(a);
  offer(b);
}

void Drawer::circle(const Entity& e, const DxfTransform& t, double layer) {
  Point c = apply(t, p_.number(e, 10), p_.number(e, 20));
  double r = p_.number(e, 40) * scale_of(t);
  out_.circles.insert(out_.circles.end(), {layer, c.x, c.y, r});
  offer(c);
}

void Drawer::arc(const Entity& e, const DxfTransform& t, std::uint64_t layer) {
  double cx = p_.number(e, 10), cy = p_.number(e, 20), r = p_.number(e, 40);
  double s = p_.number(e, 50) * kDegree;
  double end = p_.number(e, 51) * kDegree;
  if (end < s) end += kTwoPi;
  double w = end - s;
  if (w < 0.000001) {
    s = 0;
    w = kTwoPi;
  }
  DxfPoly poly{layer, false, {}};
  poly.p.reserve(18);
  for (int i = 0; i <= 8; ++i) {
    double angle = (i * w) * 0.125 + s;
    Point pt = apply(t, cx + r * std::cos(angle), cy + r * std::sin(angle));
    poly.p.push_back(pt.x);
    poly.p.push_back(pt.y);
    offer(pt);
  }
  out_.polys.push_back(std::move(poly));
}

void Drawer::lwpolyline(const Entity& e, const DxfTransform& t, std::uint64_t layer) {
  bool closed = (p_.integer(e, 70) & 1) != 0;
  std::vector<double> xs, ys;
  for (std::size_t i = e.start + 1; i < e.end; ++i) {
    const std::int32_t code = p_.pairs[i].code;
    if (code != 10 && code != 20) continue;
    if (auto v = p_.number_at(i)) (code == 10 ? xs : ys).push_back(*v);
  }
  const std::size_t n = std::min(xs.size(), ys.size());
  DxfPoly poly{layer, closed, {}};
  poly.p.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    Point pt = apply(t, xs[i], ys[i]);
    poly.p.push_back(pt.x);
    poly.p.push_back(pt.y);
    offer(pt);
  }
  if (n >= 2) out_.polys.push_back(std::move(poly));
}

void Drawer::hatch(const Entity& e, const DxfTransform& t, std::uint64_t layer) {
  const std::size_t end = e.end;
  std::size_t i = e.start + 1;
  while (i < end) {
    bool polyline_boundary =
        p_.pairs[i].code == 92 &&
        (parse_int<std::int64_t>(trim_ws(p_.value(i), p_.latin1), true).value_or(0) & 2) != 0;
    if (!polyline_boundary) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < end && p_.pairs[j].code != 93) ++j;
    if (j >= end) break;
    // The vertex count only stops the walk; nothing is set aside by it.
    const std::uint64_t wanted =
        parse_int<std::uint64_t>(trim_ws(p_.value(j), p_.latin1), false).value_or(0);
    DxfPoly poly{layer, true, {}};
    std::uint64_t have = 0;
    std::size_t k = j + 1;
    while (have < wanted && k < end) {
      if (p_.pairs[k].code != 10) {
        ++k;
        continue;
      }
      double x = p_.number_at(k).value_or(0);
      double y = k + 1 < end ? p_.number_at(k + 1).value_or(0) : 0;
      Point pt = apply(t, x, y);
      poly.p.push_back(pt.x);
      poly.p.push_back(pt.y);
      ++have;
      k += 2;
    }
    if (have >= 3) out_.polys.push_back(std::move(poly));
    i = k;
  }
}

void Drawer::text(const Entity& e, std::string_view kind, const DxfTransform& t,
                  std::uint64_t layer) {
  const std::string_view main_text = p_.text(e, 1).value_or(std::string_view());
  std::string cleaned;
  if (kind != "MTEXT" && !p_.latin1) {
    cleaned = clean_dxf_text(main_text);  // straight from the file's bytes
  } else {
    // The pieces joined once, into a text of exactly their size.
    std::size_t size = main_text.size();
    if (kind == "MTEXT") {
      for (std::size_t i = e.start + 1; i < e.end; ++i)
        if (p_.pairs[i].code == 3) size += p_.value(i).size();
    }
    std::string raw;
    raw.reserve(size);
    if (kind == "MTEXT") {
      for (std::size_t i = e.start + 1; i < e.end; ++i)
        if (p_.pairs[i].code == 3) raw += p_.value(i);
    }
    raw += main_text;
    if (p_.latin1) raw = latin1_to_utf8(raw);
    cleaned = clean_dxf_text(raw);
  }
  if (cleaned.empty()) return;
  double x = 0, y = 0;
  if (kind != "MTEXT" && (p_.integer(e, 72) != 0 || p_.integer(e, 73) != 0) && p_.find(e, 11)) {
    x = p_.number(e, 11);
    y = p_.number(e, 21);
  } else {
    x = p_.number(e, 10);
    y = p_.number(e, 20);
  }
  Point pt = apply(t, x, y);
  out_.texts.push_back({layer, pt.x, pt.y, p_.number(e, 40) * scale_of(t), std::move(cleaned)});
}

void Drawer::insert(std::span<const Entity> list, std::size_t& k, const DxfTransform& t,
                    std::string_view layer_name, std::uint64_t layer, std::uint32_t depth) {
  const Entity& e = list[k];
  std::string_view name = p_.text(e, 2).value_or(std::string_view());
  double ix = p_.number(e, 10), iy = p_.number(e, 20);

  if (p_.integer(e, 66) == 1) {
    const Parsed::Run run = p_.run_after(list, k, "ATTRIB");
    draw(list.subspan(k + 1, run.end - k - 1), t, layer_name, depth);
    k = run.taken - 1;
  }

  const Block* block_ptr = p_.drawn_block(name, depth);
  if (!block_ptr) return;
  const Block& block = *block_ptr;

  double sx = p_.number(e, 41, 1), sy = p_.number(e, 42, 1);
  double theta = p_.number(e, 50) * kDegree;
  DxfTransform local;
  local.a = sx * std::cos(theta);
  local.b = sx * std::sin(theta);
  local.c = -sy * std::sin(theta);
  local.d = sy * std::cos(theta);
  local.e = ix - (local.a * block.base_x + local.c * block.base_y);
  local.f = iy - (local.b * block.base_x + local.d * block.base_y);
  DxfTransform inner = compose_transform(local, t);

  const std::size_t lines_before = out_.lines.size();
  const std::size_t polys_before = out_.polys.size();
  const std::size_t circles_before = out_.circles.size();
  draw(block.entities, inner, layer_name, depth + 1);

  if (depth != 0) return;
  Extent ext;
  for (std::size_t i = lines_before; i + 5 <= out_.lines.size(); i += 5) {
    ext.add(out_.lines[i + 1], out_.lines[i + 2]);
    ext.add(out_.lines[i + 3], out_.lines[i + 4]);
  }
  for (std::size_t i = polys_before; i < out_.polys.size(); ++i) {
    const std::vector<double>& pts = out_.polys[i].p;
    for (std::size_t j = 0; j + 1 < pts.size(); j += 2) ext.add(pts[j], pts[j + 1]);
  }
  for (std::size_t i = circles_before; i + 4 <= out_.circles.size(); i += 4) {
    double cx = out_.circles[i + 1], cy = out_.circles[i + 2], r = out_.circles[i + 3];
    ext.add(cx - r, cy - r);
    ext.add(cx + r, cy + r);
  }
  if (ext.max_x >= ext.min_x) {
    Point at = apply(t, ix, iy);
    out_.inserts.push_back(
        {layer, p_.decode(name), at.x, at.y, {ext.min_x, ext.min_y, ext.max_x, ext.max_y}});
  }
}

void Drawer::draw(std::span<const Entity> list, const DxfTransform& t,
                  std::optional<std::string_view> inherited, std::uint32_t depth) {
  for (std::size_t k = 0; k < list.size(); ++k) {
    const Entity& e = list[k];
    if (p_.integer(e, 67) == 1) continue;  // paper space
    std::string_view layer_name = p_.text(e, 8).value_or("0");
    if (layer_name == "0" && inherited) layer_name = *inherited;
    std::string_view kind = p_.kind(e);
    if (kind == "LINE") {
      line(e, t, static_cast<double>(layer_index(layer_name)));
    } else if (kind == "CIRCLE") {
      circle(e, t, static_cast<double>(layer_index(layer_name)));
    } else if (kind == "ARC") {
      arc(e, t, layer_index(layer_name));
    } else if (kind == "LWPOLYLINE") {
      lwpolyline(e, t, layer_index(layer_name));
    } else if (kind == "POLYLINE") {
      std::uint64_t layer = layer_index(layer_name);
      bool closed = (p_.integer(e, 70) & 1) != 0;
      DxfPoly poly{layer, closed, {}};
      const Parsed::Run run = p_.run_after(list, k, "VERTEX");
      for (std::size_t v = k + 1; v < run.end; ++v) {
        Point pt = apply(t, p_.number(list[v], 10), p_.number(list[v], 20));
        poly.p.push_back(pt.x);
        poly.p.push_back(pt.y);
        offer(pt);
      }
      if (poly.p.size() >= 4) out_.polys.push_back(std::move(poly));
      k = run.taken - 1;
    } else if (kind == "HATCH") {
      hatch(e, t, layer_index(layer_name));
    } else if (kind == "TEXT" || kind == "MTEXT" || kind == "ATTRIB") {
      text(e, kind, t, layer_index(layer_name));
    } else if (kind == "INSERT") {
      insert(list, k, t, layer_name, layer_index(layer_name), depth);
    } else {
      ++out_.skipped;
    }
  }
}

bool starts_with_bytes(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

}  // namespace

DxfTransform compose_transform(const DxfTransform& l, const DxfTransform& o) {
  DxfTransform t;
  t.a = l.a * o.a + l.b * o.c;
  t.b = l.a * o.b + l.b * o.d;
  t.c = l.c * o.a + l.d * o.c;
  t.d = l.c * o.b + l.d * o.d;
  t.e = l.e * o.a + l.f * o.c + o.e;
  t.f = l.e * o.b + l.f * o.d + o.f;
  return t;
}

std::string clean_dxf_text(std::string_view raw) {
  // Read character by character straight from the text, never widened into
  // a copy of its own: a drawing may hold one text of a hundred megabytes.
  const std::size_t n = raw.size();
  constexpr std::size_t kEnd = std::string_view::npos;
  // The character at byte POS; NEXT is where the one after it starts.
  auto at = [&](std::size_t pos, std::size_t& next) -> char32_t {
    next = pos;
    return next_char(raw, next);
  };
  // Where the character K places after POS starts; kEnd when fewer remain.
  auto skip = [&](std::size_t pos, std::size_t k) {
    for (; k > 0; --k) {
      if (pos >= n) return kEnd;
      at(pos, pos);
    }
    return pos;
  };
  auto one_of = [](char32_t c, std::string_view set) {
    return c < 0x80 && set.find(static_cast<char>(c)) != std::string_view::npos;
  };
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < n) {
    std::size_t i1 = 0;
    const char32_t c = at(i, i1);
    if (c == '%') {
      std::size_t i2 = 0;
      if (i1 < n && at(i1, i2) == '%' && i2 < n) {
        std::size_t i3 = 0;
        const char32_t kind = at(i2, i3);
        if (kind == 'c' || kind == 'C') {
          append_char(out, U'\u00D8');
        } else if (kind == 'd' || kind == 'D') {
          append_char(out, U'\u00B0');
        } else if (kind == 'p' || kind == 'P') {
          append_char(out, U'\u00B1');
        } else {
          out.push_back(' ');
        }
        i = i3;
      } else {
        out.push_back('%');
        i = i1;
      }
      continue;
    }
    if (c == '\\') {
      if (i1 >= n) {
        out.push_back('\\');
        i = i1;
        continue;
      }
      std::size_t i2 = 0;
      const char32_t next = at(i1, i2);
      std::size_t after = kEnd;
      if (next == 'P') {
        out.push_back(' ');
        i = i2;
      } else if ((next == 'U' || next == 'u') && i2 < n && raw[i2] == '+' &&
                 (after = skip(i, 7)) != kEnd) {
        std::uint32_t value = 0;
        bool hex = true;
        for (std::size_t j = i2 + 1, k = 0; k < 4; ++k) {
          int h = hex_digit(at(j, j));
          if (h < 0) hex = false;
          value = value * 16 + static_cast<std::uint32_t>(h < 0 ? 0 : h);
        }
        if (hex && !(value >= 0xD800 && value <= 0xDFFF)) append_char(out, value);
        i = after;
      } else if (next == 'S' && raw.find(';', i2) != kEnd) {
        // A stacked fraction, "\S1/2;" (or 1#2, or 1^2 for a tolerance), as "1/2".
        std::size_t j = i2;
        while (j < n && raw[j] != ';') {
          const char32_t f = at(j, j);
          append_char(out, f == '#' || f == '^' ? U'/' : f);
        }
        i = j + 1;
      } else if (one_of(next, "fFcCHhTtQqWwAap")) {
        const std::size_t semi = raw.find(';', i2);
        i = semi == kEnd ? n : semi + 1;
      } else if (one_of(next, "LlOoKk")) {
        i = i2;
      } else {
        append_char(out, next);
        i = i2;
      }
      continue;
    }
    i = i1;
    if (c == '{' || c == '}') continue;
    append_char(out, c);
  }
  // Trimmed in place: no second copy of a long text.
  const std::string_view kept = trim(out);
  if (kept.empty()) return std::string();
  const auto from = static_cast<std::size_t>(kept.data() - out.data());
  out.erase(from + kept.size());
  out.erase(0, from);
  return out;
}

Result<DxfDrawing> read_dxf_bytes(std::string_view bytes, std::string file_name) {
  if (starts_with_bytes(bytes, "AutoCAD Binary DXF")) return fail(std::string(kDxfBinary));
  if (starts_with_bytes(bytes, "AC10")) return fail(std::string(kDxfIsDwg));
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return fail(std::string(kDxfReadFailed) + std::strerror(EFBIG));
  }
  Parsed p;
  p.bytes = bytes;
  p.latin1 = !all_ascii(bytes) && !is_valid_utf8(bytes);
  ORVEL_TRY(split_pairs(p));
  // Bytes that are not UTF-8 in a drawing whose header names the Arabic
  // Windows code page are read by that code page; the file's structure is
  // ASCII, which the code page keeps as it is.
  std::string decoded;
  if (p.latin1 && header_code_page(p) == "ANSI_1256") {
    decoded = decode_cp1256(bytes);
    if (decoded.size() > std::numeric_limits<std::uint32_t>::max())
      return fail(std::string(kDxfReadFailed) + std::strerror(EFBIG));
    p = Parsed{};
    p.bytes = decoded;
    ORVEL_TRY(split_pairs(p));
  }
  collect_sections(p);

  DxfDrawing drawing;
  drawing.file = std::move(file_name);
  drawing.units = p.units;
  // Counted before anything is drawn: a drawing too large is refused whole,
  // at the cost of a walk over its lists rather than of drawing them.
  if (DrawCost(p).of(p.top, 0) > kDxfMaxDrawn) return fail(std::string(kDxfTooManyDrawn));
  Drawer drawer(p, drawing);
  drawer.draw(p.top, DxfTransform{}, std::nullopt, 0);
  drawing.bbox = drawer.bbox();
  return drawing;
}

Result<DxfDrawing> read_dxf(const std::string& path) {
  auto bytes = platform::read_regular_file(path, kDxfMaxBytes);
  if (!bytes) return fail(std::string(kDxfReadFailed) + bytes.error().text);
  return read_dxf_bytes(*bytes, path_file_name(path));
}

}  // namespace orvel
