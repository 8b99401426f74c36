#include "core/json/parse.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>

#include "core/json/describe.h"
#include "core/unicode.h"

namespace orvel::json {

std::string position_suffix(std::string_view text, std::size_t index) {
  if (index > text.size()) index = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(index - line_start);
}

bool TextReader::fail_at(std::size_t index, std::string message) {
  if (!failed_) {
    failed_ = true;
    error_ = std::move(message);
    error_index_ = index > text_.size() ? text_.size() : index;
  }
  return false;
}

bool TextReader::fail_peek(std::string message) {
  return fail_at(pos_ + 1 < text_.size() ? pos_ + 1 : text_.size(), std::move(message));
}

std::string TextReader::error_text() const { return error_ + position_suffix(text_, error_index_); }

bool TextReader::expect_end() {
  if (peek() >= 0) return fail_peek("trailing characters");
  return true;
}

bool TextReader::parse_literal(Value& out) {
  std::string_view word;
  switch (text_[pos_]) {
    case 'n':
      word = "null";
      out = Value();
      break;
    case 't':
      word = "true";
      out = Value(true);
      break;
    default:
      word = "false";
      out = Value(false);
      break;
  }
  ++pos_;
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    if (text_[pos_++] != word[i]) return fail("expected ident");
  }
  return true;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the UTF-8 sequence starting at p (at most n bytes), or 0 when it
// is not well-formed (overlong forms, surrogates and values above U+10FFFF
// are refused).
std::size_t utf8_length(const unsigned char* p, std::size_t n) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  if (c < 0xC2) return 0;
  if (c < 0xE0) return (n >= 2 && (p[1] & 0xC0) == 0x80) ? 2 : 0;
  if (c < 0xF0) {
    if (n < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c < 0xF5) {
    if (n < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// True when any of the 8 bytes is '"', '\\', below 0x20 or above 0x7F.
inline bool word_needs_care(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  std::uint64_t quote = w ^ (ones * '"');
  std::uint64_t slash = w ^ (ones * '\\');
  std::uint64_t has_zero_quote = (quote - ones) & ~quote;
  std::uint64_t has_zero_slash = (slash - ones) & ~slash;
  std::uint64_t below_space = (w - ones * 0x20) & ~w;
  return ((has_zero_quote | has_zero_slash | below_space) & highs) != 0 || (w & highs) != 0;
}

// The float of the digits p[int_start, int_end) p[frac_start, frac_end)
// times ten to the power exponent - (frac_end - frac_start), when at most 15
// digits count (so the significand is exact) and the power of ten is exact
// as a double: one correctly rounded multiplication or division then gives
// the same double as from_chars, without its general algorithm. False
// otherwise, leaving the number to from_chars.
bool exact_decimal(const char* p, std::size_t int_start, std::size_t int_end,
                   std::size_t frac_start, std::size_t frac_end, long long exponent, double& out) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  std::uint64_t m = 0;
  int digits = 0;
  auto take = [&](std::size_t from, std::size_t to) {
    for (; from < to; ++from) {
      if (m == 0 && p[from] == '0') continue;  // leading zeros add nothing
      if (++digits > 15) return false;
      m = m * 10 + static_cast<unsigned>(p[from] - '0');
    }
    return true;
  };
  if (!take(int_start, int_end) || !take(frac_start, frac_end)) return false;
  if (m == 0) {
    out = 0;
    return true;
  }
  const long long e = exponent - static_cast<long long>(frac_end - frac_start);
  if (e < -22 || e > 22) return false;
  const double significand = static_cast<double>(m);
  out = e < 0 ? significand / kPowers[-e] : significand * kPowers[e];
  return true;
}

}  // namespace

bool TextReader::hex4(unsigned& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a string");
    char c = text_[pos_++];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return fail("invalid escape");
    out = out * 16 + d;
  }
  return true;
}

bool TextReader::scan_string(std::string* out) {
  const char* p = text_.data();
  const std::size_t n = text_.size();
  ++pos_;  // the opening quote
  for (;;) {
    std::size_t i = pos_;
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (word_needs_care(w)) break;
      i += 8;
    }
    while (i < n) {
      unsigned char c = static_cast<unsigned char>(p[i]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c >= 0x80) {
        std::size_t len = utf8_length(reinterpret_cast<const unsigned char*>(p + i), n - i);
        if (len == 0) return fail_at(i + 1, "invalid unicode code point");
        i += len;
        continue;
      }
      ++i;
    }
    if (out) out->append(p + pos_, i - pos_);
    pos_ = i;
    if (i >= n) return fail_at(n, "EOF while parsing a string");
    char c = p[i];
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c != '\\')
      return fail_at(i + 1, "control character (\\u0000-\\u001F) found while parsing a string");
    ++pos_;
    if (pos_ >= n) return fail_at(n, "EOF while parsing a string");
    char e = p[pos_++];
    char simple = 0;
    switch (e) {
      case '"':
        simple = '"';
        break;
      case '\\':
        simple = '\\';
        break;
      case '/':
        simple = '/';
        break;
      case 'b':
        simple = '\b';
        break;
      case 'f':
        simple = '\f';
        break;
      case 'n':
        simple = '\n';
        break;
      case 'r':
        simple = '\r';
        break;
      case 't':
        simple = '\t';
        break;
      case 'u':
        break;
      default:
        return fail("invalid escape");
    }
    if (simple) {
      if (out) out->push_back(simple);
      continue;
    }
    unsigned cp;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (pos_ >= n) return fail("EOF while parsing a string");
      if (p[pos_++] != '\\') return fail("unexpected end of hex escape");
      if (pos_ >= n) return fail("EOF while parsing a string");
      if (p[pos_++] != 'u') return fail("unexpected end of hex escape");
      unsigned low;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out) orvel::append_char(*out, cp);
  }
}

