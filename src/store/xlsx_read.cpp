#include "store/xlsx_read.h"

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <utility>

#include "core/unicode.h"

namespace orvel::xlsx {
namespace {

constexpr std::uint32_t kMaxColumn = 16'384;   // XFD
constexpr std::uint32_t kMaxRow = 1'048'576;   // the sheet's last row
constexpr std::size_t kElementCost = 64;       // one pugixml node
constexpr std::size_t kAttributeCost = 40;     // one pugixml attribute
constexpr double k1904Offset = 1462;           // 1904-01-01 in the 1900 system
constexpr std::size_t kSliceBytes = 1u << 20;  // rows parsed at a time

std::string sheet_error(std::string_view detail) {
  return "ملف Excel مش مقروء: " + std::string(detail);
}

std::string mib(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// ---------------------------------------------------------------- XML helpers

std::string_view local_name(const char* name) {
  std::string_view n(name);
  std::size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

bool named(const pugi::xml_node& n, std::string_view local) {
  return n.type() == pugi::node_element && local_name(n.name()) == local;
}

pugi::xml_node child(const pugi::xml_node& n, std::string_view local) {
  for (pugi::xml_node c : n.children())
    if (named(c, local)) return c;
  return {};
}

// The attribute with this local name; `prefixed` asks for one written with a
// namespace prefix (r:id), which keeps it apart from a plain "id".
std::string_view attr(const pugi::xml_node& n, std::string_view local, bool prefixed = false) {
  for (pugi::xml_attribute a : n.attributes()) {
    std::string_view name(a.name());
    bool has_prefix = name.find(':') != std::string_view::npos;
    if (has_prefix == prefixed && local_name(a.name()) == local) return a.value();
  }
  return {};
}

std::optional<std::uint64_t> read_unsigned(std::string_view s) {
  s = trim(s);
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Text as well-formed UTF-8: pugixml passes bytes through unchecked.
std::string clean_text(std::string_view s) {
  return is_valid_utf8(s) ? std::string(s) : to_valid_utf8(s);
}

// The UTF-16 unit of an escape "_xHHHH_" (hex digits of either case) that
// starts at `at`, or none.
std::optional<char16_t> escaped_unit(std::string_view s, std::size_t at) {
  if (at + 7 > s.size() || s[at] != '_' || s[at + 1] != 'x' || s[at + 6] != '_')
    return std::nullopt;
  unsigned v = 0;
  auto [end, ec] = std::from_chars(s.data() + at + 2, s.data() + at + 6, v, 16);
  if (ec != std::errc() || end != s.data() + at + 6) return std::nullopt;
  return static_cast<char16_t>(v);
}

// A string item's text with the escapes "_xHHHH_" decoded as spreadsheet
// programs do: each is one UTF-16 unit (a high and a low surrogate in a row
// make one character; "_x005F_" is the underscore written so that the text
// after it is not read as an escape). A lone surrogate becomes U+FFFD.
std::string decode_escapes(std::string_view s) {
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::optional<char16_t> unit = escaped_unit(s, i);
    if (!unit) {
      out += s[i++];
      continue;
    }
    i += 7;
    char32_t c = *unit;
    if (c >= 0xD800 && c <= 0xDBFF) {
      std::optional<char16_t> low = escaped_unit(s, i);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (*low - 0xDC00);
        i += 7;
      }
    }
    if (c != 0) append_char(out, c);  // a NUL is no text
  }
  return out;
}

// The text of a string item (<si> or <is>): its <t>, or the <t> of each rich
// text run; phonetic runs (<rPh>) are not part of the text.
std::string string_item(const pugi::xml_node& item) {
  std::string out;
  for (pugi::xml_node c : item.children()) {
    if (named(c, "t")) {
      out += c.child_value();
    } else if (named(c, "r")) {
      if (pugi::xml_node t = child(c, "t")) out += t.child_value();
    }
  }
  return clean_text(decode_escapes(out));
}

// ---------------------------------------------------------------- parts

// "dir/of/part.xml" -> "dir/of/"
std::string folder_of(std::string_view part) {
  std::size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// A relation target resolved against the folder of its source part:
// absolute targets start at the package root; "." and ".." segments fold.
std::string resolve(std::string_view base_folder, std::string_view target) {
  std::string joined = target.starts_with('/') ? std::string(target.substr(1))
                                               : std::string(base_folder) + std::string(target);
  std::vector<std::string_view> segments;
  std::string_view rest = joined;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(seg);
  }
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i) out += '/';
    out += segments[i];
  }
  return out;
}

struct Relation {
  std::string type;
  std::string target;
};

// The relations part of `part`: "dir/_rels/name.rels".
std::string rels_of(std::string_view part) {
  std::size_t slash = part.rfind('/');
  std::string_view name = slash == std::string_view::npos ? part : part.substr(slash + 1);
  return folder_of(part) + "_rels/" + std::string(name) + ".rels";
}

struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Number formats: which cells hold dates and which elapsed times.
enum class Format : std::uint8_t { Plain, Date, Duration };

Format builtin_format(std::uint64_t id) {
  if (id == 46) return Format::Duration;
  if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || id == 45 || id == 47 ||
      (id >= 50 && id <= 58))
    return Format::Date;
  return Format::Plain;
}

