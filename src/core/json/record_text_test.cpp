// Records read straight from text: keys in written order, repeated field
// keys refused, too-long arrays as "trailing characters", positions on every
// error. The records mirror the office and phone request records.
#include <gtest/gtest.h>

#include <span>

#include "core/json/codec.h"

namespace orvel::json {
namespace {

// args takes JSON of whatever shape and stays null when absent, so a request with cmd alone is
// complete, be it an object or a one-element array.
struct C {
  std::string cmd;
  Value args;
};
ORVEL_JSON_RECORD(C, field("cmd", &T::cmd), defaulted("args", &T::args))

struct L {
  std::string username, password;
};
ORVEL_JSON_RECORD(L, field("username", &T::username), field("password", &T::password))

struct Device {
  std::string id, name, key, created;
  std::optional<std::string> last_seen;
};
ORVEL_JSON_RECORD(Device, field("id", &T::id), field("name", &T::name), field("key", &T::key),
                  field("created", &T::created), defaulted("last_seen", &T::last_seen))

struct SiteUpdateIn {
  std::string uid;
  std::int64_t project_id = 0;
  std::string act_id, at;
  std::optional<double> pct;
  std::optional<std::int64_t> start, finish;
  std::optional<std::string> note;
  std::vector<std::string> photos;
};
// The array form needs at least eight elements, because the members from pct to note are optional
// but not defaulted and must be given as null there. Only photos may be cut off.
ORVEL_JSON_RECORD(SiteUpdateIn, field("uid", &T::uid), field("project_id", &T::project_id),
                  field("act_id", &T::act_id), field("at", &T::at), field("pct", &T::pct),
                  field("start", &T::start), field("finish", &T::finish), field("note", &T::note),
                  defaulted("photos", &T::photos))

struct Batch {
  std::vector<SiteUpdateIn> updates;
};
ORVEL_JSON_RECORD(Batch, field("updates", &T::updates))

enum class RoofKind { None, Stair, Quarter, Half };
// Names match by exact case, and their order here is the order in which an "unknown variant" error
// lists them.
ORVEL_JSON_ENUM(RoofKind, {RoofKind::None, "None"}, {RoofKind::Stair, "Stair"},
                {RoofKind::Quarter, "Quarter"}, {RoofKind::Half, "Half"})
enum class ActRoofCond { Always, RoofOnly };
ORVEL_JSON_ENUM(ActRoofCond, {ActRoofCond::Always, "Always"}, {ActRoofCond::RoofOnly, "RoofOnly"})
enum class Mode { Normal = 0, Quarter = 1, Half = 2 };
// This enumeration is a number in JSON, both read and written: 2 stands for Half, and the string
// "Half" is refused.
ORVEL_JSON_NUMBER_ENUM(Mode, {Mode::Normal, "Normal"}, {Mode::Quarter, "Quarter"},
                       {Mode::Half, "Half"})

struct Model {
  std::string name;
  RoofKind roof = RoofKind::None;
  std::uint8_t floors = 0;
  Mode mode = Mode::Normal;
  std::optional<std::array<double, 3>> dur_by_basement;
};
ORVEL_JSON_RECORD(Model, field("name", &T::name), field("roof", &T::roof),
                  defaulted("floors", &T::floors), defaulted("mode", &T::mode),
                  defaulted("dur_by_basement", &T::dur_by_basement))

struct Case {
  const char* text;
  // The whole message with its line and column, both counted from 1.
  const char* error;
};

// Each case's text read as a T fails with the case's error.
template <class T>
void expect_refused(std::span<const Case> cases, LongArrays long_arrays = LongArrays::kTrailing) {
  for (const auto& c : cases) {
    auto r = from_text<T>(c.text, long_arrays);
    // A text that reads has no error to compare, so the function returns here and the remaining
    // cases are not tried.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(JsonRecordText, RequestRecords) {
  // Where a position points depends on the error. A missing field shows at the closing brace,
  // column 11 in the first case; a repeated field at the end of its second key, column 16; a
  // surplus array element at that element, column 8. Text that breaks off is reported at its last
  // character, and a list given for a string at its opening bracket.
  const Case c_cases[] = {
      {R"({"args":{}})", "missing field `cmd` at line 1 column 11"},
      {R"({"cmd":"x","cmd":"y"})", "duplicate field `cmd` at line 1 column 16"},
      {R"({"cmd":"x"} x)", "trailing characters at line 1 column 13"},
      {R"({"cmd":"x",})", "trailing comma at line 1 column 12"},
      {R"({"cmd":"x" "args":1})", "expected `,` or `}` at line 1 column 12"},
      {R"({"cmd" 1})", "expected `:` at line 1 column 8"},
      {R"({"cmd":)", "EOF while parsing a value at line 1 column 7"},
      {R"({"cmd":"x")", "EOF while parsing an object at line 1 column 10"},
      {R"(["x",1,2])", "trailing characters at line 1 column 8"},
      {R"(["x",1,])", "trailing comma at line 1 column 8"},
      {R"([])", "invalid length 0, expected struct C with 2 elements at line 1 column 2"},
      {"\n\n  5", "invalid type: integer `5`, expected struct C at line 3 column 3"},
      {R"({"cmd":5})", "invalid type: integer `5`, expected a string at line 1 column 8"},
      {R"({"cmd":["x"]})", "invalid type: sequence, expected a string at line 1 column 8"},
  };
  for (const auto& c : c_cases) {
    auto r = from_text<C>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // White space around the document is allowed, whereas other text after it, like the x in the
  // cases above, is not.
  auto ok = from_text<C>(" {\"cmd\":\"list_projects\"} \n");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->args.is_null());
  auto one = from_text<C>(R"(["sync_rev"])");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->cmd, "sync_rev");
  // Repeats are refused for registered keys only: junk occurs twice and is skipped both times.
  // args may also come before cmd.
  auto args =
      from_text<C>(R"({"args":{"projectId":3,"x":[1.5]},"junk":{"a":[1,{}]},"junk":2,"cmd":"c"})");
  ASSERT_TRUE(args) << args.error();
  // The two keys stand in the other order here, and the Values are equal all the same.
  EXPECT_EQ(args->args, *parse(R"({"x":[1.5],"projectId":3})"));

  // Column 41 is the closing quote of the second username, so the repeat is reported at the key
  // and not at its value.
  auto dup = from_text<L>(R"({"username":"a","password":"p","username":"b"})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate field `username` at line 1 column 41");
  EXPECT_EQ(from_text<L>(R"(["a"])").error(),
            "invalid length 1, expected struct L with 2 elements at line 1 column 5");

  auto d = from_text<Device>(R"({"id":"0123456789ab","name":"pc","key":"k","created":"t"})");
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->last_seen);
  // key belongs before created, but its absence is certain only at the closing brace, column 35.
  EXPECT_EQ(from_text<Device>(R"({"id":"i","name":"n","created":"t"})").error(),
            "missing field `key` at line 1 column 35");
  // A list can be read without a record around it. The first device has four elements and leaves
  // last_seen unset; the second fills all five places.
  auto devices = from_text<std::vector<Device>>(R"([["i","n","k","c"],["j","m","k","c","s"]])");
  ASSERT_TRUE(devices) << devices.error();
  EXPECT_EQ((*devices)[1].last_seen, "s");
}

TEST(JsonRecordText, SiteUpdates) {
  // Errors deep in the list give their position in the whole text. The string "1" is reported at
  // its closing quote, column 39, and the null for updates at its last letter, column 15. The
  // seven-element array ends before note, whose place must be filled. photos is defaulted, yet a
  // null for it is refused, since null is not a sequence.
  const Case cases[] = {
      {R"({"updates":[{"uid":"u","project_id":1,"act_id":"a","at":"t","note":"x","note":"y"}]})",
       "duplicate field `note` at line 1 column 77"},
      {R"({"updates":[{"uid":"u","project_id":"1","act_id":"a","at":"t"}]})",
       "invalid type: string \"1\", expected i64 at line 1 column 39"},
      {R"({"updates":[{"uid":"u","project_id":1,"act_id":"a"}]})",
       "missing field `at` at line 1 column 51"},
      {R"({"updates":[{"uid":"u","project_id":1,"act_id":"a","at":"t","photos":null}]})",
       "invalid type: null, expected a sequence at line 1 column 73"},
      {R"({"updates":[["u",1,"a","t",null,null,null]]})",
       "invalid length 7, expected struct SiteUpdateIn with 9 elements at line 1 column 42"},
      {R"({"updates":null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {R"({"updates":[{"uid":"u","project_id":1,"act_id":"a","at":"t"},5]})",
       "invalid type: integer `5`, expected struct SiteUpdateIn at line 1 column 62"},
      // Written order: the first failing value as written wins.
      {R"({"updates":[{"at":1,"uid":2}]})",
       "invalid type: integer `1`, expected a string at line 1 column 19"},
  };
  for (const auto& c : cases) {
    auto r = from_text<Batch>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  auto b = from_text<Batch>(
      R"({"updates":[["u",1,"a","t",null,null,null,null],{"uid":"v","project_id":2,"act_id":"b","at":"t","pct":0.5,"photos":["data:x"],"note":null}]})");
  ASSERT_TRUE(b) << b.error();
  ASSERT_EQ(b->updates.size(), 2u);
  EXPECT_TRUE(b->updates[0].photos.empty());
  EXPECT_EQ(b->updates[1].pct, 0.5);
  EXPECT_EQ(b->updates[1].photos.size(), 1u);
  EXPECT_TRUE(from_text<Batch>(R"({"updates":[]})")->updates.empty());
}

TEST(JsonRecordText, Enumerations) {
  // A named enumeration reads from a string, or from an object with one name as its key and null
  // as its value. That object must close after the one entry: a second key fails at the comma,
  // column 33. Other kinds get only "expected value". For floors, 256 is one above the 8-bit
  // maximum.
  const Case cases[] = {
      {R"({"name":"n","roof":"stair"})",
       "unknown variant `stair`, expected one of `None`, `Stair`, `Quarter`, `Half` at line 1 "
       "column 26"},
      {R"({"name":"n","roof":1})", "expected value at line 1 column 20"},
      {R"({"name":"n","roof":null})", "expected value at line 1 column 20"},
      {R"({"name":"n","roof":{}})", "expected value at line 1 column 21"},
      {R"({"name":"n","roof":{"Stair":0}})",
       "invalid type: integer `0`, expected unit at line 1 column 29"},
      {R"({"name":"n","roof":{"Stair":null,"Half":null}})", "expected value at line 1 column 33"},
      {R"({"name":"n","roof":{1:null}})", "key must be a string at line 1 column 21"},
      {R"({"name":"n","roof":"None","floors":256})",
       "invalid value: integer `256`, expected u8 at line 1 column 38"},
      {R"({"name":"n","roof":"None","floors":2.0})",
       "invalid type: floating point `2.0`, expected u8 at line 1 column 38"},
      {R"({"name":"n","roof":"None","mode":"Half"})",
       "invalid type: string \"Half\", expected Mode at line 1 column 39"},
      {R"({"name":"n","roof":"None","mode":7})",
       "invalid value: integer `7`, expected Mode at line 1 column 34"},
      {R"({"name":"n","roof":"None","dur_by_basement":[3,5]})",
       "invalid length 2, expected an array of length 3 at line 1 column 49"},
      {R"({"name":"n","roof":"None","dur_by_basement":[3,5,7,9]})",
       "trailing characters at line 1 column 52"},
      {R"(["n","None",1,0,null,1])", "trailing characters at line 1 column 22"},
  };
  expect_refused<Model>(cases);
  auto a = from_text<Model>(R"({"name":"n","roof":{"Stair" : null},"mode":2})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->roof, RoofKind::Stair);
  EXPECT_EQ(a->mode, Mode::Half);
  auto b = from_text<Model>(R"(["n","Half"])");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->roof, RoofKind::Half);
  // roof is written as a name and mode as a number, following their registrations. The members
  // missing from the input appear with their initial values.
  EXPECT_EQ(to_text(*b),
            R"({"name":"n","roof":"Half","floors":0,"mode":0,"dur_by_basement":null})");
  // Two names are joined by "or", while the four of RoofKind follow "one of".
  EXPECT_EQ(from_text<ActRoofCond>(R"("NoRoofOnly")").error(),
            "unknown variant `NoRoofOnly`, expected `Always` or `RoofOnly` at line 1 column 12");
  // From a value the same names are accepted, and the value forms' own texts apply.
  EXPECT_EQ(*from_value<RoofKind>(Value("Quarter")), RoofKind::Quarter);
  // A Value carries no position, and the message says which kinds would do, where the same 1 read
  // from text gives only "expected value".
  EXPECT_EQ(from_value<RoofKind>(Value(1)).error(),
            "invalid type: integer `1`, expected string or map");
}

// Read as the document's value would be: an array form or a fixed-length
// sequence with elements to spare names its whole length, at the first
// element too many; one too short, and syntax faults in the rest, read as
// from text.
TEST(JsonRecordText, LongArraysCounted) {
  // The length counts top-level elements only: 3, 5, 7, the list, the object and "x" make 6,
  // whatever the nested ones hold. The position stays at the first surplus element, column 52.
  // Counting means reading on to the end of the array, so a syntax fault found there replaces the
  // length error, as with the trailing comma at column 54.
  const Case cases[] = {
      {R"(["n","None",1,0,null,1])",
       "invalid length 6, expected fewer elements in array at line 1 column 22"},
      {R"({"name":"n","roof":"None","dur_by_basement":[3,5,7,[9,[]],{"a":[1]},"x"]})",
       "invalid length 6, expected fewer elements in array at line 1 column 52"},
      {R"({"name":"n","roof":"None","dur_by_basement":[3,5]})",
       "invalid length 2, expected an array of length 3 at line 1 column 49"},
      {R"({"name":"n","roof":"None","dur_by_basement":[3,5,7,9,]})",
       "trailing comma at line 1 column 54"},
      {R"({"name":"n","roof":"None","dur_by_basement":[3,5,7,9)",
       "EOF while parsing a list at line 1 column 52"},
      {R"({"name":"n","roof":"None","dur_by_basement":[3,5,7 9]})",
       "trailing characters at line 1 column 52"},
  };
  expect_refused<Model>(cases, LongArrays::kCounted);
  EXPECT_EQ(from_text<C>(R"(["x",1,2])", LongArrays::kCounted).error(),
            "invalid length 3, expected fewer elements in array at line 1 column 8");
  // An array that exactly fills its places reads normally in this mode, for the record and for the
  // nested triple.
  auto b = from_text<Model>(R"(["n","Half",2,1,[1,2,3]])", LongArrays::kCounted);
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->dur_by_basement, (std::array<double, 3>{1, 2, 3}));
}

TEST(JsonRecordText, EveryPrefixOfADocumentFailsCleanly) {
  const std::string text =
      R"({"updates":[{"uid":"u\u00e9","project_id":-1,"act_id":"أ","at":"t","pct":1e-3,"photos":["x"]}]})";
  // The full text must read first; otherwise the failures below would say nothing about the cut.
  ASSERT_TRUE(from_text<Batch>(text));
  // Runs from the empty text to the one lacking just the last brace. No prefix is a complete
  // document, because the outer object closes with the final character.
  for (std::size_t n = 0; n < text.size(); ++n) {
    auto r = from_text<Batch>(text.substr(0, n));
    EXPECT_FALSE(r) << n;
  }
}

}  // namespace
}  // namespace orvel::json
