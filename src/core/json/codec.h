// The readers and writers behind the typed records of core/json/record.h:
// one Codec<T> per kind of value, the record, enumeration and tagged-union
// algorithms (record.cpp), and the entry points from_value, from_text,
// read_from, write, to_text and to_value. The kinds, presence rules and
// error texts are described in record.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/describe.h"
#include "core/json/parse.h"
#include "core/json/record.h"
#include "core/json/value.h"
#include "core/json/write.h"
#include "core/result.h"

namespace orvel::json {

// ------------------------------------------------------------ reading context

// Reading from a Value: `owned` when the value was handed over, so texts and
// nested values may be moved out instead of copied.
struct ValueCtx {
  explicit ValueCtx(bool handed_over = false) : owned(handed_over) {}
  bool owned;
  // Has meaning only after a reader has returned false.
  std::string error;
  // Returns false so a reader can report and stop in one statement, as in return c.fail(...).
  // Outer readers pass the false on without touching the text, so the innermost message is the one
  // kept.
  bool fail(std::string message) {
    error = std::move(message);
    return false;
  }
};

// ---------------------------------------------------------------- codecs

// Codec<T> reads and writes one kind of value:
//   static std::string expecting();
//   static bool read(const Value&, T&, ValueCtx&);
//   static bool read(TextReader&, T&);
//   static void write(Writer&, const T&);
//   static Value to_value(const T&);
template <class T>
struct Codec;

namespace detail {

// Text mode: the value at the cursor is of the wrong kind for `expecting`.
bool wrong_kind_text(TextReader& r, std::string_view expecting);
// Text mode for scalar kinds: reads the scalar into a Value and checks it by
// the value-mode reader; containers are refused without being read.
template <class T>
bool read_scalar_text(TextReader& r, T& out) {
  int c = r.peek();
  // A negative peek means there is no character to read. Containers stop here too, so a large
  // array given for a number is not built just to be refused.
  if (c == '[' || c == '{' || c < 0) return wrong_kind_text(r, Codec<T>::expecting());
  Value v;
  if (!r.parse_value(v)) return false;
  // The Value is local to this function, so the codec may move a string out of it.
  ValueCtx ctx(true);
  // The message goes over to the reader, whose own error is what the text entry points report.
  if (!Codec<T>::read(v, out, ctx)) return r.fail(std::move(ctx.error));
  return true;
}

std::string one_of(std::span<const std::string_view> names);
std::string unknown_variant(std::string_view value, std::span<const std::string_view> names);

// The names used in error texts. The two long long types are matched by type before size is looked
// at, because unsigned long can have the same eight bytes: unsigned long long is "u64" while an
// eight-byte unsigned long falls through to "usize". Signed types of eight bytes are all "i64".
template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<I, unsigned long long>)
    return "u64";
  else if constexpr (std::is_same_v<I, long long>)
    return "i64";
  else if constexpr (std::is_unsigned_v<I>) {
    if constexpr (sizeof(I) == 1)
      return "u8";
    else if constexpr (sizeof(I) == 2)
      return "u16";
    else if constexpr (sizeof(I) == 4)
      return "u32";
    else
      return "usize";
  } else {
    if constexpr (sizeof(I) == 1)
      return "i8";
    else if constexpr (sizeof(I) == 2)
      return "i16";
    else if constexpr (sizeof(I) == 4)
      return "i32";
    else
      return "i64";
  }
}

}  // namespace detail

template <>
struct Codec<bool> {
  static std::string expecting() { return "a boolean"; }
  static bool read(const Value& v, bool& out, ValueCtx& c) {
    // Strict: the integers 0 and 1 are not taken for booleans.
    if (!v.is_bool()) return c.fail(invalid_type(describe(v), expecting()));
    out = v.as_bool();
    return true;
  }
  static bool read(TextReader& r, bool& out) { return detail::read_scalar_text(r, out); }
  static void write(Writer& w, bool b) { w.boolean(b); }
  static Value to_value(bool b) { return Value(b); }
};

