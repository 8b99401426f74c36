// The display-code text operations: no database, plain functions of their
// inputs (they read outside text and are fuzzed on their own).
#include <charconv>

#include "core/unicode.h"
#include "store/codes.h"
#include "store/xer_text.h"

namespace orvel {
namespace {

// Only ASCII counts, so the bytes of a multi-byte UTF-8 character are never part of a token and
// are copied through whole.
bool is_token_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

// Splits the text into the longest possible runs of token characters and looks up each run as a
// whole, so an id A10 is not replaced inside A100. Inserted codes are not scanned again, so a map
// that swaps two ids works in one pass. Since '-' belongs to a token, "A100-A200" is looked up as
// one piece and its parts are left alone.
std::string replace_ids_in_text(std::string_view text, const CodeMap& codes) {
  if (codes.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!is_token_char(c)) {
      // Bytes of other characters (Arabic letters among them) are copied in runs.
      std::size_t j = i + 1;
      while (j < n && !is_token_char(static_cast<unsigned char>(text[j]))) ++j;
      out.append(text.substr(i, j - i));
      i = j;
      continue;
    }
    std::size_t j = i;
    bool letter = false, digit = false;
    while (j < n) {
      const unsigned char t = static_cast<unsigned char>(text[j]);
      if (!is_token_char(t)) break;
      letter = letter || (t >= 'A' && t <= 'Z') || (t >= 'a' && t <= 'z');
      digit = digit || (t >= '0' && t <= '9');
      ++j;
    }
    const std::string_view token = text.substr(i, j - i);
    // Plain words and plain numbers are never looked up, so an id made only of letters or only of
    // digits stays as it is in running text.
    if (letter && digit) {
      auto it = codes.find(std::string(token));
      out.append(it != codes.end() ? std::string_view(it->second) : token);
    } else {
      out.append(token);
    }
    i = j;
  }
  return out;
}

void apply_codes_to_xer(std::vector<std::string>& lines, const CodeMap& codes) {
  if (codes.empty() || lines.empty()) return;
  bool in_task = false;
  // Field positions; npos until a "%F" line names them.
  std::size_t code_at = std::string::npos, name_at = std::string::npos;
  for (std::string& line : lines) {
    if (line.size() < 2) continue;
    if (line.starts_with("%T")) {
      // The whole line must match, so a table whose name merely begins with TASK switches the
      // rewriting off.
      in_task = line == "%T\tTASK";
      continue;
    }
    if (!in_task) continue;
    if (line.starts_with("%F")) {
      std::vector<std::string> fields = split_tabs(line);
      // Cleared first so that a header lacking one of the columns does not keep a position from an
      // earlier header.
      code_at = name_at = std::string::npos;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i] == "task_code" && code_at == std::string::npos) code_at = i;
        if (fields[i] == "task_name" && name_at == std::string::npos) name_at = i;
      }
      continue;
    }
    if (!line.starts_with("%R")) continue;
    std::vector<std::string> fields = split_tabs(line);
    // npos is larger than any field count, so this one check covers both a column that was never
    // named and a row that is too short.
    if (code_at < fields.size()) {
      // The code field is matched whole, without the letter-and-digit rule that applies to names.
      auto it = codes.find(fields[code_at]);
      if (it != codes.end()) fields[code_at] = it->second;
    }
    if (name_at < fields.size()) fields[name_at] = replace_ids_in_text(fields[name_at], codes);
    line = join_tabs(fields);
  }
}

// Takes the first two words as predecessor and link kind and ignores the rest. "A100 SS+2" gives
// predecessor A100, link type 3 and lag 2; "A100" alone is read as FS.
std::optional<LinkType> parse_link_type(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < text.size() && tokens.size() < 2) {
    std::size_t at = i;
    char32_t c = next_char(text, i);
    if (is_white_space(c)) continue;
    std::size_t end = i;
    // probe looks one character ahead and end follows only when that character is not white space,
    // so the token stops before the blank.
    while (end < text.size()) {
      std::size_t probe = end;
      if (is_white_space(next_char(text, probe))) break;
      end = probe;
    }
    tokens.push_back(text.substr(at, end - at));
    i = end;
  }
  if (tokens.empty()) return std::nullopt;
  LinkType out;
  out.pred = std::string(tokens[0]);
  const std::string_view kind = tokens.size() > 1 ? tokens[1] : std::string_view("FS");
  // A kind of a single character says too little, so the link type and lag keep their defaults
  // while the predecessor is still returned.
  if (count_chars(kind) <= 1) return out;
  std::size_t after_two = 0;
  // Steps over two characters, not two bytes, so the cut never falls inside a multi-byte
  // character.
  next_char(kind, after_two);
  next_char(kind, after_two);
  const std::string_view two = kind.substr(0, after_two);
  out.link_type = two == "FF" ? 0 : two == "SF" ? 2 : two == "SS" ? 3 : 1;
  std::string_view rest = kind.substr(after_two);
  bool plus = false;
  if (!rest.empty() && rest.front() == '+') {
    plus = true;
    rest.remove_prefix(1);
  }
  std::int64_t lag = 0;
  // from_chars accepts a leading '-' but not a '+', which is why the plus was removed by hand;
  // "+-2" is refused so that only one sign counts. Digits must reach the end: "FS-3" gives -3,
  // while "FS+2d" leaves the lag at its default.
  if (!rest.empty() && !(plus && rest.front() == '-')) {
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), lag);
    if (ec == std::errc() && end == rest.data() + rest.size()) out.lag = lag;
  }
  return out;
}

}  // namespace orvel
