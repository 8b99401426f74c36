// The in-memory JSON value: null, boolean, integer (negative ones as signed,
// the others as unsigned 64-bit), 64-bit float, string, array and object.
//
// Objects keep their members in insertion order (the order of the input text
// when parsed); setting an existing key replaces its value in place. Writers
// choose whether members come out in that order or sorted by key bytes.
//
// Integers are kept canonical: a non-negative integer is always UInt, a
// negative one always Int, so Value(5) == Value(uint64_t{5}). Floats never
// compare equal to integers: Value(1) != Value(1.0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace orvel::json {

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

enum class Type : std::uint8_t { Null, Bool, Int, UInt, Double, String, Array, Object };

class Value {
 public:
  // Constructors are defined below Member, which must be complete first.
  Value() noexcept;
  Value(std::nullptr_t) noexcept;
  Value(bool b) noexcept;
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  Value(I i) noexcept;
  Value(double d) noexcept;
  Value(std::string s) noexcept;
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a) noexcept;
  Value(Object o) noexcept;

  static Value array();
  static Value object();

  Type type() const noexcept { return static_cast<Type>(v_.index()); }
  bool is_null() const noexcept { return type() == Type::Null; }
  bool is_bool() const noexcept { return type() == Type::Bool; }
  // Any integer (Int or UInt).
  bool is_integer() const noexcept { return type() == Type::Int || type() == Type::UInt; }
  bool is_double() const noexcept { return type() == Type::Double; }
  bool is_number() const noexcept { return is_integer() || is_double(); }
  bool is_string() const noexcept { return type() == Type::String; }
  bool is_array() const noexcept { return type() == Type::Array; }
  bool is_object() const noexcept { return type() == Type::Object; }

  // Unchecked accessors: the caller has tested the type.
  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }     // Type::Int
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); }  // Type::UInt
  double as_double() const { return std::get<double>(v_); }              // Type::Double
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Any number as a float (integers to the nearest float); 0 for other types.
  double to_double() const noexcept;

  // Object member lookup by exact key; nullptr when absent or not an object.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Sets a member of an object (replacing an existing key's value in place).
  // A null value first becomes an empty object.
  Value& set(std::string_view key, Value value);
  // Appends to an array; a null value first becomes an empty array.
  Value& push_back(Value value);

  // Deep equality: same types (Int/UInt by value), same members in any order.
  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array,
               Object>
      v_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

// Defined here, where Member is complete.
inline Value::Value() noexcept {}
inline Value::Value(std::nullptr_t) noexcept {}
inline Value::Value(bool b) noexcept : v_(b) {}
template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
inline Value::Value(I i) noexcept {
  if constexpr (std::is_signed_v<I>) {
    if (i < 0) {
      v_.template emplace<std::int64_t>(static_cast<std::int64_t>(i));
      return;
    }
  }
  v_.template emplace<std::uint64_t>(static_cast<std::uint64_t>(i));
}
inline Value::Value(double d) noexcept : v_(d) {}
inline Value::Value(std::string s) noexcept : v_(std::move(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
inline Value::Value(Array a) noexcept : v_(std::move(a)) {}
inline Value::Value(Object o) noexcept : v_(std::move(o)) {}
inline Value Value::array() { return Value(Array{}); }
inline Value Value::object() { return Value(Object{}); }

}  // namespace orvel::json
