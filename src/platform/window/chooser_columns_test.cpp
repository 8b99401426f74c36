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

// The size column as the toolkit writes it, in Arabic words with the
// digits kept; a text it does not write so is left alone.
TEST(ChooserColumns, SizesReadInArabic) {
  const struct {
    const char* toolkit;
    const char* arabic;
  } cases[] = {
      {"3 bytes", "3 بايت"},      {"1 byte", "1 بايت"},
      {"999 bytes", "999 بايت"},  {"1.2\u00a0MB", "1.2 ميجابايت"},
      {"4.0 kB", "4.0 كيلوبايت"}, {"12.5\u00a0GB", "12.5 جيجابايت"},
      {"1.1 TB", "1.1 تيرابايت"},
  };
  for (const auto& c : cases) EXPECT_EQ(arabic_file_size(c.toolkit), c.arabic) << c.toolkit;
  for (const char* other : {"3 بايت", "1.2 ميجابايت", "", "MB", "1.2 MiB", "three bytes", "12"})
    EXPECT_FALSE(arabic_file_size(other)) << other;
}

}  // namespace
}  // namespace orvel::platform
