// Reading JSON text.
//
// parse() turns a whole document into a Value. Errors are one line of text,
// the reader's message followed by " at line L column C" (line from 1, column
// counted in bytes from the start of the line, pointing at the byte where
// reading stopped). Messages:
//   "EOF while parsing a value", "EOF while parsing a list",
//   "EOF while parsing an object", "EOF while parsing a string",
//   "expected value", "expected ident", "expected `:`", "expected `,` or `]`",
//   "expected `,` or `}`", "key must be a string", "trailing comma",
//   "trailing characters", "invalid number", "number out of range",
//   "invalid escape", "invalid unicode code point" (also for bytes that are not
//   UTF-8), "lone leading surrogate in hex escape",
//   "unexpected end of hex escape", "recursion limit exceeded",
//   "control character (\u0000-\u001F) found while parsing a string".
// Numbers written without fraction or exponent that fit 64 bits (-2^63 up to
// 2^64-1) are integers, everything else a float ("-0" is the float -0.0).
// Nesting deeper than kMaxDepth arrays/objects is an error, never a crash.
// A repeated object key keeps its first position and its last value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/result.h"

namespace orvel::json {

inline constexpr int kMaxDepth = 128;

// How a record reader answers an array form (of a record or a fixed-length
// sequence) that holds more elements than it wants.
enum class LongArrays : std::uint8_t {
  kTrailing,  // "trailing characters", at the first element too many
  // "invalid length N, expected fewer elements in array", N all its
  // elements, at the same place: the text reading what a document's parsed
  // value would be read as
  kCounted,
};

// Parses one JSON document; only white space may follow it.
Result<Value> parse(std::string_view text);

// A cursor over JSON text with its first error. Used by parse() and by the
// record readers that read straight from text (core/json/codec.h). Every
// reading step returns false on failure, after recording the message and the
// byte index where reading stopped; the first recorded error is kept.
class TextReader {
 public:
  explicit TextReader(std::string_view text, LongArrays long_arrays = LongArrays::kTrailing)
      : text_(text), long_arrays_(long_arrays) {}

  // Skips white space; returns the next byte or -1 at the end.
  int peek() {
    skip_ws();
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
  }
  void bump() { ++pos_; }
  // Skips white space and consumes c when it is next.
  bool eat(char c) {
    if (peek() != static_cast<unsigned char>(c)) return false;
    ++pos_;
    return true;
  }
  std::size_t pos() const { return pos_; }
  bool at_end() { return peek() < 0; }
  LongArrays long_arrays() const { return long_arrays_; }

  // Parses the value at the cursor into out.
  bool parse_value(Value& out) { return value(out); }
  // Reads the value at the cursor without keeping it.
  bool skip_value();
  // At '"': reads a string (escapes decoded, UTF-8 checked).
  bool parse_string(std::string& out);
  // At '-' or a digit: reads a number as Value (Int, UInt or Double).
  bool parse_number(Value& out);
  // At 'n', 't' or 'f': reads the literal.
  bool parse_literal(Value& out);

  // Between a member's key and its value: ':' must follow.
  bool colon();

  // At '{': calls member(key) for each member, with the cursor after the
  // key; member reads colon() and the value and returns false on an error.
  template <class F>
  bool each_member(F&& member);
  // At '[': calls element() for each element, with the cursor at it.
  template <class F>
  bool each_element(F&& element);

  // After a value at top level: only white space may follow.
  bool expect_end();

  // Records an error at the current position (or at index) and returns false.
  bool fail(std::string message) { return fail_at(pos_, std::move(message)); }
  bool fail_at(std::size_t index, std::string message);
  // Error at the byte after the cursor (the byte the reader is looking at).
  bool fail_peek(std::string message);

  const std::string& error() const { return error_; }
  std::size_t error_index() const { return error_index_; }
  // The full error text: message, " at line L column C".
  std::string error_text() const;

  // Depth accounting for readers that nest (records inside records).
  bool enter() {
    if (depth_left_ == 0) return fail_peek("recursion limit exceeded");
    --depth_left_;
    return true;
  }
  void leave() { ++depth_left_; }

 private:
  void skip_ws() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++pos_;
      // Indented text has long runs of spaces: take them 8 at a time.
      while (c == '\n' && pos_ + 8 <= text_.size() && load8(pos_) == 0x2020202020202020ULL)
        pos_ += 8;
    }
  }
  std::uint64_t load8(std::size_t at) const {
    std::uint64_t w;
    std::memcpy(&w, text_.data() + at, 8);
    return w;
  }
  bool value(Value& out);
  bool scan_string(std::string* out);
  bool hex4(unsigned& out);

  std::string_view text_;
  LongArrays long_arrays_;
  std::size_t pos_ = 0;
  std::vector<Value> items_;     // elements of the arrays being read
  std::vector<Member> members_;  // members of the objects being read
  int depth_left_ = kMaxDepth;
  std::string error_;
  std::size_t error_index_ = 0;
  bool failed_ = false;
};

// Walks the elements of an array whose '[' was consumed. next() gives 1 with
// the cursor at the next element, 0 after the closing ']', -1 on an error.
class SeqWalk {
 public:
  explicit SeqWalk(TextReader& r) : r_(r) {}
  int next();
  // After the last wanted element, TAKEN of them: ']' must follow, else
  // the reader's text for a long array (LongArrays).
  bool end(std::size_t taken);

 private:
  TextReader& r_;
  bool first_ = true;
};

// Walks the members of an object whose '{' was consumed. next(key) gives 1
// with the key read and the cursor after it, 0 after '}', -1 on an error.
class MapWalk {
 public:
  explicit MapWalk(TextReader& r) : r_(r) {}
  int next(std::string& key);

 private:
  TextReader& r_;
  bool first_ = true;
};

template <class F>
bool TextReader::each_member(F&& member) {
  if (!enter()) return false;
  bump();
  MapWalk walk(*this);
  std::string key;
  for (;;) {
    int more = walk.next(key);
    if (more < 0) return false;
    if (more == 0) break;
    if (!member(key)) return false;
  }
  leave();
  return true;
}

template <class F>
bool TextReader::each_element(F&& element) {
  if (!enter()) return false;
  bump();
  SeqWalk walk(*this);
  for (;;) {
    int more = walk.next();
    if (more < 0) return false;
    if (more == 0) break;
    if (!element()) return false;
  }
  leave();
  return true;
}

// " at line L column C" for a byte index of text.
std::string position_suffix(std::string_view text, std::size_t index);

}  // namespace orvel::json
