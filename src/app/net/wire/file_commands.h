// The file-command table: the commands that read a file the user picks or
// write one where the user wants it, and how such a file travels between a
// linked computer and its main device. Both ends read the same table, keyed
// by the exact command name, whether or not that command's own area is
// built into this program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel::net {

enum class FileKind {
  Upload,  // reads a file the user picks: uploaded before the call
  Save,    // writes where the user picks: written on the main device, then downloaded
  Export,  // writes into the export folder and returns its path: downloaded after
};

struct FileCommand {
  FileKind kind;
  std::string_view title;
  std::string_view filter_name;
  // The dialog pattern is "*." followed by this; ";*." separates several.
  std::string_view extension;
  std::string_view default_name;  // Save only
};

std::optional<FileCommand> file_command_entry(std::string_view name);

// A file name received from the other end, made safe as a local file name:
// \ / : * ? " < > | and control characters removed, at most 120 characters
// kept; "file" when that is blank or contains "..".
std::string safe_download_name(std::string_view name);

// The local name of an export file the main device named: made safe the
// same way, but cut by bytes before its ending to what a file name takes
// (fit_file_name) in place of the first 120 characters, so that the export
// of a long project code keeps its ending (".xer") here too.
std::string safe_export_download_name(std::string_view name);

}  // namespace orvel::net
