/*
 * Feeds the readers small XER and MS Project texts built in memory and checks the resulting
 * schedule or the exact refusal. The helpers xer and mspdi supply the frame of a file, so a test
 * writes little more than its rows or tasks. Two further tests sit exactly on the limits for
 * activities and fields and then one step or more past them. The last test goes through
 * read_consultant_file to see which reader a file name selects.
 */
#include "store/consultant_readers.h"

#include <gtest/gtest.h>

#include <string>

#include "core/days.h"
#include "store/consultant_text.h"
#include "store/consultant_xlsx.h"

namespace orvel {
namespace {

// Dereferences without a check, so the tests must pass dates that exist.
std::int64_t day(std::int64_t y, std::int64_t m, std::int64_t d) { return *day_from_ymd(y, m, d); }

// Gives an empty text for success, so a reader that unexpectedly accepts its input fails the
// comparison with the expected message.
template <class R>
std::string err(const R& r) {
  return r ? std::string() : r.error();
}

// An XER text with the TASK columns used by the tests, one row per line of
// `rows` (tab-separated values in the column order below).
std::string xer(const std::string& rows, const std::string& project = "") {
  // The lines end in "\r\n", so the tests using this helper also cover the removal of the carriage
  // return. project is placed before the TASK table and must bring its own %T and %F lines.
  std::string out = "ERMHDR\t19.12\t2024-01-01\r\n";
  out += project;
  out +=
      "%T\tTASK\r\n"
      "%F\ttask_code\ttask_name\tact_start_date\tearly_start_date\ttarget_start_date\t"
      "act_end_date\tearly_end_date\ttarget_end_date\ttotal_float_hr_cnt\tphys_complete_pct\t"
      "driving_path_flag\r\n";
  out += rows;
  return out;
}

TEST(ReadConsultantXer, TaskRows) {
  // Six rows of which four are kept: A4 has no dates at all, and A6 stops after its actual start,
  // so its finish columns read as empty.
  const std::string text =
      xer("%R\tA1\tحفر\t\t\t2024-03-05 08:00\t\t\t2024-03-10 17:00\t20\t45\tN\r\n"
          "%R\tA2\tصب\tبكرة\t2024-04-01\t\t\t2024-04-05\t\t-4\t\t\r\n"
          "%R\tA3\tعزل\t2024-05-10\t\t\t2024-05-01\t\t\t0\t100\t\r\n"
          "%R\tA4\tبلا تواريخ\t\t\t\t\t\t\t\t\t\r\n"
          "%R\tA5\tفرش\t2024-06-01\t\t\t2024-06-02\t\t\t\t\tY\r\n"
          "%R\tA6\tقصير\t2024-06-01\r\n");
  auto s = read_consultant_xer(text, "Plan.XER");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->source, "xer");
  EXPECT_EQ(s->file, "Plan.XER");
  // The text has no PROJECT table, which leaves the name empty and the data date unset without
  // making the file invalid.
  EXPECT_EQ(s->project, "");
  EXPECT_EQ(s->data_date, std::nullopt);
  ASSERT_EQ(s->acts.size(), 4u);

  const CAct& a1 = s->acts[0];  // target dates only
  EXPECT_EQ(a1.code, "A1");
  EXPECT_EQ(a1.name, "حفر");
  EXPECT_EQ(a1.start, day(2024, 3, 5));
  EXPECT_EQ(a1.finish, day(2024, 3, 10));
  EXPECT_EQ(a1.tf, 3);  // 2.5 days away from zero
  EXPECT_FALSE(a1.critical);
  EXPECT_DOUBLE_EQ(*a1.pct, 0.45);

  const CAct& a2 = s->acts[1];  // an unreadable actual start falls back to the early start
  EXPECT_EQ(a2.start, day(2024, 4, 1));
  // -4 hours are half a day, rounded away from zero to -1; a negative float makes the activity
  // critical without the flag.
  EXPECT_EQ(a2.tf, -1);
  EXPECT_TRUE(a2.critical);
  EXPECT_EQ(a2.pct, std::nullopt);

  const CAct& a3 = s->acts[2];  // finish before start, float 0
  // The row finishes on 1 May but starts on 10 May, so the finish is moved up to the start.
  EXPECT_EQ(a3.finish, a3.start);
  EXPECT_EQ(a3.tf, 0);
  EXPECT_TRUE(a3.critical);

