// Fuzz target for the workbook reader and the Excel reader of the
// consultant's programme: any bytes give an error or a bounded sheet.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "consultant_fuzz_check.h"
#include "store/consultant_xlsx.h"
#include "store/xlsx_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvel;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  xlsx::Limits limits;
  limits.max_part = 4u << 20;
  limits.max_total = 8u << 20;
  limits.max_tree = 16u << 20;
  limits.max_rows = 1000;
  if (auto book = xlsx::Workbook::open(bytes, limits)) {
    if (auto sheet = book->first_sheet()) {
      fuzz::check(sheet->rows.size() <= limits.max_rows);
      for (const xlsx::Row& row : sheet->rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
          fuzz::check(i == 0 || row[i - 1].col < row[i].col);
          fuzz::check(row[i].col < 16'384);
          fuzz::check(is_valid_utf8(row[i].cell.text));
          fuzz::check(xlsx::cell_at(row, row[i].col) == &row[i].cell);
        }
      }
    }
  }
  fuzz::check_programme(read_consultant_xlsx(bytes, "f.xlsx"));
  return 0;
}