// bool has its own codec above, and char gets none from this template, so a char member does not
// silently become a number.
template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct Codec<I> {
  static std::string expecting() { return std::string(detail::integer_name<I>()); }
  static bool read(const Value& v, I& out, ValueCtx& c) {
    if (v.type() == Type::UInt) {
      std::uint64_t u = v.as_uint();
      // Compared as 64-bit unsigned, so a signed maximum cannot upset the comparison. For u8 the
      // value 300 is above 255 and is refused before the cast could cut it down to 44.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        return c.fail(invalid_value(describe_unsigned(u), expecting()));
      out = static_cast<I>(u);
      return true;
    }
    // This branch relies on Type::Int holding negative numbers only. An unsigned target refuses it
    // outright, and a signed one checks just the lower bound: for i8, -129 is below -128 and
    // fails.
    if (v.type() == Type::Int) {
      std::int64_t i = v.as_int();
      if constexpr (std::is_unsigned_v<I>) {
        return c.fail(invalid_value(describe_integer(i), expecting()));
      } else {
        if (i < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
          return c.fail(invalid_value(describe_integer(i), expecting()));
        out = static_cast<I>(i);
        return true;
      }
    }
    // Floating point numbers end here even when whole, so 30.0 is a wrong type and not a 30.
    return c.fail(invalid_type(describe(v), expecting()));
  }
  static bool read(TextReader& r, I& out) { return detail::read_scalar_text(r, out); }
  static void write(Writer& w, I i) {
    if constexpr (std::is_signed_v<I>)
      w.integer(i);
    else
      w.uinteger(i);
  }
  static Value to_value(I i) { return Value(i); }
};

template <>
struct Codec<double> {
  static std::string expecting() { return "f64"; }
  static bool read(const Value& v, double& out, ValueCtx& c) {
    // Integers are accepted as well, so a field of this type may be written as 3 or 3.0.
    if (!v.is_number()) return c.fail(invalid_type(describe(v), expecting()));
    out = v.to_double();
    return true;
  }
  static bool read(TextReader& r, double& out) { return detail::read_scalar_text(r, out); }
  static void write(Writer& w, double d) { w.number(d); }
  // JSON has no NaN or infinity, so both become null. NaN fails d == d; for an infinity d - d is
  // NaN, which is not equal to 0.
  static Value to_value(double d) { return d == d && d - d == 0 ? Value(d) : Value(); }
};

template <>
struct Codec<std::string> {
  static std::string expecting() { return "a string"; }
  static bool read(const Value& v, std::string& out, ValueCtx& c) {
    if (!v.is_string()) return c.fail(invalid_type(describe(v), expecting()));
    // Casting const away is allowed only because `owned` promises that the value was handed over
    // and is not a const object. The source keeps its string type, but its text must not be used
    // afterwards.
    if (c.owned)
      out = std::move(const_cast<Value&>(v).as_string());
    else
      out = v.as_string();
    return true;
  }
  static bool read(TextReader& r, std::string& out) {
    // A string is parsed straight into the field, without a Value in between. Other kinds take the
    // scalar route, which gives them the usual "expected a string" error.
    if (r.peek() == '"') return r.parse_string(out);
    return detail::read_scalar_text(r, out);
  }
  static void write(Writer& w, const std::string& s) { w.string(s); }
  static Value to_value(const std::string& s) { return Value(s); }
};

template <>
struct Codec<Value> {
  static std::string expecting() { return "any valid JSON value"; }
  static bool read(const Value& v, Value& out, ValueCtx& c) {
    // With an owned value the whole subtree is moved, not copied; v must not be read again after
    // this.
    if (c.owned)
      out = std::move(const_cast<Value&>(v));
    else
      out = v;
    return true;
  }
  static bool read(TextReader& r, Value& out) { return r.parse_value(out); }
  static void write(Writer& w, const Value& v) { w.value(v); }
  static Value to_value(const Value& v) { return v; }
};

template <class X>
struct Codec<std::optional<X>> {
  // The inner type's words, so a wrong value gives the same error whether or not the field is
  // optional.
  static std::string expecting() { return Codec<X>::expecting(); }
  static bool read(const Value& v, std::optional<X>& out, ValueCtx& c) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    // Read into a separate object, so `out` keeps what it had when the inner read fails.
    X x{};
    if (!Codec<X>::read(v, x, c)) return false;
    out = std::move(x);
    return true;
  }
  static bool read(TextReader& r, std::optional<X>& out) {
    // In JSON only null starts with n. parse_value still reads the whole word, so a misspelt one
    // is an error and not an empty optional.
    if (r.peek() == 'n') {
      Value v;
      if (!r.parse_value(v)) return false;
      out.reset();
      return true;
    }
    X x{};
    if (!Codec<X>::read(r, x)) return false;
    out = std::move(x);
    return true;
  }
  static void write(Writer& w, const std::optional<X>& x) {
    if (x)
      Codec<X>::write(w, *x);
    else
      w.null();
  }
  static Value to_value(const std::optional<X>& x) { return x ? Codec<X>::to_value(*x) : Value(); }
};

