/*
 * Pins the drawing rules to their messages, the number form used in those messages, and the
 * storing, replacing, inheriting and removing of drawings. The tests start from one valid drawing,
 * and the rule table derives its cases by swapping or dropping top-level members, so that a
 * failure points at the member changed. The parser and number tests need no database. The store
 * tests run on a seeded one with an added user, and read rows and audit entries by SQL to see what
 * was really written.
 */
#include "store/villa_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/parse.h"
#include "core/json/write.h"
#include "store/projects_testing.h"

namespace orvel {
namespace {

using testing_support::SeededDb;

// Covers both variants of each choice: one floor by rectangle and one by polygon, one column as an
// array and one as an object, a coordinate by label and one by number. Two floors go with the
// minimum of three levels. The title is a member that no rule reads, and the keys are out of order
// so that sorting has something to do.
constexpr const char* kDrawing = R"({
  "title": "فيلا",
  "plot": {"w": 20, "d": 30},
  "axesX": {"A": 0, "B": 5},
  "axesY": {"1": 0, "2": 6.5},
  "levels": [0, 3.5, 7],
  "floors": [{"name": "أرضي", "rects": [[0, 0, 10, 8]]},
             {"name": "أول", "polygon": [[0, 0], [5, 0], [5, 5]]}],
  "columns": [["A", "1"], {"x": "B", "y": 2.5, "w": 0.3}]
})";

// The drawing above with members replaced (JSON texts; "" removes one).
std::string drawing(const std::vector<std::pair<std::string, std::string>>& changes) {
  // Parsed afresh on each call, so changes of one case do not reach the next.
  json::Value doc = *json::parse(kDrawing);
  for (const auto& [key, text] : changes) {
    // The empty string can stand for removal because it is not a JSON text itself.
    if (text.empty()) {
      std::erase_if(doc.as_object(), [&](const json::Member& m) { return m.key == key; });
      continue;
    }
    auto v = json::parse(text);
    // An ASSERT cannot be used here, since it needs a function returning void.
    EXPECT_TRUE(v) << text;
    // Adds the member if the drawing lacks it, as the footings and mep cases need.
    doc.set(key, *v);
  }
  return json::write(doc);
}

// Start of the message for JSON that does not fit the shape; the reader's own detail follows it.
const std::string kNotModel =
    "الملف ليس موديل فيلا (plot / axesX / axesY / levels / floors / columns): ";

