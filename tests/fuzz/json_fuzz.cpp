// Fuzz target for the JSON kernel: any input either fails to parse with a
// message, or parses to a value that every writer turns back into text that
// parses to an equal value. Record readers never crash, and what a record
// reader accepts from text it also accepts from the parsed value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/codec.h"
#include "core/json/parse.h"
#include "core/json/write.h"

namespace {

using namespace orvel::json;

// Aborts rather than using assert, so a broken rule still stops the run in a build with NDEBUG,
// and the fuzzer keeps the input that caused it.
void check(bool ok) {
  if (!ok) std::abort();
}

struct Item {
  std::string text;
  std::optional<double> weight;
  std::array<std::optional<std::int64_t>, 3> triple;
};
ORVEL_JSON_RECORD(Item, field("text", &T::text), field("weight", &T::weight),
                  defaulted("triple", &T::triple))

enum class Kind { A, B, C };
ORVEL_JSON_ENUM(Kind, {Kind::A, "A"}, {Kind::B, "B"}, {Kind::C, "C"})

struct Doc {
  std::uint32_t id = 0;
  std::vector<Item> items;
  // The value type is narrow on purpose of range: 256 is a valid JSON number but does not fit
  // here.
  std::map<std::string, std::uint8_t> caps;
  std::vector<std::pair<std::string, std::string>> pairs;
  Kind kind = Kind::A;
  Value extra;
  std::optional<bool> flag;
};
ORVEL_JSON_RECORD(Doc, field("id", &T::id), defaulted("items", &T::items),
                  defaulted("caps", &T::caps), defaulted("pairs", &T::pairs),
                  defaulted("kind", &T::kind), defaulted("extra", &T::extra),
                  defaulted("flag", &T::flag))

struct On {
  bool on = false;
};
ORVEL_JSON_NAMED_RECORD(On, "Op::On", field("on", &T::on))
struct Set {
  std::int64_t date = 0;
  std::optional<std::string> name;
};
ORVEL_JSON_NAMED_RECORD(Set, "Op::Set", field("date", &T::date), field("name", &T::name))
struct Op : std::variant<On, Set> {
  using variant::variant;
};
// The "op" member chooses the alternative, so {"op":"on","on":true} is read as On.
ORVEL_JSON_TAGGED(Op, "op", alternative<On>("on"), alternative<Set>("set"))

template <class T>
void records(std::string_view text, const orvel::Result<Value>& parsed) {
  // Runs before the test of parsed, so the text reader also meets malformed input; there it only
  // has to return without crashing.
  auto strict = from_text<T>(text);
  if (!parsed) return;
  auto loose = from_value<T>(*parsed);
  if (strict) {
    // One direction only: from_value may accept what from_text refused, but not the reverse.
    check(loose.has_value());
    // The records define no equality, so their written forms are compared instead.
    check(to_text(*strict) == to_text(*loose));
    // Indented output must read back to the same record, which the compact form then shows.
    auto again = from_text<T>(to_text(*strict, {.pretty = true}));
    check(again.has_value() && to_text(*again) == to_text(*strict));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse(text);
  if (parsed) {
    for (Style style : {Style{}, Style{.sorted = true},
                        Style{.pretty = true, .sorted = true, .exponent = Exponent::Signed}}) {
      std::string written = write(*parsed, style);
      auto back = parse(written);
      check(back.has_value());
      // Holds for sorted styles too, so equality of values must not depend on the order in which
      // members were written.
      check(*back == *parsed);
      // Writing is stable: a second pass gives the same bytes, which equal values alone would not
      // prove.
      check(write(*back, style) == written);
    }
  } else {
    check(!parsed.error().empty());
  }
  // Called even when parsing failed. The three types cover a plain object, a tagged one and an
  // array at the top level.
  records<Doc>(text, parsed);
  records<Op>(text, parsed);
  records<std::vector<Op>>(text, parsed);
  return 0;
}
