#include "core/part_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/crypto.h"
#include "core/failure_text.h"
#include "core/file_io.h"
#include "core/lock.h"
#include "core/target_guard.h"
#include "core/text.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// The name of a note in the data folder: ".saving-{pid}-{n}". It holds the
// stem of its part, a line break, the device its part's folder was on and
// a line break, then the id of the file system that folder was on and a
// line break, where one tells it (file_system_id): a note that does not end
// in a line break was cut short before its part was made. An earlier
// version's notes end with the device.
constexpr std::string_view kNotePrefix = ".saving-";
constexpr std::size_t kNoteLimit = 16 * 1024;

// A part's stem is named ".part-{pid}-{16 random hexadecimal digits}-" and
// made as a file of its own, exclusively: no other program, whatever its
// process id, holds a part of that name while it is there.
constexpr std::string_view kPartPrefix = ".part-";
constexpr std::size_t kPartRandomBytes = 8;
constexpr int kPartTries = 100;

// A part: its stem, named whole, and the device and file system its folder
// was on when it began (the file system's id empty when nothing told it);
// the note that names it (empty when none could be written).
struct NotedPart {
  std::string stem;
  dev_t device = 0;
  std::string file_system;
  std::string note;
};

struct Registry {
  std::mutex mutex;
  std::string data_dir;
  std::uint64_t next = 0;
  bool closing = false;
  std::map<std::uint64_t, NotedPart> parts;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::string part_name(pid_t pid) {
  return std::string(kPartPrefix) + std::to_string(pid) + "-" +
         hex_lower(crypto::random_bytes(kPartRandomBytes)) + "-";
}

// Whether NAME is the name of a part stem that the process PID made.
bool own_part_name(std::string_view name, pid_t pid) {
  const std::string head = std::string(kPartPrefix) + std::to_string(pid) + "-";
  if (!name.starts_with(head) || !name.ends_with('-')) return false;
  const std::string_view random = name.substr(head.size(), name.size() - head.size() - 1);
  return random.size() == 2 * kPartRandomBytes && std::ranges::all_of(random, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// What tells the file system of the folder DIR (on DEVICE) from another
// that takes its place on the same device: a second stick in the same port
// has the same device number, and its root folder the same inode. The id
// statfs gives, where the file system draws it from its own UUID (ext4,
// btrfs, tmpfs and the like): one call on the folder, with no service
// behind it. Where statfs gives only the device's own number (FAT, exFAT,
// XFS), the UUID udev names the device by under /dev/disk/by-uuid. Empty
// when neither tells.
std::string file_system_id(int dir, dev_t device) {
  struct statfs st {};
  if (::fstatfs(dir, &st) == 0) {
    std::uint32_t halves[2] = {};
    static_assert(sizeof halves == sizeof st.f_fsid);
    std::memcpy(halves, &st.f_fsid, sizeof halves);
    const std::uint64_t id = halves[0] | (std::uint64_t{halves[1]} << 32);
    if (id != 0 && id != static_cast<std::uint64_t>(device)) {
      char hex[16];
      const auto end = std::to_chars(hex, hex + sizeof hex, id, 16).ptr;
      return "fsid:" + std::string(hex, end);
    }
  }
  std::string uuid;
  if (DIR* d = ::opendir("/dev/disk/by-uuid")) {
    while (dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      struct stat node {};
      if (name.starts_with('.') || name.find('\n') != std::string_view::npos ||
          ::fstatat(::dirfd(d), e->d_name, &node, 0) != 0 || !S_ISBLK(node.st_mode) ||
          node.st_rdev != device)
        continue;
      uuid = "uuid:" + std::string(name);
      break;
    }
    ::closedir(d);
  }
  return uuid;
}

// Whether the folder DIR (HELD its status) is on the file system the part
// began on. Where an id tells the file system, that id decides, whatever
// device it is on now. Where none did (a file system neither statfs nor
// udev tells apart, or a note of an earlier version, which named the device
// alone), the part's device must be the folder's; and for a part of an
// earlier run (EARLIER), whose folder another stick in that port may hold
// now, the part's stem must be there too: a name made exclusively, with a
// random part, that no other file system holds.
bool on_part_file_system(int dir, const struct stat& held, const NotedPart& part,
                         const std::string& stem_name, bool earlier) {
  if (!part.file_system.empty()) return file_system_id(dir, held.st_dev) == part.file_system;
  if (held.st_dev != part.device) return false;
  struct stat stem {};
  return !earlier || (::fstatat(dir, stem_name.c_str(), &stem, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISREG(stem.st_mode) && stem.st_uid == ::getuid());
}

// Removes every regular file of this user in the part's folder whose name
// begins with its stem's name, the stem's own file last (so that the name
// stays taken until nothing of the part is left), and answers whether the
// part is known to be gone. Nothing is touched unless the folder is on the
// part's file system (on_part_file_system; EARLIER for a part of an earlier
// run): at a stick's empty mount point, or on another stick in its place,
// files of the part's very names are not the part's. The folder is held
// open throughout, so that a stick taken out meanwhile has nothing of the
// computer's own disk removed in its place; and what was removed on a stick
// is only known gone when the folder is still found at its place on that
// file system afterwards: a stick taken out meanwhile may never have
// received the removal.
bool remove_part(const NotedPart& part, bool earlier) {
  const fs::path p(part.stem);
  const std::string prefix = p.filename().string();
  if (prefix.empty() || !p.has_parent_path()) return false;
  const std::string folder = p.parent_path().string();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  struct stat held {};
  if (::fstat(dir, &held) != 0 || !on_part_file_system(dir, held, part, prefix, earlier)) {
    ::close(dir);
    return false;
  }
  std::vector<std::string> found;
  const int listing = ::dup(dir);
  if (DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr) {
    while (dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name.starts_with(prefix) && name != prefix) found.emplace_back(name);
    }
    ::closedir(d);
  } else {
    if (listing >= 0) ::close(listing);
    ::close(dir);
    return false;
  }
  found.push_back(prefix);
  bool gone = true;
  for (const std::string& name : found) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      gone &= errno == ENOENT;
      continue;
    }
    // Not a file of this program's making: no part of it.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()) continue;
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) gone = false;
  }
  ::close(dir);
  if (!gone) return false;
  const int again = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (again < 0) return false;
  struct stat now {};
  const bool still =
      ::fstat(again, &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino &&
      (part.file_system.empty() || file_system_id(again, now.st_dev) == part.file_system);
  ::close(again);
  return still;
}

// The note of a part is ".saving-{pid}-{n}" in the data folder, made anew
// (a note an earlier run left for a part it could not reach is never
// written over): none when that name is taken.
struct Note {
  std::string path;  // empty when none could be written
  bool taken = false;
};

// Writes the note of a part: its stem, and the device and file system of
// its folder. A note that cannot be written leaves the part to be removed on
// the way out only.
Note write_note(const std::string& data_dir, std::uint64_t id, const NotedPart& part) {
  if (data_dir.empty()) return {};
  const std::string note =
      (fs::path(data_dir) /
       (std::string(kNotePrefix) + std::to_string(::getpid()) + "-" + std::to_string(id)))
          .string();
  const int fd = ::open(note.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Note{{}, errno == EEXIST};
  std::string text = part.stem + "\n" + std::to_string(part.device) + "\n";
  if (!part.file_system.empty()) text += part.file_system + "\n";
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

// Whether LINE is the id of a file system as file_system_id gives it.
bool file_system_line(std::string_view line) {
  return line.starts_with("fsid:") || line.starts_with("uuid:");
}

// What a whole note of the run PID names: a part of that run's own naming,
// in a folder named whole, the device that folder was on and the id of its
// file system (none in an earlier version's note, nor where none told it).
std::optional<NotedPart> read_note(std::string_view text, pid_t pid) {
  if (!text.ends_with('\n')) return std::nullopt;
  text.remove_suffix(1);
  NotedPart part;
  std::size_t split = text.rfind('\n');
  if (split == std::string_view::npos) return std::nullopt;
  if (file_system_line(text.substr(split + 1))) {
    part.file_system = std::string(text.substr(split + 1));
    text = text.substr(0, split);
    split = text.rfind('\n');
    if (split == std::string_view::npos) return std::nullopt;
  }
  const std::string_view number = text.substr(split + 1);
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), part.device);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size())
    return std::nullopt;
  part.stem = std::string(text.substr(0, split));
  const fs::path stem(part.stem);
  if (part.stem.find('\0') != std::string::npos || !stem.is_absolute() ||
      !own_part_name(stem.filename().string(), pid))
    return std::nullopt;
  return part;
}

}  // namespace