// Many cases sit on a limit or just past it: a plot of 5 by 200 passes and 4.99 fails, a floor
// height of exactly 10 fails, a rectangle from -2 to 22 on a plot 20 wide passes and one from
// -2.01 fails. The column ["1", "A"] uses known labels on the wrong axes. In the activityMap cases
// the faulty key is named while an empty or correct list under "a" passes.
TEST(VillaDrawing, EachRuleWithItsMessage) {
  const struct {
    std::vector<std::pair<std::string, std::string>> changes;
    std::string error;  // "" passes; a text ending in ": " is a prefix
  } cases[] = {
      {{}, ""},
      {{{"plot", R"({"w":5,"d":200})"},
        {"floors", R"([{"name":"أرضي","rects":[[0,0,7,8]]}])"},
        {"levels", "[0,3]"}},
       ""},
      {{{"plot", R"([20,30])"}}, ""},
      {{{"plot", R"({"w":4.99,"d":20})"}}, "أبعاد القسيمة غير منطقية (plot.w / plot.d بالمتر)"},
      {{{"columns", ""}}, kNotModel + "missing field `columns`"},
      {{{"axesX", "[1,2]"}}, kNotModel + "invalid type: sequence, expected a map"},
      {{{"floors", "[]"}}, "عدد الأدوار في الموديل غير منطقي"},
      {{{"levels", "[0,3]"}}, "المناسيب لازم تكون 3 على الأقل (مناسيب الأدوار + أعلى سقف)"},
      {{{"levels", "[0,3.5,13.5]"}},
       "المناسيب لازم تكون متزايدة (بالمتر) وارتفاع الدور أقل من 10 م"},
      {{{"levels", "[0,3.5,3.5]"}},
       "المناسيب لازم تكون متزايدة (بالمتر) وارتفاع الدور أقل من 10 م"},
      {{{"levels", "[0,3,6,9]"}}, ""},
      {{{"floors", R"([{"name":"أرضي","polygon":[[0,0],[1,1]]}])"}, {"levels", "[0,3]"}},
       "الدور 1 (أرضي) مالوش مسقط"},
      {{{"floors", R"([{"name":"أرضي","rects":[[0,0,4,4]],"polygon":[[0,0],[1000,1]]}])"},
        {"levels", "[0,3]"}},
       "مضلّع غير صالح في مسقط «أرضي»"},
      {{{"floors", R"([{"name":"أرضي","rects":[[-2,-2,22,32]]}])"}, {"levels", "[0,3]"}}, ""},
      {{{"floors", R"([{"name":"أرضي","rects":[[-2.01,0,4,4]]}])"}, {"levels", "[0,3]"}},
       "مستطيل غير صالح في مسقط «أرضي»: [-2.01, 0.0, 4.0, 4.0]"},
      {{{"floors", R"([{"name":"أرضي","rects":[[3,0,3,4]]}])"}, {"levels", "[0,3]"}},
       "مستطيل غير صالح في مسقط «أرضي»: [3.0, 0.0, 3.0, 4.0]"},
      {{{"floors", R"([{"name":"أرضي","rects":[[0,0,12.5,1e20]]}])"}, {"levels", "[0,3]"}},
       "مستطيل غير صالح في مسقط «أرضي»: [0.0, 0.0, 12.5, 1e20]"},
      {{{"floors", R"([{"name":"أرضي","rects":[[0,0,4]]}])"}, {"levels", "[0,3]"}},
       kNotModel + "invalid length 3, expected an array of length 4"},
      {{{"floors", R"([{"rects":[[0,0,4,4]]}])"}, {"levels", "[0,3]"}},
       kNotModel + "missing field `name`"},
      {{{"floors", R"([{"name":"أرضي","polygon":[[0,0],[5,0],[0,0,1]]}])"}, {"levels", "[0,3]"}},
       kNotModel + "invalid length 3, expected fewer elements in array"},
      {{{"floors", R"([{"name":"أرضي","rects":[[0,0,4,4,4]]}])"}, {"levels", "[0,3]"}},
       kNotModel + "invalid length 5, expected fewer elements in array"},
      {{{"plot", "[20,30,1]"}}, kNotModel + "invalid length 3, expected fewer elements in array"},
      {{{"plot", "[20]"}}, kNotModel + "invalid length 1, expected struct Plot with 2 elements"},
      {{{"axesY", R"({"1":0,"far":1000})"}}, "محور غير صالح: far"},
      {{{"columns", "[]"}}, "الموديل مفيهوش أعمدة"},
      {{{"columns", R"([["A","2","x"]])"}},
       "عمود بمحور غير معروف أو مقاس غلط: [\"A\",\"2\",\"x\"]"},
      {{{"columns", R"([["1","A"]])"}}, "عمود بمحور غير معروف أو مقاس غلط: [\"1\",\"A\"]"},
      {{{"columns", R"([[999.5,-999]])"}}, ""},
      {{{"columns", R"([{"x":"A","y":"1","w":5}])"}},
       "عمود بمحور غير معروف أو مقاس غلط: {\"w\":5,\"x\":\"A\",\"y\":\"1\"}"},
      {{{"columns", R"([{"x":"A","w":0.3}])"}},
       "عمود بمحور غير معروف أو مقاس غلط: {\"w\":0.3,\"x\":\"A\"}"},
      {{{"columns", R"([null])"}}, "عمود بمحور غير معروف أو مقاس غلط: null"},
      {{{"footings", "{}"}}, "القسم footings في الموديل شكله غلط"},
      {{{"openings", "[]"}, {"facadeMaterials", "null"}},
       "القسم facadeMaterials في الموديل شكله غلط"},
      {{{"activityMap", R"({"b":[1],"a":[]})"}}, "ربط النشاط «b» لازم يكون قايمة أكواد أنشطة"},
      {{{"activityMap", R"({"z":"A1","a":["A1"]})"}}, "ربط النشاط «z» لازم يكون قايمة أكواد أنشطة"},
      {{{"mep", "null"}}, "قسم التمديدات (mep) لازم يكون كائن"},
      {{{"mep", R"({"pipes":[]})"}}, ""},
  };
  for (const auto& c : cases) {
    const std::string text = drawing(c.changes);
    auto parsed = parse_villa_model(text);
    // The error is read only on failure; an accepted drawing gives "", which is what passing cases
    // expect.
    const std::string got = parsed ? "" : parsed.error();
    // Shape errors are compared by their beginning, leaving room for text after the named fault.
    // Passing cases must take the exact comparison, because any text starts with "".
    if (c.error.ends_with(": ") || c.error.starts_with(kNotModel)) {
      EXPECT_TRUE(got.starts_with(c.error)) << text << "\n" << got;
    } else {
      EXPECT_EQ(got, c.error) << text;
    }
  }
}

