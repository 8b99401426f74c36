// Careful file access for files that come from outside: whole reads with a
// cap that only ever hold what they were allowed to, regular files only (a
// FIFO or a device would block or never end), and private working folders
// whose files nobody else can plant or swap.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "core/file_io.h"
#include "core/result.h"

namespace orvel::platform {

// The reason given for a path that names a FIFO, a device or a socket.
using orvel::kNotRegularFile;

struct FileReadError {
  bool too_large = false;  // the file holds more than the cap allows
  std::string text;        // the system's text (or kNotRegularFile / "File too large")
};

// The whole content of the regular file at PATH (links followed), when it is
// at most LIMIT bytes. At most LIMIT + 1 bytes are ever read, whatever the
// file claims or does while it is read.
std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path,
                                                            std::size_t limit);

// A new folder of mode 0700 inside PARENT, named PREFIX followed by six
// random characters. Fails with the system's text.
Result<std::filesystem::path> make_private_dir(const std::filesystem::path& parent,
                                               const std::string& prefix);

// Copies the regular file FROM into a new file TO with MODE. TO must not
// exist yet and is never followed as a link; a half-written TO is removed.
// Fails with the system's text (kNotRegularFile for a FIFO or device).
Status copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to,
                        mode_t mode);

}  // namespace orvel::platform