template <class X>
struct Codec<std::vector<X>> {
  static std::string expecting() { return "a sequence"; }
  static bool read(const Value& v, std::vector<X>& out, ValueCtx& c) {
    if (!v.is_array()) return c.fail(invalid_type(describe(v), expecting()));
    // Old elements are dropped first. After a failure `out` holds the elements read so far and the
    // partly read one, so callers must not use it.
    out.clear();
    out.reserve(v.as_array().size());
    for (const Value& item : v.as_array()) {
      // Each element is built in place and then read into. This needs a default constructor and a
      // real reference from back(), which std::vector<bool> does not give.
      out.emplace_back();
      if (!Codec<X>::read(item, out.back(), c)) return false;
    }
    return true;
  }
  static bool read(TextReader& r, std::vector<X>& out) {
    if (r.peek() != '[') return detail::wrong_kind_text(r, expecting());
    out.clear();
    // The number of elements is not known in advance here, so nothing is reserved. A false from
    // the lambda reports a failed element.
    return r.each_element([&] {
      out.emplace_back();
      return Codec<X>::read(r, out.back());
    });
  }
  static void write(Writer& w, const std::vector<X>& xs) {
    w.begin_array();
    for (const X& x : xs) Codec<X>::write(w, x);
    w.end_array();
  }
  static Value to_value(const std::vector<X>& xs) {
    Array a;
    a.reserve(xs.size());
    for (const X& x : xs) a.push_back(Codec<X>::to_value(x));
    return Value(std::move(a));
  }
};

namespace detail {

// Fixed-length sequences (std::array, std::pair): fewer elements give
// "invalid length n, expected <what>", more give "fewer elements in array"
// (value mode) or the reader's long-array text (text mode, LongArrays),
// after the wanted ones.
template <class T, std::size_t N, class Elem>
struct FixedSeq {
  static bool read(const Value& v, T& out, ValueCtx& c, std::string_view what) {
    if (!v.is_array()) return c.fail(invalid_type(describe(v), what));
    const Array& a = v.as_array();
    // Elements are read before a surplus is looked for. With N = 2, [1] fails at i = 1 with
    // "invalid length 1", while [1,2,3] reads both and then reports length 3; a bad first element
    // is reported before either kind of length error.
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= a.size()) return c.fail(invalid_length(a.size(), what));
      if (!Elem::read(a[i], out, i, c)) return false;
    }
    if (a.size() > N) return c.fail(invalid_length(a.size(), "fewer elements in array"));
    return true;
  }
  static bool read(TextReader& r, T& out, std::string_view what) {
    if (r.peek() != '[') return wrong_kind_text(r, what);
    // enter() is matched by leave() only on success. After a failure the reader holds an error and
    // its caller gives up, so the early returns do not undo it.
    if (!r.enter()) return false;
    r.bump();
    SeqWalk walk(r);
    for (std::size_t i = 0; i < N; ++i) {
      // Negative is a syntax error already recorded in the reader, 0 is the end of the array, and
      // anything else means an element follows.
      int more = walk.next();
      if (more < 0) return false;
      if (more == 0) return r.fail(invalid_length(i, what));
      if (!Elem::read(r, out, i)) return false;
    }
    // The wanted elements are done; what happens to further ones depends on the LongArrays setting
    // the reader was made with.
    if (!walk.end(N)) return false;
    r.leave();
    return true;
  }
};

