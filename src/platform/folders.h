// The program's folders on Linux: its own data, the user's Documents (and the
// export folder inside it) and the temporary folder. Everything is resolved
// from the environment on each call, so tests point HOME and the XDG variables
// at temporary folders and never touch the real ones.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace orvel::platform {

// The identifier that names the application-data folder.
inline constexpr const char* kAppIdentifier = "com.corvantis.planner";

// Where the program keeps and writes its files. A value, so tests can build
// one by hand.
struct Folders {
  std::filesystem::path app_data;   // $XDG_DATA_HOME or ~/.local/share, + identifier
  std::filesystem::path documents;  // XDG documents folder, else ~/Documents
  std::filesystem::path temp;       // $TMPDIR, else /tmp
};

// Resolves all three from the environment; fails with kUnknownFolderText and
// "unknown path" after it when neither the XDG variable nor HOME names an
// absolute folder.
Result<Folders> resolve_folders();

// $XDG_DATA_HOME (or ~/.local/share) joined with the identifier. Not created.
Result<std::filesystem::path> app_data_dir();
// The user's Documents folder: XDG_DOCUMENTS_DIR from user-dirs.dirs, else ~/Documents.
Result<std::filesystem::path> documents_dir();
std::filesystem::path temp_dir();

// Creates the application-data folder (and missing parents) with mode 0700,
// and tightens an existing one to 0700; a folder this user cannot write into
// is refused. The error is the program's sentence for a full disk or a
// read-only medium (else kUnusableFolderText), the folder, and the system's text.
Status create_private_dir(const std::filesystem::path& dir);

// Documents/Orvel. When nothing exists there and Documents/Corvantis is a
// folder, that older folder is first renamed to the new name (a failed rename
// is ignored). The folder is not created here.
std::filesystem::path export_dir(const std::filesystem::path& documents);

}  // namespace orvel::platform
