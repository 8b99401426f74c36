// Reading and writing of typed records, by the rules of the command inputs
// and results. The records here mirror the command input records; the real
// ones live with the command payload types.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/codec.h"

namespace orvel::json {
namespace {

// Each member is optional, and the registration below marks each one as defaulted, so {} and []
// both read as a plot with nothing set. The defaulted comparison lets a test check a whole plot
// against PlotInfo{} in one step.
struct PlotInfo {
  std::optional<std::string> company, area, suburb, block, plot_no;
  bool operator==(const PlotInfo&) const = default;
};
// The order of the entries is part of the format: it sets the place of each member in the array
// form and the order of the keys when a record is written. ["a","b"] therefore fills company and
// area and leaves the rest empty. Moving an entry changes both forms.
ORVEL_JSON_RECORD(PlotInfo, defaulted("company", &T::company), defaulted("area", &T::area),
                  defaulted("suburb", &T::suburb), defaulted("block", &T::block),
                  defaulted("plot_no", &T::plot_no))

struct NewProjectInput {
  std::string code, name;
  std::optional<std::string> client;
  std::uint64_t model_idx = 0;
  std::optional<std::int64_t> start, target, footing;
  std::optional<double> start_phase, end_phase;
  PlotInfo plot;
};
// An optional member under field may be left out of an object, but its place in an array must be
// filled, if only with null. A defaulted member may be absent from both. Here the first seven
// places are required and the last three may be cut off, so an array of seven elements reads and
// one of six does not.
ORVEL_JSON_RECORD(NewProjectInput, field("code", &T::code), field("name", &T::name),
                  field("client", &T::client), field("model_idx", &T::model_idx),
                  field("start", &T::start), field("target", &T::target),
                  field("footing", &T::footing), defaulted("start_phase", &T::start_phase),
                  defaulted("end_phase", &T::end_phase), defaulted("plot", &T::plot))

struct NewScratchInput {
  std::string code, name;
  std::optional<std::string> client;
  std::int64_t start = 0;
  std::optional<std::int64_t> target;
};
// client and target are optional but not defaulted: an object may omit them, while the array form
// needs all five elements.
ORVEL_JSON_RECORD(NewScratchInput, field("code", &T::code), field("name", &T::name),
                  field("client", &T::client), field("start", &T::start),
                  field("target", &T::target))

struct ActivityEdit {
  std::string name, department, executor;
  double dur_default = 0;
  // The triple as a whole may be absent or null, but once given it needs exactly three numbers,
  // and a null among them is refused.
  std::optional<std::array<double, 3>> dur_basement;
  // The other way round from dur_basement: the array itself must be there with three elements, and
  // each element may be null.
  std::array<std::optional<double>, 3> dur_roof;
};
ORVEL_JSON_RECORD(ActivityEdit, field("name", &T::name), field("department", &T::department),
                  field("executor", &T::executor), field("dur_default", &T::dur_default),
                  field("dur_basement", &T::dur_basement), field("dur_roof", &T::dur_roof))

struct ScratchActivityInput {
  std::string act_id, name;
  std::int64_t wbs_node = 0, dur = 0;
  std::string act_type;
  std::optional<std::string> department, notes;
  std::optional<std::int64_t> cons_start;
};
ORVEL_JSON_RECORD(ScratchActivityInput, field("act_id", &T::act_id), field("name", &T::name),
                  field("wbs_node", &T::wbs_node), field("dur", &T::dur),
                  field("act_type", &T::act_type), field("department", &T::department),
                  field("notes", &T::notes), field("cons_start", &T::cons_start))

struct QaItem {
  std::string text, result;
  std::optional<std::string> note;
};
// note may be cut off the array form, so ["t","ok"] is a complete item, although the error for a
// shorter one still speaks of 3 elements.
ORVEL_JSON_RECORD(QaItem, field("text", &T::text), field("result", &T::result),
                  defaulted("note", &T::note))

struct Inspection {
  std::int64_t seq = 0;
  std::string act_id, kind, status;
  std::vector<QaItem> items;
  std::vector<std::string> photos;
  std::optional<std::string> notes, inspector, consultant;
  std::string created_at;
  std::optional<std::string> signed_at;
};
// created_at is a plain string under defaulted: a missing key leaves it empty, but an explicit
// null is refused.
ORVEL_JSON_RECORD(Inspection, field("seq", &T::seq), field("act_id", &T::act_id),
                  field("kind", &T::kind), field("status", &T::status), field("items", &T::items),
                  field("photos", &T::photos), field("notes", &T::notes),
                  field("inspector", &T::inspector), field("consultant", &T::consultant),
                  defaulted("created_at", &T::created_at), defaulted("signed_at", &T::signed_at))

struct NewReport {
  std::string kind;
  std::int64_t period_from = 0, period_to = 0, data_date = 0;
  // A Value member takes JSON of whatever kind as it stands, and holds null when its key is
  // absent.
  Value header, kpi, snapshot, photos;
};
ORVEL_JSON_RECORD(NewReport, defaulted("kind", &T::kind), defaulted("period_from", &T::period_from),
                  defaulted("period_to", &T::period_to), defaulted("data_date", &T::data_date),
                  defaulted("header", &T::header), defaulted("kpi", &T::kpi),
                  defaulted("snapshot", &T::snapshot), defaulted("photos", &T::photos))

struct UserUpdate {
  std::optional<std::string> display_name, role;
  std::optional<bool> active;
};
// With plain field entries on optional members, {} reads as an update that sets nothing, but [] is
// refused because the three places are missing.
ORVEL_JSON_RECORD(UserUpdate, field("display_name", &T::display_name), field("role", &T::role),
                  field("active", &T::active))

struct AppSettings {
  std::string company_name, p6_version, xer_encoding;
  bool auto_backup = false;
  std::uint32_t backup_keep = 0;
};
ORVEL_JSON_RECORD(AppSettings, field("company_name", &T::company_name),
                  field("p6_version", &T::p6_version), field("xer_encoding", &T::xer_encoding),
                  field("auto_backup", &T::auto_backup), field("backup_keep", &T::backup_keep))

struct CalcSummary {
  std::int64_t project_id = 0;
  std::uint64_t activities = 0, critical = 0;
  std::int64_t duration_days = 0;
  std::optional<std::int64_t> start, finish;
};
ORVEL_JSON_RECORD(CalcSummary, field("project_id", &T::project_id),
                  field("activities", &T::activities), field("critical", &T::critical),
                  field("duration_days", &T::duration_days), field("start", &T::start),
                  field("finish", &T::finish))

struct Sample {
  double pct = 0;
  std::optional<double> weight;
  std::string name;
  // Each pair is an array of two strings in JSON, so the list keeps its order and may hold the
  // same first string twice, which an object keyed by that string could not express.
  std::vector<std::pair<std::string, std::string>> codes;
  // Becomes a JSON object whose keys come out in the sorted order of the std::map.
  std::map<std::string, std::uint32_t> caps;
  std::optional<CalcSummary> calc;
};
ORVEL_JSON_RECORD(Sample, field("pct", &T::pct), field("weight", &T::weight),
                  field("name", &T::name), field("codes", &T::codes), field("caps", &T::caps),
                  field("calc", &T::calc))

// Reads JSON text as a Value and then the record from it (the command route).
template <class T>
Result<T> read(std::string_view text) {
  // Text that is not JSON at all gets a prefix of its own, so a slip in a test's input cannot pass
  // for an error of the record reader.
  auto v = parse(text);
  if (!v) return fail("bad test JSON: " + v.error());
  auto kept = from_value<T>(*v);
  // The record is read twice, once from the Value in place and once from a temporary that may be
  // moved from, because both ways must succeed or fail alike and give the same error. The
  // temporary is a copy, so the second reading does not use up the first one's source.
  auto moved = from_value<T>(Value(*v));
  EXPECT_EQ(kept.has_value(), moved.has_value()) << text;
  if (!kept && !moved) {
    EXPECT_EQ(kept.error(), moved.error()) << text;
  }
  // A disagreement between the two readings is recorded as a test failure but does not stop the
  // test; the caller goes on with the in-place result.
  return kept;
}

// Gives the marker "(read)" when the text reads without error, so a case that was expected to fail
// shows up as an ordinary mismatch of strings.
template <class T>
std::string error_of(std::string_view text) {
  auto r = read<T>(text);
  return r ? std::string("(read)") : r.error();
}

// One input and the error it must give. The error is compared whole, so a change in wording,
// quoting or number format breaks the case.
struct ErrorCase {
  const char* json;
  const char* error;
};

// The first cases settle which error wins when several apply. A wrong type is reported before a
// missing field: with name 5 and no code, the complaint is about the 5. Among several bad values,
// the key that sorts first is reported, not the one written or declared first: code's 6 wins over
// name's 5 written before it, and client's 1 wins over code's 2, though code is declared earlier.
TEST(JsonRecord, NewProjectInputErrors) {
  // The kind of a number depends on its size. 9223372036854775808 is one above the i64 maximum but
  // still fits an unsigned 64-bit integer, so it is an invalid value; 18446744073709551616 is 2 to
  // the power 64, becomes floating point, and is an invalid type. A zero fraction is not dropped
  // either: 45000.0 is refused for an integer. In the quoted Arabic string the combining marks are
  // escaped and the base letters are not.
  const ErrorCase cases[] = {
      {R"({"name":"n","model_idx":1})", "missing field `code`"},
      {R"({"model_idx":1})", "missing field `code`"},
      {R"({"name":5,"model_idx":1})", "invalid type: integer `5`, expected a string"},
      {R"({"name":5,"code":6,"model_idx":1})", "invalid type: integer `6`, expected a string"},
      {R"({"client":1,"code":2,"name":3})", "invalid type: integer `1`, expected a string"},
      {R"({"code":"c","name":"n"})", "missing field `model_idx`"},
      {R"({"code":"c","name":"n","model_idx":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"code":"c","name":"n","model_idx":2.0})",
       "invalid type: floating point `2.0`, expected usize"},
      {R"({"code":"c","name":"n","model_idx":1,"start":45000.5})",
       "invalid type: floating point `45000.5`, expected i64"},
      {R"({"code":"c","name":"n","model_idx":1,"start":45000.0})",
       "invalid type: floating point `45000.0`, expected i64"},
      {R"({"code":"c","name":"n","model_idx":1,"start":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"code":"c","name":"n","model_idx":1,"start":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected i64"},
      {R"({"code":"c","name":"n","model_idx":1,"start_phase":"2"})",
       "invalid type: string \"2\", expected f64"},
      {R"({"code":"c","name":"n","model_idx":1,"plot":null})",
       "invalid type: null, expected struct PlotInfo"},
      {R"({"code":"c","name":"n","model_idx":1,"plot":{"block":7}})",
       "invalid type: integer `7`, expected a string"},
      {R"({"code":"c","name":"n","model_idx":1,"plot":["a","b","c","d","e","f"]})",
       "invalid length 6, expected fewer elements in array"},
      {R"(["c","n",null,0,45000,null])",
       "invalid length 6, expected struct NewProjectInput with 10 elements"},
      {R"(["c","n"])", "invalid length 2, expected struct NewProjectInput with 10 elements"},
      {R"(["c","n",null,0,45000,null,null,null,null,{},1])",
       "invalid length 11, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct NewProjectInput"},
      {"null", "invalid type: null, expected struct NewProjectInput"},
      {"true", "invalid type: boolean `true`, expected struct NewProjectInput"},
      {"-3", "invalid type: integer `-3`, expected struct NewProjectInput"},
      {R"("مَدّة")", "invalid type: string \"م\\u{64e}د\\u{651}ة\", expected struct NewProjectInput"},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the streamed JSON tells which case
  // it was.
  for (const auto& c : cases) EXPECT_EQ(error_of<NewProjectInput>(c.json), c.error) << c.json;
}

TEST(JsonRecord, NewProjectInputForms) {
  auto r = read<NewProjectInput>(R"({"code":"P1","name":"فيلا","model_idx":3})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->code, "P1");
  EXPECT_EQ(r->name, "فيلا");
  EXPECT_EQ(r->model_idx, 3u);
  // Joining the optionals with || tests whether a value is present, not what it is: a stored 0
  // would count as set.
  EXPECT_FALSE(r->client || r->start || r->target || r->footing || r->start_phase || r->end_phase);
  EXPECT_EQ(r->plot, PlotInfo{});

  // Other key order, extra keys of any kind, a key in another case: the same record.
  auto same = read<NewProjectInput>(
      R"({"extra":{"x":[1,{}]},"model_idx":3,"Code":5,"name":"فيلا","code":"P1","z":null})");
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->code, "P1");

  // Seven elements end just before start_phase, the first defaulted entry, so the last three
  // members keep their initial state.
  auto arr = read<NewProjectInput>(R"(["c","n",null,0,45000,null,null])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->start, 45000);
  EXPECT_FALSE(arr->start_phase);

  // All ten places are filled. The integer 4 is accepted for the double end_phase, and the plot is
  // itself in array form, cut off after two of its five members.
  auto full = read<NewProjectInput>(R"(["c","n","cl",2,1,2,3,1.5,4,["co","ar"]])");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->end_phase, 4.0);
  EXPECT_EQ(full->plot.area, "ar");
  EXPECT_FALSE(full->plot.suburb);

  // Null empties an optional member under field and defaulted alike. An empty string and a zero
  // are ordinary values and satisfy the required fields.
  auto nulls = read<NewProjectInput>(
      R"({"code":"","name":"","model_idx":0,"start_phase":null,"client":null})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->code, "");
  EXPECT_FALSE(nulls->start_phase || nulls->end_phase || nulls->client);

  // Unknown keys are skipped inside nested records too, so the number under street is not held
  // against the string members.
  auto plot = read<NewProjectInput>(
      R"({"code":"c","name":"n","model_idx":1,"plot":{"block":"7","street":3}})");
  ASSERT_TRUE(plot);
  EXPECT_EQ(plot->plot.block, "7");
}

TEST(JsonRecord, PlotInfoAcceptsEmptyForms) {
  EXPECT_EQ(*read<PlotInfo>("{}"), PlotInfo{});
  EXPECT_EQ(*read<PlotInfo>("[]"), PlotInfo{});
  auto two = read<PlotInfo>(R"(["a","b"])");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->company, "a");
  EXPECT_EQ(two->area, "b");
  EXPECT_FALSE(two->plot_no);
}

TEST(JsonRecord, ScalarKindsAndLengths) {
  // start is neither optional nor defaulted, so it can be neither absent nor null. The
  // four-element array reaches start but lacks the place of target, which must be there even
  // though it may hold null.
  const ErrorCase scratch[] = {
      {R"({"code":"c","name":"n"})", "missing field `start`"},
      {R"({"code":"c","name":"n","start":null})", "invalid type: null, expected i64"},
      {R"(["c","n",null,1])", "invalid length 4, expected struct NewScratchInput with 5 elements"},
  };
  for (const auto& c : scratch) EXPECT_EQ(error_of<NewScratchInput>(c.json), c.error) << c.json;

  // The first two cases lack dur_basement without complaint, because it is optional; only dur_roof
  // is reported. A fixed-length array words its two wrong lengths differently: two elements fall
  // short of "an array of length 3", while four bring the request for fewer elements.
  const ErrorCase edit[] = {
      {R"({"name":"n","department":"d","executor":"e","dur_default":1})",
       "missing field `dur_roof`"},
      {R"({"name":"n","department":"d","executor":"e","dur_default":1,"dur_roof":null})",
       "invalid type: null, expected an array of length 3"},
      {R"({"name":"n","department":"d","executor":"e","dur_default":1,"dur_roof":[null,null,null],"dur_basement":[5,6]})",
       "invalid length 2, expected an array of length 3"},
      {R"({"name":"n","department":"d","executor":"e","dur_default":1,"dur_roof":[null,null,null],"dur_basement":[5,6,7,8]})",
       "invalid length 4, expected fewer elements in array"},
      {R"({"name":"n","department":"d","executor":"e","dur_default":1,"dur_roof":[null,null,null],"dur_basement":[5,null,7]})",
       "invalid type: null, expected f64"},
      {R"({"name":"n","department":"d","executor":"e","dur_default":"3","dur_roof":[1,2,3]})",
       "invalid type: string \"3\", expected f64"},
  };
  for (const auto& c : edit) EXPECT_EQ(error_of<ActivityEdit>(c.json), c.error) << c.json;
  // Null plays two parts here: dur_basement has no triple at all, while dur_roof has its three
  // places with the middle one empty.
  auto e = read<ActivityEdit>(
      R"({"name":"n","department":"d","executor":"e","dur_default":3,"dur_roof":[2,null,4],"dur_basement":null})");
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->dur_default, 3.0);
  EXPECT_FALSE(e->dur_basement);
  EXPECT_EQ(e->dur_roof[0], 2.0);
  EXPECT_FALSE(e->dur_roof[1]);

  // 5.0 counts as floating point because of how it is written, and is not converted for the
  // integer dur.
  EXPECT_EQ(error_of<ScratchActivityInput>(
                R"({"act_id":"a","name":"n","wbs_node":1,"dur":5.0,"act_type":"task"})"),
            "invalid type: floating point `5.0`, expected i64");
  // Seven elements reach notes. The eighth place, cons_start, is optional but not defaulted, so
  // the array may not end before it.
  EXPECT_EQ(error_of<ScratchActivityInput>(R"(["a","n",1,5,"task",null,null])"),
            "invalid length 7, expected struct ScratchActivityInput with 8 elements");

  // Booleans are not taken from numbers or strings, so 1 and "true" both fail. For backup_keep
  // both ends of the range are checked: -1 lies below it, and 4294967296, which is 2 to the power
  // 32, is one too many.
  const ErrorCase settings[] = {
      {R"({"company_name":"c","p6_version":"v","xer_encoding":"auto","auto_backup":1,"backup_keep":3})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"company_name":"c","p6_version":"v","xer_encoding":"auto","auto_backup":true,"backup_keep":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"company_name":"c","p6_version":"v","xer_encoding":"auto","auto_backup":true,"backup_keep":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"company_name":"c","p6_version":"v","xer_encoding":"auto","auto_backup":"true","backup_keep":1})",
       "invalid type: string \"true\", expected a boolean"},
  };
  for (const auto& c : settings) EXPECT_EQ(error_of<AppSettings>(c.json), c.error) << c.json;
  // The largest unsigned 32-bit number must still read, which pins the upper limit from the
  // accepted side.
  auto s = read<AppSettings>(
      R"({"company_name":"c","p6_version":"v","xer_encoding":"auto","auto_backup":true,"backup_keep":4294967295})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->backup_keep, 4294967295u);
}

TEST(JsonRecord, NestedListsAndDefaults) {
  // An error inside a list keeps the inner record's wording and names no path to the element.
  // Items in array and object form may stand side by side: in the case with both, ["t","ok"] reads
  // and {"text":"t"} then lacks result. For {} the report is on seq, because missing fields are
  // looked for in declaration order, although act_id sorts before it.
  const ErrorCase cases[] = {
      {R"({"seq":0,"act_id":"a","kind":"k","status":"open","items":[],"photos":[],"created_at":null})",
       "invalid type: null, expected a string"},
      {R"({"seq":0,"act_id":"a","kind":"k","status":"open","items":null,"photos":[]})",
       "invalid type: null, expected a sequence"},
      {R"({"seq":0,"act_id":"a","kind":"k","status":"open","items":{},"photos":[]})",
       "invalid type: map, expected a sequence"},
      {R"({"seq":0,"act_id":"a","kind":"k","status":"open","items":["x"],"photos":[]})",
       "invalid type: string \"x\", expected struct QaItem"},
      {R"({"seq":0,"act_id":"a","kind":"k","status":"open","items":[["x"]],"photos":[]})",
       "invalid length 1, expected struct QaItem with 3 elements"},
      {R"({"seq":0,"act_id":"a","kind":"k","status":"open","items":[["t","ok"],{"text":"t"}],"photos":[]})",
       "missing field `result`"},
      {R"([0,"a","k","open",[],[],null,null])",
       "invalid length 8, expected struct Inspection with 11 elements"},
      {"{}", "missing field `seq`"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Inspection>(c.json), c.error) << c.json;
  // One element more than the refused array of eight: nine cover the plain fields and leave out
  // created_at and signed_at, the two defaulted ones.
  auto i = read<Inspection>(R"([0,"a","k","open",[["t","ok"]],[],null,null,null])");
  ASSERT_TRUE(i) << i.error();
  EXPECT_EQ(i->created_at, "");
  EXPECT_FALSE(i->signed_at);
  // This has to be an ASSERT, since the lines after it index the first item.
  ASSERT_EQ(i->items.size(), 1u);
  EXPECT_EQ(i->items[0].result, "ok");
  EXPECT_FALSE(i->items[0].note);

  // Each entry of NewReport is defaulted, so the empty array reads, with an empty kind and null in
  // the Value members.
  auto report = read<NewReport>("[]");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->kind, "");
  EXPECT_TRUE(report->header.is_null());
  EXPECT_TRUE(read<NewReport>("{}")->snapshot.is_null());
  auto header = read<NewReport>(R"({"header":"text","photos":[{"src":"a"}]})");
  ASSERT_TRUE(header);
  EXPECT_EQ(header->header, Value("text"));
  EXPECT_EQ(header->photos, *parse(R"([{"src":"a"}])"));
  // There are eight members and nine elements. The Value members accept the numbers 5 to 8, so it
  // is the surplus 9 that makes the array fail.
  EXPECT_EQ(error_of<NewReport>(R"(["",2,3,4,5,6,7,8,9])"),
            "invalid length 9, expected fewer elements in array");
  // defaulted covers a missing key only. A null that is present must still fit the member's type,
  // and an integer does not take it.
  EXPECT_EQ(error_of<NewReport>(R"({"period_from":null})"), "invalid type: null, expected i64");

  EXPECT_TRUE(read<UserUpdate>("{}"));
  EXPECT_EQ(error_of<UserUpdate>("[]"),
            "invalid length 0, expected struct UserUpdate with 3 elements");
}

TEST(JsonRecord, PairsAndMaps) {
  // A pair must be an array of exactly two strings. weight and calc are absent throughout, which
  // their optional types allow. Values in a map pass the same range and type checks as members, so
  // both 4294967296 and 2.5 are refused under x.
  const ErrorCase cases[] = {
      {R"({"pct":1,"name":"n","codes":[["a"]],"caps":{}})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"pct":1,"name":"n","codes":[["a","b","c"]],"caps":{}})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"pct":1,"name":"n","codes":["a"],"caps":{}})",
       "invalid type: string \"a\", expected a tuple of size 2"},
      {R"({"pct":1,"name":"n","codes":[["a",1]],"caps":{}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"pct":1,"name":"n","codes":{},"caps":{}})", "invalid type: map, expected a sequence"},
      {R"({"pct":1,"name":"n","codes":[],"caps":[]})", "invalid type: sequence, expected a map"},
      {R"({"pct":1,"name":"n","codes":[],"caps":{"x":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"pct":1,"name":"n","codes":[],"caps":{"x":2.5}})",
       "invalid type: floating point `2.5`, expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Sample>(c.json), c.error) << c.json;
  auto s = read<Sample>(R"({"pct":1,"name":"n","codes":[["a","b"]],"caps":{"x":4294967295}})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->pct, 1.0);
  EXPECT_EQ(s->codes[0].second, "b");
  EXPECT_EQ(s->caps["x"], 4294967295u);
}

// By default keys are written in registration order. Sorted output can be had from the option or
// from write_sorted on the Value, and the two must give the same text.
TEST(JsonRecord, WritersUseDeclarationOrderOrSortedKeys) {
  // The values go in by member order, so the nullopt is finish. It is written as null, not left
  // out.
  CalcSummary c{7, 120, 14, 300, 45000, std::nullopt};
  EXPECT_EQ(
      to_text(c),
      R"({"project_id":7,"activities":120,"critical":14,"duration_days":300,"start":45000,"finish":null})");
  EXPECT_EQ(
      write_sorted(to_value(c)),
      R"({"activities":120,"critical":14,"duration_days":300,"finish":null,"project_id":7,"start":45000})");
  EXPECT_EQ(to_text(c, {.sorted = true}), write_sorted(to_value(c)));

  Sample s;
  // JSON has no NaN or infinity. Both are written as null, in a plain double as well as in an
  // optional one.
  s.pct = std::numeric_limits<double>::quiet_NaN();
  s.weight = std::numeric_limits<double>::infinity();
  s.name = "أورفل \"x\"";
  s.codes = {{"a", "b"}};
  s.caps = {{"z", 1}, {"a", 2}};
  EXPECT_EQ(
      to_text(s),
      R"({"pct":null,"weight":null,"name":"أورفل \"x\"","codes":[["a","b"]],"caps":{"a":2,"z":1},"calc":null})");
  // to_value keeps the members in registration order, so writing the Value gives the same text as
  // writing the record directly.
  EXPECT_EQ(write(to_value(s)), to_text(s));
  // The NaN has to go before the text is read back: it would be written as null, which a plain
  // double does not accept.
  s.pct = 3;
  s.calc = c;
  auto back = read<Sample>(to_text(s));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->pct, 3.0);
  EXPECT_EQ(back->calc->duration_days, 300);
  // The texts are compared and not the records, because the infinite weight came back as an empty
  // optional. Both are written as null, so the texts still agree.
  EXPECT_EQ(to_text(*back), to_text(s));
}

// Pretty output indents by two spaces a level, keeps an empty list as [] on one line, and writes
// unset members too, including the defaulted ones.
TEST(JsonRecord, PrettyWriterInDeclarationOrder) {
  Inspection i;
  i.seq = 1;
  i.items = {QaItem{"t", "ok", std::nullopt}};
  EXPECT_EQ(to_text(i, {.pretty = true}),
            "{\n"
            "  \"seq\": 1,\n"
            "  \"act_id\": \"\",\n"
            "  \"kind\": \"\",\n"
            "  \"status\": \"\",\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"text\": \"t\",\n"
            "      \"result\": \"ok\",\n"
            "      \"note\": null\n"
            "    }\n"
            "  ],\n"
            "  \"photos\": [],\n"
            "  \"notes\": null,\n"
            "  \"inspector\": null,\n"
            "  \"consultant\": null,\n"
            "  \"created_at\": \"\",\n"
            "  \"signed_at\": null\n"
            "}");
}

}  // namespace
}  // namespace orvel::json