// Element step for FixedSeq, which calls it with i from 0 to N - 1; the index is not checked again
// here.
template <class X, std::size_t N>
struct ArrayElem {
  static bool read(const Value& v, std::array<X, N>& out, std::size_t i, ValueCtx& c) {
    return Codec<X>::read(v, out[i], c);
  }
  static bool read(TextReader& r, std::array<X, N>& out, std::size_t i) {
    return Codec<X>::read(r, out[i]);
  }
};

// Both members may have different types, so the index picks the codec as well as the member.
// FixedSeq runs with N = 2, so i is 0 or 1.
template <class A, class B>
struct PairElem {
  static bool read(const Value& v, std::pair<A, B>& out, std::size_t i, ValueCtx& c) {
    return i == 0 ? Codec<A>::read(v, out.first, c) : Codec<B>::read(v, out.second, c);
  }
  static bool read(TextReader& r, std::pair<A, B>& out, std::size_t i) {
    return i == 0 ? Codec<A>::read(r, out.first) : Codec<B>::read(r, out.second);
  }
};

}  // namespace detail

template <class X, std::size_t N>
struct Codec<std::array<X, N>> {
  using Seq = detail::FixedSeq<std::array<X, N>, N, detail::ArrayElem<X, N>>;
  static std::string expecting() { return "an array of length " + std::to_string(N); }
  static bool read(const Value& v, std::array<X, N>& out, ValueCtx& c) {
    return Seq::read(v, out, c, expecting());
  }
  static bool read(TextReader& r, std::array<X, N>& out) { return Seq::read(r, out, expecting()); }
  static void write(Writer& w, const std::array<X, N>& xs) {
    w.begin_array();
    for (const X& x : xs) Codec<X>::write(w, x);
    w.end_array();
  }
  static Value to_value(const std::array<X, N>& xs) {
    Array a;
    for (const X& x : xs) a.push_back(Codec<X>::to_value(x));
    return Value(std::move(a));
  }
};

// A pair is an array of exactly two elements, first then second, in both directions.
template <class A, class B>
struct Codec<std::pair<A, B>> {
  using Seq = detail::FixedSeq<std::pair<A, B>, 2, detail::PairElem<A, B>>;
  static std::string expecting() { return "a tuple of size 2"; }
  static bool read(const Value& v, std::pair<A, B>& out, ValueCtx& c) {
    return Seq::read(v, out, c, expecting());
  }
  static bool read(TextReader& r, std::pair<A, B>& out) { return Seq::read(r, out, expecting()); }
  static void write(Writer& w, const std::pair<A, B>& p) {
    w.begin_array();
    Codec<A>::write(w, p.first);
    Codec<B>::write(w, p.second);
    w.end_array();
  }
  static Value to_value(const std::pair<A, B>& p) {
    return Value(Array{Codec<A>::to_value(p.first), Codec<B>::to_value(p.second)});
  }
};

