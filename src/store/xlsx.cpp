#include "store/xlsx.h"

#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include "core/failure_text.h"
#include "store/codes.h"
#include "store/export_names.h"
#include "store/schedule_view.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCannotWrite = "تعذّر إنشاء ملف Excel";

// The writer's or the system's words after the program's sentence: a full
// disk or a read-only medium says so, anything else that the workbook could
// not be made.
std::string cannot_write(std::string_view detail) { return failure_after(kCannotWrite, detail); }

// The most UTF-16 units a cell holds; longer texts are cut to it.
constexpr std::size_t kCellUnits = 32'767;

// A folder of our own (0700) under the temporary folder, removed with
// everything in it when dropped.
class PrivateFolder {
 public:
  static Result<PrivateFolder> make() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    // The process id tells a later start whose folder this is.
    std::string pattern =
        (base / ("orvel-xlsx-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) return fail(cannot_write(system_failure_text(errno)));
    return PrivateFolder(pattern);
  }
  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  ~PrivateFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit PrivateFolder(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

// Closes the workbook when dropped without being saved.
struct WorkbookGuard {
  lxw_workbook* wb = nullptr;
  ~WorkbookGuard() {
    if (wb) workbook_close(wb);
  }
};

Status check(lxw_error e) {
  if (e == LXW_NO_ERROR) return ok();
  return fail(cannot_write(lxw_strerror(e)));
}

// A failed save: the zip library reports a file it could not write without
// the reason, so a full disk is told by errno or, when that is gone, by the
// space left where the workbook was being written, and then in the
// system's words: the library's own say nothing of the disk.
Status check_saved(lxw_error e, const fs::path& folder) {
  if (e == LXW_NO_ERROR) return ok();
  const int err = errno;
  const FailureKind kind = errno_kind(err);
  if (kind == FailureKind::DiskFull || kind == FailureKind::ReadOnly)
    return fail(system_failure_text(err));
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) == 0 &&
      static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize < (1u << 20))
    return fail(system_failure_text(ENOSPC));
  return fail(cannot_write(lxw_strerror(e)));
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// A cell text as a workbook holds it: control characters as "_xHHHH_" (a
// raw CR would read back as a line feed, the others are not XML), an
// underscore that would read as the start of such an escape as "_x005F_",
// and the non-characters U+FFFE and U+FFFF left out. The writer then has
// nothing left to escape.
//
// A text longer than a cell holds is cut at kCellUnits UTF-16 units (what
// the workbook's reader counts; the writer counts characters, never more),
// after a whole character or a whole escape, never inside one.
std::string cell_text(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), 4 * kCellUnits));
  std::size_t units = 0;
  // Appends PIECE worth N units, or answers false when the cell is full.
  auto put = [&](std::string_view piece, std::size_t n) {
    if (units + n > kCellUnits) return false;
    out += piece;
    units += n;
    return true;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    bool room = true;
    if (const std::size_t n = xml_nonchar_length(text, i)) {
      i += n - 1;
    } else if (byte == 0) {
      // A C string cannot hold it: the rest of the text would be lost.
    } else if (byte < 0x20 && c != '\t' && c != '\n') {
      constexpr char kHex[] = "0123456789ABCDEF";
      const char escape[] = {'_', 'x', '0', '0', kHex[byte >> 4], kHex[byte & 15], '_'};
      room = put(std::string_view(escape, sizeof escape), sizeof escape);
    } else if (c == '_' && i + 6 < text.size() && text[i + 1] == 'x' && is_hex(text[i + 2]) &&
               is_hex(text[i + 3]) && is_hex(text[i + 4]) && is_hex(text[i + 5]) &&
               text[i + 6] == '_') {
      room = put("_x005F_", 7);
    } else if (byte < 0x80) {
      room = put(text.substr(i, 1), 1);
    } else {
      // A lead byte and its continuation bytes: one character, two units
      // beyond the Basic Multilingual Plane (a four-byte sequence).
      std::size_t len = 1;
      while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80)
        ++len;
      room = put(text.substr(i, len), byte >= 0xF0 ? 2 : 1);
      i += len - 1;
    }
    if (!room) break;
  }
  return out;
}

Status write_text(lxw_worksheet* ws, lxw_row_t r, lxw_col_t c, std::string_view text,
                  lxw_format* format) {
  return check(worksheet_write_string(ws, r, c, cell_text(text).c_str(), format));
}

}  // namespace

