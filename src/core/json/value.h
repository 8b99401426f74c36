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
#include <new>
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

  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  static Value array();
  static Value object();

  Type type() const noexcept { return type_; }
  bool is_null() const noexcept { return type() == Type::Null; }
  bool is_bool() const noexcept { return type() == Type::Bool; }
  // Any integer (Int or UInt).
  bool is_integer() const noexcept { return type() == Type::Int || type() == Type::UInt; }
  bool is_double() const noexcept { return type() == Type::Double; }
  bool is_number() const noexcept { return is_integer() || is_double(); }
  bool is_string() const noexcept { return type() == Type::String; }
  bool is_array() const noexcept { return type() == Type::Array; }
  bool is_object() const noexcept { return type() == Type::Object; }

  // Accessors for a type the caller has tested; the wrong type throws
  // std::bad_variant_access.
  bool as_bool() const { return check(Type::Bool).b_; }
  std::int64_t as_int() const { return check(Type::Int).i_; }     // Type::Int
  std::uint64_t as_uint() const { return check(Type::UInt).u_; }  // Type::UInt
  double as_double() const { return check(Type::Double).d_; }     // Type::Double
  const std::string& as_string() const { return check(Type::String).s_; }
  std::string& as_string() { return check(Type::String).s_; }
  const Array& as_array() const { return check(Type::Array).a_; }
  Array& as_array() { return check(Type::Array).a_; }
  const Object& as_object() const { return check(Type::Object).o_; }
  Object& as_object() { return check(Type::Object).o_; }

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
  // A tagged union rather than std::variant: moving, assigning and
  // destroying values are the parser's inner loop, and here they are a
  // switch the compiler sees through instead of calls through a table.
  const Value& check(Type t) const {
    if (type_ != t) throw std::bad_variant_access();
    return *this;
  }
  Value& check(Type t) {
    if (type_ != t) throw std::bad_variant_access();
    return *this;
  }
  void destroy() noexcept;                // the held string or container
  void move_from(Value& other) noexcept;  // into this, which holds nothing
  void copy_from(const Value& other);     // the same, copying

  union {
    bool b_;
    std::int64_t i_;
    std::uint64_t u_;
    double d_;
    std::string s_;
    Array a_;
    Object o_;
  };
  Type type_ = Type::Null;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

// Defined here, where Member is complete.
inline Value::Value() noexcept : u_(0) {}
inline Value::Value(std::nullptr_t) noexcept : u_(0) {}
inline Value::Value(bool b) noexcept : u_(0), type_(Type::Bool) { b_ = b; }
template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
inline Value::Value(I i) noexcept {
  if constexpr (std::is_signed_v<I>) {
    if (i < 0) {
      i_ = static_cast<std::int64_t>(i);
      type_ = Type::Int;
      return;
    }
  }
  u_ = static_cast<std::uint64_t>(i);
  type_ = Type::UInt;
}
inline Value::Value(double d) noexcept : d_(d), type_(Type::Double) {}
inline Value::Value(std::string s) noexcept : s_(std::move(s)), type_(Type::String) {}
inline Value::Value(std::string_view s) : s_(s), type_(Type::String) {}
inline Value::Value(const char* s) : s_(s), type_(Type::String) {}
inline Value::Value(Array a) noexcept : a_(std::move(a)), type_(Type::Array) {}
inline Value::Value(Object o) noexcept : o_(std::move(o)), type_(Type::Object) {}
inline Value Value::array() { return Value(Array{}); }
inline Value Value::object() { return Value(Object{}); }

inline void Value::destroy() noexcept {
  switch (type_) {
    case Type::String:
      s_.~basic_string();
      break;
    case Type::Array:
      a_.~Array();
      break;
    case Type::Object:
      o_.~Object();
      break;
    default:
      break;
  }
}

// A moved-from value keeps its type, emptied, as std::variant leaves it.
inline void Value::move_from(Value& other) noexcept {
  switch (other.type_) {
    case Type::String:
      new (&s_) std::string(std::move(other.s_));
      break;
    case Type::Array:
      new (&a_) Array(std::move(other.a_));
      break;
    case Type::Object:
      new (&o_) Object(std::move(other.o_));
      break;
    default:
      u_ = other.u_;
      break;
  }
  type_ = other.type_;
}

inline void Value::copy_from(const Value& other) {
  switch (other.type_) {
    case Type::String:
      new (&s_) std::string(other.s_);
      break;
    case Type::Array:
      new (&a_) Array(other.a_);
      break;
    case Type::Object:
      new (&o_) Object(other.o_);
      break;
    default:
      u_ = other.u_;
      break;
  }
  type_ = other.type_;
}

inline Value::Value(const Value& other) { copy_from(other); }
inline Value::Value(Value&& other) noexcept { move_from(other); }
inline Value::~Value() {
  if (type_ >= Type::String) destroy();
}

// Both assignments take the source whole before letting go of the old
// value, so assigning a value from inside itself is safe. The move
// assignment lives in value.cpp: inlined where the source's kind is known,
// GCC 12 takes the branches of other kinds for reads of unset storage.
inline Value& Value::operator=(const Value& other) {
  if (this == &other) return *this;
  Value copy(other);
  return *this = std::move(copy);
}

}  // namespace orvel::json
