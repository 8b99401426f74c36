/*
 * Checks the two text helpers by direct comparison, and the export by seeding a project, changing
 * its rows with SQL and searching the returned document for fragments. The document is searched as
 * plain text and not parsed, so a fragment that spans several elements also fixes their order and
 * that nothing stands between them.
 */
#include "store/mspdi.h"

#include <gtest/gtest.h>

#include "store/codes.h"
#include "store/projects_testing.h"
#include "store/settings.h"

namespace orvel {
namespace {

TEST(Mspdi, EscapesAndDates) {
  EXPECT_EQ(xml_escape("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d&apos;");
  // The form feed and U+0001 vanish without a trace while the tab stays as it is; LF and CR come
  // out as separate references in their input order.
  EXPECT_EQ(xml_escape("x\fy\tz\n\r\x01"), "xy\tz&#10;&#13;");
  // U+FFFD sits right beside the two dropped code points and has to survive, which pins the edge
  // of the dropped range.
  EXPECT_EQ(xml_escape("a\uFFFEb\uFFFFc\uFFFDd"), "abc\uFFFDd");
  EXPECT_EQ(xml_escape("فيلا"), "فيلا");
  EXPECT_EQ(serial_to_iso_datetime(45658, "08:00:00"), "2025-01-01T08:00:00");
  // Day 0 is 1899-12-30, the epoch that puts 45658 on 2025-01-01.
  EXPECT_EQ(serial_to_iso_datetime(0, "17:00:00"), "1899-12-30T17:00:00");
}

class MspdiExportTest : public testing_support::SeededDb {
 protected:
  // Gives the text from the first match of `start` up to the next CRLF, the line break not
  // included. Without a match it gives an empty string, in which a later find() fails, so a
  // missing task fails its check.
  std::string line_of(const std::string& text, std::string_view start) {
    auto at = text.find(start);
    if (at == std::string::npos) return {};
    return text.substr(at, text.find("\r\n", at) - at);
  }
};

TEST_F(MspdiExportTest, DocumentOfATemplateProject) {
  const std::int64_t id = add_project("V/1");
  // Two days off leave five working days, and 5 x 480 minutes is the 2400 expected per week below.
  ASSERT_TRUE(sql::execute(db, "UPDATE calendars SET weekend='0000011'"));
  ASSERT_TRUE(sql::execute(db,
                           "UPDATE prj_activities SET name='صب A <قبل> & بعد', "
                           "department='هندسة' WHERE act_id='B'"));
  ASSERT_TRUE(save_act_codes(db, id, {{"A", "K-1"}}));
  auto doc = export_mspdi(db, id);
  ASSERT_TRUE(doc) << doc.error();
  // The slash of the code turns into an underscore in the file name only; the title checked below
  // keeps it.
  EXPECT_EQ(doc->file_name, "V_1_MSProject.xml");
  EXPECT_EQ(doc->tasks, 5u);  // X is cancelled
  EXPECT_TRUE(
      doc->text.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                            "<Project xmlns=\"http://schemas.microsoft.com/project\">\r\n"));
  EXPECT_TRUE(doc->text.ends_with("</Tasks>\r\n</Project>\r\n"));
  EXPECT_NE(doc->text.find("<MinutesPerWeek>2400</MinutesPerWeek>"), std::string::npos);
  EXPECT_NE(doc->text.find("<DaysPerMonth>21</DaysPerMonth>"), std::string::npos);
  EXPECT_NE(doc->text.find("<Title>V/1 — مشروع V/1</Title>"), std::string::npos);
  EXPECT_EQ(doc->text.find("<Company>"), std::string::npos);
  // "A" holds no digit, so it is never taken for an activity id inside a name.
  EXPECT_NE(doc->text.find("<Name>صب A &lt;قبل&gt; &amp; بعد</Name><Active>1</Active>"
                           "<Manual>0</Manual><Type>1</Type>"),
            std::string::npos);
  EXPECT_EQ(doc->text.find("<Manual>0</Manual></Task>"), std::string::npos);
  EXPECT_NE(doc->text.find("<Value>K-1</Value>"), std::string::npos);
  EXPECT_NE(doc->text.find("<FieldID>188743734</FieldID><Value>هندسة</Value>"), std::string::npos);
  // The project summary, the first phase, and its first activity.
  EXPECT_TRUE(line_of(doc->text, "<Task><UID>0</UID>").find("<OutlineNumber>0</OutlineNumber>") !=
              std::string::npos);
  EXPECT_TRUE(line_of(doc->text, "<Task><UID>1</UID>").find("<Summary>1</Summary>") !=
              std::string::npos);
  EXPECT_TRUE(line_of(doc->text, "<Task><UID>2</UID>").find("<OutlineNumber>1.1</OutlineNumber>") !=
              std::string::npos);
}

TEST_F(MspdiExportTest, RefusalsAndLinks) {
  const std::int64_t id = add_project("V-2");
  // The blanks around the name must reach the document as they were stored, untrimmed.
  ASSERT_TRUE(set_setting(db, "app.company_name", "  شركة  "));
  auto doc = export_mspdi(db, id);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_NE(doc->text.find("<Company>  شركة  </Company>"), std::string::npos);
  // A -> C is SS with lag 1: type 3, 4800 tenths of a minute.
  EXPECT_NE(doc->text.find("<Type>3</Type><CrossProject>0</CrossProject><LinkLag>4800</LinkLag>"),
            std::string::npos);
  EXPECT_GT(doc->links, 0u);
  // Only the activities go and the project row stays, so the refusal is about having nothing to
  // export.
  ASSERT_TRUE(sql::execute(db, "DELETE FROM prj_activities WHERE project_id=?", id));
  EXPECT_EQ(error_of(export_mspdi(db, id)), "المشروع مفيهوش أنشطة للتصدير");
}

}  // namespace
}  // namespace orvel
