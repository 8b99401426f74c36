/*
 * Turns the bytes of a schedule file into one ConsultantSchedule, by one of two readers that share
 * the date, number and text helpers. The XER reader keeps a small state while it walks the lines,
 * namely the current table and the column positions from its last %F line, and hands TASK rows to
 * task_row. The MS Project reader cuts out one task element at a time and hands it to mspdi_task.
 * Both row functions answer none for an entry to pass over, and the readers fail when no activity
 * is left or the cap is exceeded.
 */
#include "store/consultant_readers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/unicode.h"
#include "store/consultant_text.h"

namespace orvel {
namespace {

// Total float in hours as whole working days of 8 hours, halves away from
// zero, saturated to 64 bits (not-a-number gives 0).
std::int64_t float_days(double hours) {
  // 20 hours give 2.5 and so 3 days; -4 hours give -0.5 and so -1.
  double days = std::round(hours * 0.125);
  if (std::isnan(days)) return 0;
  // As a double this literal is 2^63, one past the largest 64-bit value. Both ends are tested
  // before the cast because casting a double out of range is undefined.
  if (days >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (days <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(days);
}

// The columns a TASK or PROJECT row is read by.
enum Col : std::size_t {
  kTaskCode,
  kTaskName,
  kActStart,
  kEarlyStart,
  kTargetStart,
  kActEnd,
  kEarlyEnd,
  kTargetEnd,
  kFloatHours,
  kPhysPct,
  kDrivingPath,
  kProjShortName,
  kLastRecalc,
  kColCount
};
// In the order of Col: set() stores the position of the name at index c under at[c], so a column
// added to one list has to be added at the same place in the other.
constexpr std::array<std::string_view, kColCount> kColNames = {
    "task_code",          "task_name",         "act_start_date",    "early_start_date",
    "target_start_date",  "act_end_date",      "early_end_date",    "target_end_date",
    "total_float_hr_cnt", "phys_complete_pct", "driving_path_flag", "proj_short_name",
    "last_recalc_date"};
constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);

// The field positions of the wanted columns in the current table's rows.
struct Columns {
  std::array<std::size_t, kColCount> at;
  Columns() { at.fill(kNoColumn); }
  void set(const std::vector<std::string_view>& fields) {
    // A second %F line in the same table starts over, so no position from the earlier one
    // survives.
    at.fill(kNoColumn);
    // fields[0] is "%F"; a column's value sits at the same index of a "%R" row.
    for (std::size_t i = 1; i < fields.size(); ++i) {
      std::string_view name = trim(fields[i]);
      // When a column name occurs twice, the first position is kept.
      for (std::size_t c = 0; c < kColCount; ++c)
        if (at[c] == kNoColumn && name == kColNames[c]) at[c] = i;
    }
  }
  std::string_view value(const std::vector<std::string_view>& row, Col c) const {
    // A column the table lacks and a row that ends early both read as empty, so callers need no
    // length checks of their own.
    std::size_t i = at[c];
    if (i == kNoColumn || i >= row.size()) return {};
    return trim(row[i]);
  }
};

void split_tabs(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  std::size_t start = 0;
  // A line with n tabs gives n + 1 fields, and an empty line gives one empty field, so fields[0]
  // exists after each call. The fields are views into the line and hold no copies.
  for (;;) {
    std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

// The first of three columns whose value reads as a date.
std::optional<std::int64_t> first_date(const Columns& cols,
                                       const std::vector<std::string_view>& row, Col a, Col b,
                                       Col c) {
  // An unreadable value counts like an empty one: a bad actual date falls through to the early
  // date and then to the target date.
  for (Col col : {a, b, c})
    if (auto d = parse_date_text(cols.value(row, col))) return d;
  return std::nullopt;
}

std::optional<CAct> task_row(const Columns& cols, const std::vector<std::string_view>& row) {
  auto start = first_date(cols, row, kActStart, kEarlyStart, kTargetStart);
  auto finish = first_date(cols, row, kActEnd, kEarlyEnd, kTargetEnd);
  // A row needs both dates. This also drops rows that come before their table's %F line, since all
  // their columns read as empty.
  if (!start || !finish) return std::nullopt;
  CAct act;
  if (auto hours = read_decimal(cols.value(row, kFloatHours))) act.tf = float_days(*hours);
  act.code = std::string(cols.value(row, kTaskCode));
  act.name = std::string(cols.value(row, kTaskName));
  act.start = *start;
  // A finish before the start is raised to the start, so an activity never has a negative length.
  act.finish = std::max(*finish, *start);
  if (auto pct = read_decimal(cols.value(row, kPhysPct))) act.pct = *pct / 100.0;
  // The test uses the rounded days: a float of 3 hours rounds to 0 and is critical, one of 4 hours
  // rounds to 1 and is not. Without a float, the flag alone decides.
  act.critical = cols.value(row, kDrivingPath) == "Y" || (act.tf && *act.tf <= 0);
  return act;
}

// Replaces in one pass and does not look again at what it has written, so "&amp;amp;lt;" loses one
// level and becomes "&amp;lt;". from must not be empty, or done would never advance.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t at = s.find(from);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  std::size_t done = 0;
  for (; at != std::string::npos; at = s.find(from, done)) {
    out.append(s, done, at - done);
    out.append(to);
    done = at + from.size();
  }
  out.append(s, done);
  s = std::move(out);
}

bool has_non_white(std::string_view s) {
  // next_char moves pos forward, which is why the loop has no step of its own; the test goes by
  // character, not by byte.
  for (std::size_t pos = 0; pos < s.size();)
    if (!is_white_space(next_char(s, pos))) return true;
  return false;
}

std::optional<CAct> mspdi_task(std::string_view body) {
  // Summary tasks and the task with UID 0 are left out; a task without these elements is accepted.
  if (element_text(body, "Summary") == "1" || element_text(body, "UID") == "0") return std::nullopt;
  std::optional<std::int64_t> start, finish;
  if (auto s = element_text(body, "Start")) start = parse_date_text(*s);
  if (auto f = element_text(body, "Finish")) finish = parse_date_text(*f);
  if (!start || !finish) return std::nullopt;

  CAct act;
  bool coded = false;
  // The code is taken from the first extended attribute if its value has more than white space; 19
  // is the length of the tag searched for.
  if (std::size_t ext = body.find("<ExtendedAttribute>"); ext != std::string_view::npos) {
    if (auto v = element_text(body.substr(ext + 19), "Value")) {
      std::string value = xml_unescape(*v);
      if (has_non_white(value)) {
        act.code = std::move(value);
        coded = true;
      }
    }
  }
  // An empty WBS element still counts as found and gives an empty code; the ID is used when there
  // is no WBS element.
  if (!coded) {
    if (auto wbs = element_text(body, "WBS"))
      act.code = xml_unescape(*wbs);
    else if (auto id = element_text(body, "ID"))
      act.code = std::string(*id);
  }
  if (auto name = element_text(body, "Name")) act.name = xml_unescape(*name);
  if (auto pct = element_text(body, "PercentComplete"))
    if (auto v = read_decimal(*pct)) act.pct = *v / 100.0;
  act.critical = element_text(body, "Critical") == "1";
  act.start = *start;
  act.finish = std::max(*finish, *start);
  return act;
}

}  // namespace

std::optional<std::string_view> element_text(std::string_view text, std::string_view name) {
  // "</name>", of which "<name>" is the part without the slash.
  std::string tag;
  tag.reserve(name.size() + 3);
  tag.append("</").append(name).push_back('>');
  const std::string_view close = tag;
  const std::string_view open_tail = close.substr(2);  // "name>"
  std::size_t from = 0;
  for (;;) {
    // Stops at each '<' and compares what follows with "name>", so "<Task id=..." does not match
    // Task, and neither does "<Tasks>". The closing tag is searched from behind the opening one,
    // so a stray earlier "</name>" is ignored.
    from = text.find('<', from);
    if (from == std::string_view::npos) return std::nullopt;
    ++from;
    if (text.substr(from).starts_with(open_tail)) break;
  }
  from += open_tail.size();
  std::size_t to = text.find(close, from);
  if (to == std::string_view::npos) return std::nullopt;
  // A view into text, valid only as long as the text behind it.
  return text.substr(from, to - from);
}

std::string xml_unescape(std::string_view text) {
  std::string s(text);
  if (s.find('&') == std::string::npos) return s;
  replace_all(s, "&lt;", "<");
  replace_all(s, "&gt;", ">");
  replace_all(s, "&quot;", "\"");
  replace_all(s, "&apos;", "'");
  // Has to come last: done first, it would turn "&amp;lt;" into "&lt;" and the next step into "<",
  // undoing two levels instead of one.
  replace_all(s, "&amp;", "&");
  return s;
}

Result<ConsultantSchedule> read_consultant_xer(std::string_view bytes, std::string_view file_name) {
  std::string storage;
  const std::string_view text = file_text_view(bytes, storage);
  if (!text.starts_with("ERMHDR")) return fail("الملف ده مش XER من بريمافيرا");

  ConsultantSchedule out;
  out.source = "xer";
  out.file = std::string(file_name);
  // One activity at most per line: growing the list once spares copies of it.
  out.acts.reserve(std::min<std::size_t>(
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1,
      kMaxConsultantActivities));
  std::string table;
  Columns cols;
  std::vector<std::string_view> fields;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Counted before any field is kept: a line of nothing but tabs would
    // otherwise cost a view per tab.
    if (static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')) >= kMaxXerFields)
      return fail("ملف الـ XER فيه سطر بأكتر من " + std::to_string(kMaxXerFields) + " حقل");
    split_tabs(line, fields);
    const std::string_view marker = fields[0];
    if (marker == "%T") {
      table = fields.size() > 1 ? std::string(trim(fields[1])) : std::string();
      // Forgets the previous table's positions, so its columns can't be applied to the rows of
      // this one.
      cols = Columns();
    } else if (marker == "%F") {
      cols.set(fields);
    } else if (marker == "%R" && table == "TASK") {
      if (auto act = task_row(cols, fields)) {
        if (out.acts.size() == kMaxConsultantActivities)
          return fail("ملف الـ XER فيه أكتر من " + std::to_string(kMaxConsultantActivities) +
                      " نشاط");
        out.acts.push_back(std::move(*act));
      }
    } else if (marker == "%R" && table == "PROJECT" && out.project.empty()) {
      // Rows are read until one gives a non-empty name. A row with a blank name still sets
      // data_date, but the next row overwrites it together with the name.
      out.project = std::string(cols.value(fields, kProjShortName));
      out.data_date = parse_date_text(cols.value(fields, kLastRecalc));
    }
  }
  if (out.acts.empty()) return fail("مفيش أنشطة في ملف الـ XER");
  return out;
}

Result<ConsultantSchedule> read_consultant_mspdi(std::string_view bytes,
                                                 std::string_view file_name) {
  std::string storage;
  const std::string_view text = file_text_view(bytes, storage);
  if (text.find("<Project") == std::string_view::npos ||
      text.find("<Tasks>") == std::string_view::npos)
    return fail("الملف ده مش MS Project XML");

  ConsultantSchedule out;
  out.source = "xml";
  out.file = std::string(file_name);
  if (auto title = element_text(text, "Title"))
    out.project = xml_unescape(*title);
  else if (auto name = element_text(text, "Name"))
    out.project = xml_unescape(*name);
  if (auto status = element_text(text, "StatusDate")) out.data_date = parse_date_text(*status);

  std::size_t at = text.find("<Tasks>");
  for (;;) {
    std::size_t open = text.find("<Task>", at);
    if (open == std::string_view::npos) break;
    // An unclosed last task ends the loop, and the tasks read before it are kept.
    std::size_t close = text.find("</Task>", open);
    if (close == std::string_view::npos) break;
    // Continues behind "</Task>", which is 7 characters long.
    at = close + 7;
    if (auto act = mspdi_task(text.substr(open, close - open))) {
      if (out.acts.size() == kMaxConsultantActivities)
        return fail("ملف MS Project فيه أكتر من " + std::to_string(kMaxConsultantActivities) +
                    " نشاط");
      out.acts.push_back(std::move(*act));
    }
  }
  if (out.acts.empty()) return fail("مفيش أنشطة في ملف MS Project");
  return out;
}

}  // namespace orvel
