/*
 * Reads and writes records, enumerations and tagged unions through tables of operations on untyped
 * pointers, so one body of code serves all declared types. Reading has two routes: from a parsed
 * Value, with errors left in a ValueCtx, and from a TextReader, which reports errors itself. Plain
 * records and tagged unions share the entry and element readers and the field writer. Fields are
 * read into the output one by one and nothing is rolled back here, so the output should not be
 * used after a failed read.
 */
#include <algorithm>

#include "core/json/codec.h"

namespace orvel::json::detail {

// ------------------------------------------------------------ text walking

bool wrong_kind_text(TextReader& r, std::string_view expecting) {
  // Builds the error for a value of the wrong kind. A list or object is named from its first
  // character without being read; another value is parsed first so that the message can describe
  // it, which means a malformed one gives its syntax error instead.
  int c = r.peek();
  if (c < 0) return r.fail("EOF while parsing a value");
  if (c == '[') return r.fail_peek(invalid_type("sequence", expecting));
  if (c == '{') return r.fail_peek(invalid_type("map", expecting));
  Value v;
  if (!r.parse_value(v)) return false;
  return r.fail(invalid_type(describe(v), expecting));
}

std::string one_of(std::span<const std::string_view> names) {
  // One name gives `a`, two give `a` or `b`, and three give one of `a`, `b`, `c`.
  if (names.empty()) return "there are no variants";
  std::string out = names.size() > 2 ? "one of " : "";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += names.size() == 2 ? " or " : ", ";
    out.push_back('`');
    out.append(names[i]);
    out.push_back('`');
  }
  return out;
}

std::string unknown_variant(std::string_view value, std::span<const std::string_view> names) {
  std::string out = "unknown variant `" + std::string(value) + "`";
  // Tested here as well as in one_of, so that the text does not become "expected there are no
  // variants".
  if (names.empty()) return out + ", there are no variants";
  return out + ", expected " + one_of(names);
}

// ---------------------------------------------------------------- records

RecordInfo make_record_info(std::string_view name, std::span<const FieldOp> fields) {
  // The two lists have one slot per field. quoted is indexed like fields, while sorted holds field
  // indexes in key order: fields b, a give sorted 1, 0. Reordering either list on its own would
  // pair keys with the wrong values.
  RecordInfo info{name, fields, {}, {}};
  // Written once here rather than escaped again for every record written.
  info.quoted.resize(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) append_string(info.quoted[i], fields[i].key);
  info.sorted.resize(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) info.sorted[i] = i;
  std::sort(info.sorted.begin(), info.sorted.end(),
            [&](std::size_t a, std::size_t b) { return fields[a].key < fields[b].key; });
  return info;
}

int RecordInfo::find(std::string_view key) const {
  // The result is an index into fields, or -1 for an unknown key. Callers must test the sign
  // before converting it to size_t.
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].key == key) return static_cast<int>(i);
  return -1;
}

namespace {

std::string expecting_struct(const RecordInfo& info) { return "struct " + std::string(info.name); }

// "struct Name with N elements", or "struct variant Name with 1 element".
std::string length_text(const RecordInfo& info, Form form) {
  std::size_t n = info.fields.size();
  std::string out = form == Form::Variant ? "struct variant " : "struct ";
  out += info.name;
  out += " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
  return out;
}

// When an array form ends before field `from`: fields left off take their
// defaults, unless one of them is required or optional.
bool rest_defaulted(const RecordInfo& info, std::size_t from) {
  for (std::size_t j = from; j < info.fields.size(); ++j)
    if (info.fields[j].presence != Presence::Defaulted) return false;
  return true;
}

const FieldOp* first_missing(const RecordInfo& info, const std::vector<char>& seen) {
  // Goes in declaration order, so with several fields missing the first declared is named.
  // Optional and defaulted fields are passed over and keep what the output already holds. seen
  // needs one slot for each field.
  for (std::size_t i = 0; i < info.fields.size(); ++i)
    if (!seen[i] && info.fields[i].presence == Presence::Required) return &info.fields[i];
  return nullptr;
}

}  // namespace

