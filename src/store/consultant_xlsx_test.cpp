/*
 * Tests the Excel import from whole workbooks built in memory, so that unzipping, XML, styles and
 * shared strings are exercised together with the choice of columns and rows. Small helpers write
 * sheet XML from short cell codes, wrap it in a workbook and reduce a result to its error text.
 * The later tests go below the import to the workbook reader itself: its limits, the area of the
 * sheet it returns, and sheets written out of order.
 */
#include "store/consultant_xlsx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/days.h"
#include "store/xlsx_testing.h"

namespace orvel {
namespace {

using testing_support::make_workbook;
using testing_support::make_zip;
using testing_support::WorkbookParts;

// Has no value to return for a date that does not exist, so pass only real dates.
std::int64_t day(std::int64_t y, std::int64_t m, std::int64_t d) { return *day_from_ymd(y, m, d); }

// Success becomes an empty string, so one comparison with the expected message also fails when a
// read succeeds that should not.
template <class R>
std::string err(const R& r) {
  return r ? std::string() : r.error();
}

// Cells of a row: "s:text" an inline string, "d:number" a date-formatted
// number, "n:number" a plain number, "" nothing.
std::string row(int r, const std::vector<std::string>& cells) {
  std::string out = "<row r=\"" + std::to_string(r) + "\">";
  // An empty entry writes no cell, but the index still moves on, so the cells after it keep their
  // column letters: the third entry is in column C either way.
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::string& c = cells[i];
    if (c.empty()) continue;
    // One letter per column, so a row can have at most 26 entries.
    std::string ref = std::string(1, static_cast<char>('A' + i)) + std::to_string(r);
    // Drops the two-character prefix. The value goes into the XML as it stands, so a text with "&"
    // or "<" would have to be written already escaped.
    std::string value = c.substr(2);
    if (c.starts_with("s:"))
      out += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + value + "</t></is></c>";
    else if (c.starts_with("d:"))
      out += "<c r=\"" + ref + "\" s=\"1\"><v>" + value + "</v></c>";
    else
      out += "<c r=\"" + ref + "\"><v>" + value + "</v></c>";
  }
  return out + "</row>";
}

// The sheet data replaces whatever `parts` holds; the other parts, such as styles and shared
// strings, are kept.
Result<ConsultantSchedule> read(const std::string& sheet_data, WorkbookParts parts = {}) {
  parts.sheet_data = sheet_data;
  return read_consultant_xlsx(make_workbook(parts), "plan.xlsx");
}

TEST(ReadConsultantXlsx, TitleBlockHeadersAndCellKinds) {
  // Rows 1 to 3 are a title block that the header search must pass over, and row 4 is the header.
  // Of the nine rows below it, four are dropped: row 8 because 20000 lies just outside the date
  // range, row 9 for its missing name, and rows 10 and 13 because a date and a boolean give no
  // text to use as a name.
  const std::string sheet =
      row(1, {"s:برنامج العمل للفيلا"}) + row(2, {"s:الاستشاري: مكتب"}) + row(3, {}) +
      row(4, {"s:Activity ID", "s:Activity Name", "s:Start", "s:Finish", "s:% Complete"}) +
      row(5, {"s:A1010", "s:حفر", "d:45306", "d:45310.75", "n:0.45"}) +
      row(6, {"n:1001", "s:صب", "s:15/01/2024", "n:45310.75", "s:45%"}) +
      row(7, {"n:1001.5", "s:عزل", "n:20001", "n:20000.5", "s:45 %"}) +
      row(8, {"s:X", "s:بلا نهاية", "n:20001", "n:20000", "n:45"}) +
      row(9, {"s:A1030", "", "d:45306", "d:45310"}) +
      row(10, {"s:A1040", "d:45306", "d:45306", "d:45310"}) +
      row(11, {"s:A1050", "s:بعدها", "d:45320", "d:45310", "n:1"}) +
      row(12, {"s:A1060", "s:نسبة", "d:45320", "d:45320", "s:45% "}) +
      "<row r=\"13\"><c r=\"A13\" t=\"b\"><v>1</v></c><c r=\"B13\" t=\"b\"><v>1</v></c>"
      "<c r=\"C13\" s=\"1\"><v>45320</v></c><c r=\"D13\" s=\"1\"><v>45320</v></c></row>";
  auto s = read(sheet);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->source, "xlsx");
  EXPECT_EQ(s->file, "plan.xlsx");
  EXPECT_EQ(s->project, "");
  EXPECT_EQ(s->data_date, std::nullopt);
  // Rows 5, 6, 7, 11 and 12, in sheet order.
  ASSERT_EQ(s->acts.size(), 5u);

