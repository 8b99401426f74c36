#include "store/export_names.h"

#include "core/path_name.h"
#include "core/text.h"
#include "core/unicode.h"

namespace orvel {
namespace {

std::string replace_forbidden(std::string_view text, char with) {
  std::string out(text);
  // The nine are ASCII, and no byte of a longer UTF-8 sequence is ASCII.
  for (char& c : out)
    if (kFileNameForbidden.find(c) != std::string_view::npos) c = with;
  return out;
}

}  // namespace

std::string safe_export_file_name(std::string_view text) { return replace_forbidden(text, '_'); }

std::string clean_file_name_part(std::string_view text) {
  return std::string(trim(replace_forbidden(text, ' ')));
}

std::string export_file_name(std::string_view text, std::string_view ending) {
  std::string name(trim(safe_export_file_name(text)));
  name += ending;
  return fit_file_name(name, ending.size());
}

std::size_t xml_nonchar_length(std::string_view text, std::size_t at) {
  // EF BF BE and EF BF BF.
  if (at + 2 < text.size() && text[at] == '\xEF' && text[at + 1] == '\xBF' &&
      (text[at + 2] == '\xBE' || text[at + 2] == '\xBF'))
    return 3;
  return 0;
}

}  // namespace orvel
