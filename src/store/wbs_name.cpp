#include "store/wbs_name.h"

#include <mutex>

#include "core/json/describe.h"
#include "core/json/parse.h"

namespace orvel {
namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The WBS rows (name and code) of a stored export template. Only the `wbs`
// member is looked at; a text that is not such an object fails with the
// JSON reader's text.
Result<std::vector<WbsNameRow>> read_wbs_rows(std::string_view text) {
  ORVEL_ASSIGN(json::Value doc, json::parse(text));
  if (!doc.is_object()) return fail(json::invalid_type(json::describe(doc), "struct XerTemplate"));
  const json::Value* wbs = doc.find("wbs");
  if (wbs == nullptr) return fail(json::missing_field("wbs"));
  if (!wbs->is_array()) return fail(json::invalid_type(json::describe(*wbs), "a sequence"));
  std::vector<WbsNameRow> rows;
  for (const json::Value& row : wbs->as_array()) {
    const json::Value* name = nullptr;
    const json::Value* code = nullptr;
    if (row.is_object()) {
      name = row.find("name");
      code = row.find("code");
    } else if (row.is_array() && row.as_array().size() == 3) {
      name = &row.as_array()[1];
      code = &row.as_array()[2];
    } else {
      return fail(json::invalid_type(json::describe(row), "struct WbsRow"));
    }
    if (name == nullptr) return fail(json::missing_field("name"));
    if (code == nullptr) return fail(json::missing_field("code"));
    if (!name->is_string()) return fail(json::invalid_type(json::describe(*name), "a string"));
    if (!code->is_string()) return fail(json::invalid_type(json::describe(*code), "a string"));
    rows.push_back({name->as_string(), code->as_string()});
  }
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

std::map<std::string, std::string> wbs_rows_with_basement_word(
    const std::vector<WbsNameRow>& rows, BasementKind basement) {
  const bool has_basement = basement != BasementKind::None;
  const std::string word(basement_word(basement));
  std::map<std::string, std::string> names;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string name;
    switch (i) {
      case 3:
        name = has_basement ? "اعمال الحفر والتدعيم وبئر المصعد" : "اعمال الحفر";
        break;
      case 4:
        name = has_basement ? "اعمال صبة النظافة واللبشة المسلحة — " + word
                            : "اتفاقيات التوريد (حديد – خرسانة – طابوق)";
        break;
      case 7:
        name = basement == BasementKind::Half ? "اعمال صبة النظافة-1 (باقي القسيمة)"
                                              : "اعمال صبة النظافة";
        break;
      default:
        name = replace_all(rows[i].name, "{BF}", word);
    }
    names.insert_or_assign(rows[i].code, std::move(name));
  }
  return names;
}

Result<std::map<std::string, std::string>> template_wbs_rows(sql::Connection& db,
                                                             BasementKind basement) {
  ORVEL_ASSIGN(sql::Statement st,
               db.prepare("SELECT value FROM settings WHERE key='xer_template_v1'"));
  ORVEL_ASSIGN(bool has_row, st.step());
  if (!has_row) return std::map<std::string, std::string>{};
  ORVEL_ASSIGN(std::string text, st.text(0));
  ORVEL_ASSIGN(std::vector<WbsNameRow> rows, cached_wbs_rows(std::move(text)));
  return wbs_rows_with_basement_word(rows, basement);
}

}  // namespace orvel