Result<std::string> write_schedule_xlsx(sql::Connection& db, std::int64_t project_id) {
  ORVEL_ASSIGN(ProjectSchedule view, load_schedule(db, project_id));
  ORVEL_ASSIGN(CodeMap codes, load_act_codes(db, project_id));
  std::map<std::string, std::string, std::less<>> phase_names;
  for (const SchedulePhase& p : view.phases) phase_names.emplace(p.wbs, p.name);

  ORVEL_ASSIGN(PrivateFolder folder, PrivateFolder::make());
  const std::string file = (folder.path() / "schedule.xlsx").string();
  std::string tmpdir = folder.path().string();
  lxw_workbook_options options{};
  options.tmpdir = tmpdir.data();
  WorkbookGuard guard{workbook_new_opt(file.c_str(), &options)};
  lxw_workbook* wb = guard.wb;
  if (!wb) return fail(cannot_write(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED)));

  lxw_format* header = workbook_add_format(wb);
  format_set_bold(header);
  format_set_font_color(header, 0xFFFFFF);
  format_set_bg_color(header, 0x0B2545);
  format_set_pattern(header, LXW_PATTERN_SOLID);
  format_set_align(header, LXW_ALIGN_CENTER);
  lxw_format* date = workbook_add_format(wb);
  format_set_num_format(date, "dd/mm/yyyy");
  lxw_format* critical = workbook_add_format(wb);
  format_set_bold(critical);
  format_set_font_color(critical, 0xC8102E);

  lxw_worksheet* ws = workbook_add_worksheet(wb, "الجدول الزمني");
  if (!ws) return fail(cannot_write(lxw_strerror(LXW_ERROR_SHEETNAME_ALREADY_USED)));
  worksheet_right_to_left(ws);
  constexpr const char* kHeads[] = {"Activity ID", "النشاط",  "المرحلة", "الإدارة", "المنفذ",
                                    "المدة (يوم)", "البداية", "النهاية", "Float",   "حرج"};
  for (lxw_col_t c = 0; c < 10; ++c)
    ORVEL_TRY(check(worksheet_write_string(ws, 0, c, kHeads[c], header)));
  lxw_row_t r = 1;
  for (const ScheduleRow& row : view.rows) {
    auto shown = codes.find(row.act_id);
    auto phase = phase_names.find(row.wbs);
    const std::string name = replace_ids_in_text(row.name, codes);
    ORVEL_TRY(write_text(ws, r, 0, shown != codes.end() ? shown->second : row.act_id, nullptr));
    ORVEL_TRY(write_text(ws, r, 1, name, row.critical ? critical : nullptr));
    ORVEL_TRY(write_text(ws, r, 2, phase != phase_names.end() ? phase->second : row.wbs, nullptr));
    ORVEL_TRY(write_text(ws, r, 3, row.department, nullptr));
    ORVEL_TRY(write_text(ws, r, 4, row.executor, nullptr));
    ORVEL_TRY(check(worksheet_write_number(ws, r, 5, static_cast<double>(row.dur), nullptr)));
    ORVEL_TRY(check(worksheet_write_number(ws, r, 6, static_cast<double>(row.start), date)));
    ORVEL_TRY(check(worksheet_write_number(ws, r, 7, static_cast<double>(row.finish), date)));
    ORVEL_TRY(check(worksheet_write_number(ws, r, 8, static_cast<double>(row.tf), nullptr)));
    ORVEL_TRY(check(worksheet_write_string(ws, r, 9, row.critical ? "حرج" : "", nullptr)));
    ++r;
  }
  constexpr double kWidths[] = {12, 48, 34, 24, 22, 10, 12, 12, 8, 8};
  for (lxw_col_t c = 0; c < 10; ++c)
    ORVEL_TRY(check(worksheet_set_column(ws, c, c, kWidths[c], nullptr)));
  worksheet_freeze_panes(ws, 1, 0);
  ORVEL_TRY(check(worksheet_autofilter(ws, 0, 0, static_cast<lxw_row_t>(view.rows.size()), 9)));

  lxw_worksheet* summary = workbook_add_worksheet(wb, "ملخص المراحل");
  if (!summary) return fail(cannot_write(lxw_strerror(LXW_ERROR_SHEETNAME_ALREADY_USED)));
  worksheet_right_to_left(summary);
  constexpr const char* kSummaryHeads[] = {"المرحلة", "الأنشطة", "البداية", "النهاية", "حرج"};
  for (lxw_col_t c = 0; c < 5; ++c)
    ORVEL_TRY(check(worksheet_write_string(summary, 0, c, kSummaryHeads[c], header)));
  r = 1;
  for (const SchedulePhase& p : view.phases) {
    std::int64_t count = 0, crit = 0;
    std::optional<std::int64_t> first, last;
    for (const ScheduleRow& row : view.rows) {
      if (row.wbs != p.wbs) continue;
      ++count;
      crit += row.critical ? 1 : 0;
      first = first ? std::min(*first, row.start) : row.start;
      last = last ? std::max(*last, row.finish) : row.finish;
    }
    ORVEL_TRY(write_text(summary, r, 0, p.name, nullptr));
    ORVEL_TRY(check(worksheet_write_number(summary, r, 1, static_cast<double>(count), nullptr)));
    ORVEL_TRY(
        check(worksheet_write_number(summary, r, 2, static_cast<double>(first.value_or(0)), date)));
    ORVEL_TRY(
        check(worksheet_write_number(summary, r, 3, static_cast<double>(last.value_or(0)), date)));
    ORVEL_TRY(check(worksheet_write_number(summary, r, 4, static_cast<double>(crit), nullptr)));
    ++r;
  }
  ORVEL_TRY(check(worksheet_set_column(summary, 0, 0, 44, nullptr)));
  ORVEL_TRY(check(worksheet_set_column(summary, 2, 2, 12, nullptr)));
  ORVEL_TRY(check(worksheet_set_column(summary, 3, 3, 12, nullptr)));

  guard.wb = nullptr;
  errno = 0;
  ORVEL_TRY(check_saved(workbook_close(wb), folder.path()));
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(cannot_write(lxw_strerror(LXW_ERROR_CREATING_XLSX_FILE)));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace orvel
