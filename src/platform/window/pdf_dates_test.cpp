#include "platform/window/pdf_dates.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/test_pdf.h"

namespace orvel::platform {
namespace {

// The process's time zone set to ZONE while this lives.
class Zone {
 public:
  explicit Zone(const char* zone) {
    if (const char* tz = std::getenv("TZ")) had_ = tz;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~Zone() {
    if (had_)
      ::setenv("TZ", had_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> had_;
};

// 2026-12-16 22:45:00 UTC.
constexpr std::time_t kPrinted = 1797461100;

TEST(PdfDates, ThePrintTimeInTheProcesssTimeZone) {
  const struct {
    const char* zone;
    const char* date;
  } cases[] = {
      {"Asia/Kuwait", "D:20261217014500+03'00'"},
      {"UTC", "D:20261216224500Z"},
      {"Asia/Kolkata", "D:20261217041500+05'30'"},
      {"America/St_Johns", "D:20261216191500-03'30'"},
  };
  for (const auto& c : cases) {
    Zone zone(c.zone);
    EXPECT_EQ(pdf_date(kPrinted), c.date) << c.zone;
  }
}

// A PDF as the web view writes one: the document information first, then
// the pages, a classic cross-reference table and the trailer naming /Info.
std::string written_pdf(const std::string& creation, const std::string& modified) {
  return pdf_of({"<</Producer (Skia/PDF m139)\n/CreationDate (" + creation + ")\n/ModDate (" +
                     modified + ")>>",
                 "<</Type /Catalog\n/Pages 3 0 R>>", "<</Type /Pages\n/Count 0\n/Kids []>>"},
                "/Root 2 0 R /Info 1 0 R");
}

// Where each object in use of PDF's table stands, checked against the
// object itself; and that startxref leads to the table.
void expect_table_holds(const std::string& pdf) {
  const std::size_t mark = pdf.rfind("startxref\n");
  ASSERT_NE(mark, std::string::npos);
  const std::size_t xref = std::stoul(pdf.substr(mark + 10));
  ASSERT_EQ(pdf.substr(xref, 5), "xref\n");
  std::size_t entry = pdf.find('\n', pdf.find('\n', xref) + 1) + 1 + 20;  // past object 0
  for (int object = 1; pdf.substr(entry, 7) != "trailer"; ++object, entry += 20) {
    const std::size_t at = std::stoul(pdf.substr(entry, 10));
    EXPECT_EQ(pdf.substr(at, std::to_string(object).size() + 6), std::to_string(object) + " 0 obj")
        << "object " << object;
  }
}

TEST(PdfDates, ThePrintedFileCarriesThemWithItsTableMoved) {
  Zone zone("Asia/Kuwait");
  // As the web view stamped a print at 01:45 in Kuwait, and other lengths.
  for (const std::string& stamped :
       {std::string("D:20261217014500-122'40'"), std::string("D:20261217014500Z"),
        std::string("D:20261217014500-12'00'"), std::string("D:2026")}) {
    SCOPED_TRACE(stamped);
    const std::string pdf = written_pdf(stamped, stamped);
    auto out = restamped_pdf(pdf, kPrinted);
    ASSERT_TRUE(out);
    EXPECT_NE(out->find("/CreationDate (D:20261217014500+03'00')\n"), std::string::npos) << *out;
    EXPECT_NE(out->find("/ModDate (D:20261217014500+03'00')>>"), std::string::npos) << *out;
    EXPECT_EQ(out->find(stamped + ")"), std::string::npos);
    expect_table_holds(*out);
  }
}

TEST(PdfDates, AFileItCannotMoveIsLeftAsItIs) {
  const std::string pdf = written_pdf("D:20261217014500-122'40'", "D:20261217014500-122'40'");
  std::string no_dates = pdf;
  no_dates.replace(no_dates.find("/CreationDate"), 13, "/CreatedOnDay");
  no_dates.replace(no_dates.find("/ModDate"), 8, "/Changed");
  std::string stream = pdf;  // a table kept in a stream: no "xref" where startxref points
  stream.replace(stream.find("xref\n0 4"), 4, "XREF");
  std::string updated = pdf;  // a file updated in increments: older tables too
  updated.replace(updated.find("/Root 2 0 R"), 11, "/Prev 9 0 R");
  for (const std::string& f : {no_dates, stream, updated, std::string("%PDF-1.4\n")})
    EXPECT_FALSE(restamped_pdf(f, kPrinted));

  // On disk: a file that is no PDF is not touched.
  const auto dir =
      std::filesystem::temp_directory_path() / ("orvel-pdf-dates-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto text = dir / "notes.pdf";
  std::ofstream(text) << "not a PDF (D:2026)";
  ASSERT_TRUE(restamp_pdf_file(text, kPrinted));
  std::ifstream in(text);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a PDF (D:2026)");
  EXPECT_FALSE(restamp_pdf_file(dir / "missing.pdf", kPrinted));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvel::platform
