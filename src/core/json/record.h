// Typed records: one declaration per record drives its readers and writers.
// This header is the declaration side only (cheap to include: the record
// types' headers use it); the readers and writers are in core/json/codec.h,
// included where values are read or written.
//
//   struct PlotInfo {
//     std::optional<std::string> company, area, suburb, block, plot_no;
//   };
//   ORVEL_JSON_RECORD(PlotInfo,
//       defaulted("company", &T::company), defaulted("area", &T::area),
//       defaulted("suburb", &T::suburb), defaulted("block", &T::block),
//       defaulted("plot_no", &T::plot_no))
//
//   struct NewScratchInput {
//     std::string code, name;
//     std::optional<std::string> client;
//     std::int64_t start = 0;
//     std::optional<std::int64_t> target;
//   };
//   ORVEL_JSON_RECORD(NewScratchInput,
//       field("code", &T::code), field("name", &T::name), field("client", &T::client),
//       field("start", &T::start), field("target", &T::target))
//
//   Result<NewScratchInput> in = json::from_value<NewScratchInput>(args_value);
//   std::string page_reply = json::to_text(summary);          // declaration order
//   json::Value router_reply = json::to_value(summary);        // write_sorted() for the office
//   route Result<Device> d = json::from_text<Device>(setting_text);  // strict text reading
//
// The declaration goes beside the struct, in the same namespace (it is found
// by argument-dependent lookup); inside it `T` names the record. The record
// name in messages is the type's spelling; ORVEL_JSON_NAMED_RECORD(Type,
// "Name", ...) gives another one. Field order is declaration order: the order
// of the array form, of missing-field checks and of the page's writer.
//
// Presence of a field:
//   field(key, &T::m)      required, or "optional" when m is a std::optional
//                          (absent or null gives none; the array form still
//                          needs its element)
//   defaulted(key, &T::m)  absent (object form) or past the end (array form)
//                          keeps the member's default from the struct
//
// Kinds: std::string ("a string"), bool ("a boolean"), double ("f64"),
// integers (int64_t "i64", uint64_t "usize", unsigned long long "u64",
// uint32_t "u32", uint8_t "u8", ...), std::optional<X>, std::vector<X>
// ("a sequence"), std::array<X, N> ("an array of length N"),
// std::pair<A, B> ("a tuple of size 2"), std::map<std::string, X> ("a map"),
// json::Value (anything, taken whole), nested records ("struct Name"),
// enumerations (ORVEL_JSON_ENUM) and internally tagged unions
// (ORVEL_JSON_TAGGED).
//
// Two ways of reading, with the error texts of the reading rules:
//   from_value(const Value&) / from_value(Value&&): object keys are visited in
//     ascending byte order; unknown keys are passed over unseen; no position.
//   from_text(text): straight from text; keys in written order, a field key
//     given twice is "duplicate field `k`", a too-long array form is
//     "trailing characters", syntax errors are the parser's, and every error
//     ends with " at line L column C".
//   from_text(text, LongArrays::kCounted): the same, but a too-long array
//     form is "invalid length N, expected fewer elements in array", as
//     reading the document's parsed value would say.
// Writers: to_text(x) compact in declaration order, to_text(x, style) with
// sorted keys and/or pretty layout, to_value(x) for building replies; absent
// optionals are written as null and non-finite floats as null.
//
// Enumerations:
//   enum class RoofKind { None, Stair, Quarter, Half };
//   ORVEL_JSON_ENUM(RoofKind, {RoofKind::None, "None"}, {RoofKind::Stair, "Stair"}, ...)
//   ORVEL_JSON_NUMBER_ENUM(Mode, ...)  written and read as its integer value
//
// Internally tagged unions (the tag key names the alternative; the
// alternatives are records named for messages, e.g. "CalendarEdit::Weekend"):
//   struct Edit : std::variant<Weekend, Kind> { using variant::variant; };
//   ORVEL_JSON_TAGGED(Edit, "op", alternative<Weekend>("weekend"),
//                     alternative<Kind>("kind"))
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace orvel::json {

// ---------------------------------------------------------------- declarations

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

template <class T>
inline constexpr bool kIsOptional = false;
template <class X>
inline constexpr bool kIsOptional<std::optional<X>> = true;

template <class T, class M>
struct FieldDecl {
  using record_type = T;
  using member_type = M;
  std::string_view key;
  M T::*member;
  Presence presence;
};

template <class T, class M>
constexpr FieldDecl<T, M> field(std::string_view key, M T::*member) {
  return {key, member, kIsOptional<M> ? Presence::Optional : Presence::Required};
}

template <class T, class M>
constexpr FieldDecl<T, M> defaulted(std::string_view key, M T::*member) {
  return {key, member, Presence::Defaulted};
}

template <class T, class... F>
struct RecordDecl {
  std::string_view name;
  std::tuple<F...> fields;
};

template <class T, class... F>
constexpr RecordDecl<T, F...> record(std::string_view name, F... fields) {
  return {name, {fields...}};
}

#define ORVEL_JSON_NAMED_RECORD(Type, Name, ...)                                 \
  [[maybe_unused]] inline constexpr auto json_record(std::type_identity<Type>) { \
    using T = Type;                                                              \
    using ::orvel::json::field;                                                  \
    using ::orvel::json::defaulted;                                              \
    return ::orvel::json::record<Type>(Name, __VA_ARGS__);                       \
  }
#define ORVEL_JSON_RECORD(Type, ...) ORVEL_JSON_NAMED_RECORD(Type, #Type, __VA_ARGS__)

template <class E>
struct EnumName {
  E value;
  std::string_view name;
};

template <class E, std::size_t N>
struct EnumDecl {
  std::string_view name;
  bool as_number;
  std::array<EnumName<E>, N> names;
};

template <class E, std::size_t N>
constexpr EnumDecl<E, N> enum_names(std::string_view name, bool as_number,
                                    const EnumName<E> (&names)[N]) {
  EnumDecl<E, N> d{name, as_number, {}};
  for (std::size_t i = 0; i < N; ++i) d.names[i] = names[i];
  return d;
}

#define ORVEL_JSON_ENUM(Type, ...)                                             \
  [[maybe_unused]] inline constexpr auto json_enum(std::type_identity<Type>) { \
    return ::orvel::json::enum_names<Type>(#Type, false, {__VA_ARGS__});       \
  }
#define ORVEL_JSON_NUMBER_ENUM(Type, ...)                                      \
  [[maybe_unused]] inline constexpr auto json_enum(std::type_identity<Type>) { \
    return ::orvel::json::enum_names<Type>(#Type, true, {__VA_ARGS__});        \
  }

template <class R>
struct Alternative {
  using record_type = R;
  std::string_view tag_value;
};

template <class R>
constexpr Alternative<R> alternative(std::string_view tag_value) {
  return {tag_value};
}

template <class T, class... R>
struct TaggedDecl {
  std::string_view name;
  std::string_view tag;
  std::tuple<Alternative<R>...> alternatives;
};

template <class T, class... R>
constexpr TaggedDecl<T, R...> tagged(std::string_view name, std::string_view tag,
                                     Alternative<R>... alternatives) {
  return {name, tag, {alternatives...}};
}

#define ORVEL_JSON_TAGGED(Type, TagKey, ...)                                     \
  [[maybe_unused]] inline constexpr auto json_tagged(std::type_identity<Type>) { \
    using ::orvel::json::alternative;                                            \
    return ::orvel::json::tagged<Type>(#Type, TagKey, __VA_ARGS__);              \
  }

template <class T>
concept IsRecord = requires { json_record(std::type_identity<T>{}); };
template <class T>
concept IsEnum = requires { json_enum(std::type_identity<T>{}); };
template <class T>
concept IsTagged = requires { json_tagged(std::type_identity<T>{}); };

}  // namespace orvel::json
