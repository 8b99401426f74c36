// Reading a whole file with a size limit, and replacing a file so that a
// failed write never destroys the copy already there.
//
// A read fails with the system's own description of the failure ("No such
// file or directory"), for the caller's message to go in front; a write
// with the program's sentence for its kind first (failure_text.h) and the
// system's words after it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "core/failure_text.h"
#include "core/result.h"

namespace orvel {

// A descriptor open for reading; closed when dropped.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(int fd) : fd_(fd) {}
  ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Opens the regular file at `path` (links followed) for reading. A FIFO, a
// socket or a device is refused at once with kNotRegularFile, a folder with
// "Is a directory": nothing here ever waits for a writer or reads without end.
// Every file a user names is opened through here.
Result<ReadOnlyFile> open_regular_file(const std::string& path);

// For a path about to be written over (whose text the caller has checked):
// refuses it when it names a folder (kIsFolderText), a FIFO, a socket or a
// device (not_regular_failure_text). A missing or unreadable path passes,
// for the writer to report in its own words.
Status refuse_non_regular(const std::string& path);

// A file longer than the limit: nothing of it is kept.
struct FileTooLarge {
  std::size_t limit = 0;
};

// The bytes of the regular file at `path` (opened as open_regular_file does)
// when it holds at most `limit` bytes. At most limit + 1 bytes are ever read,
// whatever the file claims to hold, so a file that grows or lies about its
// size costs no more memory than the limit.
using LimitedRead = std::variant<std::string, FileTooLarge>;
Result<LimitedRead> read_file_limited(const std::string& path, std::size_t limit);

// Writes `bytes` to a new file beside `path` and renames it over `path`, so
// readers see the old file or the new one, never a part of either. On
// failure the temporary file is removed and `path` is left as it was. The new
// file is made with `mode` (less the process's umask). A `path` that names
// something other than a regular file (a folder, a FIFO, a socket, a device)
// is refused as refuse_non_regular does, and left as it is.
Status replace_file(const std::string& path, std::string_view bytes, unsigned mode = 0666);

// replace_file through the new file TEMP, named by the caller (beside PATH),
// for a PATH its caller has checked already (check_chosen_place): made with
// MODE (a TEMP that exists already fails the write), then renamed over PATH;
// removed on any failure.
Status replace_file_through(const std::string& temp, const std::string& path,
                            std::string_view bytes, unsigned mode);

}  // namespace orvel