// A map keyed by text; a key given twice keeps the later value.
template <class X>
struct Codec<std::map<std::string, X>> {
  static std::string expecting() { return "a map"; }
  static bool read(const Value& v, std::map<std::string, X>& out, ValueCtx& c) {
    if (!v.is_object()) return c.fail(invalid_type(describe(v), expecting()));
    out.clear();
    // The entry is made before its value is read, so a failed read leaves a partly filled one
    // behind.
    for (const Member& m : v.as_object())
      if (!Codec<X>::read(m.value, out[m.key], c)) return false;
    return true;
  }
  static bool read(TextReader& r, std::map<std::string, X>& out) {
    if (r.peek() != '{') return detail::wrong_kind_text(r, expecting());
    out.clear();
    return r.each_member(
        [&](const std::string& key) { return r.colon() && Codec<X>::read(r, out[key]); });
  }
  static void write(Writer& w, const std::map<std::string, X>& m) {
    w.begin_object();
    // std::map iterates by key bytes, so maps come out sorted even where a style keeps records in
    // declaration order.
    for (const auto& [k, x] : m) {
      w.key(k);
      Codec<X>::write(w, x);
    }
    w.end_object();
  }
  static Value to_value(const std::map<std::string, X>& m) {
    Object o;
    o.reserve(m.size());
    for (const auto& [k, x] : m) o.push_back(Member{k, Codec<X>::to_value(x)});
    return Value(std::move(o));
  }
};

// ---------------------------------------------------------------- records

namespace detail {

// One field of a record, with its reading and writing steps bound to the
// member (the record is passed untyped so the algorithms are written once).
struct FieldOp {
  // The functions cast the untyped pointer back to the record type they were made for. Passing a
  // record of another type compiles but is undefined behaviour, so an operation must be used only
  // with its own record.
  std::string_view key;
  Presence presence;
  bool (*read_value)(const Value&, void* record, ValueCtx&);
  bool (*read_text)(TextReader&, void* record);
  void (*write)(Writer&, const void* record);
  Value (*to_value)(const void* record);
};

// Built once per record type. `name` and `fields` are views, so what they refer to must live as
// long as this object; record_info() gives both static storage.
struct RecordInfo {
  std::string_view name;
  std::span<const FieldOp> fields;
  std::vector<std::size_t> sorted;  // field indices by key bytes
  std::vector<std::string> quoted;  // each field's key as a JSON string
  int find(std::string_view key) const;
};

RecordInfo make_record_info(std::string_view name, std::span<const FieldOp> fields);

// How a record is being read: as a plain record, or as the body of a tagged
// union's alternative (whose array-form texts differ).
enum class Form : std::uint8_t { Plain, Variant };

// An object member handed to the object-form reader, in visiting order.
struct Entry {
  // Both members only refer to data elsewhere, so the caller keeps the key text and the value
  // alive during the read.
  std::string_view key;
  const Value* value;
};

bool read_record(const RecordInfo& info, const Value& v, void* out, ValueCtx& c);
bool read_record_entries(const RecordInfo& info, std::span<const Entry> entries, void* out,
                         ValueCtx& c, bool reject_duplicates);
bool read_record_elements(const RecordInfo& info, std::span<const Value> elements, void* out,
                          ValueCtx& c, Form form);
bool read_record_text(const RecordInfo& info, TextReader& r, void* out);
void write_record(const RecordInfo& info, Writer& w, const void* x);
Value record_to_value(const RecordInfo& info, const void* x);

// json_record is found through the namespace of T, by argument-dependent lookup on the
// type_identity argument. The declaration must therefore stand in the same namespace as the
// struct. The argument is an empty tag, so no T is created.
template <class T>
inline constexpr auto kRecordDecl = json_record(std::type_identity<T>{});

// Turns the I-th declared field into plain functions whose signatures do not mention T or the
// field's type. That is what lets fields of different types share one table.
template <class T, std::size_t I>
struct FieldAccess {
  static constexpr const auto& decl = std::get<I>(kRecordDecl<T>.fields);
  using M = typename std::remove_cvref_t<decltype(decl)>::member_type;
  static bool read_value(const Value& v, void* rec, ValueCtx& c) {
    return Codec<M>::read(v, static_cast<T*>(rec)->*decl.member, c);
  }
  static bool read_text(TextReader& r, void* rec) {
    return Codec<M>::read(r, static_cast<T*>(rec)->*decl.member);
  }
  static void write(Writer& w, const void* rec) {
    Codec<M>::write(w, static_cast<const T*>(rec)->*decl.member);
  }
  static Value to_value(const void* rec) {
    return Codec<M>::to_value(static_cast<const T*>(rec)->*decl.member);
  }
  static constexpr FieldOp op() {
    return {decl.key, decl.presence, &read_value, &read_text, &write, &to_value};
  }
};

template <class T, std::size_t... I>
const RecordInfo& record_info(std::index_sequence<I...>) {
  // Must be static because the RecordInfo below keeps a view of it and outlives the call.
  static constexpr std::array<FieldOp, sizeof...(I)> ops{FieldAccess<T, I>::op()...};
  // Made on the first call; the language makes this initialisation happen once even with several
  // threads.
  static const RecordInfo info = make_record_info(kRecordDecl<T>.name, ops);
  return info;
}

template <class T>
const RecordInfo& record_info() {
  // Counts the declared fields, so the index sequence gives one FieldOp for each: three fields
  // give indices 0, 1 and 2.
  constexpr std::size_t n = std::tuple_size_v<decltype(kRecordDecl<T>.fields)>;
  return record_info<T>(std::make_index_sequence<n>{});
}

}  // namespace detail

