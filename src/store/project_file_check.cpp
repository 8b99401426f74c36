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

// What a JSON text holds, read without building it. Outside strings: an
// upper bound of its values and object members (one per ",", ":", "[" and
// "{", plus one), and the members of the object at its top as the text
// writes them, a key named twice counted twice (one per ":" at depth one;
// exact once the text parses as an object).
struct TextCounts {
  std::size_t items = 1;
  std::size_t top_members = 0;
};

TextCounts count_json_text(std::string_view text) {
  TextCounts counts;
  int depth = 0;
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
      ++counts.items;
      if (c == '[' || c == '{') ++depth;
      if (c == ':' && depth == 1) ++counts.top_members;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return counts;
}

std::string refusal(const ProjectFileRefusal& r, std::string_view value = {}) {
  std::string text(r.head);
  if (r.tail.empty()) return text;
  return text.append(value).append(r.tail);
}

// How many members of the object at the top of TEXT are named KEY, each name
// compared as the reader decodes it ("sch\u0065ma" is "schema").
int count_named(std::string_view text, std::string_view key) {
  json::TextReader reader(text);
  if (reader.peek() != '{') return 0;
  int seen = 0;
  reader.each_member([&](const std::string& name) {
    if (name == key) ++seen;
    return reader.colon() && reader.skip_value();
  });
  return seen;
}

// The reader keeps one value of a key named twice and drops the other
// without a word, whatever spelling each uses: a file whose top object names
// a key twice is refused whole, as damaged. The document has one member per
// name, so the text holds a repeated key exactly when it has more members.
Status check_top_keys(std::string_view text, std::size_t top_members, const json::Value& doc) {
  if (top_members <= doc.as_object().size()) return {};
  if (count_named(text, "schema") > 1) return fail(refusal(kProjectFileSchemaTwice));
  return fail(refusal(kProjectFileIncomplete));
}

// A file's "schema" is the version of the program that wrote it. A newer
// program's file may hold tables, columns and keys this one does not know,
// which an import would drop without a word: such a file and one whose
// version is no whole number are refused whole (one that names two versions
// is refused by check_top_keys). A file without one (written by hand, or
// with null) is read as one of this version.
Status check_schema(const json::Value& doc) {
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
  const TextCounts counts = count_json_text(text);
  if (counts.items > kProjectFileMaxValues) return fail(refusal(kProjectFileNotAFile));
  auto parsed = json::parse(text);
  if (!parsed) return fail(refusal(kProjectFileNotAFile));
  json::Value doc = std::move(*parsed);
  const json::Value* format = doc.is_object() ? doc.find("format") : nullptr;
  if (!format || !format->is_string() ||
      (format->as_string() != kProjectFormat1 && format->as_string() != kProjectFormat2))
    return fail(refusal(kProjectFileWrongFormat));
  ORVEL_TRY(check_top_keys(text, counts.top_members, doc));
  ORVEL_TRY(check_schema(doc));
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