bool read_record_entries(const RecordInfo& info, std::span<const Entry> entries, void* out,
                         ValueCtx& c, bool reject_duplicates) {
  // The order of the entries decides which error is reported, as reading stops at the first bad
  // value. Unknown keys are ignored without looking at their values. When duplicates are allowed,
  // a later entry is read over an earlier one, so the last value wins.
  std::vector<char> seen(info.fields.size(), 0);
  for (const Entry& e : entries) {
    int idx = info.find(e.key);
    if (idx < 0) continue;
    auto i = static_cast<std::size_t>(idx);
    if (seen[i] && reject_duplicates) return c.fail(duplicate_field(e.key));
    seen[i] = 1;
    if (!info.fields[i].read_value(*e.value, out, c)) return false;
  }
  // Checked after the entries, so a bad value is reported ahead of a missing field.
  if (const FieldOp* f = first_missing(info, seen)) return c.fail(missing_field(f->key));
  return true;
}

bool read_record_elements(const RecordInfo& info, std::span<const Value> elements, void* out,
                          ValueCtx& c, Form form) {
  const std::size_t n = info.fields.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Here i equals the number of elements given. With three fields and two elements the read
    // succeeds if the third field is defaulted; otherwise the error gives length 2 and the three
    // elements expected.
    if (i >= elements.size()) {
      if (rest_defaulted(info, i)) return true;
      return c.fail(invalid_length(elements.size(), length_text(info, form)));
    }
    if (!info.fields[i].read_value(elements[i], out, c)) return false;
  }
  // Surplus elements are noticed only after all fields have been read, so a bad element is
  // reported ahead of a wrong length. The wording depends on whether a plain record or a union's
  // alternative is being read.
  if (elements.size() > n) {
    if (form == Form::Plain)
      return c.fail(invalid_length(elements.size(), "fewer elements in array"));
    return c.fail(invalid_length(
        elements.size(), std::to_string(n) + (n == 1 ? " element" : " elements") + " in sequence"));
  }
  return true;
}

namespace {

// The members of an object as entries, in ascending byte order of their keys.
std::vector<Entry> sorted_entries(const Object& members) {
  // The entries point into members, which must stay alive and unchanged while they are used.
  std::vector<Entry> entries;
  entries.reserve(members.size());
  for (const Member& m : members) entries.push_back({m.key, &m.value});
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.key < b.key; });
  return entries;
}

}  // namespace

bool read_record(const RecordInfo& info, const Value& v, void* out, ValueCtx& c) {
  if (v.is_object()) {
    const Object& members = v.as_object();
    std::vector<Entry> entries;
    entries.reserve(members.size());
    // Dropping unknown keys first leaves less to sort and changes no result, since
    // read_record_entries would ignore them too. Sorting makes the reported error independent of
    // the written order: with bad values in both b and a, the one in a is named.
    for (const Member& m : members)
      if (info.find(m.key) >= 0) entries.push_back({m.key, &m.value});
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    return read_record_entries(info, entries, out, c, false);
  }
  if (v.is_array()) return read_record_elements(info, v.as_array(), out, c, Form::Plain);
  return c.fail(invalid_type(describe(v), expecting_struct(info)));
}

bool read_record_text(const RecordInfo& info, TextReader& r, void* out) {
  // Reads fields straight into the record as they are met, so here the written order decides which
  // error comes first, unlike in read_record.
  int ch = r.peek();
  if (ch == '{') {
    std::vector<char> seen(info.fields.size(), 0);
    bool ok = r.each_member([&](const std::string& key) {
      int idx = info.find(key);
      // Tested before the colon and the value, so a repeated field is refused without its second
      // value being read. Unknown keys may repeat, because they have no slot in seen.
      if (idx >= 0 && seen[static_cast<std::size_t>(idx)]) return r.fail(duplicate_field(key));
      if (!r.colon()) return false;
      if (idx < 0) return r.skip_value();
      seen[static_cast<std::size_t>(idx)] = 1;
      return info.fields[static_cast<std::size_t>(idx)].read_text(r, out);
    });
    if (!ok) return false;
    if (const FieldOp* f = first_missing(info, seen)) return r.fail(missing_field(f->key));
    return true;
  }
  if (ch == '[') {
    // Each successful way out of the array form calls leave to match this enter. A new successful
    // exit must do the same.
    if (!r.enter()) return false;
    r.bump();
    SeqWalk walk(r);
    for (std::size_t i = 0; i < info.fields.size(); ++i) {
      // A negative result is an error the walk has met, zero is the end of the array, and anything
      // else means an element is ready to read.
      int more = walk.next();
      if (more < 0) return false;
      if (more == 0) {
        if (!rest_defaulted(info, i))
          return r.fail(invalid_length(i, length_text(info, Form::Plain)));
        r.leave();
        return true;
      }
      if (!info.fields[i].read_text(r, out)) return false;
    }
    if (!walk.end(info.fields.size())) return false;
    r.leave();
    return true;
  }
  return wrong_kind_text(r, expecting_struct(info));
}

