/*
 * Exports a project's calculated schedule as Microsoft Project XML. The rows are first arranged
 * into an outline of summaries and activities, then their links are walked in logic order to work
 * out where the links alone would put each activity. Where that differs from the calculated start
 * in a way a constraint can mend, the activity is pinned to its date. The calendar, tasks, links
 * and pins are then written as text, so the outline numbering, the links and the pins must all be
 * complete before the first task is written.
 */
#include "store/mspdi.h"

#include <algorithm>
#include <queue>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/days.h"
#include "core/text.h"
#include "core/unicode.h"
#include "engine/calendar.h"
#include "store/calendar_load.h"
#include "store/codes.h"
#include "store/export_names.h"
#include "store/projects.h"
#include "store/schedule_view.h"
#include "store/settings.h"
#include "store/wbs.h"

namespace orvel {
namespace {

// A row belongs to the group whose key equals its wbs; code is what gets written as the WBS
// element. level counts from 0, one less than the outline level of the summary.
struct SummaryGroup {
  std::string name;
  std::string code;
  std::string key;
  std::size_t level = 0;
};

// group and row are indexes into the group and row lists, and row has a meaning only when group is
// empty. level counts from 1.
struct OutlineEntry {
  std::optional<std::size_t> group;  // a summary entry, else an activity entry
  std::size_t row = 0;
  std::size_t level = 1;
};

// lag is in working days, the unit of the positions it is added to.
struct MspdiLink {
  std::size_t pred = 0;  // row position
  std::int64_t lag = 0;
  std::uint8_t type = 1;
};

// Goes by characters, not bytes, because white space outside ASCII takes several bytes; next_char
// moves i forward. An empty text gives false.
bool has_text(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (!is_white_space(next_char(s, i))) return true;
  return false;
}

// The value goes in as it is, so free text must pass through xml_escape first. The 5 reserved
// bytes are the brackets and the slash of the two tags.
std::string element(std::string_view name, std::string_view value) {
  std::string out;
  out.reserve(name.size() * 2 + value.size() + 5);
  out += '<';
  out += name;
  out += '>';
  out += value;
  out += "</";
  out += name;
  out += '>';
  return out;
}

// A count of 16 gives PT16H0M0S.
std::string hours(std::int64_t h) { return "PT" + std::to_string(h) + "H0M0S"; }

// A task's name and the two flags the schema puts right after it. The name is
// cut to the 512 characters a task name may have.
std::string task_head(std::string_view name) {
  constexpr std::size_t kNameLimit = 512;
  // A text has at least as many bytes as characters: only a longer one may
  // need cutting.
  const std::string text =
      name.size() > kNameLimit ? take_chars(name, kNameLimit) : std::string(name);
  // Cutting comes before escaping, so the limit counts the name's own characters and no reference
  // such as &amp; is split.
  return element("Name", xml_escape(text)) + "<Active>1</Active><Manual>0</Manual>";
}

}  // namespace

std::string serial_to_iso_datetime(Day day, std::string_view time) {
  return format_day(day) + "T" + std::string(time);
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      // Written as references: a reader turns a raw CR, and a CR LF pair,
      // into one line feed.
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        // XML 1.0 does not allow these control characters, even as references, so they are
        // dropped. Without the cast, bytes of non-ASCII letters would be negative where char is
        // signed, and would be dropped too.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') break;
        if (const std::size_t n = xml_nonchar_length(text, i)) {
          // Skips the whole sequence: for one of 3 bytes i moves by 2 here and by 1 in the loop
          // header.
          i += n - 1;
          break;
        }
        out += c;
    }
  }
  return out;
}

