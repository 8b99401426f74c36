/*
 * Lookup, insertion, move assignment and deep equality for the tagged JSON value. Objects are
 * plain member vectors searched from the front, and set goes through find before it appends, so it
 * never adds a key twice. Equality recurses through arrays and objects and picks one of two ways
 * to match members, depending on the object's size.
 */
#include "core/json/value.h"

#include <algorithm>

namespace orvel::json {

double Value::to_double() const noexcept {
  switch (type()) {
    case Type::Int:
      return static_cast<double>(i_);
    case Type::UInt:
      return static_cast<double>(u_);
    case Type::Double:
      return d_;
    default:
      return 0;
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const Member& m : as_object())
    if (m.key == key) return &m.value;
  return nullptr;
}

Value* Value::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  // The source may sit inside this value's own container, as in v = std::move(v.as_array()[2]).
  // Moving it out first keeps it alive when destroy frees that container.
  Value taken(std::move(other));
  // Relies on the enum order: String, Array and Object come last and are the kinds that own
  // storage.
  if (type_ >= Type::String) destroy();
  move_from(taken);
  return *this;
}

// A value that is neither null nor an object throws std::bad_variant_access from as_object. The
// returned reference points into the member vector, so a later insertion that reallocates it
// leaves the reference dangling.
Value& Value::set(std::string_view key, Value value) {
  if (is_null()) *this = Value(Object{});
  if (Value* existing = find(key)) return *existing = std::move(value);
  Object& o = as_object();
  o.push_back(Member{std::string(key), std::move(value)});
  return o.back().value;
}

Value& Value::push_back(Value value) {
  if (is_null()) *this = Value(Array{});
  Array& a = as_array();
  a.push_back(std::move(value));
  return a.back();
}

bool operator==(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Type::Null:
      return true;
    case Type::Bool:
      return a.as_bool() == b.as_bool();
    case Type::Int:
      return a.as_int() == b.as_int();
    case Type::UInt:
      return a.as_uint() == b.as_uint();
    // Bitwise-equal values: NaN never comes from text, and -0.0 is kept apart from 0.0
    // only by its spelling, so plain comparison is the useful one.
    case Type::Double:
      return a.as_double() == b.as_double();
    case Type::String:
      return a.as_string() == b.as_string();
    case Type::Array:
      return a.as_array() == b.as_array();
    case Type::Object: {
      const Object& x = a.as_object();
      const Object& y = b.as_object();
      if (x.size() != y.size()) return false;
      // With equal sizes and unique keys, finding every member of x in y is enough. At 16 members
      // this costs at most 16 * 16 = 256 key comparisons.
      if (x.size() <= 16) {
        for (const Member& m : x) {
          const Value* other = b.find(m.key);
          if (!other || !(*other == m.value)) return false;
        }
        return true;
      }
      // Large objects: compare in key order rather than search member by member.
      auto sorted = [](const Object& o) {
        std::vector<const Member*> v;
        v.reserve(o.size());
        for (const Member& m : o) v.push_back(&m);
        std::sort(v.begin(), v.end(),
                  [](const Member* p, const Member* q) { return p->key < q->key; });
        return v;
      };
      auto xs = sorted(x), ys = sorted(y);
      for (std::size_t i = 0; i < xs.size(); ++i)
        if (xs[i]->key != ys[i]->key || !(xs[i]->value == ys[i]->value)) return false;
      return true;
    }
  }
  return false;
}

}  // namespace orvel::json