namespace {

// Writes the fields of a record as one object, with one extra member first
// (a tagged union's tag) when extra_key is not empty; sorted styles merge
// the extra member into key order.
void write_fields(const RecordInfo& info, Writer& w, const void* x, std::string_view extra_key,
                  std::string_view extra_value) {
  w.begin_object();
  // Stays true until the extra member is written, so the three places that may write it produce it
  // once.
  bool extra_pending = !extra_key.empty();
  auto write_extra = [&] {
    w.key(extra_key);
    w.string(extra_value);
    extra_pending = false;
  };
  if (w.style().sorted) {
    for (std::size_t i : info.sorted) {
      // The extra member goes in front of the first field with a greater key. With the tag op and
      // the fields id and value, the order is id, op, value.
      if (extra_pending && extra_key < info.fields[i].key) write_extra();
      w.quoted_key(info.quoted[i]);
      info.fields[i].write(w, x);
    }
  } else {
    if (extra_pending) write_extra();
    for (std::size_t i = 0; i < info.fields.size(); ++i) {
      w.quoted_key(info.quoted[i]);
      info.fields[i].write(w, x);
    }
  }
  // Needed in sorted style when no field key is greater than the extra key, or when the record has
  // no fields. In declaration order the member has already been written by now.
  if (extra_pending) write_extra();
  w.end_object();
}

Object fields_to_object(const RecordInfo& info, const void* x) {
  Object o;
  o.reserve(info.fields.size() + 1);
  // Members follow declaration order whatever the writer's style, as no style reaches this
  // function.
  for (const FieldOp& f : info.fields) o.push_back(Member{std::string(f.key), f.to_value(x)});
  return o;
}

}  // namespace

void write_record(const RecordInfo& info, Writer& w, const void* x) {
  write_fields(info, w, x, {}, {});
}

Value record_to_value(const RecordInfo& info, const void* x) {
  return Value(fields_to_object(info, x));
}

// ---------------------------------------------------------------- enumerations

namespace {

int enum_by_name(const EnumInfo& info, std::string_view name, std::string& error) {
  // Names must match exactly, including case. The result is the position in names, and error is
  // set only when no name matches.
  for (std::size_t i = 0; i < info.names.size(); ++i)
    if (info.names[i] == name) return static_cast<int>(i);
  error = unknown_variant(name, info.names);
  return -1;
}

bool same_integer(const Value& v, std::int64_t x) {
  // The parser gives non-negative integers the type UInt and negative ones Int, so the sign of x
  // selects the type to compare. 3 matches only a UInt and -1 only an Int, and the cast never sees
  // a negative number.
  if (x < 0) return v.type() == Type::Int && v.as_int() == x;
  return v.type() == Type::UInt && v.as_uint() == static_cast<std::uint64_t>(x);
}

int enum_by_number(const EnumInfo& info, const Value& v, ValueCtx& c) {
  // An integer that is not listed is an invalid value, while something that is no integer, such as
  // a string, is an invalid type.
  if (v.is_integer()) {
    for (std::size_t i = 0; i < info.values.size(); ++i)
      if (same_integer(v, info.values[i])) return static_cast<int>(i);
    c.fail(invalid_value(describe(v), info.name));
    return -1;
  }
  c.fail(invalid_type(describe(v), info.name));
  return -1;
}

}  // namespace