bool TextReader::parse_string(std::string& out) {
  out.clear();
  return scan_string(&out);
}

bool TextReader::parse_number(Value& out) {
  const char* p = text_.data();
  const std::size_t n = text_.size();
  const std::size_t start = pos_;
  bool negative = false;
  if (p[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= n) return fail("invalid number");
  std::uint64_t significand = 0;
  bool overflow = false;
  std::size_t int_digits_start = pos_;
  if (p[pos_] == '0') {
    ++pos_;
    if (pos_ < n && is_digit(p[pos_])) return fail_peek("invalid number");
  } else if (is_digit(p[pos_])) {
    while (pos_ < n && is_digit(p[pos_])) {
      unsigned d = static_cast<unsigned>(p[pos_] - '0');
      if (significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
        overflow = true;
      else
        significand = significand * 10 + d;
      ++pos_;
    }
  } else {
    ++pos_;
    return fail("invalid number");
  }
  std::size_t int_digits_end = pos_;
  bool is_float = false;
  std::size_t frac_start = pos_, frac_end = pos_;
  if (pos_ < n && p[pos_] == '.') {
    ++pos_;
    if (pos_ >= n || !is_digit(p[pos_])) return fail_peek("invalid number");
    frac_start = pos_;
    while (pos_ < n && is_digit(p[pos_])) ++pos_;
    frac_end = pos_;
    is_float = true;
  }
  long long exponent = 0;
  if (pos_ < n && (p[pos_] == 'e' || p[pos_] == 'E')) {
    ++pos_;
    bool exp_negative = false;
    if (pos_ < n && (p[pos_] == '+' || p[pos_] == '-')) exp_negative = p[pos_++] == '-';
    if (pos_ >= n || !is_digit(p[pos_])) return fail_peek("invalid number");
    while (pos_ < n && is_digit(p[pos_])) {
      if (exponent < 1000000000) exponent = exponent * 10 + (p[pos_] - '0');
      ++pos_;
    }
    if (exp_negative) exponent = -exponent;
    is_float = true;
  }
  if (!is_float && !overflow) {
    if (!negative) {
      out = Value(significand);
      return true;
    }
    if (significand == 0) {
      out = Value(-0.0);
      return true;
    }
    if (significand <= (std::uint64_t{1} << 63)) {
      out = Value(static_cast<std::int64_t>(0 - significand));
      return true;
    }
  }
  double d = 0;
  if (!overflow &&
      exact_decimal(p, int_digits_start, int_digits_end, frac_start, frac_end, exponent, d)) {
    out = Value(negative ? -d : d);
    return true;
  }
  auto r = std::from_chars(p + start, p + pos_, d);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow is an error; underflow reads as zero. The decimal magnitude
    // decides which: digits before the point (or zeros after it) plus exponent.
    long long magnitude = exponent;
    std::size_t i = int_digits_start;
    while (i < int_digits_end && p[i] == '0') ++i;
    if (i < int_digits_end) {
      magnitude += static_cast<long long>(int_digits_end - i);
    } else {
      std::size_t j = frac_start;
      while (j < frac_end && p[j] == '0') ++j;
      magnitude -= static_cast<long long>(j - frac_start);
    }
    if (magnitude > 0) return fail("number out of range");
    d = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc()) {
    return fail("invalid number");
  }
  out = Value(d);
  return true;
}

namespace {

// Finds members by key while an object is being read (its members sit on
// the reader's member stack from `base` on), so that a repeated key replaces
// the earlier value. Small objects are searched directly; large ones get a
// hash index so hostile input cannot make reading quadratic.
class KeyIndex {
 public:
  KeyIndex(std::vector<Member>& stack, std::size_t base) : stack_(stack), base_(base) {}
  // The value of an earlier member (below `end`) with this key.
  Value* find(const std::string& key, std::size_t end) {
    if (!index_) {
      for (std::size_t i = base_; i < end; ++i)
        if (stack_[i].key == key) return &stack_[i].value;
      if (end - base_ >= 16) {
        index_ = std::make_unique<std::unordered_map<std::string, std::size_t>>();
        for (std::size_t i = base_; i < end; ++i) index_->emplace(stack_[i].key, i);
      }
      return nullptr;
    }
    auto it = index_->find(key);
    return it == index_->end() ? nullptr : &stack_[it->second].value;
  }
  // The member at `at` joins the object.
  void added(std::size_t at) {
    if (index_) index_->emplace(stack_[at].key, at);
  }

 private:
  std::vector<Member>& stack_;
  std::size_t base_;
  std::unique_ptr<std::unordered_map<std::string, std::size_t>> index_;
};

}  // namespace

bool TextReader::value(Value& out) {
  int c = peek();
  switch (c) {
    case -1:
      return fail("EOF while parsing a value");
    case 'n':
    case 't':
    case 'f':
      return parse_literal(out);
    case '"': {
      out = Value(std::string());
      return scan_string(&out.as_string());
    }
    case '[': {
      // Elements gather on a stack shared by all levels, so each array is
      // allocated once at its final size. The stack starts at a size taken
      // from the text's length, so that it seldom has to grow.
      if (items_.capacity() == 0) items_.reserve(std::min<std::size_t>(text_.size() / 32, 1 << 17));
      const std::size_t base = items_.size();
      bool ok = each_element([&] {
        Value item;
        if (!value(item)) return false;
        items_.push_back(std::move(item));
        return true;
      });
      if (ok)
        out =
            Value(Array(std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(base)),
                        std::make_move_iterator(items_.end())));
      items_.resize(base);
      return ok;
    }
    case '{': {
      // Each member is read straight onto the member stack, its key in
      // place; a repeated key gives its value to the earlier member. Reading
      // a value may move the stack, so members are found by position.
      if (!enter()) return false;
      bump();
      if (members_.capacity() == 0) members_.reserve(64);
      const std::size_t base = members_.size();
      KeyIndex index(members_, base);
      MapWalk walk(*this);
      bool ok = true;
      for (;;) {
        members_.emplace_back();
        const int more = walk.next(members_.back().key);
        if (more <= 0) {
          ok = more == 0;
          members_.pop_back();
          break;
        }
        Value item;
        if (!colon() || !value(item)) {
          ok = false;
          break;
        }
        const std::size_t at = members_.size() - 1;
        if (Value* slot = index.find(members_[at].key, at)) {
          *slot = std::move(item);
          members_.pop_back();
        } else {
          members_[at].value = std::move(item);
          index.added(at);
        }
      }
      if (ok) {
        leave();
        out = Value(
            Object(std::make_move_iterator(members_.begin() + static_cast<std::ptrdiff_t>(base)),
                   std::make_move_iterator(members_.end())));
      }
      members_.resize(base);
      return ok;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
      return fail_peek("expected value");
  }
}

int SeqWalk::next() {
  int c = r_.peek();
  if (first_) {
    first_ = false;
    if (c == ']') {
      r_.bump();
      return 0;
    }
    if (c < 0) return r_.fail("EOF while parsing a list"), -1;
    return 1;
  }
  if (c == ',') {
    r_.bump();
    if (r_.peek() == ']') return r_.fail_peek("trailing comma"), -1;
    return 1;
  }
  if (r_.eat(']')) return 0;
  if (c < 0) return r_.fail("EOF while parsing a list"), -1;
  return r_.fail_peek("expected `,` or `]`"), -1;
}

bool SeqWalk::end(std::size_t taken) {
  if (r_.eat(']')) return true;
  int c = r_.peek();
  if (c < 0) return r_.fail("EOF while parsing a list");
  // Whether c starts one more element, rather than being out of place.
  const bool more = first_ ? c != ',' : c == ',';
  if (c == ',' && !first_) {
    r_.bump();
    if (r_.peek() == ']') return r_.fail_peek("trailing comma");
  }
  if (!more || r_.long_arrays() == LongArrays::kTrailing)
    return r_.fail_peek("trailing characters");
  // Counted to its end; a fault in the rest is reported first.
  const std::size_t at = r_.pos() + 1;
  std::size_t length = taken;
  first_ = false;
  int next_one = 1;
  for (; next_one > 0; next_one = next()) {
    if (!r_.skip_value()) return false;
    ++length;
  }
  if (next_one < 0) return false;
  return r_.fail_at(at, invalid_length(length, "fewer elements in array"));
}

int MapWalk::next(std::string& key) {
  int c = r_.peek();
  if (first_) {
    first_ = false;
    if (r_.eat('}')) return 0;
  } else if (c == ',') {
    r_.bump();
    c = r_.peek();
    if (c == '}') return r_.fail_peek("trailing comma"), -1;
  } else if (r_.eat('}')) {
    return 0;
  } else {
    if (c < 0) return r_.fail("EOF while parsing an object"), -1;
    return r_.fail_peek("expected `,` or `}`"), -1;
  }
  if (c < 0) return r_.fail("EOF while parsing an object"), -1;
  if (c != '"') return r_.fail_peek("key must be a string"), -1;
  return r_.parse_string(key) ? 1 : -1;
}

bool TextReader::colon() {
  if (eat(':')) return true;
  if (peek() < 0) return fail("EOF while parsing an object");
  return fail_peek("expected `:`");
}

bool TextReader::skip_value() {
  // Skipped values are rare (unknown keys in records), so containers are
  // simply read into a scratch value; strings are only scanned.
  if (peek() == '"') return scan_string(nullptr);
  Value scratch;
  return value(scratch);
}

Result<Value> parse(std::string_view text) {
  TextReader reader(text);
  Value out;
  if (!reader.parse_value(out) || !reader.expect_end()) return fail(reader.error_text());
  return out;
}

}  // namespace orvel::json
