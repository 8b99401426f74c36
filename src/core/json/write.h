// Writing JSON text.
//
// Strings: UTF-8 written as is (Arabic included); only '"', '\' and control
// characters below U+0020 are escaped (\b \t \n \f \r, others as \u00xx with
// lower-case hex). '/' and U+007F are written as they are.
// Integers: plain decimal. Floats: the shortest digits that read back to the
// same double; magnitudes from 1e-5 up to but excluding 1e16 in plain
// notation with at least one digit after the point (1.0, 0.5, 0.00001),
// others as d[.ddd]e<exp> (1e16, 1.5e-7 - or 1e+16 with Exponent::Signed);
// a float that is not finite is written as null. The process locale never
// touches any of it.
//
// Layouts: compact (no white space) or pretty (two-space indent, one member or
// element per line, "key": value, empty containers as {} and [], no final
// line break). Object members in their own order, or sorted by key bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"

namespace orvel::json {

enum class Exponent : std::uint8_t {
  Plain,   // 1e16, 1.5e-7
  Signed,  // 1e+16, 1.5e-7
};

struct Style {
  bool pretty = false;
  bool sorted = false;
  Exponent exponent = Exponent::Plain;
};

// Compact text, members in their own order.
std::string write(const Value& value, Style style = {});
// Compact text, members of every object sorted by key bytes.
inline std::string write_sorted(const Value& value) { return write(value, {.sorted = true}); }

// Appends a float as described above ("null" when not finite).
void append_float(std::string& out, double value, Exponent exponent = Exponent::Plain);
// Appends a quoted, escaped JSON string.
void append_string(std::string& out, std::string_view text);

// A streaming writer: the building block of the writers above and of the
// record writers. Separators and indentation are inserted automatically.
class Writer {
 public:
  // Hands the text over in pieces of about 64 KiB (for writing big documents
  // to a file without holding them whole); flush() hands over the rest.
  using Sink = std::function<void(std::string_view)>;

  explicit Writer(Style style = {}) : style_(style) {}
  Writer(Style style, Sink sink) : style_(style), sink_(std::move(sink)) {}

  void null();
  void boolean(bool b);
  void integer(std::int64_t i);
  void uinteger(std::uint64_t u);
  void number(double d);
  void string(std::string_view s);
  // A whole value, members sorted when the style says so.
  void value(const Value& v);
  // A value already written as JSON text in this writer's style, put in as is.
  void raw(std::string_view json) {
    separate();
    out_.append(json);
  }

  void begin_object();
  void key(std::string_view k);
  // A key already written as a JSON string, quotes included.
  void quoted_key(std::string_view quoted);
  void end_object();
  void begin_array();
  void end_array();

  void flush() {
    if (sink_ && !out_.empty()) sink_(out_);
    out_.clear();
  }

  const Style& style() const { return style_; }
  // The text written so far (without a sink: all of it).
  std::string& text() { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate();
  void end_key();  // the colon after a key
  void close(char bracket);

  std::string out_;
  Style style_;
  Sink sink_;
  std::vector<bool> empty_;  // per open container: nothing written yet
  bool after_key_ = false;
};

}  // namespace orvel::json