int read_enum(const EnumInfo& info, const Value& v, ValueCtx& c) {
  // An enumeration declared as a number accepts nothing but integers. Otherwise a name is taken
  // either as a string or as the only key of an object whose value is null, so "Stair" and
  // {"Stair": null} read the same.
  if (info.as_number) return enum_by_number(info, v, c);
  if (v.is_string()) return enum_by_name(info, v.as_string(), c.error);
  if (v.is_object()) {
    const Object& o = v.as_object();
    // The size is tested before o[0] is touched, which also refuses an empty object. The comma and
    // -1 matter: fail gives false, which would convert to 0, a valid index.
    if (o.size() != 1) return c.fail(invalid_value("map", "map with a single key")), -1;
    int i = enum_by_name(info, o[0].key, c.error);
    if (i < 0) return -1;
    if (!o[0].value.is_null()) return c.fail(invalid_type(describe(o[0].value), "unit")), -1;
    return i;
  }
  return c.fail(invalid_type(describe(v), "string or map")), -1;
}

int read_enum_text(const EnumInfo& info, TextReader& r) {
  int ch = r.peek();
  if (info.as_number) {
    // Lists and objects are refused before parsing, so a large one is never built just to be
    // rejected.
    if (ch == '[' || ch == '{' || ch < 0) return wrong_kind_text(r, info.name), -1;
    Value v;
    if (!r.parse_value(v)) return -1;
    // enum_by_number reports into a context, so a local one collects the message and the reader
    // then raises it.
    ValueCtx c;
    int i = enum_by_number(info, v, c);
    if (i < 0) r.fail(std::move(c.error));
    return i;
  }
  std::string name, error;
  if (ch == '"') {
    if (!r.parse_string(name)) return -1;
    int i = enum_by_name(info, name, error);
    if (i < 0) r.fail(std::move(error));
    return i;
  }
  if (ch < 0) return r.fail("EOF while parsing a value"), -1;
  if (ch != '{') return r.fail_peek("expected value"), -1;
  // {"Name": null}
  r.bump();
  // The brace is passed without enter because nothing can nest here: a list or object given as the
  // value is refused by wrong_kind_text without being read.
  ch = r.peek();
  if (ch < 0) return r.fail("EOF while parsing an object"), -1;
  if (ch == '}') return r.fail_peek("expected value"), -1;
  if (ch != '"') return r.fail_peek("key must be a string"), -1;
  if (!r.parse_string(name)) return -1;
  int i = enum_by_name(info, name, error);
  // An unknown name is reported before the colon and value are looked at.
  if (i < 0) return r.fail(std::move(error)), -1;
  if (!r.colon()) return -1;
  // Only null starts with n among JSON values, so one character settles the kind. parse_value
  // still checks the rest, and nulx remains a syntax error.
  if (r.peek() != 'n') return wrong_kind_text(r, "unit"), -1;
  Value null;
  if (!r.parse_value(null)) return -1;
  // The object must close after its one member, so a comma here is an error.
  ch = r.peek();
  if (ch == '}') {
    r.bump();
    return i;
  }
  if (ch < 0) return r.fail("EOF while parsing an object"), -1;
  return r.fail_peek("expected value"), -1;
}

// ---------------------------------------------------------------- tagged unions

namespace {

int alternative_of(const TaggedInfo& info, const Value& tag, ValueCtx& c) {
  // Gives the position in tag_values, which callers use as the index into alternatives, so both
  // lists must have the same order. On failure the result is -1 and the message is in c.
  if (!tag.is_string()) return c.fail(invalid_type(describe(tag), "variant identifier")), -1;
  for (std::size_t i = 0; i < info.tag_values.size(); ++i)
    if (info.tag_values[i] == tag.as_string()) return static_cast<int>(i);
  return c.fail(unknown_variant(tag.as_string(), info.tag_values)), -1;
}

std::string expecting_tagged(const TaggedInfo& info) {
  return "internally tagged enum " + std::string(info.name);
}

}  // namespace

