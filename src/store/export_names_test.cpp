#include "store/export_names.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvel
