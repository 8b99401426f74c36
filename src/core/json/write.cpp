/*
 * Turns values into JSON text, either through a streaming writer or by appending single floats and
 * strings to a buffer. Each value, key and opening bracket first passes through separate, which
 * settles the comma, line break and indentation from a stack with one flag per open container. A
 * key sets a flag that makes the next value follow its colon directly. When a sink is set, the
 * buffer is handed over between tokens once it is large enough.
 */
#include "core/json/write.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/json/number_text.h"

namespace orvel::json {

void append_float(std::string& out, double value, Exponent exponent) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  Digits d = shortest_digits(value);
  if (d.negative) out.push_back('-');
  const int n = static_cast<int>(d.count);
  const int point = d.point;  // value = 0.DIGITS * 10^point
  // The bounds follow from the 0.DIGITS form: 1e-5 is 0.1 * 10^-4, so point is -4 and stays plain,
  // while 1e16 is 0.1 * 10^17, so point is 17 and takes an exponent.
  if (point > -5 && point <= 16) {
    // Three places for the decimal point: 0.00001 has digits 1 and point -4, giving "0." + "0000"
    // + "1"; 2500000 has digits 25 and point 7, giving "25" + "00000" + ".0"; 250.75 has digits
    // 25075 and point 3, giving "250" + "." + "75".
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out.append(d.digits, d.count);
    } else if (point >= n) {
      out.append(d.digits, d.count);
      out.append(static_cast<std::size_t>(point - n), '0');
      out += ".0";
    } else {
      out.append(d.digits, static_cast<std::size_t>(point));
      out.push_back('.');
      out.append(d.digits + point, static_cast<std::size_t>(n - point));
    }
    return;
  }
  out.push_back(d.digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(d.digits + 1, static_cast<std::size_t>(n - 1));
  }
  out.push_back('e');
  // One digit moves in front of the decimal point, so the exponent is one less: 1.5e-7 is 0.15 *
  // 10^-6 and gives -7.
  int e = point - 1;
  if (e >= 0 && exponent == Exponent::Signed) out.push_back('+');
  // A double's decimal exponent runs from -324 to 308, so four characters are enough. to_chars
  // writes no terminating zero, hence the append up to r.ptr.
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, e);
  out.append(buf, r.ptr);
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// 0: written as is; otherwise the escape letter, or 'u' for \u00xx.
constexpr unsigned char escape_of(unsigned char c) {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    default:
      return c < 0x20 ? 'u' : 0;
  }
}

// Built at compile time, so append_string needs one lookup per byte. Bytes from 0x80 up map to 0,
// which lets UTF-8 sequences through untouched.
struct EscapeTable {
  unsigned char e[256];
  constexpr EscapeTable() : e() {
    for (int c = 0; c < 256; ++c) e[c] = escape_of(static_cast<unsigned char>(c));
  }
};
constexpr EscapeTable kEscapes;

}  // namespace

void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* p = text.data();
  std::size_t n = text.size();
  // Start of the stretch not yet copied. Unescaped bytes are appended as whole runs, when an
  // escape interrupts them or at the end.
  std::size_t run = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // The cast matters where char is signed: a UTF-8 byte would otherwise become a negative index.
    unsigned char e = kEscapes.e[static_cast<unsigned char>(p[i])];
    if (!e) continue;
    out.append(p + run, i - run);
    run = i + 1;
    out.push_back('\\');
    out.push_back(static_cast<char>(e));
    if (e == 'u') {
      unsigned char c = static_cast<unsigned char>(p[i]);
      out += "00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  out.append(p + run, n - run);
  out.push_back('"');
}

void Writer::separate() {
  // Checked only between tokens, so a piece can exceed 65536 bytes by the length of the last
  // token, and a long string is never split.
  if (sink_ && out_.size() >= (std::size_t{1} << 16)) flush();
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // No open container means a top-level value, which gets no separator.
  if (empty_.empty()) return;
  if (!empty_.back()) out_.push_back(',');
  empty_.back() = false;
  if (style_.pretty) {
    out_.push_back('\n');
    out_.append(2 * empty_.size(), ' ');
  }
}

// Needs an open container, since it reads the top of the stack. Popping before indenting puts the
// bracket at the depth of the line that opened it; an empty container skips the line break and
// closes as {} or [].
void Writer::close(char bracket) {
  bool was_empty = empty_.back();
  empty_.pop_back();
  if (style_.pretty && !was_empty) {
    out_.push_back('\n');
    out_.append(2 * empty_.size(), ' ');
  }
  out_.push_back(bracket);
}

void Writer::null() {
  separate();
  out_ += "null";
}

void Writer::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
}

void Writer::integer(std::int64_t i) {
  separate();
  // The longest 64-bit integers, signed or unsigned, take 20 characters.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, r.ptr);
}

void Writer::uinteger(std::uint64_t u) {
  separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, r.ptr);
}

void Writer::number(double d) {
  separate();
  append_float(out_, d, style_.exponent);
}

void Writer::string(std::string_view s) {
  separate();
  append_string(out_, s);
}

void Writer::begin_object() {
  separate();
  out_.push_back('{');
  empty_.push_back(true);
}

void Writer::key(std::string_view k) {
  separate();
  append_string(out_, k);
  end_key();
}

void Writer::quoted_key(std::string_view quoted) {
  separate();
  out_.append(quoted);
  end_key();
}

void Writer::end_key() {
  out_.push_back(':');
  if (style_.pretty) out_.push_back(' ');
  after_key_ = true;
}

void Writer::end_object() { close('}'); }

void Writer::begin_array() {
  separate();
  out_.push_back('[');
  empty_.push_back(true);
}

void Writer::end_array() { close(']'); }

// Recurses once per nesting level, so stack use grows with the depth of the value.
void Writer::value(const Value& v) {
  switch (v.type()) {
    case Type::Null:
      null();
      break;
    case Type::Bool:
      boolean(v.as_bool());
      break;
    case Type::Int:
      integer(v.as_int());
      break;
    case Type::UInt:
      uinteger(v.as_uint());
      break;
    case Type::Double:
      number(v.as_double());
      break;
    case Type::String:
      string(v.as_string());
      break;
    case Type::Array:
      begin_array();
      for (const Value& item : v.as_array()) value(item);
      end_array();
      break;
    case Type::Object: {
      begin_object();
      const Object& members = v.as_object();
      if (style_.sorted && members.size() > 1) {
        // Sorts pointers, leaving the value itself unchanged and its members uncopied. std::string
        // compares chars as unsigned, so non-ASCII keys come after ASCII ones.
        std::vector<const Member*> order;
        order.reserve(members.size());
        for (const Member& m : members) order.push_back(&m);
        std::sort(order.begin(), order.end(),
                  [](const Member* a, const Member* b) { return a->key < b->key; });
        for (const Member* m : order) {
          key(m->key);
          value(m->value);
        }
      } else {
        for (const Member& m : members) {
          key(m.key);
          value(m.value);
        }
      }
      end_object();
      break;
    }
  }
}

std::string write(const Value& value, Style style) {
  Writer w(style);
  w.value(value);
  return w.take();
}

}  // namespace orvel::json
