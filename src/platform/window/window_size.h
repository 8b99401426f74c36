// The window's size between runs: the size it had while neither maximised
// nor iconified is kept in a size file ("width height"), and the next run
// opens at it, within the screen it finds.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace orvel::platform {

// The restored size of a window asked to be WANTED, with MIN as its least
// size, on a work area of AREA: never larger than the work area less a
// margin, so that the restored window can be moved and resized within it.
std::pair<int, int> restored_size(std::pair<int, int> wanted, std::pair<int, int> min,
                                  std::pair<int, int> area);

// The size kept in a size file ("width height"); nothing when the text is
// not two whole numbers.
std::optional<std::pair<int, int>> read_size_text(std::string_view text);

// The size kept in the file at PATH; nothing when it is missing or unreadable.
std::optional<std::pair<int, int>> read_size_file(const std::filesystem::path& path);

// Writes SIZE to the file at PATH through a temporary file beside it; a
// failure loses only the size.
void write_size_file(const std::filesystem::path& path, std::pair<int, int> size);

}  // namespace orvel::platform