template <IsRecord T>
struct Codec<T> {
  static std::string expecting() { return "struct " + std::string(detail::kRecordDecl<T>.name); }
  static bool read(const Value& v, T& out, ValueCtx& c) {
    // The record info and the address must belong to the same T, since the type is lost in the
    // conversion to void*. Fixing both here is what keeps the untyped algorithms correct.
    return detail::read_record(detail::record_info<T>(), v, &out, c);
  }
  static bool read(TextReader& r, T& out) {
    return detail::read_record_text(detail::record_info<T>(), r, &out);
  }
  static void write(Writer& w, const T& x) {
    detail::write_record(detail::record_info<T>(), w, &x);
  }
  static Value to_value(const T& x) {
    return detail::record_to_value(detail::record_info<T>(), &x);
  }
};

// ---------------------------------------------------------------- enumerations

namespace detail {

struct EnumInfo {
  std::string_view name;
  bool as_number;
  // Runs parallel to `values`: the same index gives a variant's name and its number, so both lists
  // must be filled together.
  std::vector<std::string_view> names;
  std::vector<std::int64_t> values;
};

// Index of the variant, or -1 with the error in c.
int read_enum(const EnumInfo& info, const Value& v, ValueCtx& c);
// The same index or -1 as read_enum, with the error left in the reader.
int read_enum_text(const EnumInfo& info, TextReader& r);

template <class E>
const EnumInfo& enum_info() {
  // Runs once per enumeration. The name views can outlast the local `decl`, because a constexpr
  // object may point only at static storage.
  static const EnumInfo info = [] {
    constexpr auto decl = json_enum(std::type_identity<E>{});
    EnumInfo i{decl.name, decl.as_number, {}, {}};
    for (const auto& n : decl.names) {
      i.names.push_back(n.name);
      i.values.push_back(static_cast<std::int64_t>(n.value));
    }
    return i;
  }();
  return info;
}

// A linear search, used when writing names. If two names share a value the first listed is
// written. A value that is not listed gives index 0, so each value in use has to be in the
// declaration.
template <class E>
std::size_t enum_index(E e) {
  const EnumInfo& info = enum_info<E>();
  for (std::size_t i = 0; i < info.values.size(); ++i)
    if (info.values[i] == static_cast<std::int64_t>(e)) return i;
  return 0;
}

}  // namespace detail

