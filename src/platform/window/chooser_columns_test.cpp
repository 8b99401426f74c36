#include "platform/window/chooser_columns.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel::platform {
namespace {

// The menu over the chooser's file list, item by item as its buttons read
// (the mnemonic's mark dropped): the one the toolkit's Arabic catalogue
// lacks gets Arabic words, with a mark of its own; those the catalogue
// already gives in Arabic, and Arabic text itself, are left alone, so a
// menu shown again is not named twice.
TEST(ChooserColumns, MenuOverTheFileListOffersTheTypeColumnInArabic) {
  const auto type = arabic_chooser_menu_item("Show Type Column");
  ASSERT_TRUE(type);
  EXPECT_NE(type->find('_'), std::string_view::npos) << *type;
  std::string shown(*type);
  std::erase(shown, '_');
  EXPECT_NE(shown.find(*arabic_type_heading("Type")), std::string::npos)
      << "names the column as its heading does: " << shown;
  for (const char* other : {"Show Size Column", "Show Hidden Files", "Show Time",
                            "Sort Folders before Files", "Show T_ype Column", "Type"})
    EXPECT_FALSE(arabic_chooser_menu_item(other)) << other;
  EXPECT_FALSE(arabic_chooser_menu_item(shown));
  EXPECT_FALSE(arabic_chooser_menu_item(*type));
}

}  // namespace
}  // namespace orvel::platform
