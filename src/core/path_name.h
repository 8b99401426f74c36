// The name parts of a path given as text, read the same way everywhere a
// file the user chose is named back to the user.
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>

namespace orvel {

// The last component of a path as well-formed text ("" when it has none):
// trailing slashes and "." components are passed over, ".." has no name.
std::string path_file_name(std::string_view path);

// The part of a path's file name after its last dot; empty for a name with
// no dot or whose only dot leads it (".dxf").
std::string_view path_extension(std::string_view path);

// The most bytes a file name takes on the file systems the program writes
// to (ext4, FAT and the like).
inline constexpr std::size_t kFileNameMax = NAME_MAX;

// NAME as it fits in ROOM bytes: unchanged when it does; else cut by bytes at
// a character boundary, its last ENDING bytes (what tells the file's kind:
// ".cvproj", "_MSProject.xml") kept after the cut while they take no more
// than half of ROOM, and cut with the rest when they take more.
std::string fit_file_name(std::string_view name, std::size_t ending,
                          std::size_t room = kFileNameMax);

// ASCII letters compared without regard to case.
bool equals_ascii_nocase(std::string_view a, std::string_view b);

}  // namespace orvel