  const CAct& a5 = s->acts[3];  // no float: critical only by the flag
  EXPECT_EQ(a5.code, "A5");
  EXPECT_EQ(a5.tf, std::nullopt);
  EXPECT_TRUE(a5.critical);
}

TEST(ReadConsultantXer, ProjectTableTablesAndRefusals) {
  // The first row's name is blank, so the reader goes on to the second and takes both name and
  // date from it. The third is ignored because a name is already set.
  const std::string project =
      "%T\tPROJECT\n%F\tproj_id\tproj_short_name\tlast_recalc_date\n"
      "%R\t1\t  \t2024-01-01\n"
      "%R\t2\t  فيلا 7 \t2024-02-15 00:00\n"
      "%R\t3\tأخرى\t2024-03-01\n";
  // A TASK row before the table's %F line has no columns and is passed over.
  const std::string text = "ERMHDR\n" + project +
                           "%T\tTASK\n%R\tZ\tقبل\t2024-01-01\t\t\t2024-01-02\n"
                           "%F\ttask_code\ttask_name\ttarget_start_date\ttarget_end_date\n"
                           "%R\tB1\tبند\t01/02/2024\t03/02/2024\n"
                           "%T\tTASKPRED\n%F\ttask_code\ttask_name\ttarget_start_date\n"
                           "%R\tP\tليس نشاط\t01/02/2024\t03/02/2024\n";
  auto s = read_consultant_xer(text, "a.xer");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->project, "فيلا 7");
  // 15 February belongs to the second row; the 1 January of the blank-named row must not remain.
  EXPECT_EQ(s->data_date, day(2024, 2, 15));
  ASSERT_EQ(s->acts.size(), 1u);
  EXPECT_EQ(s->acts[0].code, "B1");

  // A byte-order mark is dropped; anything else before ERMHDR is refused.
  EXPECT_TRUE(
      read_consultant_xer("\xEF\xBB\xBF" + xer("%R\tA\tB\t2024-01-01\t\t\t2024-01-02"), "x"));
  // Even a single space before ERMHDR is enough for refusal, as the header is expected at the very
  // start.
  EXPECT_EQ(err(read_consultant_xer(" " + xer(""), "x")), "الملف ده مش XER من بريمافيرا");
  EXPECT_EQ(err(read_consultant_xer("", "x")), "الملف ده مش XER من بريمافيرا");
  // The table and its columns are valid here, but the only row has no dates, so the result is the
  // message for no activities and not the one for a wrong file.
  EXPECT_EQ(err(read_consultant_xer(xer("%R\tA\tB\t\t\t\t\t\t\n"), "x")),
            "مفيش أنشطة في ملف الـ XER");
  EXPECT_EQ(err(read_consultant_xer("ERMHDR\n", "x")), "مفيش أنشطة في ملف الـ XER");
}

TEST(ReadConsultantXer, Windows1256Names) {
  // مشروع in Windows-1256, in a file that is not UTF-8.
  const std::string text = xer("%R\tA\t\xE3\xD4\xD1\xE6\xDA\t2024-01-01\t\t\t2024-01-02\r\n");
  auto s = read_consultant_xer(text, "x.xer");
  ASSERT_TRUE(s) << s.error();
  // The five single bytes of the name must come out as UTF-8, here ten bytes long.
  EXPECT_EQ(s->acts[0].name, "مشروع");
}

TEST(ElementText, FirstPlainTags) {
  EXPECT_EQ(element_text("<a>x</a><a>y</a>", "a"), "x");
  EXPECT_EQ(element_text("<a>x", "a"), std::nullopt);
  // The closing tag stands before the opening one and so does not count.
  EXPECT_EQ(element_text("</a><a>", "a"), std::nullopt);
  EXPECT_EQ(element_text("<a id=\"1\">x</a>", "a"), std::nullopt);
  // An empty element is found and gives an empty text, which differs from none; the choice between
  // WBS and ID depends on this.
  EXPECT_EQ(element_text("<a></a>", "a"), "");
}

TEST(XmlUnescape, NamedEntitiesInOrder) {
  EXPECT_EQ(xml_unescape("A &lt; B &gt; &quot;C&quot; &apos;D&apos; &amp; E"),
            "A < B > \"C\" 'D' & E");
  // One level of escaping is removed: the "&lt;" that results is not read again as "<".
  EXPECT_EQ(xml_unescape("A &amp;lt; B"), "A &lt; B");
  EXPECT_EQ(xml_unescape("&#1605;"), "&#1605;");
}

// An MS Project document with the given tasks.
std::string mspdi(const std::string& tasks, const std::string& head = "") {
  // The Project tag carries an attribute here, which is why the reader looks for "<Project"
  // without the closing bracket.
  return "<?xml version=\"1.0\"?>\n<Project xmlns=\"http://schemas.microsoft.com/project\">" +
         head + "<Tasks>" + tasks + "</Tasks></Project>";
}