// A custom format code holds a date when a day, month, year, hour or second
// letter stands outside quoted text, escapes and brackets; a bracketed [h],
// [mm] or [ss] makes it an elapsed time.
Format code_format(std::string_view code) {
  bool date = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '"') {
      std::size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      std::size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      std::string_view inside = code.substr(i + 1, close - i - 1);
      bool elapsed = !inside.empty() && std::all_of(inside.begin(), inside.end(), [&](char x) {
        char l = static_cast<char>(x | 0x20);
        return l == (inside[0] | 0x20) && (l == 'h' || l == 'm' || l == 's');
      });
      if (elapsed) return Format::Duration;
      i = close;
    } else {
      char l = static_cast<char>(c | 0x20);
      if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's') date = true;
    }
  }
  return date ? Format::Date : Format::Plain;
}

// "AB12" -> column 28, row 12 (both from 1).
std::optional<std::pair<std::uint32_t, std::uint32_t>> cell_ref(std::string_view ref) {
  std::size_t i = 0;
  std::uint64_t col = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    col = col * 26 + static_cast<std::uint64_t>((ref[i] | 0x20) - 'a' + 1);
    if (col > kMaxColumn) return std::nullopt;
    ++i;
  }
  if (col == 0) return std::nullopt;
  auto row = read_unsigned(ref.substr(i));
  if (!row || *row == 0 || *row > kMaxRow) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(col), static_cast<std::uint32_t>(*row)};
}

// The content of a sheet's <sheetData> element and the closing tag of its
// rows, with the namespace prefix the part uses ("</row>", "</x:row>").
struct SheetRows {
  std::string_view inner;
  std::string close_row;
};

Result<SheetRows> sheet_rows(std::string_view xml) {
  for (std::size_t at = xml.find("sheetData"); at != std::string_view::npos;
       at = xml.find("sheetData", at + 1)) {
    std::size_t lt = at;
    while (lt > 0 && xml[lt - 1] != '<' && xml[lt - 1] != '>' && xml[lt - 1] != ' ' && at - lt < 64)
      --lt;
    if (lt == 0 || xml[lt - 1] != '<') continue;
    std::string_view prefix = xml.substr(lt, at - lt);  // "" or "x:"
    if (!prefix.empty() && !prefix.ends_with(':')) continue;
    const std::size_t after = at + 9;
    if (after >= xml.size()) break;
    const char next = xml[after];
    if (next != '>' && next != '/' && next != ' ' && next != '\t' && next != '\r' && next != '\n')
      continue;
    std::size_t gt = xml.find('>', after);
    if (gt == std::string_view::npos) return fail("sheetData مش مقفول");
    SheetRows rows;
    rows.close_row = "</" + std::string(prefix) + "row>";
    if (xml[gt - 1] == '/') return rows;  // <sheetData/>
    const std::string close = "</" + std::string(prefix) + "sheetData>";
    std::size_t end = xml.find(close, gt + 1);
    if (end == std::string_view::npos) return fail("sheetData مش مقفول");
    rows.inner = xml.substr(gt + 1, end - gt - 1);
    return rows;
  }
  return SheetRows{};
}