// Text form: the variant's name as a string (also {"Name": null} when read);
// number form: the integer value. Never the other form.
template <IsEnum E>
struct Codec<E> {
  static std::string expecting() {
    const auto& info = detail::enum_info<E>();
    // The word "enum " is put before the name only for the text form.
    return (info.as_number ? "" : "enum ") + std::string(info.name);
  }
  static bool read(const Value& v, E& out, ValueCtx& c) {
    const auto& info = detail::enum_info<E>();
    int i = detail::read_enum(info, v, c);
    if (i < 0) return false;
    // The index returned is a place in the lists, not the enumerator's number, so it goes through
    // `values`; variants numbered 10 and 20 have indices 0 and 1.
    out = static_cast<E>(info.values[static_cast<std::size_t>(i)]);
    return true;
  }
  static bool read(TextReader& r, E& out) {
    const auto& info = detail::enum_info<E>();
    int i = detail::read_enum_text(info, r);
    if (i < 0) return false;
    out = static_cast<E>(info.values[static_cast<std::size_t>(i)]);
    return true;
  }
  static void write(Writer& w, E e) {
    const auto& info = detail::enum_info<E>();
    // The number form writes the value itself and never looks it up, unlike the name form.
    if (info.as_number)
      w.integer(static_cast<std::int64_t>(e));
    else
      w.string(info.names[detail::enum_index(e)]);
  }
  static Value to_value(E e) {
    const auto& info = detail::enum_info<E>();
    if (info.as_number) return Value(static_cast<std::int64_t>(e));
    return Value(info.names[detail::enum_index(e)]);
  }
};

// ---------------------------------------------------------------- tagged unions

namespace detail {

struct AltOp {
  std::string_view tag_value;
  // A function and not a reference, because the table of alternatives is constexpr while a
  // RecordInfo is built only on first use.
  const RecordInfo& (*info)();
  void* (*emplace)(void* tagged);  // makes this alternative current, returns its record
  // Valid only for the alternative that is current, so it has to be chosen through
  // TaggedInfo::index; std::get throws for another one.
  const void* (*get)(const void* tagged);
};

struct TaggedInfo {
  std::string_view name;
  std::string_view tag;
  std::span<const AltOp> alternatives;
  // The tag texts again, in the order of `alternatives`, as a plain list of names.
  std::vector<std::string_view> tag_values;
  std::size_t (*index)(const void* tagged);
};

bool read_tagged(const TaggedInfo& info, const Value& v, void* out, ValueCtx& c);
bool read_tagged_text(const TaggedInfo& info, TextReader& r, void* out);
void write_tagged(const TaggedInfo& info, Writer& w, const void* x);
Value tagged_to_value(const TaggedInfo& info, const void* x);

// Found in the namespace of T, in the same way as a record's declaration.
template <class T>
inline constexpr auto kTaggedDecl = json_tagged(std::type_identity<T>{});

// Ties the I-th declared alternative to the I-th type of the variant. The record type R comes from
// the declaration and the storage from the variant, so the two lists must agree in order: the
// void* from emplace is filled in as an R.
template <class T, std::size_t I>
struct AltAccess {
  static constexpr const auto& decl = std::get<I>(kTaggedDecl<T>.alternatives);
  using R = typename std::remove_cvref_t<decltype(decl)>::record_type;
  // Destroys the current alternative and value-initialises the new one, so fields not read
  // afterwards keep their default values. The pointer is good until the variant changes
  // alternative again.
  static void* emplace(void* t) { return &static_cast<T*>(t)->template emplace<I>(); }
  static const void* get(const void* t) { return &std::get<I>(*static_cast<const T*>(t)); }
  static const RecordInfo& info() { return record_info<R>(); }
  static constexpr AltOp op() { return {decl.tag_value, &info, &emplace, &get}; }
};

template <class T, std::size_t... I>
const TaggedInfo& tagged_info(std::index_sequence<I...>) {
  static constexpr std::array<AltOp, sizeof...(I)> ops{AltAccess<T, I>::op()...};
  // The operations, the tag texts and the variant's index all follow one order. A union holding
  // its third alternative has index 2 and uses entry 2 of each list.
  static const TaggedInfo info{kTaggedDecl<T>.name,
                               kTaggedDecl<T>.tag,
                               ops,
                               {AltAccess<T, I>::decl.tag_value...},
                               [](const void* t) { return static_cast<const T*>(t)->index(); }};
  return info;
}

template <class T>
const TaggedInfo& tagged_info() {
  constexpr std::size_t n = std::tuple_size_v<decltype(kTaggedDecl<T>.alternatives)>;
  return tagged_info<T>(std::make_index_sequence<n>{});
}

}  // namespace detail