TEST(ReadConsultantMspdi, Tasks) {
  const std::string head =
      "<Name>ملف.xml</Name><Title>فيلا &amp; "
      "ملحق</Title><StatusDate>2024-02-01T08:00:00</StatusDate>";
  // Nine tasks of which five are kept, UIDs 2 to 6. UID 0 and the summary task are left out, 7 has
  // no finish, and 8 has an attribute in its opening tag and so is not found.
  const std::string tasks =
      "<Task><UID>0</UID><Name>المشروع</Name><Start>2024-01-01T08:00:00</Start>"
      "<Finish>2024-09-01T17:00:00</Finish></Task>"
      "<Task><UID>1</UID><Summary>1</Summary><Name>مرحلة</Name><Start>2024-01-01</Start>"
      "<Finish>2024-02-01</Finish></Task>"
      "<Task><UID>2</UID><ID>2</ID><Name>حفر &amp;amp;lt; ردم</Name><WBS>1.1</WBS>"
      "<Start>2024-01-02T08:00:00</Start><Finish>2024-01-01T17:00:00</Finish>"
      "<PercentComplete>45</PercentComplete><Critical>1</Critical>"
      "<ExtendedAttribute><FieldID>188743731</FieldID><Value>C-10</Value></ExtendedAttribute></"
      "Task>"
      "<Task><UID>3</UID><ID>3</ID><WBS>1.2</WBS><Name>صب</Name><Start>2024-01-05</Start>"
      "<Finish>2024-01-09</Finish><ExtendedAttribute><Value>  </Value></ExtendedAttribute></Task>"
      "<Task><UID>4</UID><ID>4</ID><Name>بلا WBS</Name><Start>2024-01-05</Start>"
      "<Finish>2024-01-09</Finish><PercentComplete> 5</PercentComplete></Task>"
      "<Task><UID>5</UID><Name>بلا "
      "رمز</Name><Start>2024-01-05</Start><Finish>2024-01-09</Finish></Task>"
      "<Task><UID>6</UID><WBS></WBS><ID>6</ID><Name>WBS فاضي</Name><Start>2024-01-05</Start>"
      "<Finish>2024-01-09</Finish><ExtendedAttribute><Value> </Value></ExtendedAttribute></Task>"
      "<Task><UID>7</UID><Name>بلا نهاية</Name><Start>2024-01-05</Start></Task>"
      "<Task id=\"8\"><UID>8</UID><Name>بخاصية</Name><Start>2024-01-05</Start>"
      "<Finish>2024-01-09</Finish></Task>";
  auto s = read_consultant_mspdi("\xEF\xBB\xBF" + mspdi(tasks, head), "plan.Xml");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->source, "xml");
  // The Title wins although Name stands before it in the document.
  EXPECT_EQ(s->project, "فيلا & ملحق");
  EXPECT_EQ(s->data_date, day(2024, 2, 1));
  ASSERT_EQ(s->acts.size(), 5u);
  EXPECT_EQ(s->acts[0].code, "C-10");
  // The text holds "&amp;amp;lt;", and one unescaping leaves "&amp;lt;".
  EXPECT_EQ(s->acts[0].name, "حفر &amp;lt; ردم");
  // The task finishes on 1 January, a day before its start, and is given its start as finish.
  EXPECT_EQ(s->acts[0].finish, s->acts[0].start);
  EXPECT_DOUBLE_EQ(*s->acts[0].pct, 0.45);
  EXPECT_TRUE(s->acts[0].critical);
  // The MS Project reader never sets a float, so critical comes from the Critical element alone.
  EXPECT_EQ(s->acts[0].tf, std::nullopt);
  EXPECT_EQ(s->acts[1].code, "1.2");        // a blank extended value falls back to the WBS
  EXPECT_EQ(s->acts[2].code, "4");          // then to the ID
  EXPECT_EQ(s->acts[2].pct, std::nullopt);  // " 5" is not a plain number
  EXPECT_EQ(s->acts[3].code, "");
  EXPECT_EQ(s->acts[4].code, "");  // an empty WBS is used, without falling back to the ID
}