// Rows read out of order: one row per number, cells by column, a cell
// written twice keeping its later value.
std::vector<std::pair<std::uint32_t, Row>> sorted_rows(
    std::vector<std::pair<std::uint32_t, Row>> rows) {
  struct Placed {
    std::uint32_t row;
    CellAt cell;
  };
  std::vector<Placed> all;
  for (auto& [n, cells] : rows)
    for (CellAt& c : cells) all.push_back({n, std::move(c)});
  std::stable_sort(all.begin(), all.end(), [](const Placed& a, const Placed& b) {
    return a.row != b.row ? a.row < b.row : a.cell.col < b.cell.col;
  });
  std::vector<std::pair<std::uint32_t, Row>> out;
  for (Placed& p : all) {
    if (out.empty() || out.back().first != p.row) out.emplace_back(p.row, Row{});
    Row& row = out.back().second;
    if (!row.empty() && row.back().col == p.cell.col)
      row.back() = std::move(p.cell);
    else
      row.push_back(std::move(p.cell));
  }
  return out;
}

}  // namespace

const Cell* cell_at(const Row& row, std::size_t col) {
  auto it = std::lower_bound(row.begin(), row.end(), col,
                             [](const CellAt& c, std::size_t want) { return c.col < want; });
  if (it == row.end() || it->col != col) return nullptr;
  return &it->cell;
}

struct Workbook::Impl {
  std::unique_ptr<zip_t, ZipDiscard> zip;
  Limits limits;
  std::size_t inflated = 0;
  bool date1904 = false;
  bool has_sheets = false;
  std::string sheet_part;  // empty when the first sheet has no relation
  std::vector<std::string> shared;
  std::vector<Format> xf_formats;

