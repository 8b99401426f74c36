/*
 * Builds the wording of JSON reading errors as plain strings. One half turns a value into a
 * phrase: describe() switches on the stored type and hands numbers and strings to the matching
 * formatter. The other half sets such a phrase, a length or a key into a full message. Nothing
 * here keeps state, and the position in the text is added elsewhere, by position_suffix().
 */
#include "core/json/describe.h"

#include <unicode/uchar.h>

#include <charconv>

#include "core/json/write.h"
#include "core/unicode.h"

namespace orvel::json {

std::string describe_integer(std::int64_t i) {
  // The longest 64-bit results, -9223372036854775808 and 18446744073709551615, take 20 characters,
  // so to_chars cannot run out of room and its error code needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  return "integer `" + std::string(buf, r.ptr) + "`";
}

std::string describe_unsigned(std::uint64_t u) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  return "integer `" + std::string(buf, r.ptr) + "`";
}

std::string describe_float(double d) {
  std::string out = "floating point `";
  // NaN is the one value unequal to itself, so this test needs no library call.
  if (d != d)
    out += "NaN";
  else if (d == __builtin_inf())
    out += "inf";
  else if (d == -__builtin_inf())
    out += "-inf";
  else
    append_float(out, d);
  out.push_back('`');
  return out;
}

namespace {

// Characters shown as \u{hex}: controls, format characters, surrogates,
// private use, unassigned code points, separators other than the plain space,
// and grapheme extenders (combining marks), which would otherwise attach to
// the quote or the previous character.
bool needs_hex(UChar32 c) {
  // The plain space is itself a U_SPACE_SEPARATOR, so it must be let through before the switch; a
  // no-break space (U+00A0) still gets hex.
  if (c == ' ') return false;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      break;
  }
  // Combining marks such as U+064E have a category not listed above and are caught only here.
  return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
}

}  // namespace

std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t start = i;
    auto c = static_cast<UChar32>(orvel::next_char(s, i));
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    if (needs_hex(c)) {
      char buf[8];
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(c), 16);
      out += "\\u{";
      out.append(buf, r.ptr);
      out.push_back('}');
    } else {
      // Copies the character's original bytes, from start to where next_char left i.
      out.append(s.substr(start, i - start));
    }
  }
  out.push_back('"');
  return out;
}

std::string describe(const Value& v) {
  switch (v.type()) {
    case Type::Null:
      return "null";
    case Type::Bool:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Type::Int:
      return describe_integer(v.as_int());
    case Type::UInt:
      return describe_unsigned(v.as_uint());
    case Type::Double:
      return describe_float(v.as_double());
    case Type::String:
      return describe_string(v.as_string());
    case Type::Array:
      return "sequence";
    case Type::Object:
      return "map";
  }
  return "";
}

namespace {

// With found "integer `-1`" and expected "a string", invalid_type() yields "invalid type: integer
// `-1`, expected a string".
std::string found_expected(std::string_view head, std::string_view found,
                           std::string_view expected) {
  std::string out(head);
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

}  // namespace

std::string invalid_type(std::string_view found, std::string_view expected) {
  return found_expected("invalid type: ", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return found_expected("invalid value: ", found, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

// The key goes in as it is, without the escaping describe_string() applies.
std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

}  // namespace orvel::json