TEST(ReadConsultantMspdi, Refusals) {
  // Each text lacks one of the two required marks: the first has no "<Project", the second no
  // "<Tasks>".
  EXPECT_EQ(err(read_consultant_mspdi("<Tasks></Tasks>", "x")), "الملف ده مش MS Project XML");
  EXPECT_EQ(err(read_consultant_mspdi("<Project>", "x")), "الملف ده مش MS Project XML");
  EXPECT_EQ(err(read_consultant_mspdi(mspdi("<Task id=\"1\"><Start>2024-01-01</Start>"
                                            "<Finish>2024-01-01</Finish></Task>"),
                                      "x")),
            "مفيش أنشطة في ملف MS Project");
  // The project's title falls back to its first Name, then to nothing.
  auto named = read_consultant_mspdi(
      mspdi("<Task><Name>ن</Name><Start>2024-01-01</Start><Finish>2024-01-01</Finish></Task>",
            "<Name>الاسم</Name>"),
      "x");
  ASSERT_TRUE(named) << named.error();
  // There is no Title, and the head's Name comes before the task's in the text, so it is the first
  // one found.
  EXPECT_EQ(named->project, "الاسم");
}

// A programme may hold 100,000 activities and no more.
TEST(ConsultantReaders, ActivityCap) {
  std::string rows, tasks;
  // The tasks carry just the two dates, which is all a task needs to be accepted; code and name
  // stay empty.
  for (std::size_t i = 0; i < kMaxConsultantActivities; ++i) {
    rows += "%R\tA\tB\t2024-01-01\t\t\t2024-01-02\n";
    tasks += "<Task><Start>2024-01-01</Start><Finish>2024-01-02</Finish></Task>";
  }
  auto full = read_consultant_xer(xer(rows), "x.xer");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->acts.size(), kMaxConsultantActivities);
  // One activity too many refuses the whole file; the caller doesn't get a list cut off at the
  // cap.
  EXPECT_EQ(err(read_consultant_xer(xer(rows + "%R\tA\tB\t2024-01-01\t\t\t2024-01-02\n"), "x")),
            "ملف الـ XER فيه أكتر من 100000 نشاط");
  EXPECT_TRUE(read_consultant_mspdi(mspdi(tasks), "x.xml"));
  EXPECT_EQ(
      err(read_consultant_mspdi(
          mspdi(tasks + "<Task><Start>2024-01-01</Start><Finish>2024-01-02</Finish></Task>"), "x")),
      "ملف MS Project فيه أكتر من 100000 نشاط");
}

// A line may hold 1,000 fields and no more, in any table and on any marker:
// the count is taken before the fields are kept.
TEST(ConsultantReaders, FieldCapPerLine) {
  const std::string row = "%R\tA\tB\t2024-01-01\t\t\t2024-01-02";
  // The row already has 7 fields, so 993 more tabs bring it to exactly 1000, the widest line
  // accepted.
  const std::string widest = row + std::string(kMaxXerFields - 7, '\t') + "\n";
  auto full = read_consultant_xer(xer(widest), "x.xer");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->acts.size(), 1u);
  const std::string refused = "ملف الـ XER فيه سطر بأكتر من 1000 حقل";
  // 1000 tabs make at least 1001 fields, whatever they are appended to.
  const std::string tabs(kMaxXerFields, '\t');
  // Each bad line follows a good row, so an activity already read does not save the file. The
  // lines cover a task row, a field line, another table's %T line, tabs without a marker and a row
  // ending in a carriage return.
  for (const std::string& line :
       {row + tabs, "%F" + tabs, "%T\tOTHER" + tabs, tabs, "%R\tA\tB" + tabs + "\r"})
    EXPECT_EQ(err(read_consultant_xer(xer(row + "\n" + line + "\n"), "x.xer")), refused);
}

TEST(ReadConsultantFile, ChoosesTheReaderByEnding) {
  const std::string x = xer("%R\tA\tB\t2024-01-01\t\t\t2024-01-02\n");
  EXPECT_TRUE(read_consultant_file(x, "Programme.XER"));
  // The same text is good XER, but the ending, compared without case, sends it to the XML reader:
  // the name decides, not the content.
  EXPECT_EQ(err(read_consultant_file(x, "plan.Xml")), "الملف ده مش MS Project XML");
  // Compares just the start of the message; what follows the colon is left open.
  EXPECT_EQ(err(read_consultant_file(x, "plan.xlsm")).rfind("ملف Excel مش مقروء: ", 0), 0u);
  // "xer" without a dot and "plan.xer.bak" are refused, so the ending has to include its dot and
  // stand last in the name.
  for (const char* name : {"plan.xls", "plan.csv", "plan.xer.bak", "xer", "", ".xe"})
    EXPECT_EQ(err(read_consultant_file(x, name)), "الملف لازم يبقى XER أو XML أو XLSX") << name;
}

}  // namespace
}  // namespace orvel
