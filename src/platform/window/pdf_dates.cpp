#include "platform/window/pdf_dates.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <variant>
#include <vector>

#include "core/file_io.h"

namespace orvel::platform {
namespace {

// A printed report with its photos stays well under this.
constexpr std::size_t kLargestPdf = std::size_t(1) << 30;

// N with at least WIDTH digits, zeros in front.
std::string digits(long n, int width) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  std::string s(buf, end);
  if (int(s.size()) < width) s.insert(0, std::size_t(width) - s.size(), '0');
  return s;
}

bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

std::size_t skip_space(std::string_view s, std::size_t at) {
  while (at < s.size() && is_space(s[at])) ++at;
  return at;
}

// The whole number that starts at AT (after white space), and where it ends.
std::optional<std::pair<std::uint64_t, std::size_t>> number_at(std::string_view s, std::size_t at) {
  at = skip_space(s, at);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data() + at, s.data() + s.size(), n);
  if (ec != std::errc() || end == s.data() + at) return std::nullopt;
  return std::pair{n, std::size_t(end - s.data())};
}

// One entry of the cross-reference table: where its offset's ten digits
// stand, and the offset, for an object in use ("n").
struct Entry {
  std::uint64_t object;
  std::size_t at;
  std::uint64_t offset;
};

// The classic table at XREF ("xref", subsections "first count" of 20-byte
// entries, then "trailer"); nothing when it is not one.
std::optional<std::vector<Entry>> table_at(std::string_view pdf, std::size_t xref) {
  if (pdf.substr(xref, 4) != "xref") return std::nullopt;
  std::vector<Entry> entries;
  std::size_t at = skip_space(pdf, xref + 4);
  while (at < pdf.size() && pdf.substr(at, 7) != "trailer") {
    auto first = number_at(pdf, at);
    if (!first) return std::nullopt;
    auto count = number_at(pdf, first->second);
    if (!count || count->first > pdf.size() / 20) return std::nullopt;
    // The end of the subsection's line, then its entries.
    at = count->second;
    while (at < pdf.size() && (pdf[at] == ' ' || pdf[at] == '\r')) ++at;
    if (at >= pdf.size() || pdf[at] != '\n') return std::nullopt;
    ++at;
    for (std::uint64_t i = 0; i < count->first; ++i, at += 20) {
      if (at + 20 > pdf.size()) return std::nullopt;
      std::string_view e = pdf.substr(at, 20);
      std::uint64_t offset = 0;
      if (std::from_chars(e.data(), e.data() + 10, offset).ptr != e.data() + 10 || e[10] != ' ')
        return std::nullopt;
      if (e[17] == 'n') entries.push_back({first->first + i, at, offset});
    }
    at = skip_space(pdf, at);
  }
  if (at >= pdf.size()) return std::nullopt;
  return entries;
}

// A date to put in place of the old: where the old value's "(…)" stands.
struct Edit {
  std::size_t at, length;
};

}  // namespace

std::string pdf_date(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  std::string s = "D:" + digits(local.tm_year + 1900L, 4) + digits(local.tm_mon + 1, 2) +
                  digits(local.tm_mday, 2) + digits(local.tm_hour, 2) + digits(local.tm_min, 2) +
                  digits(local.tm_sec, 2);
  const long offset = local.tm_gmtoff / 60;
  if (offset == 0) return s + "Z";
  const long size = std::labs(offset);
  return s + (offset > 0 ? "+" : "-") + digits(size / 60, 2) + "'" + digits(size % 60, 2) + "'";
}

std::optional<std::string> restamped_pdf(std::string_view pdf, std::time_t when) {
  // The table the last startxref names, and the trailer after it.
  const std::size_t mark = pdf.rfind("startxref");
  if (mark == std::string_view::npos) return std::nullopt;
  auto xref = number_at(pdf, mark + 9);
  if (!xref || xref->first >= mark) return std::nullopt;
  auto entries = table_at(pdf, std::size_t(xref->first));
  if (!entries) return std::nullopt;
  // The document information object, from the trailer's /Info.
  const std::size_t trailer = pdf.find("trailer", std::size_t(xref->first));
  const std::size_t info_key = pdf.find("/Info", trailer);
  if (trailer == std::string_view::npos || info_key == std::string_view::npos || info_key > mark)
    return std::nullopt;
  // A file updated in increments has older tables too, left as they are.
  if (pdf.substr(trailer, mark - trailer).find("/Prev") != std::string_view::npos)
    return std::nullopt;
  auto info = number_at(pdf, info_key + 5);
  if (!info) return std::nullopt;
  auto object = std::find_if(entries->begin(), entries->end(),
                             [&](const Entry& e) { return e.object == info->first; });
  if (object == entries->end() || object->offset >= pdf.size()) return std::nullopt;
  const std::size_t begin = std::size_t(object->offset);
  const std::size_t end = pdf.find("endobj", begin);
  if (end == std::string_view::npos) return std::nullopt;

  std::vector<Edit> edits;
  for (std::string_view key : {std::string_view("/CreationDate"), std::string_view("/ModDate")}) {
    const std::size_t k = pdf.substr(begin, end - begin).find(key);
    if (k == std::string_view::npos) continue;
    const std::size_t open = skip_space(pdf, begin + k + key.size());
    const std::size_t close = pdf.find(')', open);
    if (open >= end || pdf[open] != '(' || close >= end) return std::nullopt;
    edits.push_back({open, close + 1 - open});
  }
  if (edits.empty()) return std::nullopt;
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
  const std::string value = "(" + pdf_date(when) + ")";
  // How far a byte at AT of the old file moves.
  auto moved = [&](std::uint64_t at) {
    long long by = 0;
    for (const Edit& e : edits)
      if (e.at < at) by += (long long)value.size() - (long long)e.length;
    return std::uint64_t((long long)at + by);
  };

  std::string out;
  out.reserve(pdf.size() + 2 * value.size());
  std::size_t from = 0;
  for (const Edit& e : edits) {
    out.append(pdf.substr(from, e.at - from));
    out.append(value);
    from = e.at + e.length;
  }
  // The table: each offset moved in place (ten digits each).
  const std::size_t table_start = out.size() + (std::size_t(xref->first) - from);
  out.append(pdf.substr(from, mark - from));
  for (const Entry& e : *entries) {
    const std::string offset = digits(long(moved(e.offset)), 10);
    if (offset.size() != 10) return std::nullopt;
    out.replace(table_start + (e.at - std::size_t(xref->first)), 10, offset);
  }
  out.append("startxref\n");
  out.append(digits(long(moved(xref->first)), 1));
  out.append(pdf.substr(xref->second));
  return out;
}

Status restamp_pdf_file(const std::filesystem::path& path, std::time_t when) {
  ORVEL_ASSIGN(LimitedRead read, read_file_limited(path.string(), kLargestPdf));
  const std::string* bytes = std::get_if<std::string>(&read);
  if (!bytes || !bytes->starts_with("%PDF-")) return ok();
  auto restamped = restamped_pdf(*bytes, when);
  if (!restamped) return ok();
  return replace_file(path.string(), *restamped, 0666);
}

}  // namespace orvel::platform
