#include "store/export_names.h"

#include <gtest/gtest.h>

#include <string>

#include "core/unicode.h"

namespace orvel {
namespace {

TEST(ExportNames, ForbiddenCharactersReplaced) {
  struct Case {
    std::string in, safe, clean;
  } cases[] = {
      {"A/B:C", "A_B_C", "A B C"},
      {"\\/:*?\"<>|", "_________", ""},
      {" Villa: A ", " Villa_ A ", "Villa  A"},
      {"/x", "_x", "x"},
      {"\ta\tb\t", "\ta\tb\t", "a\tb"},
      {"فيلا ١", "فيلا ١", "فيلا ١"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(safe_export_file_name(c.in), c.safe) << c.in;
    EXPECT_EQ(clean_file_name_part(c.in), c.clean) << c.in;
  }
}

std::string repeated(std::string_view letter, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += letter;
  return out;
}

// Whatever code a project has, its exports get a name a file system takes:
// at most 255 bytes, whole characters, the export's own ending kept.
TEST(ExportNames, AnyCodeGivesANameAFileTakes) {
  const std::string xer = "_P6_25.12.xer";
  struct Case {
    std::string code, ending, name;
  } cases[] = {
      {"A/B:C", "_MSProject.xml", "A_B_C_MSProject.xml"},
      {" V 1 ", ".xlsx", "V 1.xlsx"},
      {repeated("م", 120), xer, repeated("م", 120) + xer},
      // 125 letters are 250 bytes: cut before the ending, at a letter's start.
      {repeated("م", 125), "_MSProject.xml", repeated("م", 120) + "_MSProject.xml"},
      {repeated("م", 125), xer, repeated("م", 121) + xer},
      {repeated("م", 125), ".xlsx", repeated("م", 125) + ".xlsx"},
      {repeated("م", 200), ".xlsx", repeated("م", 125) + ".xlsx"},
      {std::string(255, 'x'), ".xlsx", std::string(250, 'x') + ".xlsx"},
      {repeated("\U0001D538", 100), xer, repeated("\U0001D538", 60) + xer},  // four bytes each
      // An ending that would take most of the name is cut with the rest.
      {"V-1", std::string(300, 'e'), "V-1" + std::string(252, 'e')},
  };
  for (const Case& c : cases) {
    const std::string name = export_file_name(c.code, c.ending);
    EXPECT_EQ(name, c.name) << c.code.size() << " + " << c.ending;
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(is_valid_utf8(name));
  }
}

}  // namespace
}  // namespace orvel