  EXPECT_EQ(s->acts[0].code, "A1010");
  EXPECT_EQ(s->acts[0].name, "حفر");
  EXPECT_EQ(s->acts[0].start, 45306);
  EXPECT_EQ(s->acts[0].finish, 45310);  // the time of day is dropped
  // The cell holds 0.45, which is not above 1 and so stays a fraction.
  EXPECT_DOUBLE_EQ(*s->acts[0].pct, 0.45);
  // A sheet supplies neither tf nor critical, so both keep their defaults.
  EXPECT_EQ(s->acts[0].tf, std::nullopt);
  EXPECT_FALSE(s->acts[0].critical);

  EXPECT_EQ(s->acts[1].code, "1001");
  EXPECT_EQ(s->acts[1].start, day(2024, 1, 15));  // a date typed as text
  EXPECT_EQ(s->acts[1].finish, 45310);            // a float in the date range
  // The text "45%" is divided by 100, which gives the same value as the number 0.45 in the row
  // above.
  EXPECT_DOUBLE_EQ(*s->acts[1].pct, 0.45);

  EXPECT_EQ(s->acts[2].code, "1001.5");
  EXPECT_EQ(s->acts[2].start, 20001);
  EXPECT_EQ(s->acts[2].finish, 20001);  // 20000.5 is a date, then before the start
  // The space before the percent sign is trimmed once the sign is gone.
  EXPECT_DOUBLE_EQ(*s->acts[2].pct, 0.45);

  EXPECT_EQ(s->acts[3].code, "A1050");  // finish before start
  EXPECT_EQ(s->acts[3].finish, 45320);
  EXPECT_DOUBLE_EQ(*s->acts[3].pct, 1.0);  // a float of 1 is complete

  EXPECT_EQ(s->acts[4].pct, std::nullopt);  // "45% " does not read
}

TEST(FindHeaderColumn, KeywordsAndExclusions) {
  struct Case {
    std::vector<std::string> headers;
    int name, code, start, finish;  // -1: none
  };
  // Each search takes the leftmost match on its own, so one column may serve two purposes: "Task
  // ID" holds both "task" and "id". "Late Finish" is excluded, which leaves the fifth case without
  // a finish column. "Calendar" contains "end" and stands before "Finish", so it is taken as the
  // finish.
  const Case cases[] = {
      {{"s:اسم النشاط", "s:رقم النشاط", "s:البداية", "s:النهاية"}, 0, 1, 2, 3},
      // رقم النشاط also contains النشاط: the first column is both.
      {{"s:رقم النشاط", "s:اسم النشاط", "s:البداية", "s:النهاية"}, 0, 0, 2, 3},
      {{"s:Task ID", "s:Task Name", "s:Start", "s:Finish"}, 0, 0, 2, 3},
      {{"s:Activity Name", "s:Early Start", "s:Late Start", "s:Late Finish"}, 0, -1, 1, -1},
      {{"s:Name", "s:Calendar", "s:Start", "s:Finish"}, 0, -1, 2, 1},
      {{"s:NAME", "s:START", "s:FINISH"}, 0, -1, 1, 2},
  };
  // These lists repeat the ones in consultant_xlsx.cpp, which sit in an unnamed namespace and
  // cannot be reached from here. A change to the words there has to be made here too, or the cases
  // go on testing the old lists.
  const std::vector<std::string_view> name = {"name", "النشاط",      "اسم",  "البند",
                                              "task", "description", "الوصف"};
  const std::vector<std::string_view> code = {"activity id", "id", "رقم", "كود", "code"};
  const std::vector<std::string_view> start = {"start", "بداية", "البداية"};
  const std::vector<std::string_view> finish = {"finish", "end", "نهاية", "النهاية"};
  const std::vector<std::string_view> late = {"late", "متأخر"};
  const std::vector<std::string_view> not_name = {"name"};
  for (const Case& c : cases) {
    WorkbookParts p;
    p.sheet_data = row(1, c.headers) + row(2, {"s:x"});
    const std::string bytes = make_workbook(p);
    auto book = xlsx::Workbook::open(bytes);
    ASSERT_TRUE(book) << book.error();
    auto sheet = book->first_sheet();
    ASSERT_TRUE(sheet) << sheet.error();
    const xlsx::Row& head = sheet->rows[0];
    // Turns a column that was not found into -1, the mark used in the table.
    auto at = [](std::optional<std::size_t> col) { return col ? static_cast<int>(*col) : -1; };
    EXPECT_EQ(at(find_header_column(head, name, {})), c.name) << c.headers[0];
    EXPECT_EQ(at(find_header_column(head, code, not_name)), c.code) << c.headers[0];
    EXPECT_EQ(at(find_header_column(head, start, late)), c.start) << c.headers[0];
    EXPECT_EQ(at(find_header_column(head, finish, late)), c.finish) << c.headers[0];
  }
}

