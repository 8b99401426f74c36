#include "core/part_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/failure_text.h"
#include "core/file_io.h"
#include "core/lock.h"
#include "core/target_guard.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// The name of a note in the data folder: ".saving-{pid}-{n}". It holds the
// stem of its part and a line break: a note without one was cut short
// before its part was made.
constexpr std::string_view kNotePrefix = ".saving-";
constexpr std::size_t kNoteLimit = 16 * 1024;

struct Registry {
  std::mutex mutex;
  std::string data_dir;
  std::uint64_t next = 0;
  bool closing = false;
  std::map<std::uint64_t, std::pair<std::string, std::string>> parts;  // id -> stem, note
};

Registry& registry() {
  static Registry r;
  return r;
}

// Removes every regular file of this user in the stem's folder whose name
// begins with the stem's name.
void remove_stem(const std::string& stem) {
  const fs::path p(stem);
  const std::string folder = p.parent_path().empty() ? "." : p.parent_path().string();
  const std::string prefix = p.filename().string();
  if (prefix.empty()) return;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> found;
  while (dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name.starts_with(prefix)) found.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : found) {
    const std::string path = (fs::path(folder) / name).string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid())
      continue;
    ::unlink(path.c_str());
  }
}

// The note of a part is ".saving-{pid}-{n}" in the data folder, made anew
// (a note an earlier run left for a part it could not reach is never
// written over): none when that name is taken.
struct Note {
  std::string path;  // empty when none could be written
  bool taken = false;
};

// Writes the note of a part: its stem and a line break. A note that cannot
// be written leaves the part to be removed on the way out only.
Note write_note(const std::string& data_dir, std::uint64_t id, const std::string& stem) {
  if (data_dir.empty()) return {};
  const std::string note =
      (fs::path(data_dir) /
       (std::string(kNotePrefix) + std::to_string(::getpid()) + "-" + std::to_string(id)))
          .string();
  const int fd = ::open(note.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Note{{}, errno == EEXIST};
  const std::string text = stem + "\n";
  const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!whole) {
    ::unlink(note.c_str());
    return {};
  }
  return Note{note, false};
}

// Whether NAME is a note of this program's own naming, ".saving-{pid}-{n}"
// with both numbers whole; the run's id when it is.
std::optional<pid_t> note_run(std::string_view name) {
  if (!name.starts_with(kNotePrefix)) return std::nullopt;
  const std::string_view rest = name.substr(kNotePrefix.size());
  const char* const last = rest.data() + rest.size();
  pid_t pid = 0;
  auto [dash, pid_ec] = std::from_chars(rest.data(), last, pid);
  if (pid_ec != std::errc() || pid <= 0 || dash == last || *dash != '-') return std::nullopt;
  std::uint64_t n = 0;
  auto [end, n_ec] = std::from_chars(dash + 1, last, n);
  if (n_ec != std::errc() || end != last) return std::nullopt;
  return pid;
}

// Whether the folder a part was made in is gone from this computer (a
// stick taken out): its note waits for a start that finds it.
bool folder_absent(const std::string& stem) {
  const fs::path folder = fs::path(stem).parent_path();
  struct stat st {};
  return !folder.empty() && ::stat(folder.c_str(), &st) != 0 &&
         (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace

void keep_part_notes_in(const std::string& data_dir) {
  Registry& r = registry();
  std::lock_guard g(r.mutex);
  r.data_dir = data_dir;
}

Result<PartFile> PartFile::begin(const std::string& target) {
  ORVEL_TRY(check_path_text(target));
  const fs::path t(target);
  Registry& r = registry();
  std::lock_guard g(r.mutex);
  if (r.closing) return fail(kClosingText);
  // A short name of its own, whatever the target's: any name the folder's
  // file system takes for the target leaves room for the part's files.
  for (int tries = 0;; ++tries) {
    const std::uint64_t id = ++r.next;
    const std::string stem =
        (t.parent_path() / (".part-" + std::to_string(::getpid()) + "-" + std::to_string(id) + "-"))
            .string();
    Note note = write_note(r.data_dir, id, stem);
    if (note.taken && tries < 1000) continue;
    r.parts.emplace(id, std::make_pair(stem, std::move(note.path)));
    return PartFile(id, stem);
  }
}

PartFile::~PartFile() {
  if (id_ == 0) return;
  // Taken out of the registry under its lock; the files go after it, so
  // that a slow folder the user chose holds up no other save.
  std::pair<std::string, std::string> part;
  {
    Registry& r = registry();
    std::lock_guard g(r.mutex);
    auto it = r.parts.find(id_);
    if (it == r.parts.end()) return;
    part = std::move(it->second);
    r.parts.erase(it);
  }
  remove_stem(part.first);
  if (!part.second.empty()) ::unlink(part.second.c_str());
}

Status write_chosen_file(const std::string& path, std::string_view bytes, unsigned mode) {
  ORVEL_TRY(check_chosen_place(path));
  ORVEL_ASSIGN(PartFile part, PartFile::begin(path));
  Status written = replace_file_through(part.stem() + "new", path, bytes, mode);
  // A part removed under the writer by the program's closing is no fault
  // of the place.
  if (!written && part_files_closing()) return fail(kClosingText);
  return written;
}

void remove_part_files() {
  Registry& r = registry();
  std::lock_guard g(r.mutex);
  r.closing = true;
  // The notes stay until their parts are dropped: a writer still under way
  // may make a file of its part after this, and should the program end
  // first, the next start removes it.
  for (const auto& [id, part] : r.parts) remove_stem(part.first);
}

bool part_files_closing() {
  Registry& r = registry();
  std::lock_guard g(r.mutex);
  return r.closing;
}

void sweep_noted_part_files(const std::string& data_dir) {
  std::vector<std::string> notes;
  if (DIR* dir = ::opendir(data_dir.c_str())) {
    while (dirent* e = ::readdir(dir))
      if (std::string_view(e->d_name).starts_with(kNotePrefix)) notes.emplace_back(e->d_name);
    ::closedir(dir);
  }
  for (const std::string& name : notes) {
    // Only a note of the program's own naming is followed, or removed.
    const std::optional<pid_t> pid = note_run(name);
    if (!pid) continue;
    const std::string note = (fs::path(data_dir) / name).string();
    // With the folder this process's alone and no part begun yet, every
    // note is a run's that has ended, whatever runs under its id now.
    struct stat st {};
    if (::lstat(note.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid())
      continue;
    auto read = read_file_limited(note, kNoteLimit);
    if (read && std::holds_alternative<std::string>(*read)) {
      const std::string& text = std::get<std::string>(*read);
      const std::string stem = text.ends_with('\n') ? text.substr(0, text.size() - 1) : "";
      // Only a stem of that run's own naming is followed.
      const std::string own = ".part-" + std::to_string(*pid) + "-";
      const std::string stem_name = fs::path(stem).filename().string();
      if (!stem.empty() && stem.find('\0') == std::string::npos && stem_name.starts_with('.') &&
          stem_name.find(own) != std::string::npos && stem_name.ends_with('-')) {
        if (folder_absent(stem)) continue;
        remove_stem(stem);
      }
    }
    ::unlink(note.c_str());
  }
}

}  // namespace orvel
