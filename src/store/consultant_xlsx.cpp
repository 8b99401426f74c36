/*
 * Turns the first sheet of an Excel workbook into a list of activities, and picks the reader for
 * an imported file from the ending of its name. Header cells are matched by keyword to find the
 * columns; then each row below is read through small converters that give an empty result for a
 * cell they cannot use. Those empty results decide whether a row is skipped or merely lacks its
 * progress or code.
 */
#include "store/consultant_xlsx.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "core/unicode.h"
#include "store/consultant_readers.h"
#include "store/consultant_text.h"

namespace orvel {
namespace {

using xlsx::Cell;
using xlsx::CellKind;

constexpr std::size_t kHeaderRows = 20;

// Matched as parts of the lower-cased header text, so Latin words here must be in lower case. A
// short word also matches inside a longer one: "end" is found in "calendar".
constexpr std::array<std::string_view, 3> kStartWords = {"start", "بداية", "البداية"};
constexpr std::array<std::string_view, 4> kFinishWords = {"finish", "end", "نهاية", "النهاية"};
constexpr std::array<std::string_view, 2> kLateWords = {"late", "متأخر"};
constexpr std::array<std::string_view, 7> kNameWords = {"name", "النشاط",      "اسم",  "البند",
                                                        "task", "description", "الوصف"};
constexpr std::array<std::string_view, 5> kCodeWords = {"activity id", "id", "رقم", "كود", "code"};
constexpr std::array<std::string_view, 1> kCodeExcluded = {"name"};
constexpr std::array<std::string_view, 4> kProgressWords = {"%", "complete", "الإنجاز", "النسبة"};

// False for an empty list, so passing {} as the exclusions excludes nothing.
bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

// A column that was not found and a cell that is not there both give null, so the converters below
// need only one test.
const Cell* at(const xlsx::Row& row, std::optional<std::size_t> col) {
  return col ? xlsx::cell_at(row, *col) : nullptr;
}

// Whole days below a serial value, or none when it has no day number.
std::optional<std::int64_t> floor_day(double serial) {
  double d = std::floor(serial);
  // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
  // bounds lie just inside the 64-bit range, which keeps the cast defined.
  if (!(d >= -9.2e18 && d <= 9.2e18)) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

std::optional<std::int64_t> cell_date(const Cell* cell) {
  if (cell == nullptr) return std::nullopt;
  switch (cell->kind) {
    case CellKind::Int:
      // A plain number counts as a date only within this range, so that small counts or amounts
      // are not taken for days. A float may lie just above 20000: 20000.5 passes and becomes day
      // 20000.
      if (cell->integer >= 20001 && cell->integer <= 79999) return cell->integer;
      return std::nullopt;
    case CellKind::Float:
      if (cell->number > 20000 && cell->number < 80000) return floor_day(cell->number);
      return std::nullopt;
    case CellKind::Text:
    case CellKind::IsoDateTime:
      return parse_date_text(cell->text);
    case CellKind::DateTime:
      // The cell is already marked as a date, so no range is applied.
      return floor_day(cell->number);
    default:
      return std::nullopt;
  }
}

std::optional<double> cell_progress(const Cell* cell) {
  if (cell == nullptr) return std::nullopt;
  switch (cell->kind) {
    case CellKind::Text: {
      // Percent signs are removed before the white space is trimmed. "45 %" becomes "45 " and then
      // 0.45, but "45% " ends in a space, keeps its sign and does not read.
      std::string_view t = cell->text;
      while (t.ends_with('%')) t.remove_suffix(1);
      if (auto v = read_decimal(trim(t))) return *v / 100.0;
      return std::nullopt;
    }
    case CellKind::Float:
      // Up to 1 a float is already a fraction, above 1 it is a percentage: 0.45 stays, 45.0
      // becomes 0.45 and 1.0 means complete.
      return cell->number > 1 ? cell->number / 100.0 : cell->number;
    case CellKind::Int:
      return static_cast<double>(cell->integer) / 100.0;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string cell_text(const Cell& cell) {
  switch (cell.kind) {
    case CellKind::Text:
      return std::string(trim(cell.text));
    case CellKind::Int:
      return std::to_string(cell.integer);
    case CellKind::Float: {
      // Fixed notation has no exponent, so the largest doubles need 309 digits and the smallest
      // under 330 characters.
      char buf[400];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, cell.number, std::chars_format::fixed);
      if (ec != std::errc()) return {};
      return std::string(buf, end);
    }
    default:
      return {};
  }
}

std::optional<std::size_t> find_header_column(const xlsx::Row& row,
                                              std::span<const std::string_view> keywords,
                                              std::span<const std::string_view> excluded) {
  for (const xlsx::CellAt& c : row) {
    std::string text = to_lower(cell_text(c.cell));
    if (contains_any(text, keywords) && !contains_any(text, excluded)) return c.col;
  }
  return std::nullopt;
}

Result<ConsultantSchedule> read_consultant_xlsx(std::string_view bytes,
                                                std::string_view file_name) {
  auto book = xlsx::Workbook::open(bytes);
  if (!book) return fail("ملف Excel مش مقروء: " + book.error());
  if (!book->has_sheets()) return fail("ملف Excel فاضي");
  ORVEL_ASSIGN(xlsx::Sheet sheet, book->first_sheet());

  std::optional<std::size_t> header;
  std::optional<std::size_t> start_col, finish_col, name_col;
  // All three columns are searched anew in each row, so a header is never pieced together from two
  // rows. The loop ends at the first full match, which leaves the columns holding that row's
  // positions.
  for (std::size_t r = 0; r < std::min(kHeaderRows, sheet.rows.size()) && !header; ++r) {
    const xlsx::Row& row = sheet.rows[r];
    start_col = find_header_column(row, kStartWords, kLateWords);
    finish_col = find_header_column(row, kFinishWords, kLateWords);
    name_col = find_header_column(row, kNameWords, {});
    if (start_col && finish_col && name_col) header = r;
  }
  if (!header) return fail("مش لاقي عناوين الأعمدة في Excel (محتاج: الاسم والبداية والنهاية)");
  const xlsx::Row& head = sheet.rows[*header];
  // Code and progress are optional: without these columns the activities are still read, with an
  // empty code and no progress.
  const auto code_col = find_header_column(head, kCodeWords, kCodeExcluded);
  const auto progress_col = find_header_column(head, kProgressWords, {});

  ConsultantSchedule out;
  out.source = "xlsx";
  out.file = std::string(file_name);
  for (std::size_t r = *header + 1; r < sheet.rows.size(); ++r) {
    const xlsx::Row& row = sheet.rows[r];
    const Cell* name_cell = at(row, name_col);
    std::string name = name_cell ? cell_text(*name_cell) : std::string();
    auto start = cell_date(at(row, start_col));
    auto finish = cell_date(at(row, finish_col));
    // Blank lines, subtotals and section titles usually lack one of these three, so such rows are
    // passed over without an error.
    if (!start || !finish || name.empty()) continue;
    // Checked only for a row that would be added: exactly 100,000 activities are accepted, and one
    // more refuses the whole file instead of cutting it short.
    if (out.acts.size() == kMaxConsultantActivities)
      return fail("ملف Excel مش مقروء: فيه أكتر من " + std::to_string(kMaxConsultantActivities) +
                  " نشاط");
    CAct act;
    act.name = std::move(name);
    if (progress_col) act.pct = cell_progress(at(row, progress_col));
    if (const Cell* code = at(row, code_col)) act.code = cell_text(*code);
    act.start = *start;
    // A finish before the start is raised to it, so no activity ends before it begins: start 45320
    // with finish 45310 gives 45320 for both.
    act.finish = std::max(*finish, *start);
    out.acts.push_back(std::move(act));
  }
  if (out.acts.empty()) return fail("مفيش أنشطة بتواريخ في ملف Excel");
  return out;
}

Result<ConsultantSchedule> read_consultant_file(std::string_view bytes,
                                                std::string_view file_name) {
  // Only the name decides; the bytes are not looked at, so a wrongly named file fails inside the
  // reader it was sent to.
  const std::string lower = to_lower(file_name);
  if (lower.ends_with(".xer")) return read_consultant_xer(bytes, file_name);
  if (lower.ends_with(".xml")) return read_consultant_mspdi(bytes, file_name);
  if (lower.ends_with(".xlsx") || lower.ends_with(".xlsm"))
    return read_consultant_xlsx(bytes, file_name);
  return fail("الملف لازم يبقى XER أو XML أو XLSX");
}

}  // namespace orvel
