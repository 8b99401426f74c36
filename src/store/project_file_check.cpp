// Reading a project file's text into its document: the part of the project
// file that needs no database (and is fuzzed on its own).
#include "core/json/parse.h"
#include "core/json/write.h"
#include "core/text.h"
#include "core/unicode.h"
#include "store/db.h"
#include "store/project_file.h"

namespace orvel {
namespace {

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

std::string refusal(const ProjectFileRefusal& r, std::string_view value = {}) {
  std::string text(r.head);
  if (r.tail.empty()) return text;
  return text.append(value).append(r.tail);
}

// Whether the object at the top of TEXT names KEY more than once. The
// parsed document keeps only the last value of a repeated key, so this reads
// the text again, and only when the key's spelling appears twice at all.
bool names_twice(std::string_view text, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  const std::size_t first = text.find(quoted);
  if (first == std::string_view::npos ||
      text.find(quoted, first + quoted.size()) == std::string_view::npos)
    return false;
  json::TextReader reader(text);
  if (reader.peek() != '{') return false;
  int seen = 0;
  reader.each_member([&](const std::string& name) {
    if (name == key) ++seen;
    return reader.colon() && reader.skip_value();
  });
  return seen > 1;
}

// A file's "schema" is the version of the program that wrote it. A newer
// program's file may hold tables, columns and keys this one does not know,
// which an import would drop without a word: such a file, one whose version
// is no whole number, and one that names two versions are refused whole. A
// file without one (written by hand, or with null) is read as one of this
// version.
Status check_schema(std::string_view text, const json::Value& doc) {
  if (names_twice(text, "schema")) return fail(refusal(kProjectFileSchemaTwice));
  const json::Value* schema = doc.find("schema");
  if (!schema || schema->is_null()) return {};
  // A whole number: JSON's integers from 0 up.
  if (schema->type() == json::Type::UInt) {
    if (schema->as_uint() <= static_cast<std::uint64_t>(kSchemaVersion)) return {};
    return fail(refusal(kProjectFileNewerSchema, std::to_string(schema->as_uint())));
  }
  // The value as the file has it, cut short when long.
  constexpr std::size_t kShown = 24;
  std::string shown = json::write(*schema);
  if (count_chars(shown) > kShown) shown = take_chars(shown, kShown) + "…";
  return fail(refusal(kProjectFileUnknownSchema, escape_direction_controls(shown)));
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
  if (count_json_items(text) > kProjectFileMaxValues) return fail(refusal(kProjectFileNotAFile));
  auto parsed = json::parse(text);
  if (!parsed) return fail(refusal(kProjectFileNotAFile));
  json::Value doc = std::move(*parsed);
  const json::Value* format = doc.is_object() ? doc.find("format") : nullptr;
  if (!format || !format->is_string() ||
      (format->as_string() != kProjectFormat1 && format->as_string() != kProjectFormat2))
    return fail(refusal(kProjectFileWrongFormat));
  ORVEL_TRY(check_schema(text, doc));
  const json::Value* kind = json_path(doc, {"project", "kind"});
  const bool scratch = format->as_string() == kProjectFormat2 && kind && kind->is_string() &&
                       kind->as_string() == "scratch";
  const json::Value* code = json_path(doc, {"project", "code"});
  const json::Value* rows = json_path(doc, {"tables", "prj_activities", "rows"});
  const bool has_rows = rows && rows->is_array() && !rows->as_array().empty();
  if (!code || !code->is_string() || (!scratch && !has_rows))
    return fail(refusal(kProjectFileIncomplete));
  return doc;
}

bool is_project_file_refusal(std::string_view text) {
  for (const ProjectFileRefusal& r : kProjectFileRefusals) {
    if (r.tail.empty() ? text == r.head
                       : text.size() >= r.head.size() + r.tail.size() && text.starts_with(r.head) &&
                             text.ends_with(r.tail))
      return true;
  }
  return false;
}

}  // namespace orvel
