/*
 * Checks the map from code to display name for the three basement kinds, using rows built in
 * memory and no database.
 */
#include "store/wbs_name.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

std::vector<WbsNameRow> sample_rows() {
  std::vector<WbsNameRow> rows;
  // Nine rows, so the list holds the fixed positions 3, 4 and 7 and ordinary rows on both sides of
  // them.
  for (int i = 0; i < 9; ++i)
    rows.push_back({"أعمال {BF} " + std::to_string(i), "W" + std::to_string(i)});
  return rows;
}

TEST(WbsNames, BasementWordAndFixedPositions) {
  const auto none = wbs_rows_with_basement_word(sample_rows(), BasementKind::None);
  const auto half = wbs_rows_with_basement_word(sample_rows(), BasementKind::Half);
  const auto full = wbs_rows_with_basement_word(sample_rows(), BasementKind::Full);

  EXPECT_EQ(half.at("W0"), "أعمال القبو 0");
  EXPECT_EQ(full.at("W0"), "أعمال السرداب 0");
  // No basement gives the same word as a full one; just the half basement differs.
  EXPECT_EQ(none.at("W8"), "أعمال السرداب 8");

  // The fixed names replace the row's own text, so nothing of the sample name is left.
  EXPECT_EQ(none.at("W3"), "اعمال الحفر");
  EXPECT_EQ(half.at("W3"), "اعمال الحفر والتدعيم وبئر المصعد");
  EXPECT_EQ(none.at("W4"), "اتفاقيات التوريد (حديد – خرسانة – طابوق)");
  EXPECT_EQ(half.at("W4"), "اعمال صبة النظافة واللبشة المسلحة — القبو");
  EXPECT_EQ(full.at("W4"), "اعمال صبة النظافة واللبشة المسلحة — السرداب");
  EXPECT_EQ(half.at("W7"), "اعمال صبة النظافة-1 (باقي القسيمة)");
  EXPECT_EQ(full.at("W7"), "اعمال صبة النظافة");
  EXPECT_EQ(none.at("W7"), "اعمال صبة النظافة");
}

// X occurs at positions 0 and 2, and the later name wins.
TEST(WbsNames, RepeatedCodeKeepsTheLaterName) {
  std::vector<WbsNameRow> rows = {{"أ", "X"}, {"ب", "Y"}, {"ج", "X"}};
  const auto names = wbs_rows_with_basement_word(rows, BasementKind::None);
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(names.at("X"), "ج");
}

}  // namespace
}  // namespace orvel