template <IsTagged T>
struct Codec<T> {
  static std::string expecting() {
    return "internally tagged enum " + std::string(detail::kTaggedDecl<T>.name);
  }
  static bool read(const Value& v, T& out, ValueCtx& c) {
    return detail::read_tagged(detail::tagged_info<T>(), v, &out, c);
  }
  static bool read(TextReader& r, T& out) {
    return detail::read_tagged_text(detail::tagged_info<T>(), r, &out);
  }
  static void write(Writer& w, const T& x) {
    detail::write_tagged(detail::tagged_info<T>(), w, &x);
  }
  static Value to_value(const T& x) {
    return detail::tagged_to_value(detail::tagged_info<T>(), &x);
  }
};

// ---------------------------------------------------------------- entry points

// Reads T from a value the caller keeps.
template <class T>
Result<T> from_value(const Value& v) {
  // T needs a default constructor. A partly filled `out` is dropped on failure, so the caller gets
  // a complete T or an error.
  T out{};
  ValueCtx c;
  if (!Codec<T>::read(v, out, c)) return fail(std::move(c.error));
  return out;
}

// Reads T from a value handed over (texts and nested values are moved out).
template <class T>
Result<T> from_value(Value&& v) {
  // Taken into a local that is not const, which makes the readers' moves out of it valid. The
  // caller's value is given up even when the read fails.
  Value owned = std::move(v);
  T out{};
  ValueCtx c(true);
  if (!Codec<T>::read(owned, out, c)) return fail(std::move(c.error));
  return out;
}

// Reads T from the value at a reader's cursor (for documents read in parts).
template <class T>
bool read_from(TextReader& r, T& out) {
  // Unlike from_text, this does not check what follows the value, and an error stays in the reader
  // for the caller to fetch.
  return Codec<T>::read(r, out);
}

// Reads T from a whole text: one value with only white space after it.
// Errors end with " at line L column C".
template <class T>
Result<T> from_text(std::string_view text, LongArrays long_arrays = LongArrays::kTrailing) {
  TextReader r(text, long_arrays);
  T out{};
  // The end is checked only after a successful read, so an error inside the value is not replaced
  // by one about trailing text.
  if (!Codec<T>::read(r, out) || !r.expect_end()) return fail(r.error_text());
  return out;
}

template <class T>
void write(Writer& w, const T& x) {
  // Adds one value to a writer the caller keeps, so it can be used in the middle of a larger
  // document.
  Codec<T>::write(w, x);
}

// Compact text in declaration order (the page's replies, stored records);
// a style gives sorted keys and/or the pretty layout.
template <class T>
std::string to_text(const T& x, Style style = {}) {
  // The style belongs to the writer, so it applies at every depth of the output and the codecs
  // need not know about it.
  Writer w(style);
  Codec<T>::write(w, x);
  return w.take();
}

// A Value with members in declaration order (write_sorted() for the office route).
template <class T>
Value to_value(const T& x) {
  return Codec<T>::to_value(x);
}

}  // namespace orvel::json
