/*
 * Picks names out of '/'-separated path text and shortens or compares them bytewise, without
 * asking the file system.
 */
#include "core/path_name.h"

#include "core/unicode.h"

namespace orvel {

std::string path_file_name(std::string_view path) {
  std::string_view last;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    // ".." is stored too, so "a/.." ends up nameless instead of yielding "a".
    if (!part.empty() && part != ".") last = part;
    pos = slash + 1;
  }
  if (last.empty() || last == "..") return {};
  return to_valid_utf8(last);
}

std::string_view path_extension(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
  // "a.tar.gz" gives "gz"; the view points into the caller's text and must not outlive it.
  return name.substr(dot + 1);
}

std::string fit_file_name(std::string_view name, std::size_t ending, std::size_t room) {
  if (name.size() <= room) return std::string(name);
  // In a room of 10, an ending of 4 leaves 6 bytes for the front. NAME is longer than ROOM here,
  // so the offsets below stay inside it.
  const std::size_t kept = ending > room / 2 ? 0 : ending;
  // A byte 10xxxxxx continues a character: the cut moves back to its start.
  std::size_t cut = room - kept;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  std::string out(name.substr(0, cut));
  out += name.substr(name.size() - kept);
  return out;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Bytes outside A-Z, those of accented UTF-8 letters included, must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace orvel
