/*
 * Holds the fixed table of commands that move files, and makes names from the other end usable as
 * local file names. A lookup gives a command's kind and the texts of its file dialog. Both name
 * functions share one cleaning step and differ in how they shorten: one by characters from the
 * start, the other by bytes while keeping the ending.
 */
#include "app/net/wire/file_commands.h"

#include <algorithm>

#include "core/path_name.h"
#include "core/text.h"
#include "core/unicode.h"

namespace orvel::net {
namespace {

struct Entry {
  std::string_view name;
  FileCommand command;
};

constexpr std::string_view kHasrFilter = "ملف تبادل أورفل – حصر (*.ohx)";
constexpr std::string_view kVillaTitle = "استيراد موديل الفيلا";
constexpr std::string_view kVillaFilter = "موديل الفيلا (*.json)";
constexpr std::string_view kProjectFilter = "مشروع أورفل (*.cvproj)";

// Export rows have empty texts because the user picks no file for them. An extension entry
// continues after a leading "*.", so "pdf;*.png" stands for "*.pdf;*.png".
constexpr Entry kTable[] = {
    {"hasr_open", {FileKind::Upload, "مشروع جديد من حصر", kHasrFilter, "ohx", ""}},
    {"hasr_send", {FileKind::Save, "إرسال المشروع لحصر", kHasrFilter, "ohx", "أورفل.ohx"}},
    {"export_xer", {FileKind::Export, "", "", "", ""}},
    {"export_msp", {FileKind::Export, "", "", "", ""}},
    {"export_excel", {FileKind::Export, "", "", "", ""}},
    {"drawings_open",
     {FileKind::Upload, "لوحات الفيلا", "لوحات (*.pdf; *.png; *.jpg)", "pdf;*.png;*.jpg;*.jpeg",
      ""}},
    {"backup_to_file",
     {FileKind::Save, "حفظ نسخة احتياطية", "نسخة أورفل (*.db)", "db", "Orvel-backup.db"}},
    {"consultant_open",
     {FileKind::Upload, "جدول الاستشاري (بريمافيرا / MS Project / Excel)",
      "جدول الاستشاري (*.xer; *.xml; *.xlsx)", "xer;*.xml;*.xlsx", ""}},
    {"villa_model_read", {FileKind::Upload, kVillaTitle, kVillaFilter, "json", ""}},
    {"villa_model_import", {FileKind::Upload, kVillaTitle, kVillaFilter, "json", ""}},
    {"open_project_file", {FileKind::Upload, "فتح ملف مشروع", kProjectFilter, "cvproj", ""}},
    {"save_project_file",
     {FileKind::Save, "حفظ المشروع كملف", kProjectFilter, "cvproj", "مشروع.cvproj"}},
    {"villa_model_export",
     {FileKind::Save, "حفظ موديل الفيلا", kVillaFilter, "json", "villa_model.json"}},
};

}  // namespace

std::optional<FileCommand> file_command_entry(std::string_view name) {
  // Names are compared exactly, case included. The returned copy holds views of string literals,
  // which stay valid for the whole run.
  auto it = std::ranges::find(kTable, name, &Entry::name);
  if (it == std::end(kTable)) return std::nullopt;
  return it->command;
}

namespace {

// NAME with the forbidden and control characters removed, at most CHARS
// characters kept; "file" when that is blank or holds "..".
std::string safe_name(std::string_view name, std::size_t chars) {
  std::string cleaned = sanitize_file_name(name, kFileNameForbidden, chars);
  // The check comes after cleaning, since removing characters can bring two dots together: ".:."
  // becomes "..". Trimming serves the check alone; the name returned keeps its outer blanks.
  std::string_view trimmed = trim(cleaned);
  if (trimmed.empty() || trimmed.find("..") != std::string_view::npos) return "file";
  return cleaned;
}

}  // namespace

std::string safe_download_name(std::string_view name) { return safe_name(name, 120); }

std::string safe_export_download_name(std::string_view name) {
  // A text has no more characters than bytes, so this limit cuts nothing and leaves the shortening
  // to fit_file_name.
  const std::string safe = safe_name(name, name.size());
  const std::string_view ending = path_extension(safe);
  // The added 1 is for the dot: an ending "xer" keeps four bytes.
  return fit_file_name(safe, ending.empty() ? 0 : ending.size() + 1);
}

}  // namespace orvel::net
