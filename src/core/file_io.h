// Reading a whole file with a size limit, and replacing a file so that a
// failed write never destroys the copy already there.
//
// Error texts are the system's own description of the failure ("No such file
// or directory"); callers put their own message in front.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"

namespace orvel {

// A file longer than the limit: nothing of it is kept.
struct FileTooLarge {
  std::size_t limit = 0;
};

// The bytes of the file at `path` when it holds at most `limit` bytes. At most
// limit + 1 bytes are ever read, whatever the file claims to hold, so a file
// that grows or lies about its size costs no more memory than the limit.
using LimitedRead = std::variant<std::string, FileTooLarge>;
Result<LimitedRead> read_file_limited(const std::string& path, std::size_t limit);

// Writes `bytes` to a new file beside `path` and renames it over `path`, so
// readers see the old file or the new one, never a part of either. On
// failure the temporary file is removed and `path` is left as it was. The new
// file is made with `mode` (less the process's umask).
Status replace_file(const std::string& path, std::string_view bytes, unsigned mode = 0666);

}  // namespace orvel