  // The bytes of a part; none when the archive has no such entry.
  Result<std::optional<std::string>> read_part(const std::string& name) {
    zip_int64_t index = zip_name_locate(zip.get(), name.c_str(), ZIP_FL_NOCASE);
    if (index < 0) return std::optional<std::string>();
    std::unique_ptr<zip_file_t, ZipFileClose> file(
        zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(index), 0));
    if (!file) return fail(name + ": " + zip_strerror(zip.get()));
    std::string out;
    // The declared size only sizes the first allocation; what counts is what inflates.
    zip_stat_t st;
    if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(index), 0, &st) == 0 &&
        (st.valid & ZIP_STAT_SIZE))
      out.reserve(static_cast<std::size_t>(std::min<zip_uint64_t>(st.size, limits.max_part)) + 1);
    char buf[64 * 1024];
    for (;;) {
      zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
      if (n < 0) return fail(name + ": " + zip_file_strerror(file.get()));
      if (n == 0) break;
      // Checked before the bytes are kept, so a refused part never grows the buffer.
      const auto got = static_cast<std::size_t>(n);
      if (out.size() + got > limits.max_part)
        return fail("الجزء " + escape_direction_controls(name) + " أكبر من " +
                    mib(limits.max_part) + " بعد فك الضغط");
      if (inflated + got > limits.max_total)
        return fail("محتوى الملف بعد فك الضغط أكبر من " + mib(limits.max_total));
      out.append(buf, got);
      inflated += got;
    }
    return std::optional<std::string>(std::move(out));
  }

  // Parses a part in place; `text` must live as long as `doc`. A part whose
  // tree would take more than the limit is refused unparsed.
  Status parse(pugi::xml_document& doc, std::string& text, const std::string& name,
               unsigned options = 0) const {
    std::size_t elements = 0, attributes = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '<' && i + 1 < text.size() && text[i + 1] != '/' && text[i + 1] != '?' &&
          text[i + 1] != '!')
        ++elements;
      else if (text[i] == '=')
        ++attributes;
    }
    if (elements * kElementCost + attributes * kAttributeCost > limits.max_tree)
      return fail("الجزء " + escape_direction_controls(name) + " فيه عناصر أكتر من اللي يتقري");
    pugi::xml_parse_result r = doc.load_buffer_inplace(
        text.data(), text.size(), pugi::parse_default | pugi::parse_embed_pcdata | options);
    if (!r) return fail(name + ": " + r.description());
    return ok();
  }

  Result<std::map<std::string, Relation>> relations(const std::string& part) {
    std::map<std::string, Relation> out;
    std::string rels = rels_of(part);
    ORVEL_ASSIGN(std::optional<std::string> text, read_part(rels));
    if (!text) return out;
    pugi::xml_document doc;
    ORVEL_TRY(parse(doc, *text, rels));
    const std::string folder = folder_of(part);
    for (pugi::xml_node r : doc.document_element().children()) {
      if (!named(r, "Relationship")) continue;
      out.emplace(std::string(attr(r, "Id")),
                  Relation{std::string(attr(r, "Type")), resolve(folder, attr(r, "Target"))});
    }
    return out;
  }

  static std::string by_type(const std::map<std::string, Relation>& rels, std::string_view suffix,
                             std::string fallback) {
    for (const auto& [id, rel] : rels)
      if (std::string_view(rel.type).ends_with(suffix)) return rel.target;
    return fallback;
  }

  Status read_shared_strings(const std::string& part) {
    ORVEL_ASSIGN(std::optional<std::string> text, read_part(part));
    if (!text) return ok();
    pugi::xml_document doc;
    ORVEL_TRY(parse(doc, *text, part));
    for (pugi::xml_node si : doc.document_element().children())
      if (named(si, "si")) shared.push_back(string_item(si));
    return ok();
  }

  Status read_styles(const std::string& part) {
    ORVEL_ASSIGN(std::optional<std::string> text, read_part(part));
    if (!text) return ok();
    pugi::xml_document doc;
    ORVEL_TRY(parse(doc, *text, part));
    pugi::xml_node root = doc.document_element();
    std::map<std::uint64_t, Format> custom;
    for (pugi::xml_node f : child(root, "numFmts").children()) {
      if (!named(f, "numFmt")) continue;
      if (auto id = read_unsigned(attr(f, "numFmtId")))
        custom[*id] = code_format(attr(f, "formatCode"));
    }
    for (pugi::xml_node xf : child(root, "cellXfs").children()) {
      if (!named(xf, "xf")) continue;
      Format fmt = Format::Plain;
      if (auto id = read_unsigned(attr(xf, "numFmtId"))) {
        auto it = custom.find(*id);
        fmt = it != custom.end() ? it->second : builtin_format(*id);
      }
      xf_formats.push_back(fmt);
    }
    return ok();
  }

  Cell read_cell(const pugi::xml_node& c) const {
    Cell cell;
    std::string_view type = attr(c, "t");
    pugi::xml_node v = child(c, "v");
    std::string_view value = v ? std::string_view(v.child_value()) : std::string_view();
    if (type == "inlineStr") {
      if (pugi::xml_node is = child(c, "is")) {
        cell.kind = CellKind::Text;
        cell.text = string_item(is);
      }
      return cell;
    }
    if (!v) return cell;
    if (type == "s") {
      auto index = read_unsigned(value);
      if (index && *index < shared.size()) {
        cell.kind = CellKind::Text;
        cell.text = shared[*index];
      }
    } else if (type == "str") {
      cell.kind = CellKind::Text;
      cell.text = clean_text(value);
    } else if (type == "b") {
      cell.kind = CellKind::Bool;
      cell.boolean = trim(value) == "1" || trim(value) == "true";
    } else if (type == "e") {
      cell.kind = CellKind::Error;
      cell.text = clean_text(value);
    } else if (type == "d") {
      cell.kind = CellKind::IsoDateTime;
      cell.text = clean_text(value);
    } else {
      std::string_view s = trim(value);
      if (s.empty()) return cell;
      double number = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), number);
      if (ec != std::errc() || end != s.data() + s.size()) {
        cell.kind = CellKind::Error;
        cell.text = clean_text(value);
        return cell;
      }
      Format fmt = Format::Plain;
      if (auto style = read_unsigned(attr(c, "s")); style && *style < xf_formats.size())
        fmt = xf_formats[*style];
      cell.number = number;
      if (fmt == Format::Date) {
        cell.kind = CellKind::DateTime;
        if (date1904) cell.number += k1904Offset;
      } else {
        cell.kind = fmt == Format::Duration ? CellKind::Duration : CellKind::Float;
      }
    }
    return cell;
  }
};