// Separates two stages: the empty and the broken text fail as JSON, while 7 is valid JSON and
// fails on its shape.
TEST(VillaDrawing, TextsThatAreNotDrawings) {
  EXPECT_TRUE(parse_villa_model("").error().starts_with("الملف ليس JSON صحيحاً: "));
  EXPECT_TRUE(parse_villa_model("{plot").error().starts_with("الملف ليس JSON صحيحاً: "));
  EXPECT_TRUE(parse_villa_model("7").error().starts_with(
      kNotModel + "invalid type: integer `7`, expected struct Model"));
  // The generic parse lets the repeated key through; the fault is found because the shape is read
  // from the text itself.
  const std::string twice = R"({"plot":{"w":20,"d":30},"plot":{"w":20,"d":30}})";
  EXPECT_TRUE(parse_villa_model(twice).error().starts_with(kNotModel + "duplicate field `plot`"))
      << parse_villa_model(twice).error();
  // Byte-order marks before the text are dropped; unknown members come back.
  auto doc = parse_villa_model("\xEF\xBB\xBF\xEF\xBB\xBF" + drawing({}));
  // Two marks stood before the text, so removing just one would have left the parser a stray mark.
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_TRUE(doc->find("title"));
  EXPECT_EQ(doc->find("title")->as_string(), "فيلا");
}

// Pairs on both sides of each switch of form: 9.5e15 is plain and 1e16 has an exponent, 0.0001 is
// plain and 0.00005 has one. Negative zero keeps its sign, which a test for values below zero
// would lose.
TEST(VillaDrawing, RectangleNumbers) {
  const struct {
    double v;
    const char* text;
  } cases[] = {{0, "0.0"},
               {-0.0, "-0.0"},
               {12.5, "12.5"},
               {8, "8.0"},
               {1e20, "1e20"},
               {1e16, "1e16"},
               {9.5e15, "9500000000000000.0"},
               {0.0001, "0.0001"},
               {0.00005, "5e-5"},
               {-2.01, "-2.01"},
               {1.25e-7, "1.25e-7"}};
  for (const auto& c : cases) EXPECT_EQ(drawing_number(c.v), c.text) << c.v;
}

class VillaStore : public SeededDb {
 protected:
  // The base SetUp comes first because the insert needs its database. If the insert fails, the
  // ASSERT keeps the test body from running.
  void SetUp() override {
    SeededDb::SetUp();
    ASSERT_TRUE(sql::execute(db,
                             "INSERT INTO users(id,username,display_name,pass_hash,role) "
                             "VALUES (7,'u','u','x','engineer')"));
  }
};

TEST_F(VillaStore, StoresSortedCompactAndReadsBack) {
  const std::int64_t p = add_project("V-1");
  // The mark in front must not reach the stored text, which is compared below with the drawing
  // without it.
  const std::string text = std::string("\xEF\xBB\xBF") + kDrawing;
  auto stored = store_villa_model(db, p, "  خطة  ", text, 7);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->name, "خطة");
  EXPECT_FALSE(stored->inherited);
  auto model = sql::query_row(db, "SELECT model, imported_by FROM prj_villa_models");
  ASSERT_TRUE(model);
  // The expected text is sorted by the writer and not by the store's own sort, so the two orders
  // are checked against each other.
  EXPECT_EQ(*model->text(0), json::write_sorted(*json::parse(kDrawing)));
  EXPECT_TRUE(model->text(0)->starts_with(R"({"axesX":{"A":0,"B":5},"axesY")"));
  EXPECT_EQ(*model->i64(1), 7);
  // The answer is the record as it reads back: members in key order at
  // every depth, numbers of the same kinds.
  auto read_back = load_villa_model(db, p);
  ASSERT_TRUE(read_back && *read_back);
  // Comparing the written texts shows the order of members as well as their values.
  EXPECT_EQ(json::write(stored->model), json::write((*read_back)->model));
  EXPECT_EQ(stored->model, (*read_back)->model);
  EXPECT_EQ(stored->imported_at, (*read_back)->imported_at);
  // The audit entry carries the trimmed name, not the one passed in, and the project id as text.
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action='villa_model' AND user_id=7 AND "
                  "details='خطة' AND entity_id='" +
                  std::to_string(p) + "'"),
            1);

  // Stored twice: one row with the second name.
  std::string long_name;
  // 130 letters, ten over the limit, each two bytes long in UTF-8.
  for (int i = 0; i < 130; ++i) long_name += "ن";
  ASSERT_TRUE(store_villa_model(db, p, long_name, kDrawing, std::nullopt));
  auto again = load_villa_model(db, p);
  ASSERT_TRUE(again && *again);
  // 120 letters are 240 bytes; a limit counted in bytes would have kept only 60 letters.
  EXPECT_EQ((*again)->name, long_name.substr(0, 120 * 2));
  EXPECT_EQ(count("SELECT count(*) FROM prj_villa_models"), 1);
}