void keep_part_notes_in(const std::string& data_dir) {
  Registry& r = registry();
  std::lock_guard g(r.mutex);
  r.data_dir = data_dir;
}

Result<PartFile> PartFile::begin(const std::string& target) {
  // Named whole, so that a note read at a later start names the same place.
  std::error_code ec;
  const fs::path folder = fs::absolute(target, ec).parent_path();
  if (ec) return fail(system_failure_text(ec.value()));
  NotedPart begun;
  {
    const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (dir < 0 || ::fstat(dir, &st) != 0) {
      const int err = errno;
      if (dir >= 0) ::close(dir);
      return fail(system_failure_text(err));
    }
    begun.device = st.st_dev;
    begun.file_system = file_system_id(dir, st.st_dev);
    ::close(dir);
  }
  Registry& r = registry();
  for (int tries = 0;; ++tries) {
    std::uint64_t id = 0;
    std::string stem, note;
    {
      std::lock_guard g(r.mutex);
      if (r.closing) return fail(kClosingText);
      // Noted before anything of it is made.
      for (int taken = 0;; ++taken) {
        id = ++r.next;
        begun.stem = (folder / part_name(::getpid())).string();
        Note made = write_note(r.data_dir, id, begun);
        if (made.taken && taken < 1000) continue;
        note = std::move(made.path);
        break;
      }
      stem = begun.stem;
      begun.note = note;
      r.parts.emplace(id, begun);
    }
    // The stem's own file, made outside the registry's lock: a slow folder
    // the user chose holds up no other save.
    const int fd =
        ::open(stem.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd >= 0) {
      ::close(fd);
      return PartFile(id, stem);
    }
    const int err = errno;
    {
      std::lock_guard g(r.mutex);
      r.parts.erase(id);
    }
    if (!note.empty()) ::unlink(note.c_str());
    if (err != EEXIST || tries + 1 >= kPartTries) return fail(system_failure_text(err));
  }
}

