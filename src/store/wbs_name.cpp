#include "store/wbs_name.h"

#include <mutex>
#include <string>

#include "store/xer_template.h"
#include "store/xer_text.h"

namespace orvel {
namespace {

constexpr std::string_view kBasementMarker = "{BF}";

// The WBS rows (name and code) of a stored export template; a text that is
// not an export template fails with the JSON reader's text.
Result<std::vector<WbsNameRow>> read_wbs_rows(std::string_view text) {
  ORVEL_ASSIGN(XerTemplate xer, read_xer_template(text));
  std::vector<WbsNameRow> rows;
  rows.reserve(xer.wbs.size());
  for (WbsRow& row : xer.wbs) rows.push_back({std::move(row.name), std::move(row.code)});
  return rows;
}

// The export template is half a megabyte of JSON that never changes once
// stored, and every schedule view needs its WBS rows: the rows of the last
// text read are kept and given again while the stored text is the same.
Result<std::vector<WbsNameRow>> cached_wbs_rows(std::string text) {
  static std::mutex mutex;
  static std::string last_text;
  static std::vector<WbsNameRow> last_rows;
  std::lock_guard<std::mutex> lock(mutex);
  if (!last_text.empty() && text == last_text) return last_rows;
  ORVEL_ASSIGN(std::vector<WbsNameRow> rows, read_wbs_rows(text));
  last_text = std::move(text);
  last_rows = rows;
  return rows;
}

}  // namespace

std::string_view basement_word(BasementKind basement) {
  return basement == BasementKind::Half ? "القبو" : "السرداب";
}

void put_basement_word(std::string& text, BasementKind basement) {
  // Most names have no marker: only those are copied.
  if (text.find(kBasementMarker) != std::string::npos)
    replace_all(text, kBasementMarker, basement_word(basement));
}

std::string basement_word_sql(std::string_view column, std::string_view basement_column) {
  std::string out = "replace(";
  out += column;
  out += ",'{BF}',CASE ";
  out += basement_column;
  // The two words are constants without quotes: safe to write into SQL.
  out += " WHEN ";
  out += std::to_string(static_cast<int>(BasementKind::Half));
  out += " THEN '";
  out += basement_word(BasementKind::Half);
  out += "' ELSE '";
  out += basement_word(BasementKind::None);
  out += "' END)";
  return out;
}

std::string wbs_display_name(std::size_t position, std::string_view name, BasementKind basement) {
  const bool has_basement = basement != BasementKind::None;
  const std::string word(basement_word(basement));
  switch (position) {
    case 3:
      return has_basement ? "اعمال الحفر والتدعيم وبئر المصعد" : "اعمال الحفر";
    case 4:
      return has_basement ? "اعمال صبة النظافة واللبشة المسلحة — " + word
                          : "اتفاقيات التوريد (حديد – خرسانة – طابوق)";
    case 7:
      return basement == BasementKind::Half ? "اعمال صبة النظافة-1 (باقي القسيمة)"
                                            : "اعمال صبة النظافة";
    default:
      std::string out(name);
      put_basement_word(out, basement);
      return out;
  }
}

std::map<std::string, std::string> wbs_rows_with_basement_word(const std::vector<WbsNameRow>& rows,
                                                               BasementKind basement) {
  std::map<std::string, std::string> names;
  for (std::size_t i = 0; i < rows.size(); ++i)
    names.insert_or_assign(rows[i].code, wbs_display_name(i, rows[i].name, basement));
  return names;
}

Result<std::map<std::string, std::string>> template_wbs_rows(sql::Connection& db,
                                                             BasementKind basement) {
  ORVEL_ASSIGN(sql::Statement st,
               db.prepare_cached("SELECT value FROM settings WHERE key='xer_template_v1'"));
  ORVEL_ASSIGN(bool has_row, st.step());
  if (!has_row) return std::map<std::string, std::string>{};
  ORVEL_ASSIGN(std::string text, st.text(0));
  ORVEL_ASSIGN(std::vector<WbsNameRow> rows, cached_wbs_rows(std::move(text)));
  return wbs_rows_with_basement_word(rows, basement);
}

}  // namespace orvel