Workbook::Workbook(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

bool Workbook::has_sheets() const { return impl_->has_sheets; }

Result<Workbook> Workbook::open(std::string_view bytes, Limits limits) {
  auto impl = std::make_unique<Impl>();
  impl->limits = limits;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  impl->zip.reset(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!impl->zip) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    zip_source_free(source);
    return fail(text);
  }
  zip_error_fini(&error);

  // The package relations name the workbook part; most files use the usual name.
  ORVEL_ASSIGN(auto package, impl->relations(""));
  const std::string workbook_part = Impl::by_type(package, "/officeDocument", "xl/workbook.xml");
  ORVEL_ASSIGN(std::optional<std::string> text, impl->read_part(workbook_part));
  if (!text) return fail(escape_direction_controls(workbook_part) + " مش موجود");
  pugi::xml_document doc;
  ORVEL_TRY(impl->parse(doc, *text, workbook_part));
  pugi::xml_node root = doc.document_element();
  std::string_view date1904 = attr(child(root, "workbookPr"), "date1904");
  impl->date1904 = date1904 == "1" || date1904 == "true";
  std::string sheet_id;
  for (pugi::xml_node s : child(root, "sheets").children()) {
    if (!named(s, "sheet")) continue;
    impl->has_sheets = true;
    sheet_id = attr(s, "id", true);
    break;
  }

  ORVEL_ASSIGN(auto rels, impl->relations(workbook_part));
  const std::string folder = folder_of(workbook_part);
  if (auto it = rels.find(sheet_id); it != rels.end()) impl->sheet_part = it->second.target;
  ORVEL_TRY(impl->read_shared_strings(
      Impl::by_type(rels, "/sharedStrings", folder + "sharedStrings.xml")));
  ORVEL_TRY(impl->read_styles(Impl::by_type(rels, "/styles", folder + "styles.xml")));
  return Workbook(std::move(impl));
}

