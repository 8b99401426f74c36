// The project file (extension cvproj): one project carried between
// installations as one JSON document, written with two-space indentation,
// keys in ascending byte order at every level, no trailing line break:
//
//   {"baselines": [...], "calendar": {"name": ..., "rules": {...}},
//    "exported": "2025-03-01 14:05:09", "format": "Corvantis-Project-1",
//    "project": {<the projects row but ten installation columns>},
//    "schema": 15, "tables": {"prj_act_codes": {"columns": [...], "rows": [...]}, ...}}
//
// "Corvantis-Project-2" marks a scratch project, which carries `prj_wbs` too.
// The document carries input data only: the reader recalculates.
//
// Reading is bounded: a file is at most kProjectFileMaxBytes, and its JSON
// at most kProjectFileMaxValues values and members, so that no accepted
// file, however crafted, takes more than a few hundred megabytes to read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/result.h"
#include "core/sqlite.h"
#include "store/types/exchange.h"

namespace orvel {

inline constexpr std::string_view kProjectFormat1 = "Corvantis-Project-1";
inline constexpr std::string_view kProjectFormat2 = "Corvantis-Project-2";  // scratch projects
inline constexpr std::size_t kProjectFileMaxBytes = 52'428'800;
inline constexpr std::size_t kProjectFileMaxValues = 2'500'000;

struct ProjectFileExport {
  std::string file_name;  // "{code} – {name}.cvproj", both cleaned
  std::string text;
};

// The document of a live project and its suggested file name. Reads only:
// the caller records the export once the file is written.
Result<ProjectFileExport> export_project(sql::Connection& db, std::int64_t project_id);

// The local time as the database gives it: "YYYY-MM-DD HH:MM:SS".
Result<std::string> local_now_text(sql::Connection& db);

// Parses and checks a file's text (leading byte-order marks skipped);
// answers the document. A file whose "schema" is newer than this program's
// or no whole number is refused whole ("schema": null reads as no "schema"),
// and so is one whose top object names a key twice, keys compared as decoded
// ("sch\u0065ma" is "schema"): two versions with their own text, any other
// key as an incomplete file. Needs no database.
Result<json::Value> check_project_file(std::string_view text);

// The texts check_project_file refuses a file with, each its head and its
// tail: a refusal that quotes a value of the file has it between the two
// (with its direction and control characters escaped), the others are the
// head alone.
struct ProjectFileRefusal {
  std::string_view head;
  std::string_view tail;
};
inline constexpr ProjectFileRefusal kProjectFileNotAFile{"الملف ليس ملف مشروع أورفل (أو تالف)", ""};
inline constexpr ProjectFileRefusal kProjectFileWrongFormat{"الملف ليس ملف مشروع أورفل (.cvproj)",
                                                            ""};
inline constexpr ProjectFileRefusal kProjectFileIncomplete{"ملف المشروع ناقص أو تالف", ""};
inline constexpr ProjectFileRefusal kProjectFileNewerSchema{
    "ملف المشروع من إصدار أحدث من البرنامج (schema ", ") — حدّث البرنامج أولاً"};
inline constexpr ProjectFileRefusal kProjectFileUnknownSchema{
    "ملف المشروع من إصدار لا يعرفه البرنامج (schema ", ") — حدّث البرنامج أولاً"};
inline constexpr ProjectFileRefusal kProjectFileSchemaTwice{
    "ملف المشروع تالف: رقم الإصدار (schema) مكتوب فيه أكتر من مرة", ""};
inline constexpr ProjectFileRefusal kProjectFileRefusals[] = {
    kProjectFileNotAFile,    kProjectFileWrongFormat,   kProjectFileIncomplete,
    kProjectFileNewerSchema, kProjectFileUnknownSchema, kProjectFileSchemaTwice};
// Whether TEXT is one of those refusals.
bool is_project_file_refusal(std::string_view text);

// The value at a path of object keys; null when a step is missing, is not
// an object, or the value is null.
const json::Value* json_path(const json::Value& doc, std::initializer_list<std::string_view> keys);

// The summary shown before an import. Reads only.
Result<ProjectFilePreview> preview_project_file(sql::Connection& db, std::string_view text);
// The same for a document check_project_file answered.
Result<ProjectFilePreview> preview_project_document(sql::Connection& db, const json::Value& doc);

// Creates a new project from a file under the trimmed code and name, in one
// transaction (calendar, project row, WBS, tables, baselines and the
// "import_project" audit row); answers the new id. Computes no schedule: a
// caller that schedules it opens its own transaction around both, and this
// one becomes part of it.
Result<std::int64_t> import_project(sql::Connection& db, std::string_view text,
                                    std::string_view code, std::string_view name);
// The same for a document check_project_file answered.
Result<std::int64_t> import_project_document(sql::Connection& db, json::Value doc,
                                             std::string_view code, std::string_view name);

// The values the import would store, checked before it stores any: those of
// the project row (COLUMNS with VALUES), of the dumps of TABLES and of the
// baselines. A value the column cannot hold (a fraction in a whole-number
// column, text in a number column, null where a value is required) or one
// outside what the engine holds (dates, durations, lags, flags, progress) is
// refused with "ملف المشروع تالف (table): …" naming the column.
Status check_project_values(sql::Connection& db, const json::Value& doc,
                            std::span<const std::string_view> tables,
                            const std::vector<std::string>& project_columns,
                            const std::vector<sql::Value>& project_values);

// The text elements of a JSON array, in order; other elements are left out.
std::vector<std::string> collect_json_strings(const json::Value& array);

}  // namespace orvel
