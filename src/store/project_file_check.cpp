// Reading a project file's text into its document: the part of the project
// file that needs no database (and is fuzzed on its own).
#include "core/json/parse.h"
#include "store/project_file.h"

namespace orvel {
namespace {

constexpr std::string_view kNotProjectFile = "الملف ليس ملف مشروع أورفل (أو تالف)";

// An upper bound of the values and object members of a JSON text, without
// building them: one per ",", ":", "[" and "{" outside strings, plus one.
std::size_t count_json_items(std::string_view text) {
  std::size_t items = 1;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == ',' || c == ':' || c == '[' || c == '{') {
      ++items;
    }
  }
  return items;
}

}  // namespace

const json::Value* json_path(const json::Value& doc, std::initializer_list<std::string_view> keys) {
  const json::Value* at = &doc;
  for (std::string_view k : keys) {
    if (!at->is_object()) return nullptr;
    at = at->find(k);
    if (!at) return nullptr;
  }
  return at->is_null() ? nullptr : at;
}

Result<json::Value> check_project_file(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  if (count_json_items(text) > kProjectFileMaxValues) return fail(std::string(kNotProjectFile));
  auto parsed = json::parse(text);
  if (!parsed) return fail(std::string(kNotProjectFile));
  json::Value doc = std::move(*parsed);
  const json::Value* format = doc.is_object() ? doc.find("format") : nullptr;
  if (!format || !format->is_string() ||
      (format->as_string() != kProjectFormat1 && format->as_string() != kProjectFormat2))
    return fail("الملف ليس ملف مشروع أورفل (.cvproj)");
  const json::Value* kind = json_path(doc, {"project", "kind"});
  const bool scratch = format->as_string() == kProjectFormat2 && kind && kind->is_string() &&
                       kind->as_string() == "scratch";
  const json::Value* code = json_path(doc, {"project", "code"});
  const json::Value* rows = json_path(doc, {"tables", "prj_activities", "rows"});
  const bool has_rows = rows && rows->is_array() && !rows->as_array().empty();
  if (!code || !code->is_string() || (!scratch && !has_rows))
    return fail("ملف المشروع ناقص أو تالف");
  return doc;
}

}  // namespace orvel