TEST(ReadConsultantXlsx, HeaderSearchAndRefusals) {
  // Task ID makes the first column both the name and the code.
  auto task = read(row(1, {"s:Task ID", "s:Task Name", "s:Start", "s:Finish"}) +
                   row(2, {"s:T-1", "s:الحفر", "d:45306", "d:45307"}));
  ASSERT_TRUE(task) << task.error();
  // The first column is also taken as the name, ahead of "Task Name", so the text "الحفر" is not
  // used.
  EXPECT_EQ(task->acts[0].name, "T-1");
  EXPECT_EQ(task->acts[0].code, "T-1");

  // Expected whenever one of the three required columns is missing. In the case with the header in
  // row 21, the title in row 1 matters: returned rows begin at the first used one, so without it
  // the header would come first and be found.
  const std::string headers = "مش لاقي عناوين الأعمدة في Excel (محتاج: الاسم والبداية والنهاية)";
  EXPECT_EQ(err(read(row(1, {"s:Name", "s:Start", "s:Late Finish"}) +
                     row(2, {"s:x", "d:45306", "d:45307"}))),
            headers);
  // The header must stand within the first 20 rows.
  EXPECT_EQ(err(read(row(21, {"s:Name", "s:Start", "s:Finish"}) + row(1, {"s:title"}) +
                     row(22, {"s:x", "d:45306", "d:45307"}))),
            headers);
  // The header is found, but the only row has a start that is not a date and no finish at all, so
  // a different message is given.
  EXPECT_EQ(err(read(row(1, {"s:Name", "s:Start", "s:Finish"}) + row(2, {"s:x", "s:بكرة"}))),
            "مفيش أنشطة بتواريخ في ملف Excel");
  // A sheet without rows is still a sheet, so the header search is what fails; a workbook without
  // sheets gets its own message below.
  EXPECT_EQ(err(read("")), headers);

  WorkbookParts none;
  none.no_sheets = true;
  EXPECT_EQ(err(read_consultant_xlsx(make_workbook(none), "x.xlsx")), "ملف Excel فاضي");
  // Only the fixed beginning is compared, since the rest is the workbook reader's own reason.
  // rfind with position 0 gives 0 only if the text starts with the prefix.
  EXPECT_EQ(
      err(read_consultant_xlsx("PK\x03\x04 not really", "x.xlsx")).rfind("ملف Excel مش مقروء: ", 0),
      0u);
  EXPECT_EQ(err(read_consultant_xlsx("", "x.xlsx")).rfind("ملف Excel مش مقروء: ", 0), 0u);
}

