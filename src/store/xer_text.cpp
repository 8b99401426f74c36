/*
 * Builds the text pieces of an XER file and turns the finished lines into bytes. Free texts are
 * cleaned field by field before they enter a row, because a stray tab or line break would change
 * the table's structure. The header lines are copied from the template except for three that carry
 * project facts. Encoding comes last, on all lines at once: typographic characters are made plain
 * first and then, if asked, converted to Windows-1256.
 */
#include "store/xer_text.h"

#include "core/cp1256.h"
#include "core/days.h"
#include "core/text.h"

namespace orvel {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty search text would match at every position and the loop would not end.
  if (from.empty()) return;
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (;;) {
    std::size_t tab = line.find('\t', from);
    if (tab == std::string::npos) {
      // The rest after the last tab is a field even when empty: "a\t" gives "a" and "", and an
      // empty line gives one empty field. Joining therefore restores the line exactly.
      fields.push_back(line.substr(from));
      return fields;
    }
    fields.push_back(line.substr(from, tab - from));
    from = tab + 1;
  }
}

std::string join_tabs(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += '\t';
    out += fields[i];
  }
  return out;
}

std::string xer_field(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return out;
}

std::string clean_xer_text(std::string_view text, std::size_t limit) {
  // Control characters become spaces one for one, so the cut length holds until the quotes are
  // removed.
  std::string out = xer_field(take_chars(text, limit));
  std::erase(out, '"');
  return out;
}

std::string xer_start_time(Day day) { return format_day(day) + " 08:00"; }

std::string xer_finish_time(Day day) {
  // 3 is Wednesday and 4 is Thursday, the two days that end an hour earlier.
  const int wd = weekday(day);
  return format_day(day) + (wd == 3 || wd == 4 ? " 16:00" : " 17:00");
}

std::string xer_midnight_time(Day day) { return format_day(day) + " 00:00"; }

std::vector<std::string> xer_header_lines(const XerTemplate& tpl, const XerExportInfo& info) {
  std::vector<std::string> lines;
  lines.reserve(tpl.header.size());
  for (std::size_t i = 0; i < tpl.header.size(); ++i) {
    if (i == 0) {
      lines.push_back("ERMHDR\t" + xer_field(info.p6_version) + "\t" + format_day(info.today) +
                      "\t" + tpl.erm_rest);
    } else if (i == 29) {
      std::string line = tpl.project_tpl;
      replace_all(line, "§PNO§", clean_xer_text(info.code, 40));
      replace_all(line, "§SD§", xer_midnight_time(info.start));
      // With no target date the placeholder becomes an empty text, which keeps the column count.
      replace_all(line, "§PE§", info.target_date ? xer_midnight_time(*info.target_date) : "");
      lines.push_back(std::move(line));
    } else if (i == 32) {
      std::string data = tpl.cal_pre;
      data += info.saturday_works ? tpl.cal_sat : tpl.cal_satoff;
      data += tpl.cal_mid;
      data += tpl.cal_exc;
      for (std::size_t k = 0; k < info.holiday_days.size(); ++k) {
        data += "\x7f\x7f    (0||";
        // The template's own exceptions take 0 to 35, so the first holiday is 36.
        data += std::to_string(36 + k);
        data += "(d|";
        data += std::to_string(info.holiday_days[k]);
        data += ")())";
      }
      // Closes the brackets still open in the calendar data, so it must follow the last holiday.
      data += "))))";
      std::string line = tpl.calendar_tpl;
      replace_all(line, "§CAL§", data);
      replace_all(line, "§WH§", "40");
      lines.push_back(std::move(line));
    } else {
      lines.push_back(tpl.header[i]);
    }
  }
  return lines;
}

std::string normalize_xer_chars(std::string_view text) {
  std::string out;
  // Enough for the result, since no replacement is longer than what it replaces: the ellipsis is
  // three bytes in and three out.
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Every replaced character starts with C2 or E2; other bytes are copied
    // in runs.
    std::size_t j = i;
    while (j < n && text[j] != '\xC2' && text[j] != '\xE2') ++j;
    out.append(text.substr(i, j - i));
    if (j >= n) break;
    i = j;
    const unsigned char b0 = static_cast<unsigned char>(text[i]);
    // A missing byte at the end of the text counts as 0, which matches no case, so a cut-off
    // character is copied as it stands.
    const unsigned char b1 = i + 1 < n ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (b0 == 0xC2) {
      if (b1 == 0xA0) {
        out += ' ';
      } else if (b1 == 0xAB || b1 == 0xBB) {
        out += '\'';
      } else {
        out += text[i];
        ++i;
        continue;
      }
      i += 2;
      continue;
    }
    const unsigned char b2 = i + 2 < n ? static_cast<unsigned char>(text[i + 2]) : 0;
    // Decodes a three-byte sequence whose lead byte is E2: E2 80 93 gives 0x2013, an en dash.
    // Without two continuation bytes the value is 0 and nothing is replaced.
    const char32_t cp = (b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80
                            ? (char32_t{0x2} << 12) | (char32_t{b1 & 0x3Fu} << 6) | (b2 & 0x3Fu)
                            : 0;
    if ((cp >= 0x2010 && cp <= 0x2015) || cp == 0x2212) {
      out += '-';
    } else if (cp == 0x202F) {
      out += ' ';
    } else if (cp == 0x2018 || cp == 0x2019 || cp == 0x201C || cp == 0x201D) {
      out += '\'';
    } else if (cp == 0x2026) {
      out += "...";
    } else if (cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
               (cp >= 0x2066 && cp <= 0x2069)) {
      // removed
    } else {
      // Only the lead byte is copied here; the bytes after it go out with the next run.
      out += text[i];
      ++i;
      continue;
    }
    i += 3;
  }
  return out;
}

std::string encode_xer_text(const std::vector<std::string>& lines, bool utf8) {
  std::size_t size = 0;
  for (const std::string& l : lines) size += l.size() + 2;
  std::string joined;
  joined.reserve(size);
  for (const std::string& l : lines) {
    joined += l;
    joined += "\r\n";
  }
  // This must come before the conversion, which would otherwise see the original dashes and quotes
  // instead of the plain ones.
  std::string plain = normalize_xer_chars(joined);
  return utf8 ? plain : encode_cp1256(plain);
}

}  // namespace orvel