TEST_F(VillaStore, SizeAndProjectAreCheckedFirst) {
  const std::int64_t p = add_project("V-1");
  // The drawing is valid here, so the refusal comes from the project alone.
  EXPECT_EQ(error_of(store_villa_model(db, 4242, "", kDrawing, std::nullopt)), "المشروع غير موجود");
  // Exactly the limit goes on to the parser; one byte more does not.
  std::string text = kDrawing;
  // Blanks after a JSON value are allowed, so the padding changes the size and not the drawing.
  text.append(kVillaModelMaxBytes - text.size(), ' ');
  EXPECT_EQ(error_of(store_villa_model(db, p, "", text, std::nullopt)), "");
  text += ' ';
  EXPECT_EQ(error_of(store_villa_model(db, p, "", text, std::nullopt)), "ملف الموديل كبير جداً");
  // This text is also broken JSON. Getting the size message shows that the size is tested before
  // parsing.
  std::string bad(kVillaModelMaxBytes + 1, '{');
  EXPECT_EQ(error_of(store_villa_model(db, p, "", bad, std::nullopt)), "ملف الموديل كبير جداً");
  // A refused drawing leaves the stored one.
  EXPECT_TRUE(error_of(store_villa_model(db, p, "x", "[]", std::nullopt)).starts_with(kNotModel));
  auto kept = load_villa_model(db, p);
  ASSERT_TRUE(kept && *kept);
  // The empty name belongs to the store at the exact limit; "x" came with the refused drawing and
  // must not appear.
  EXPECT_EQ((*kept)->name, "");
}

TEST_F(VillaStore, AScenarioShowsItsBaseProjectsDrawing) {
  const std::int64_t base = add_project("V-1");
  const std::int64_t scenario = add_project("V-1-S");
  // The link to the base is set directly in the table, as loading reads it from there.
  ASSERT_TRUE(sql::execute(db, "UPDATE projects SET scenario_of=? WHERE id=?", base, scenario));
  auto none = load_villa_model(db, scenario);
  ASSERT_TRUE(none);
  // The call succeeds and its optional is empty: no drawing on either project is not an error.
  EXPECT_FALSE(*none);
  ASSERT_TRUE(store_villa_model(db, base, "أصل", kDrawing, std::nullopt));
  auto inherited = load_villa_model(db, scenario);
  ASSERT_TRUE(inherited && *inherited);
  EXPECT_TRUE((*inherited)->inherited);
  EXPECT_EQ((*inherited)->name, "أصل");
  ASSERT_TRUE(store_villa_model(db, scenario, "خاص", kDrawing, std::nullopt));
  // The base still has its drawing, but the scenario's own row is looked up first.
  EXPECT_FALSE((*load_villa_model(db, scenario))->inherited);
  ASSERT_TRUE(remove_villa_model(db, scenario, 7));
  // Removal took just the scenario's row, so the base's drawing shows through again.
  EXPECT_TRUE((*load_villa_model(db, scenario))->inherited);

  // Removing where nothing is stored, even for no project, is no error.
  ASSERT_TRUE(remove_villa_model(db, 4242, std::nullopt));
  // One entry for the scenario and one for project 4242, where nothing was deleted.
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE action='villa_model_delete'"), 2);
  auto missing = load_villa_model(db, 4242);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  // A removed project's drawing still loads, but no new one is stored.
  ASSERT_TRUE(sql::execute(db, "UPDATE projects SET deleted_at='x' WHERE id=?", base));
  // Loading does not look at deleted_at, whereas storing asks for a live project.
  EXPECT_TRUE(*load_villa_model(db, base));
  EXPECT_EQ(error_of(store_villa_model(db, base, "", kDrawing, std::nullopt)), "المشروع غير موجود");
}

}  // namespace
}  // namespace orvel