TEST(ReadConsultantXlsx, SharedStringsStylesAnd1904) {
  WorkbookParts p;
  // Cells with t="s" hold an index into this list, counted from 0. The entity in the last text has
  // to come back as a plain "&".
  p.shared = {"Description", "البداية", "النهاية", "بند &amp; ردم"};
  p.num_fmts =
      "<numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy;@\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"[h]:mm:ss\"/>"
      "<numFmt numFmtId=\"166\" formatCode=\"&quot;Day&quot; 0\"/>";
  // A cell's s attribute is the position in this list, not the format number: s="2" leads to
  // format 165, the elapsed time.
  p.cell_xfs =
      "<xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf numFmtId=\"166\"/>";
  // Date serials in such a workbook count from 1904, 1462 days after the usual base: 43844 + 1462
  // = 45306.
  p.date1904 = true;
  // Styles: 1 a custom date, 2 an elapsed time, 3 a number with a quoted word.
  p.sheet_data =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
      "<c r=\"C1\" t=\"s\"><v>2</v></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><r><t>رش </t></r><r><t>مبيد</t></r>"
      "<rPh><t>x</t></rPh></is></c><c r=\"B2\" s=\"1\"><v>43844</v></c>"
      "<c r=\"C2\" s=\"1\"><v>43846</v></c></row>"
      "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>3</v></c><c r=\"B3\" s=\"2\"><v>45306</v></c>"
      "<c r=\"C3\" s=\"1\"><v>43846</v></c></row>"
      "<row r=\"4\"><c r=\"A4\" t=\"s\"><v>3</v></c><c r=\"B4\" s=\"3\"><v>45306</v></c>"
      "<c r=\"C4\" t=\"d\"><v>2024-01-20T00:00:00</v></c></row>"
      "<row r=\"5\"><c r=\"A5\" t=\"s\"><v>99</v></c><c r=\"B5\" s=\"1\"><v>43844</v></c>"
      "<c r=\"C5\" s=\"1\"><v>43846</v></c></row>";
  auto s = read_consultant_xlsx(make_workbook(p), "p.xlsm");
  ASSERT_TRUE(s) << s.error();
  // Row 3 is dropped because its start is an elapsed time, and row 5 because shared string 99 does
  // not exist, which leaves it without a name.
  ASSERT_EQ(s->acts.size(), 2u);
  // The two rich-text runs are joined; the phonetic text in rPh is left out.
  EXPECT_EQ(s->acts[0].name, "رش مبيد");
  // 43844 in a 1904 workbook is 2024-01-15.
  EXPECT_EQ(s->acts[0].start, day(2024, 1, 15));
  EXPECT_EQ(s->acts[0].finish, day(2024, 1, 17));
  // An elapsed time is no date; a number format with a quoted word is a plain number.
  EXPECT_EQ(s->acts[1].name, "بند & ردم");
  // The cell has no date format, so the 1462 days are not added: the plain number falls in the
  // accepted range and is taken as it stands.
  EXPECT_EQ(s->acts[1].start, 45306);
  // A cell of type "d" holds its date as text, which goes through the date-text parser and is cut
  // at the T.
  EXPECT_EQ(s->acts[1].finish, day(2024, 1, 20));
}

