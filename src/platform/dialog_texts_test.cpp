/*
 * Checks the dialog text helpers on plain strings, without opening a dialog. Arabic, Latin and
 * mixed samples cover the cleaning and length limit of proposed names, the placing of isolate
 * marks, and the splitting of filters with the default extension taken from them.
 */
#include "platform/dialog_texts.h"

#include <gtest/gtest.h>

namespace orvel::platform {
namespace {

// Each forbidden character gives its own space: nine in a row become nine spaces, not one.
TEST(InitialName, ForbiddenCharactersBecomeSpaces) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"a/b:c", "a b c"},
      {"\\/:*?\"<>|", "         "},
      {"تقرير المالك - 2025.xlsx", "تقرير المالك - 2025.xlsx"},
      {"P-01 فيلا|أ", "P-01 فيلا أ"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_initial_name(c.in), c.out) << c.in;
}

// Among the cases, a path with a blank inside stays one run, the plain number 884 gets no marks,
// and quotes, brackets and braces remain outside the marks.
TEST(DialogTexts, LeftToRightRunsInsideArabicAreIsolated) {
  const std::string fsi = "\u2068", pdi = "\u2069";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"مشروع أورفل (*.cvproj)", "مشروع أورفل (" + fsi + "*.cvproj" + pdi + ")"},
      {"لوحات أوتوكاد (*.dxf; *.dwg)",
       "لوحات أوتوكاد (" + fsi + "*.dxf" + pdi + "; " + fsi + "*.dwg" + pdi + ")"},
      {"حُفظ في /tmp/a b/v101.cvproj/", "حُفظ في " + fsi + "/tmp/a b/v101.cvproj/" + pdi},
      {"«V-101-2» — 884 نشاط، 01/03/2025",
       "«" + fsi + "V-101-2" + pdi + "» — 884 نشاط، " + fsi + "01/03/2025" + pdi},
      {"ODA File Converter مش متسطّب", fsi + "ODA File Converter" + pdi + " مش متسطّب"},
      {"كل الملفات", "كل الملفات"},
      {"التنظيف لـ{BF}", "التنظيف لـ{" + fsi + "BF" + pdi + "}"},
      {"plain *.cvproj", "plain *.cvproj"},  // no Arabic: nothing to isolate
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(isolate_ltr_runs(c.in), c.out) << c.in;
}

TEST(InitialName, KeepsAtMost4000Utf16Units) {
  EXPECT_EQ(clean_initial_name(std::string(4100, 'a')), std::string(4000, 'a'));
  // Arabic letters are one unit each.
  std::string arabic;
  for (int i = 0; i < 4001; ++i) arabic += "ب";
  // Each of these letters takes two bytes in UTF-8, so 8000 bytes show that the limit counts
  // UTF-16 units and not bytes.
  EXPECT_EQ(clean_initial_name(arabic).size(), 4000u * 2);
  // A character outside the basic plane takes two units and is never split.
  std::string name = std::string(3999, 'a') + "\U0001F600";
  // 3999 + 2 would exceed 4000, so the last unit stays unused.
  EXPECT_EQ(clean_initial_name(name), std::string(3999, 'a'));
}

TEST(Filters, PatternsAndDefaultExtension) {
  FileFilter several{"جدول", "xer;*.xml;*.xlsx"};
  EXPECT_EQ(filter_patterns(several), (std::vector<std::string>{"*.xer", "*.xml", "*.xlsx"}));
  FileFilter one{"نسخة", "db"};
  EXPECT_EQ(filter_patterns(one), (std::vector<std::string>{"*.db"}));
  EXPECT_EQ(with_default_extension(one, "/tmp/backup"), "/tmp/backup.db");
  // An extension already typed is kept even if it is not the filter's.
  EXPECT_EQ(with_default_extension(one, "/tmp/backup.sqlite"), "/tmp/backup.sqlite");
  // The dot in the folder "x.v1" does not count, and the first of several patterns supplies the
  // extension.
  EXPECT_EQ(with_default_extension(several, "/tmp/x.v1/plan"), "/tmp/x.v1/plan.xer");
}

}  // namespace
}  // namespace orvel::platform