PartFile::~PartFile() {
  if (id_ == 0) return;
  // Taken out of the registry under its lock; the files go after it, so
  // that a slow folder the user chose holds up no other save.
  NotedPart part;
  {
    Registry& r = registry();
    std::lock_guard g(r.mutex);
    auto it = r.parts.find(id_);
    if (it == r.parts.end()) return;
    part = std::move(it->second);
    r.parts.erase(it);
  }
  // The note goes only with the part: one left on a stick taken out (its
  // folder gone, or no longer on the stick's file system) is removed by the
  // start that finds the stick back.
  if (remove_part(part, false) && !part.note.empty()) ::unlink(part.note.c_str());
}

bool PartFile::place_gone() const {
  NotedPart part;
  {
    Registry& r = registry();
    std::lock_guard g(r.mutex);
    auto it = r.parts.find(id_);
    if (it == r.parts.end()) return false;
    part = it->second;
  }
  const std::string folder = fs::path(part.stem).parent_path().string();
  const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno == ENOENT || errno == ENOTDIR;
  struct stat now {};
  const bool gone =
      ::fstat(dir, &now) != 0 || now.st_dev != part.device ||
      (!part.file_system.empty() && file_system_id(dir, now.st_dev) != part.file_system);
  ::close(dir);
  return gone;
}

Status write_chosen_file(const std::string& path, std::string_view bytes, unsigned mode) {
  ORVEL_TRY(check_chosen_place(path));
  ORVEL_ASSIGN(PartFile part, PartFile::begin(path));
  Status written = replace_file_through(part.stem() + "new", path, bytes, mode);
  // A part removed under the writer by the program's closing is no fault
  // of the place; one whose place went away under it failed for that.
  if (!written && part_files_closing()) return fail(kClosingText);
  if (!written && part.place_gone()) return fail(std::string(kMediumGoneText));
  return written;
}

void remove_part_files() {
  Registry& r = registry();
  std::lock_guard g(r.mutex);
  r.closing = true;
  // The notes stay until their parts are dropped: a writer still under way
  // may make a file of its part after this, and should the program end
  // first, the next start removes it.
  for (const auto& [id, part] : r.parts) remove_part(part, false);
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
      // A note cut short, or one that names anything but a part of that
      // run's own naming, is removed without being followed. One whose
      // part cannot be removed now (its folder not there, or on another
      // file system: a stick taken out, its empty mount point, or another
      // stick in its place, in the same port or another) stays for a later
      // start.
      const auto part = read_note(std::get<std::string>(*read), *pid);
      if (part && !remove_part(*part, true)) continue;
    }
    ::unlink(note.c_str());
  }
}

}  // namespace orvel