Result<Sheet> Workbook::first_sheet() {
  Impl& w = *impl_;
  if (w.sheet_part.empty()) return fail(sheet_error("الورقة الأولى مالهاش مكان في الملف"));
  auto text = w.read_part(w.sheet_part);
  if (!text) return fail(sheet_error(text.error()));
  if (!*text) return fail(sheet_error(escape_direction_controls(w.sheet_part) + " مش موجود"));
  auto rows = sheet_rows(**text);
  if (!rows)
    return fail(sheet_error(escape_direction_controls(w.sheet_part) + ": " + rows.error()));

  // Rows as read, each with its number and its cells at their own columns.
  // A sheet is normally written in order; one that is not is sorted below.
  std::vector<std::pair<std::uint32_t, Row>> read_rows;
  bool in_order = true;
  std::size_t cell_count = 0;
  // Texts are copied out of the shared strings: bounded like the parts, so
  // one long string named by many cells cannot multiply itself.
  std::size_t text_bytes = 0;
  std::uint32_t row_no = 0;
  std::string slice;
  pugi::xml_document doc;
  for (std::size_t pos = 0; pos < rows->inner.size();) {
    // A slice of whole rows: the tree never holds more than one, and its
    // memory serves the next.
    std::size_t end =
        rows->inner.find(rows->close_row, std::min(pos + kSliceBytes, rows->inner.size()));
    end = end == std::string_view::npos ? rows->inner.size() : end + rows->close_row.size();
    slice.assign(rows->inner.substr(pos, end - pos));
    pos = end;
    if (Status s = w.parse(doc, slice, w.sheet_part, pugi::parse_fragment); !s)
      return fail(sheet_error(s.error()));
    for (pugi::xml_node row : doc.children()) {
      if (!named(row, "row")) continue;
      auto r = read_unsigned(attr(row, "r"));
      row_no =
          r ? static_cast<std::uint32_t>(std::min<std::uint64_t>(*r, kMaxRow + 1)) : row_no + 1;
      if (row_no == 0 || row_no > kMaxRow) return fail(sheet_error("رقم صف غلط"));
      Row cells;
      cells.reserve(static_cast<std::size_t>(std::distance(row.begin(), row.end())));
      std::uint32_t col_no = 0;
      for (pugi::xml_node c : row.children()) {
        if (!named(c, "c")) continue;
        std::uint32_t at_row = row_no;
        if (std::string_view ref = attr(c, "r"); !ref.empty()) {
          auto at = cell_ref(ref);
          if (!at) return fail(sheet_error("مرجع خلية غلط: " + escape_direction_controls(ref)));
          col_no = at->first;
          at_row = at->second;
        } else if (++col_no > kMaxColumn) {
          return fail(sheet_error("الصف فيه خلايا بعد آخر عمود"));
        }
        Cell cell = w.read_cell(c);
        if (cell.kind == CellKind::Empty) continue;
        text_bytes += cell.text.size();
        if (text_bytes > w.limits.max_total)
          return fail(sheet_error("نصوص الورقة أكبر من " + mib(w.limits.max_total)));
        if (++cell_count > w.limits.max_cells)
          return fail(
              sheet_error("الورقة فيها أكتر من " + std::to_string(w.limits.max_cells) + " خلية"));
        if (at_row != row_no) {  // a cell that names another row stands on its own
          in_order = false;
          read_rows.emplace_back(at_row, Row{{col_no, std::move(cell)}});
          continue;
        }
        if (!cells.empty() && col_no <= cells.back().col) in_order = false;
        cells.push_back({col_no, std::move(cell)});
      }
      if (cells.empty()) continue;
      if (!read_rows.empty() && row_no <= read_rows.back().first) in_order = false;
      read_rows.emplace_back(row_no, std::move(cells));
    }
  }
  if (!in_order) read_rows = sorted_rows(std::move(read_rows));

  Sheet sheet;
  if (read_rows.empty()) return sheet;
  const std::uint32_t first_row = read_rows.front().first;
  const std::uint32_t last_row = read_rows.back().first;
  if (last_row - first_row + 1 > w.limits.max_rows)
    return fail(sheet_error("الورقة فيها أكتر من " + std::to_string(w.limits.max_rows) + " صف"));
  std::uint32_t first_col = kMaxColumn;
  for (const auto& [n, cells] : read_rows) first_col = std::min(first_col, cells.front().col);
  sheet.rows.resize(last_row - first_row + 1);
  for (auto& [n, cells] : read_rows) {
    for (CellAt& c : cells) c.col -= first_col;
    sheet.rows[n - first_row] = std::move(cells);
  }
  return sheet;
}

}  // namespace orvel::xlsx
