/*
 * Picks the size a window opens at and keeps it between runs as one line of text. The functions
 * share no state: read_size_text accepts the form write_size_file produces, and restored_size fits
 * a size to a screen.
 */
#include "platform/window/window_size.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>

namespace orvel::platform {

std::pair<int, int> restored_size(std::pair<int, int> wanted, std::pair<int, int> min,
                                  std::pair<int, int> area) {
  // Fits one side at a time. The least size is applied last, so it wins over the room: 600 high
  // with a least of 640 gives 640.
  auto fit = [](int want, int least, int room) {
    if (room <= 0) return std::max(want, least);
    // Leaves a fortieth free: 1366 of room gives 1366 - 34 = 1332.
    return std::max(std::min(want, room - room / 40), least);
  };
  return {fit(wanted.first, min.first, area.first), fit(wanted.second, min.second, area.second)};
}

std::optional<std::pair<int, int>> read_size_text(std::string_view text) {
  int w = 0, h = 0;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  auto r = std::from_chars(p, end, w);
  // The end is tested before the character there is read, since the text need not be
  // null-terminated.
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ') return std::nullopt;
  r = std::from_chars(r.ptr + 1, end, h);
  if (r.ec != std::errc() || w <= 0 || h <= 0 || w > 100000 || h > 100000) return std::nullopt;
  while (r.ptr != end && (*r.ptr == '\n' || *r.ptr == '\r')) ++r.ptr;
  if (r.ptr != end) return std::nullopt;
  return std::pair{w, h};
}

std::optional<std::pair<int, int>> read_size_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  char buf[64] = {};
  // A file that did not open gives a count of 0, and the empty text is then refused.
  in.read(buf, sizeof buf - 1);
  return read_size_text(std::string_view(buf, std::size_t(in.gcount())));
}

void write_size_file(const std::filesystem::path& path, std::pair<int, int> size) {
  std::error_code ec;
  auto temp = path;
  temp += ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, size.first);
    *r.ptr++ = ' ';
    r = std::to_chars(r.ptr, buf + sizeof buf, size.second);
    *r.ptr++ = '\n';
    out.write(buf, r.ptr - buf);
    // Flushed before the rename, so a failed write leaves the earlier file in place.
    if (!out.flush()) {
      out.close();
      std::filesystem::remove(temp, ec);
      return;
    }
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) std::filesystem::remove(temp, ec);
}

}  // namespace orvel::platform