bool read_tagged(const TaggedInfo& info, const Value& v, void* out, ValueCtx& c) {
  if (v.is_object()) {
    // The tag is looked for while the other members are gathered, in key order.
    int alt = -1;
    std::vector<Entry> rest;
    // If the tag occurs more than once, each occurrence must name a known alternative and the last
    // one decides. The tag is left out of rest, so it is not offered to the record as a field.
    for (const Entry& e : sorted_entries(v.as_object())) {
      if (e.key != info.tag) {
        rest.push_back(e);
        continue;
      }
      alt = alternative_of(info, *e.value, c);
      if (alt < 0) return false;
    }
    if (alt < 0) return c.fail(missing_field(info.tag));
    const AltOp& op = info.alternatives[static_cast<std::size_t>(alt)];
    // The alternative is put in place before its fields are read, so a bad field leaves the output
    // already switched to it. A missing or unknown tag returns earlier and leaves the output
    // untouched.
    return read_record_entries(op.info(), rest, op.emplace(out), c, false);
  }
  if (v.is_array()) {
    const Array& a = v.as_array();
    if (a.empty()) return c.fail(missing_field(info.tag));
    int alt = alternative_of(info, a[0], c);
    if (alt < 0) return false;
    const AltOp& op = info.alternatives[static_cast<std::size_t>(alt)];
    // The first element is the tag and is cut off, so lengths in messages count only the record's
    // own elements: a tag followed by one value has length 1.
    return read_record_elements(op.info(), std::span<const Value>(a).subspan(1), op.emplace(out), c,
                                Form::Variant);
  }
  return c.fail(invalid_type(describe(v), expecting_tagged(info)));
}

bool read_tagged_text(const TaggedInfo& info, TextReader& r, void* out) {
  // The tag is checked as it is met; the other members are kept, in written
  // order, and read as the chosen alternative once the value has ended.
  int ch = r.peek();
  if (ch != '{' && ch != '[') return wrong_kind_text(r, expecting_tagged(info));
  int alt = -1;
  ValueCtx c(true);
  // Picks the alternative and passes a failure to the reader at once, while the tag has only just
  // been read.
  auto take_tag = [&](const Value& v) {
    alt = alternative_of(info, v, c);
    return alt >= 0 || r.fail(std::move(c.error));
  };
  // Holds the values themselves, since the text is read once and the alternative may be known only
  // after its fields have gone by.
  std::vector<Member> rest;
  Array elements;
  bool ok;
  if (ch == '{') {
    ok = r.each_member([&](const std::string& key) {
      bool is_tag = key == info.tag;
      // alt is set once a tag has been accepted, so it also marks a repeat. Other repeated keys
      // are kept here and refused later by read_record_entries if they name a field.
      if (is_tag && alt >= 0) return r.fail(duplicate_field(info.tag));
      if (!r.colon()) return false;
      Value v;
      if (!r.parse_value(v)) return false;
      if (is_tag) return take_tag(v);
      rest.push_back(Member{key, std::move(v)});
      return true;
    });
  } else {
    ok = r.each_element([&] {
      Value v;
      if (!r.parse_value(v)) return false;
      // Only the first element can be the tag: it either sets alt or ends the read with an error.
      if (alt < 0) return take_tag(v);
      elements.push_back(std::move(v));
      return true;
    });
  }
  if (!ok) return false;
  // Reached by an object without the tag and by an empty list.
  if (alt < 0) return r.fail(missing_field(info.tag));
  const AltOp& op = info.alternatives[static_cast<std::size_t>(alt)];
  void* record = op.emplace(out);
  if (ch == '{') {
    std::vector<Entry> entries;
    entries.reserve(rest.size());
    // Pointers into rest are taken only now that it has stopped growing, because an earlier
    // push_back could have moved its members.
    for (const Member& m : rest) entries.push_back({m.key, &m.value});
    ok = read_record_entries(op.info(), entries, record, c, true);
  } else {
    ok = read_record_elements(op.info(), elements, record, c, Form::Variant);
  }
  return ok || r.fail(std::move(c.error));
}

void write_tagged(const TaggedInfo& info, Writer& w, const void* x) {
  // index tells which alternative x holds, so alternatives must be listed in the order that index
  // counts them.
  const AltOp& op = info.alternatives[info.index(x)];
  write_fields(op.info(), w, op.get(x), info.tag, op.tag_value);
}

Value tagged_to_value(const TaggedInfo& info, const void* x) {
  const AltOp& op = info.alternatives[info.index(x)];
  Object o;
  o.push_back(Member{std::string(info.tag), Value(op.tag_value)});
  // The temporary object lives until the loop ends, so its members can be moved out instead of
  // copied. The tag was added first and stays in front, with no sorting.
  for (Member& m : fields_to_object(op.info(), op.get(x))) o.push_back(std::move(m));
  return Value(std::move(o));
}

}  // namespace orvel::json::detail
