/*
 * Shapes the text that goes into file dialogs and the path that comes out. Filters are split into
 * patterns, whose first entry also supplies the default extension for a saved name. Names and
 * titles are walked by character with next_char but copied as byte ranges, so multi-byte
 * characters stay whole. For titles, words are first collected as runs and the isolate marks are
 * inserted in a second pass.
 */
#include "platform/dialog_texts.h"

#include "core/unicode.h"

namespace orvel::platform {

std::vector<std::string> filter_patterns(const FileFilter& filter) {
  std::vector<std::string> out;
  // "pdf;*.png" is "*." + "pdf;*.png" split at ';'.
  std::string all = "*." + filter.extension;
  std::size_t start = 0;
  // A trailing ';' leaves start equal to the size; that last piece is empty and is dropped like
  // any other empty one.
  while (start <= all.size()) {
    std::size_t end = all.find(';', start);
    if (end == std::string::npos) end = all.size();
    std::string p = all.substr(start, end - start);
    if (!p.empty()) out.push_back(p);
    start = end + 1;
  }
  return out;
}

std::string clean_initial_name(std::string_view name) {
  constexpr std::string_view kForbidden = "\\/:*?\"<>|";
  constexpr std::size_t kMaxUnits = 4000;
  std::string out;
  std::size_t units = 0;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t start = i;
    char32_t c = next_char(name, i);
    std::size_t u = c > 0xFFFF ? 2 : 1;  // UTF-16 units of this character
    // Checked before copying: after 3999 units a two-unit character ends the name at 3999.
    if (units + u > kMaxUnits) break;
    units += u;
    // The range test must come before the narrowing: U+013A cut to one byte would look like ':'.
    if (c < 0x80 && kForbidden.find(char(c)) != std::string_view::npos)
      out.push_back(' ');
    else
      out.append(name.substr(start, i - start));
  }
  return out;
}

namespace {

// The ranges take in Hebrew as well as Arabic, and the last one stops short of U+FEFF, the byte
// order mark.
bool is_rtl(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFC);
}
bool is_latin(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0x24F);
}
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_blank(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool leads_sentence(char32_t c) {
  return c == U'«' || c == '"' || c == '\'' || c == U'“' || c == U'‘' || c == '(' || c == '[' ||
         c == '{';
}
// A full stop is trimmed only at the end of a word, so a leading one, as in ".dxf", stays in the
// run.
bool ends_sentence(char32_t c) {
  return c == U'»' || c == '"' || c == '\'' || c == U'”' || c == U'’' || c == ')' || c == ']' ||
         c == '}' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == U'،' ||
         c == U'؛' || c == '.';
}

// The end is exclusive. Only neighbouring runs that are both latin may be merged.
struct Run {
  std::size_t begin, end;  // indexes into the character list
  bool latin;
};

}  // namespace

std::string isolate_ltr_runs(std::string_view text) {
  std::vector<char32_t> cs;
  std::vector<std::size_t> at;  // byte offset of each character, and the end
  bool rtl = false;
  for (std::size_t i = 0; i < text.size();) {
    at.push_back(i);
    cs.push_back(next_char(text, i));
    rtl = rtl || is_rtl(cs.back());
  }
  // The extra entry makes at[r.end] valid for a run that reaches the end of the text.
  at.push_back(text.size());
  if (!rtl) return std::string(text);
  std::vector<Run> runs;
  for (std::size_t i = 0; i < cs.size();) {
    if (is_blank(cs[i]) || is_rtl(cs[i])) {
      ++i;
      continue;
    }
    // i passes the whole word before the edges are trimmed, so the loop advances even if nothing
    // remains.
    std::size_t b = i;
    while (i < cs.size() && !is_blank(cs[i]) && !is_rtl(cs[i])) ++i;
    std::size_t e = i;
    while (b < e && leads_sentence(cs[b])) ++b;
    while (e > b && ends_sentence(cs[e - 1])) --e;
    bool latin = false, number_run = false;
    for (std::size_t k = b; k < e; ++k) {
      latin = latin || is_latin(cs[k]);
      // A digit next to a non-digit marks the run: "01/03/2025" qualifies, a plain "884" does not.
      if (k + 1 < e && (is_digit(cs[k]) != is_digit(cs[k + 1]))) number_run = true;
    }
    if (b == e || !(latin || number_run)) continue;
    // "ODA File Converter" grows into one run here, while in "*.dxf; *.dwg" the trimmed ';' lies
    // between the words and keeps them apart.
    if (!runs.empty() && runs.back().latin && latin) {
      bool blanks = true;
      for (std::size_t k = runs.back().end; k < b; ++k) blanks = blanks && cs[k] == ' ';
      if (blanks) {
        runs.back().end = e;
        continue;
      }
    }
    runs.push_back({b, e, latin});
  }
  std::string out;
  std::size_t from = 0;
  for (const Run& r : runs) {
    out.append(text.substr(from, at[r.begin] - from));
    out += "\u2068";
    out.append(text.substr(at[r.begin], at[r.end] - at[r.begin]));
    out += "\u2069";
    from = at[r.end];
  }
  out.append(text.substr(from));
  return out;
}

std::string with_default_extension(const FileFilter& filter, std::string path) {
  std::string_view base = path;
  // Only the part after the last slash counts, so a dot in a folder name is not taken for an
  // extension.
  if (auto slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
  if (base.empty() || base.find('.') != std::string_view::npos) return path;
  auto patterns = filter_patterns(filter);
  // A bare "*." has no extension to give, and one with a wildcard, such as "*.*", cannot be part
  // of a name.
  if (patterns.empty() || patterns[0].size() < 3 ||
      patterns[0].find_first_of("*?", 1) != std::string::npos)
    return path;
  return path + patterns[0].substr(1);
}

}  // namespace orvel::platform
