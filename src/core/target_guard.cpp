#include "core/target_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "core/failure_text.h"
#include "core/file_io.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Identity&) const = default;
};

Identity identity_of(const struct stat& st) { return Identity{st.st_dev, st.st_ino}; }

// The file at PATH, links followed; none when there is none.
std::optional<Identity> identity_of_path(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity_of(st);
}

struct Guard {
  std::mutex mutex;
  std::string data_dir;
  std::vector<std::string> files;
  std::vector<std::string> open_folders;
  std::vector<std::string> more_folders;
};

Guard& guard() {
  static Guard g;
  return g;
}

// Whether this thread runs a command that hands its files over.
thread_local bool t_handing_over = false;

// Whether the folder at FD, or one above it, is one of the folders GUARDED,
// without one of the folders OPEN on the way. Each folder is known by its
// device and inode, so that it is found however it is reached: a folder
// bound elsewhere leads up to where it is bound, not to the folder it
// lies in.
bool within(int fd, const std::vector<Identity>& guarded, const std::vector<Identity>& open) {
  for (int depth = 0; fd >= 0 && depth < 4096; ++depth) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) break;
    const bool refused = std::ranges::find(guarded, identity_of(st)) != guarded.end();
    if (refused || std::ranges::find(open, identity_of(st)) != open.end()) {
      ::close(fd);
      return refused;
    }
    const int up = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat above {};
    const bool top = up < 0 || ::fstat(up, &above) != 0 || identity_of(above) == identity_of(st);
    ::close(fd);
    if (top) {
      if (up >= 0) ::close(up);
      return false;
    }
    fd = up;
  }
  if (fd >= 0) ::close(fd);
  return false;
}

// The names of PATH made absolute and plain, from the root down.
std::vector<std::string> names_of(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  std::vector<std::string> out;
  for (const fs::path& name : p)
    if (!name.empty() && name != ".") out.push_back(name.string());
  return out;
}

// Whether PATH lies in FOLDER not made yet, or takes the place of it or of
// a folder on the way to it that is not there either: by name alone.
bool in_place_of_folder(const std::string& path, const std::string& folder) {
  const std::vector<std::string> p = names_of(path), f = names_of(folder);
  if (f.empty() || p.empty()) return false;
  const std::size_t common = static_cast<std::size_t>(
      std::mismatch(f.begin(), f.end(), p.begin(), p.end()).first - f.begin());
  if (common == f.size()) return true;
  // A folder on the way that is there takes no file's place.
  struct stat st {};
  return common == p.size() && !(::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// The nearest folder of PATH that is there, opened to be looked at.
int nearest_folder(const std::string& path) {
  fs::path p = fs::path(path).parent_path();
  for (;;) {
    const std::string at = p.empty() ? "." : p.string();
    const int fd = ::open(at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (p.empty() || p == p.root_path()) return -1;
    p = p.parent_path();
  }
}

// check_chosen_target of a PATH whose text is checked.
Status guard_target(const std::string& path) {
  std::string data_dir;
  std::vector<std::string> files, open_folders, more_folders;
  {
    Guard& r = guard();
    std::lock_guard g(r.mutex);
    data_dir = r.data_dir;
    files = r.files;
    open_folders = r.open_folders;
    more_folders = r.more_folders;
  }
  if (data_dir.empty()) return ok();
  // The target itself, links followed: the live files are looked at now, as
  // the engine makes and removes its side files; one not there at the moment
  // is caught by its folder and name.
  const auto target = identity_of_path(path);
  const auto target_folder = identity_of_path(fs::path(path).parent_path().string());
  for (const std::string& f : files) {
    if (target && identity_of_path(f) == target) return fail(std::string(kLiveDatabaseText));
    if (!target && target_folder && fs::path(path).filename() == fs::path(f).filename() &&
        identity_of_path(fs::path(f).parent_path().string()) == target_folder)
      return fail(std::string(kLiveDatabaseText));
  }
  // The open folders are the data folder's like the rest of it unless this
  // thread hands its files over: guarded by their own identity too, so that
  // one bound elsewhere is still found.
  std::vector<Identity> guarded, open;
  if (auto data = identity_of_path(data_dir)) guarded.push_back(*data);
  for (const std::string& f : open_folders)
    if (auto id = identity_of_path(f)) (t_handing_over ? open : guarded).push_back(*id);
  if (!guarded.empty() && within(nearest_folder(path), guarded, open))
    return fail(std::string(kDataFolderText));
  for (const std::string& folder : more_folders) {
    auto id = identity_of_path(folder);
    if (id ? within(nearest_folder(path), {*id}, {}) : in_place_of_folder(path, folder))
      return fail(std::string(kDataFolderText));
  }
  return ok();
}

}  // namespace

void guard_program_data(const std::string& data_dir, std::vector<std::string> files,
                        std::vector<std::string> open_folders,
                        std::vector<std::string> more_folders) {
  Guard& r = guard();
  std::lock_guard g(r.mutex);
  r.data_dir = data_dir;
  r.files = std::move(files);
  r.open_folders = std::move(open_folders);
  r.more_folders = std::move(more_folders);
}

HandOverScope::HandOverScope() : previous_(std::exchange(t_handing_over, true)) {}

HandOverScope::~HandOverScope() { t_handing_over = previous_; }

Status check_chosen_target(const std::string& path) {
  ORVEL_TRY(check_path_text(path));
  return guard_target(path);
}

Status check_chosen_place(const std::string& path) {
  ORVEL_TRY(check_path_text(path));
  if (path.empty()) return fail(std::string(kNoPathText));
  ORVEL_TRY(guard_target(path));
  ORVEL_TRY(refuse_non_regular(path));
  const fs::path target(path);
  const std::string folder =
      target.parent_path().empty() ? std::string(".") : target.parent_path().string();
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return fail(system_failure_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail(system_failure_text(ENOTDIR));
  if (::access(folder.c_str(), W_OK) != 0) return fail(system_failure_text(errno));
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (limit > 0 && target.filename().string().size() > static_cast<std::size_t>(limit))
    return fail(system_failure_text(ENAMETOOLONG));
  return ok();
}

}  // namespace orvel