// Texts with the "_xHHHH_" escapes spreadsheet programs write: each is one
// UTF-16 unit, "_x005F_" an underscore kept from being read as one.
TEST(ReadConsultantXlsx, EscapedCharactersInTexts) {
  // The result of an escape is not scanned again, so "_x005F_x0041_" gives "_x0041_" and not "A".
  // Two escapes forming a surrogate pair join into one character: D83C and DFD7 give U+1F3D7. Half
  // a pair becomes U+FFFD, a malformed escape stays as written, and an escaped NUL leaves nothing.
  const struct {
    std::string written;
    std::string read;
  } cases[] = {
      {"صب_x000D_\nالأعمدة", "صب\r\nالأعمدة"},
      {"عمود_x000b_سقف", "عمود\vسقف"},
      {"_x005F_x0041_ حرفي", "_x0041_ حرفي"},
      {"رمز _xD83C__xDFD7_ بناء", "رمز \U0001F3D7 بناء"},
      {"بدون _xD83C_ زوج", "بدون \uFFFD زوج"},
      {"ناقص _x00G1_ و _x12_", "ناقص _x00G1_ و _x12_"},
      {"_x0000_فارغ", "فارغ"},
  };
  for (const auto& c : cases) {
    WorkbookParts p;
    // Each text is written twice, here as a shared string and in row 3 as an inline one, because
    // both ways of storing it must decode alike.
    p.shared = {"النشاط", "البداية", "النهاية", c.written};
    p.sheet_data =
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
        "<c r=\"C1\" t=\"s\"><v>2</v></c></row>"
        "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>3</v></c><c r=\"B2\" s=\"1\"><v>45306</v></c>"
        "<c r=\"C2\" s=\"1\"><v>45307</v></c></row>"
        "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>" +
        c.written +
        "</t></is></c><c r=\"B3\" s=\"1\"><v>45306</v></c>"
        "<c r=\"C3\" s=\"1\"><v>45307</v></c></row>";
    auto s = read_consultant_xlsx(make_workbook(p), "p.xlsx");
    ASSERT_TRUE(s) << s.error();
    ASSERT_EQ(s->acts.size(), 2u) << c.written;
    EXPECT_EQ(s->acts[0].name, c.read) << c.written;
    EXPECT_EQ(s->acts[1].name, c.read) << c.written;
  }
}

TEST(CellText, Kinds) {
  auto cell = [](xlsx::CellKind k, double number = 0, std::string text = {}) {
    xlsx::Cell c;
    c.kind = k;
    c.number = number;
    c.integer = static_cast<std::int64_t>(number);
    c.text = std::move(text);
    return c;
  };
  using K = xlsx::CellKind;
  // No trailing ".0", so a numeric activity code reads as it looks in the sheet.
  EXPECT_EQ(cell_text(cell(K::Float, 1.0)), "1");
  EXPECT_EQ(cell_text(cell(K::Float, 1001.5)), "1001.5");
  // Very small and very large values are written out in full, never with an exponent.
  EXPECT_EQ(cell_text(cell(K::Float, 1e-7)), "0.0000001");
  EXPECT_EQ(cell_text(cell(K::Float, 1e20)), "100000000000000000000");
  EXPECT_EQ(cell_text(cell(K::Int, 42)), "42");
  EXPECT_EQ(cell_text(cell(K::Text, 0, "  نص \t")), "نص");
  // A kind without usable text gives an empty string, even an error cell that carries one. The
  // import relies on this to skip rows whose name cell is of such a kind.
  EXPECT_EQ(cell_text(cell(K::Bool, 1)), "");
  EXPECT_EQ(cell_text(cell(K::DateTime, 45306)), "");
  EXPECT_EQ(cell_text(cell(K::Error, 0, "#N/A")), "");
}

