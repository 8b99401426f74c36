// Fuzz target for the XER text operations: whatever the text, a cleaned
// field never holds a tab, a line break or a double quote; display codes
// change only TASK rows and keep every row's field count; the link reader
// never fails; the file bytes end every line with CR LF.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "store/codes.h"
#include "store/xer_text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (;;) {
    std::size_t nl = text.find('\n', from);
    lines.emplace_back(text.substr(from, nl == std::string_view::npos ? nl : nl - from));
    if (nl == std::string_view::npos) return lines;
    from = nl + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string field = clean_xer_text(text, 120);
  for (char c : field) check(static_cast<unsigned char>(c) >= 0x20 && c != '"');

  // Every token of the first line becomes a key, coded by its position.
  std::vector<std::string> lines = lines_of(text);
  CodeMap codes;
  for (const std::string& f : split_tabs(lines[0]))
    codes.emplace(f, "K" + std::to_string(codes.size()));
  std::vector<std::string> coded = lines;
  apply_codes_to_xer(coded, codes);
  check(coded.size() == lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    check(split_tabs(coded[i]).size() == split_tabs(lines[i]).size());
    if (!lines[i].starts_with("%R")) check(coded[i] == lines[i]);
  }
  for (const std::string& l : lines) {
    auto link = parse_link_type(l);
    if (link) check(link->link_type <= 3 && !link->pred.empty());
    (void)replace_ids_in_text(l, codes);
  }

  for (bool utf8 : {true, false}) {
    const std::string bytes = encode_xer_text(lines, utf8);
    check(bytes.size() >= 2 * lines.size());
    check(bytes.ends_with("\r\n"));
  }
  return 0;
}