// Rows are known by their index from the outline onwards, and several maps hold views of their
// strings. So rows must not be reordered, resized or have their ids or wbs changed once those maps
// are built.
Result<MspdiExport> export_mspdi(sql::Connection& db, std::int64_t project_id) {
  // Runs before load_schedule, so that the rows are read after the recalculation.
  ORVEL_TRY(recalc_project_results(db, project_id));
  ORVEL_ASSIGN(ProjectSchedule view, load_schedule(db, project_id));
  ORVEL_ASSIGN(CodeMap codes, load_act_codes(db, project_id));
  std::string code, name;
  std::int64_t calendar_id = 0;
  {
    ORVEL_ASSIGN(
        sql::Statement row,
        sql::query_row(db, "SELECT code, name, calendar_id FROM projects WHERE id=?", project_id));
    ORVEL_ASSIGN(code, row.text(0));
    ORVEL_ASSIGN(name, row.text(1));
    ORVEL_ASSIGN(calendar_id, row.i64(2));
  }
  ORVEL_ASSIGN(AppSettings settings, load_app_settings(db));
  std::string calendar_name = "Orvel";
  {
    ORVEL_ASSIGN(sql::Statement st, db.prepare_cached("SELECT name FROM calendars WHERE id=?"));
    ORVEL_TRY(st.bind_all(calendar_id));
    ORVEL_ASSIGN(bool found, st.step());
    // Without a calendar row the default name above stays.
    if (found) {
      ORVEL_ASSIGN(calendar_name, st.text(0));
    }
  }
  ORVEL_ASSIGN(WorkCalendar calendar, load_work_calendar(db, calendar_id));
  std::vector<ScheduleRow>& rows = view.rows;
  // Must come before the lines below, which read rows[0].
  if (rows.empty()) return fail("المشروع مفيهوش أنشطة للتصدير");

  Day first = rows[0].start, last = std::max(rows[0].start, rows[0].finish);
  for (const ScheduleRow& r : rows) {
    first = std::min(first, r.start);
    // The start is included because a row's finish may lie before it.
    last = std::max({last, r.start, r.finish});
  }
  // Numbers the working days, with 400 calendar days of margin on both sides, so that durations
  // and lags become plain additions. pos gives a day off the number of the next working day: with
  // Monday, Tuesday and Thursday at 0, 1 and 2, Wednesday gives 2.
  std::vector<Day> workdays;
  for (Day d = first - 400; d <= last + 400; ++d)
    if (calendar.is_working_day(d)) workdays.push_back(d);
  auto pos = [&](Day d) -> std::int64_t {
    return std::lower_bound(workdays.begin(), workdays.end(), d) - workdays.begin();
  };

  std::vector<SummaryGroup> groups;
  if (view.project.kind != "scratch") {
    for (const SchedulePhase& p : view.phases)
      groups.push_back({p.name.empty() ? p.wbs : p.name, p.wbs, p.wbs, 0});
  } else {
    ORVEL_ASSIGN(std::vector<WbsNode> nodes, list_wbs_tree(db, project_id));
    std::unordered_map<std::int64_t, std::string> full_codes;
    for (const WbsNode& n : nodes) {
      full_codes.emplace(n.id, n.full_code);
      // A node with no activities gets no summary, yet its code is kept so that the lookup below
      // knows it.
      if (n.total_activities > 0) groups.push_back({n.name, n.full_code, n.full_code, n.level});
    }
    // A scratch activity belongs to its WBS node, named by the full code.
    ORVEL_ASSIGN(sql::Statement st, db.prepare_cached("SELECT act_id,wbs_node FROM prj_activities "
                                                      "WHERE project_id=?"));
    ORVEL_TRY(st.bind_all(project_id));
    std::unordered_map<std::string, std::string> row_wbs;
    ORVEL_TRY(sql::each_row(st, [&](const sql::Statement& r) -> Status {
      ORVEL_ASSIGN(std::string act, r.text(0));
      ORVEL_ASSIGN(std::optional<std::int64_t> node, r.opt_i64(1));
      // An activity with no node, or with one that is not in the tree, gets an empty code.
      auto it = node ? full_codes.find(*node) : full_codes.end();
      row_wbs.emplace(std::move(act), it != full_codes.end() ? it->second : std::string());
      return ok();
    }));
    // Has to happen before rows_by_wbs is filled, since its keys are views of these strings.
    for (ScheduleRow& r : rows)
      if (auto it = row_wbs.find(r.act_id); it != row_wbs.end()) r.wbs = it->second;
  }

  // Outline: each group's summary, then its rows; rows of no group last.
  std::vector<OutlineEntry> entries;
  entries.reserve(groups.size() + rows.size());
  std::vector<bool> placed(rows.size(), false);
  std::unordered_map<std::string_view, std::vector<std::size_t>> rows_by_wbs;
  for (std::size_t i = 0; i < rows.size(); ++i) rows_by_wbs[rows[i].wbs].push_back(i);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    // A group of level 0 gives a summary at outline level 1 and activities at level 2; a group of
    // level 1 gives 2 and 3.
    entries.push_back({g, 0, groups[g].level + 1});
    auto it = rows_by_wbs.find(groups[g].key);
    if (it == rows_by_wbs.end()) continue;
    for (std::size_t i : it->second) {
      // When two groups share a key the first one takes the rows, so a row never gets two tasks.
      if (placed[i]) continue;
      placed[i] = true;
      entries.push_back({std::nullopt, i, groups[g].level + 2});
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (!placed[i]) entries.push_back({std::nullopt, i, 1});
  std::vector<std::size_t> uid(rows.size(), 0);
  // The UID is the entry's position plus one, the same number the task loop writes; 0 belongs to
  // the project's own task.
  for (std::size_t e = 0; e < entries.size(); ++e)
    if (!entries[e].group) uid[entries[e].row] = e + 1;

  std::unordered_map<std::string_view, std::size_t> row_at;
  for (std::size_t i = 0; i < rows.size(); ++i) row_at.emplace(rows[i].act_id, i);
  std::vector<std::vector<MspdiLink>> links(rows.size());
  std::vector<std::vector<std::size_t>> successors(rows.size());
  std::vector<std::size_t> open(rows.size(), 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (const std::string& text : rows[i].preds) {
      std::optional<LinkType> link = parse_link_type(text);
      if (!link) continue;
      auto p = row_at.find(link->pred);
      // A link whose predecessor is not among the rows is left out of the order, the pins and the
      // output alike.
      if (p == row_at.end()) continue;
      links[i].push_back({p->second, link->lag, link->link_type});
      successors[p->second].push_back(i);
      // Counts links, not predecessors: two links from the same row add two here and two entries
      // in successors, so the count still comes down to zero.
      ++open[i];
    }
  }

  // Logic order: always the ready row with the earliest start, then position.
  using Ready = std::pair<Day, std::size_t>;
  // std::greater puts the smallest pair on top. The position breaks ties, so the same rows give
  // the same order.
  std::priority_queue<Ready, std::vector<Ready>, std::greater<Ready>> ready;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (open[i] == 0) ready.emplace(rows[i].start, i);
  std::vector<std::size_t> order;
  order.reserve(rows.size());
  while (!ready.empty()) {
    const std::size_t i = ready.top().second;
    ready.pop();
    order.push_back(i);
    for (std::size_t s : successors[i])
      if (--open[s] == 0) ready.emplace(rows[s].start, s);
  }
  // Rows on a cycle, and those behind it, never get down to zero open links and so are missing
  // from the order.
  if (order.size() < rows.size())
    return fail("فيه علاقات دائرية في المشروع — راجع العلاقات قبل التصدير");

  // Start and end of each row as working-day numbers, the end being exclusive: three days from 10
  // are {10, 13}, and a type 1 successor without lag starts at 13.
  std::vector<std::pair<std::int64_t, std::int64_t>> logic(rows.size(), {0, 0});
  std::vector<bool> pinned(rows.size(), false);
  std::uint64_t snet = 0;
  // The earliest place for a row, used when no link pushes it later.
  const std::int64_t base = pos(first);
  for (std::size_t i : order) {
    const ScheduleRow& r = rows[i];
    const std::int64_t d = r.dur > 0 ? r.dur : 0;
    std::int64_t s = base;
    for (const MspdiLink& l : links[i]) {
      const auto [ps, pf] = logic[l.pred];
      // Turns a link into the successor's earliest start. With a predecessor at {10, 13}, a
      // duration of 2 and a lag of 1, type 1 gives 14, type 3 gives 11, type 0 gives 12 and type 2
      // gives 9. Types 0 and 2 take off the duration because they tie the successor's end.
      std::int64_t c = l.type == 1 ? pf : l.type == 3 ? ps : l.type == 0 ? pf - d : ps - d;
      s = std::max(s, c + l.lag);
    }
    const std::int64_t u = pos(r.start);
    if (r.dur > 0) {
      if (u >= s) {
        // A start the links already explain needs no pin. One later than the links ask for is
        // pinned, and the successors then count from the pinned place. One earlier than the links
        // allow is not pinned, and the link position stands.
        pinned[i] = u > s;
        s = u;
      }
    } else if (s != u + 1 && u >= s) {
      // A row without duration is pinned even when u equals s. It is left free when s is u + 1, as
      // for a milestone dated on its predecessor's last day: with the predecessor at {10, 13} the
      // links give 13 while that day is number 12.
      pinned[i] = true;
      s = u;
    }
    if (pinned[i]) ++snet;
    logic[i] = {s, s + d};
  }

  // Holidays on working weekdays near the project, as runs bridged by weekends.
  std::vector<Day> off;
  for (Day d : calendar.holidays)
    if (d >= first - 400 && d <= last + 400 && !calendar.weekend[weekday_index(d)])
      off.push_back(d);
  // The merging below compares a day with the latest run alone, so the days must be in order.
  std::sort(off.begin(), off.end());
  std::vector<std::pair<Day, Day>> runs;
  for (Day d : off) {
    if (!runs.empty()) {
      bool bridged = true;
      // With a Friday and Saturday weekend, holidays on Thursday and Sunday join into one run,
      // because the days between are all weekend. Neighbouring days have none between and join as
      // well.
      for (Day between = runs.back().second + 1; between < d && bridged; ++between)
        bridged = calendar.weekend[weekday_index(between)];
      if (bridged) {
        runs.back().second = d;
        continue;
      }
    }
    runs.emplace_back(d, d);
  }

  std::size_t workweek = 0;
  for (bool w : calendar.weekend) workweek += w ? 0 : 1;
  // Eight hours a day here must agree with the 480 minutes a day and the two four-hour shifts
  // written below.
  const auto h = [](std::int64_t working) { return hours(std::max<std::int64_t>(0, working) * 8); };

  MspdiExport result;
  std::string& out = result.text;
  out.reserve(900 * rows.size() + 4096);
  auto line = [&](std::string_view s) {
    out += s;
    out += "\r\n";
  };
  line(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)");
  line(R"(<Project xmlns="http://schemas.microsoft.com/project">)");
  line("<SaveVersion>14</SaveVersion>");
  line(element("Name", xml_escape(code) + ".xml"));
  line(element("Title", xml_escape(code + " — " + name)));
  if (has_text(settings.company_name)) line(element("Company", xml_escape(settings.company_name)));
  line("<Author>Orvel</Author>");
  line("<ScheduleFromStart>1</ScheduleFromStart>");
  line(element("StartDate", serial_to_iso_datetime(first, "08:00:00")));
  line(element("FinishDate", serial_to_iso_datetime(last, "17:00:00")));
  line("<CalendarUID>1</CalendarUID>");
  line("<DefaultStartTime>08:00:00</DefaultStartTime>");
  line("<DefaultFinishTime>17:00:00</DefaultFinishTime>");
  line("<MinutesPerDay>480</MinutesPerDay>");
  line(element("MinutesPerWeek", std::to_string(480 * workweek)));
  // Five working weekdays give 5 * 52 / 12 = 21 in whole numbers; the lower bound keeps a week
  // without working days from giving 0.
  line(element("DaysPerMonth", std::to_string(std::max<std::size_t>(1, workweek * 52 / 12))));
  line("<DefaultTaskType>1</DefaultTaskType>");
  line("<DurationFormat>7</DurationFormat>");
  line("<HonorConstraints>1</HonorConstraints>");
  line("<NewTasksEstimated>0</NewTasksEstimated>");
  line("<WeekStartDay>0</WeekStartDay>");
  line("<ExtendedAttributes>");
  line(
      "<ExtendedAttribute><FieldID>188743731</FieldID><FieldName>Text1</FieldName>"
      "<Alias>Activity ID</Alias></ExtendedAttribute>");
  line(
      "<ExtendedAttribute><FieldID>188743734</FieldID><FieldName>Text2</FieldName>"
      "<Alias>الإدارة</Alias></ExtendedAttribute>");
  line("</ExtendedAttributes>");
  line("<Calendars>");
  line("<Calendar>");
  line("<UID>1</UID>");
  line(element("Name", xml_escape(calendar_name)));
  line("<IsBaseCalendar>1</IsBaseCalendar>");
  line("<WeekDays>");
  for (int day = 0; day < 7; ++day) {
    // DayType counts from 1 for Sunday, so index 0 of the weekend table has to be Sunday.
    std::string w = "<WeekDay>" + element("DayType", std::to_string(day + 1));
    if (calendar.weekend[day]) {
      w += "<DayWorking>0</DayWorking>";
    } else {
      w += "<DayWorking>1</DayWorking><WorkingTimes>"
           "<WorkingTime><FromTime>08:00:00</FromTime><ToTime>12:00:00</ToTime></WorkingTime>"
           "<WorkingTime><FromTime>13:00:00</FromTime><ToTime>17:00:00</ToTime></WorkingTime>"
           "</WorkingTimes>";
    }
    line(w + "</WeekDay>");
  }
  for (const auto& [from, to] : runs)
    line("<WeekDay><DayType>0</DayType><DayWorking>0</DayWorking><TimePeriod>" +
         element("FromDate", serial_to_iso_datetime(from, "00:00:00")) +
         element("ToDate", serial_to_iso_datetime(to, "23:59:00")) + "</TimePeriod></WeekDay>");
  line("</WeekDays>");
  line("</Calendar>");
  line("</Calendars>");
  line("<Tasks>");

  // Task 0 stands for the project as a whole and spans its first to last day; the outline entries
  // follow from 1.
  line("<Task><UID>0</UID><ID>0</ID>" + task_head(name) +
       "<Type>1</Type><IsNull>0</IsNull><OutlineNumber>0</OutlineNumber>"
       "<OutlineLevel>0</OutlineLevel>" +
       element("Start", serial_to_iso_datetime(first, "08:00:00")) +
       element("Finish", serial_to_iso_datetime(last, "17:00:00")) +
       element("Duration", h(calendar.working_days(first, last))) +
       "<DurationFormat>7</DurationFormat><Estimated>0</Estimated><Milestone>0</Milestone>"
       "<Summary>1</Summary><ConstraintType>0</ConstraintType><CalendarUID>-1</CalendarUID>"
       "</Task>");

  std::vector<std::uint64_t> counters;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const OutlineEntry& entry = entries[e];
    // Holds one counter per outline level. Shrinking drops the deeper ones, so numbering restarts
    // under the next parent: levels 1, 2, 2, 1, 2 give 1, 1.1, 1.2, 2, 2.1.
    counters.resize(entry.level, 0);
    ++counters[entry.level - 1];
    std::string number;
    for (std::size_t k = 0; k < counters.size(); ++k) {
      if (k > 0) number += '.';
      number += std::to_string(counters[k]);
    }
    const std::string id = std::to_string(e + 1);
    std::string task = "<Task>" + element("UID", id) + element("ID", id);
    if (entry.group) {
      const SummaryGroup& g = groups[*entry.group];
      std::optional<Day> start, finish;
      bool critical = false;
      // The entries below a summary are those that follow with a deeper level, up to the first
      // that is not deeper. Nested summaries are skipped because their own rows come by in the
      // same walk.
      for (std::size_t k = e + 1; k < entries.size() && entries[k].level > entry.level; ++k) {
        if (entries[k].group) continue;
        const ScheduleRow& r = rows[entries[k].row];
        start = start ? std::min(*start, r.start) : r.start;
        const Day f = std::max(r.start, r.finish);
        finish = finish ? std::max(*finish, f) : f;
        critical = critical || r.critical;
      }
      // A summary without rows starts and finishes on the project's first morning.
      const Day s = start.value_or(first);
      task += task_head(g.name) + "<Type>1</Type><IsNull>0</IsNull>" +
              element("WBS", xml_escape(g.code)) + element("OutlineNumber", number) +
              element("OutlineLevel", std::to_string(entry.level)) +
              element("Start", serial_to_iso_datetime(s, "08:00:00")) +
              element("Finish", finish ? serial_to_iso_datetime(*finish, "17:00:00")
                                       : serial_to_iso_datetime(s, "08:00:00")) +
              element("Duration", h(calendar.working_days(s, finish.value_or(s)))) +
              "<DurationFormat>7</DurationFormat><Estimated>0</Estimated><Milestone>0</Milestone>"
              "<Summary>1</Summary>" +
              element("Critical", critical ? "1" : "0") +
              "<ConstraintType>0</ConstraintType><CalendarUID>-1</CalendarUID></Task>";
      line(task);
      continue;
    }
    const std::size_t i = entry.row;
    const ScheduleRow& r = rows[i];
    const bool timed = r.dur > 0;
    // The name and the Activity ID field below go through the same code map, so an activity is
    // shown under the same code in both.
    task +=
        task_head(replace_ids_in_text(r.name, codes)) + "<Type>1</Type><IsNull>0</IsNull>" +
        element("OutlineNumber", number) + element("OutlineLevel", std::to_string(entry.level)) +
        "<Priority>500</Priority>" + element("Start", serial_to_iso_datetime(r.start, "08:00:00")) +
        element("Finish", timed ? serial_to_iso_datetime(std::max(r.start, r.finish), "17:00:00")
                                : serial_to_iso_datetime(r.start, "08:00:00")) +
        element("Duration", hours(r.dur >= 1 ? r.dur * 8 : 0)) +
        "<DurationFormat>7</DurationFormat><Estimated>0</Estimated>" +
        element("Milestone", timed ? "0" : "1") + "<Summary>0</Summary>" +
        element("Critical", r.critical ? "1" : "0");
    if (pinned[i]) {
      // The date is the calculated start, which the links alone would not give. Unpinned tasks
      // carry no date and are placed by their links.
      task += "<ConstraintType>4</ConstraintType><CalendarUID>-1</CalendarUID>" +
              element("ConstraintDate", serial_to_iso_datetime(r.start, "08:00:00"));
    } else {
      task += "<ConstraintType>0</ConstraintType><CalendarUID>-1</CalendarUID>";
    }
    for (const MspdiLink& l : links[i]) {
      task += "<PredecessorLink>" + element("PredecessorUID", std::to_string(uid[l.pred])) +
              element("Type", std::to_string(l.type)) + "<CrossProject>0</CrossProject>" +
              element("LinkLag", std::to_string(l.lag * 4800)) + "<LagFormat>7</LagFormat>" +
              "</PredecessorLink>";
      ++result.links;
    }
    auto shown = codes.find(r.act_id);
    // An activity without an entry in the code map is shown under its own id.
    task += "<ExtendedAttribute><FieldID>188743731</FieldID>" +
            element("Value", xml_escape(shown != codes.end() ? shown->second : r.act_id)) +
            "</ExtendedAttribute>";
    if (has_text(r.department))
      task += "<ExtendedAttribute><FieldID>188743734</FieldID>" +
              element("Value", xml_escape(r.department)) + "</ExtendedAttribute>";
    task += "</Task>";
    line(task);
    // Summaries left the loop earlier, so the count covers activities alone.
    ++result.tasks;
  }
  line("</Tasks>");
  line("</Project>");
  result.snet = snet;
  result.file_name = export_file_name(code, "_MSProject.xml");
  return result;
}

}  // namespace orvel
