// Reading the first sheet of an Office Open XML workbook (.xlsx, .xlsm) held
// in memory: the zip archive through libzip, its XML parts through pugixml.
//
// The workbook part is found through the package relations, the first sheet
// through the workbook's first <sheet> and its relation; shared strings,
// inline strings and the number formats of styles.xml (date formats make
// date-time cells, elapsed-time formats durations) are honoured, and so is a
// workbook's 1904 date system (its date-time cells are moved to the 1900
// system's serial days).
//
// Everything read is bounded, whatever the archive declares: each part
// inflates to at most `max_part` bytes and all parts together to at most
// `max_total`, counting the bytes actually inflated; a part whose XML would
// make too large a tree is refused before it is parsed (the sheet's rows are
// parsed a slice at a time, so its tree stays small); the sheet's used area
// spans at most `max_rows` rows and holds at most `max_cells` values, and
// columns stop at XFD (16,384).
// Bad bytes never crash the reader: malformed UTF-8 in a text becomes U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orvel::xlsx {

enum class CellKind : std::uint8_t {
  Empty,
  Int,          // `integer` (the xlsx form has no integer cells; other readers may)
  Float,        // `number`
  Text,         // `text`
  Bool,         // `boolean`
  DateTime,     // `number`: serial days from 1899-12-30 with the time as a fraction
  IsoDateTime,  // `text`: an ISO 8601 date-time written as text (t="d")
  Duration,     // `number`: elapsed days
  Error,        // `text`: the error value, such as #N/A
};

struct Cell {
  CellKind kind = CellKind::Empty;
  bool boolean = false;
  std::int64_t integer = 0;
  double number = 0;
  std::string text;
};

// A cell of a row and its column, counted from the used area's first column.
struct CellAt {
  std::uint32_t col = 0;
  Cell cell;
};

// The cells of one row that hold something, in column order; the columns in
// between, and those after the last, are empty.
using Row = std::vector<CellAt>;

// The cell at column `col` of a row, or null for an empty one.
const Cell* cell_at(const Row& row, std::size_t col);

// The used area of a sheet: from its first row and column that hold a value
// to its last row.
struct Sheet {
  std::vector<Row> rows;
};

struct Limits {
  std::size_t max_part = 100u << 20;
  std::size_t max_total = 256u << 20;
  std::size_t max_tree = 256u << 20;  // estimated memory of one parsed XML part
  std::size_t max_rows = 200'000;
  std::size_t max_cells = 2'000'000;  // cells that hold a value
};

class Workbook {
 public:
  // Opens the archive and reads the workbook, its relations, shared strings
  // and styles. `bytes` must outlive the workbook. The error is a short
  // description of what could not be read.
  static Result<Workbook> open(std::string_view bytes, Limits limits = {});

  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;
  ~Workbook();

  // Whether the workbook lists any sheet.
  bool has_sheets() const;
  // The used area of the first sheet. The error is the full text to show:
  // "ملف Excel مش مقروء: " and what could not be read.
  Result<Sheet> first_sheet();

 private:
  struct Impl;
  explicit Workbook(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvel::xlsx