// The reader's bounds: inflated bytes are counted as they come, not as the
// archive declares them, and oversized trees and sheets are refused.
TEST(XlsxWorkbook, Bounds) {
  WorkbookParts p;
  // The 2 MiB of spaces between the rows compress to almost nothing and change no cell, so only
  // the inflated size is out of the ordinary.
  p.sheet_data = row(1, {"s:Name", "s:Start", "s:Finish"}) + std::string(2 << 20, ' ') +
                 row(2, {"s:x", "d:45306", "d:45307"});
  const std::string big = make_workbook(p);
  EXPECT_LT(big.size(), 100'000u);  // a small file that inflates to 2 MiB

  xlsx::Limits small;
  small.max_part = 1 << 20;
  auto book = xlsx::Workbook::open(big, small);
  // Opening succeeds under the low limit; the sheet's size is refused only when the sheet is asked
  // for.
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ(err(book->first_sheet()),
            "ملف Excel مش مقروء: الجزء xl/worksheets/sheet1.xml أكبر من 1 MiB بعد فك الضغط");

  // Back to the defaults first, so that each refusal below comes from the one limit being lowered.
  small = {};
  small.max_total = 1 << 20;
  book = xlsx::Workbook::open(big, small);
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ(err(book->first_sheet()), "ملف Excel مش مقروء: محتوى الملف بعد فك الضغط أكبر من 1 MiB");

  // The archive claims the sheet holds 300 bytes.
  std::string lying = big;
  // A zip archive names each entry in its local header and again in the central directory. Both
  // declare the size, so each occurrence of the name is visited.
  for (std::size_t at = 0; (at = lying.find("xl/worksheets/sheet1.xml", at)) != std::string::npos;
       ++at) {
    // The name directly follows the fixed part of its header, 30 bytes long in a local header and
    // 46 in the directory. Walking back at most 46 bytes from the name therefore reaches the
    // signature of either one.
    for (std::size_t back = at; back-- > 0 && back + 46 >= at;) {
      std::uint32_t sig;
      std::memcpy(&sig, lying.data() + back, 4);
      const std::uint32_t size = 300;
      // The uncompressed size stands 22 bytes into a local header and 24 bytes into a directory
      // entry. The distance check keeps a chance match of the signature from being patched. Zip
      // numbers are little-endian, so copying them directly relies on a little-endian host.
      if (sig == 0x04034b50 && back + 30 == at) std::memcpy(lying.data() + back + 22, &size, 4);
      if (sig == 0x02014b50 && back + 46 == at) std::memcpy(lying.data() + back + 24, &size, 4);
    }
  }
  small = {};
  small.max_part = 1 << 20;
  // The false size may be noticed on opening or on reading the sheet; either is accepted, as long
  // as no sheet comes back.
  if (auto lied = xlsx::Workbook::open(lying, small)) {
    EXPECT_FALSE(lied->first_sheet());
  }

  small = {};
  // The part size is back at its default, so the padding passes and the limit on the parsed tree
  // is what stops the sheet.
  small.max_tree = 1000;
  book = xlsx::Workbook::open(big, small);
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ(err(book->first_sheet()),
            "ملف Excel مش مقروء: الجزء xl/worksheets/sheet1.xml فيه عناصر أكتر من اللي يتقري");

  small = {};
  small.max_rows = 5;
  WorkbookParts tall;
  // Only two rows are written, but they span rows 1 to 6. The limit counts the span, so a single
  // far-away row number is enough to exceed it.
  tall.sheet_data = row(1, {"s:a"}) + row(6, {"s:b"});
  const std::string tall_bytes = make_workbook(tall);
  book = xlsx::Workbook::open(tall_bytes, small);
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ(err(book->first_sheet()), "ملف Excel مش مقروء: الورقة فيها أكتر من 5 صف");

  WorkbookParts bad;
  // XFD is the last column an Excel sheet can have, and XFE is the one after it. The reader
  // refuses the whole sheet instead of leaving the cell out.
  bad.sheet_data = "<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>";
  const std::string bad_bytes = make_workbook(bad);
  book = xlsx::Workbook::open(bad_bytes);
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ(err(book->first_sheet()), "ملف Excel مش مقروء: مرجع خلية غلط: XFE1");
}

TEST(XlsxWorkbook, UsedAreaStartsAtTheFirstValue) {
  WorkbookParts p;
  // A3 has a style but no value, so it does not widen the used area, which begins at C3. Columns
  // are counted from there: C is 0, D is 1 and E is 2.
  p.sheet_data =
      "<row r=\"3\"><c r=\"A3\" s=\"1\"/><c r=\"C3\"><v>1</v></c><c r=\"E3\" t=\"str\"><v>x</v></c>"
      "</row><row r=\"5\"><c r=\"D5\" t=\"e\"><v>#N/A</v></c><c r=\"D5\"><v>7</v></c></row>";
  const std::string bytes = make_workbook(p);
  auto book = xlsx::Workbook::open(bytes);
  ASSERT_TRUE(book) << book.error();
  auto sheet = book->first_sheet();
  ASSERT_TRUE(sheet) << sheet.error();
  ASSERT_EQ(sheet->rows.size(), 3u);  // rows 3 to 5
  ASSERT_EQ(sheet->rows[0].size(), 2u);
  EXPECT_EQ(sheet->rows[0][0].col, 0u);  // column C is the first used
  EXPECT_EQ(sheet->rows[0][1].col, 2u);
  EXPECT_EQ(sheet->rows[0][1].cell.text, "x");
  // Row 4 is not written at all but keeps its place as an empty row, so indexes still follow the
  // sheet's row numbers.
  EXPECT_TRUE(sheet->rows[1].empty());
  const xlsx::Cell* d5 = xlsx::cell_at(sheet->rows[2], 1);
  ASSERT_NE(d5, nullptr);
  EXPECT_EQ(d5->kind, xlsx::CellKind::Float);  // written twice: the later value
  // C5 lies inside the used area but was never written, and a missing cell is null, not an empty
  // cell.
  EXPECT_EQ(xlsx::cell_at(sheet->rows[2], 0), nullptr);
}

TEST(XlsxWorkbook, PrefixesOrderAndSlices) {
  // A writer that prefixes its elements, and rows and cells out of order.
  testing_support::ZipEntries parts = testing_support::workbook_entries({});
  // Takes an ordinary workbook and swaps only its sheet, leaving the other parts as the helper
  // wrote them.
  for (auto& [name, data] : parts) {
    if (name != "xl/worksheets/sheet1.xml") continue;
    data =
        "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<x:sheetData><x:row r=\"3\"><x:c r=\"B3\"><x:v>2</x:v></x:c><x:c r=\"A3\"><x:v>1</x:v>"
        "</x:c></x:row><x:row r=\"2\"><x:c r=\"A2\"><x:v>0</x:v></x:c><x:c r=\"C4\"><x:v>9</x:v>"
        "</x:c></x:row></x:sheetData></x:worksheet>";
  }
  const std::string bytes = make_zip(parts);
  auto book = xlsx::Workbook::open(bytes);
  ASSERT_TRUE(book) << book.error();
  auto sheet = book->first_sheet();
  ASSERT_TRUE(sheet) << sheet.error();
  // Rows 2 to 4: a cell's own reference decides where it goes, so C4 makes a fourth row although
  // it is written inside row 2.
  ASSERT_EQ(sheet->rows.size(), 3u);
  // A missing cell gives -1, which keeps it apart from A2, whose value really is 0.
  auto number = [&](std::size_t r, std::size_t c) {
    const xlsx::Cell* cell = xlsx::cell_at(sheet->rows[r], c);
    return cell ? cell->number : -1.0;
  };
  EXPECT_EQ(number(0, 0), 0);
  EXPECT_EQ(number(1, 0), 1);
  EXPECT_EQ(number(1, 1), 2);
  EXPECT_EQ(number(2, 2), 9);  // C4, written inside row 2

  // More rows than one slice holds, and the cap on cells.
  WorkbookParts many;
  many.sheet_data = row(1, {"s:Name", "s:Start", "s:Finish"});
  // Rows 2 to 20,001 make 20,000 activities. With the header that is 20,001 rows of three cells,
  // far above the limit of 1000 cells set further down.
  for (int r = 2; r <= 20'001; ++r) many.sheet_data += row(r, {"s:نشاط", "d:45306", "d:45307"});
  const std::string many_bytes = make_workbook(many);
  auto all = read_consultant_xlsx(many_bytes, "m.xlsx");
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->acts.size(), 20'000u);
  xlsx::Limits few;
  few.max_cells = 1000;
  book = xlsx::Workbook::open(many_bytes, few);
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ(err(book->first_sheet()), "ملف Excel مش مقروء: الورقة فيها أكتر من 1000 خلية");

  WorkbookParts empty;
  empty.sheet_data = "";
  const std::string empty_bytes = make_workbook(empty);
  book = xlsx::Workbook::open(empty_bytes);
  ASSERT_TRUE(book) << book.error();
  auto none = book->first_sheet();
  // An empty sheet is no error for the workbook reader; it is the import that refuses it, for want
  // of a header.
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->rows.empty());
}

}  // namespace
}  // namespace orvel
