// The name parts of a path given as text, read the same way everywhere a
// file the user chose is named back to the user.
#pragma once

#include <string>
#include <string_view>

namespace orvel {

// The last component of a path as well-formed text ("" when it has none):
// trailing slashes and "." components are passed over, ".." has no name.
std::string path_file_name(std::string_view path);

// The part of a path's file name after its last dot; empty for a name with
// no dot or whose only dot leads it (".dxf").
std::string_view path_extension(std::string_view path);

// ASCII letters compared without regard to case.
bool equals_ascii_nocase(std::string_view a, std::string_view b);

}  // namespace orvel
