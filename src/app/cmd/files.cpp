#include "app/cmd/files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "app/cmd/areas.h"
#include "app/dispatch/gates.h"
#include "app/dispatch/glue.h"
#include "app/edit/frame.h"
#include "app/edit/undo_history.h"
#include "app/state.h"
#include "core/unicode.h"
#include "store/project_file.h"

namespace orvel {
namespace {

std::string system_text(int err) { return std::error_code(err, std::system_category()).message(); }

const platform::FileFilter& project_filter() {
  static const platform::FileFilter filter{"مشروع أورفل (*.cvproj)", "cvproj"};
  return filter;
}

// Closes a descriptor when dropped.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The file read and checked as a project file, before any lock is taken.
Result<json::Value> read_and_check(const std::string& path) {
  ORVEL_ASSIGN(std::string text, read_project_file_text(path));
  return check_project_file(text);
}

}  // namespace

Result<std::string> read_project_file_text(const std::string& path) {
  const std::string cannot_read = "تعذّرت قراءة الملف: ";
  // Non-blocking, so that opening a pipe does not wait for a writer.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (f.fd < 0) return fail(cannot_read + system_text(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail(cannot_read + system_text(errno));
  if (!S_ISREG(st.st_mode))
    return fail(cannot_read + system_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  std::string text;
  text.resize(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), kProjectFileMaxBytes) +
              1);
  std::size_t have = 0;
  for (;;) {
    if (have == text.size()) {
      if (have > kProjectFileMaxBytes) break;
      text.resize(std::min(have * 2 + 4096, kProjectFileMaxBytes + 1));
    }
    ssize_t n = ::read(f.fd, text.data() + have, text.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(cannot_read + system_text(errno));
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > kProjectFileMaxBytes) return fail("الملف كبير جداً — ليس ملف مشروع أورفل");
  text.resize(have);
  if (!is_valid_utf8(text)) return fail("الملف ليس ملف مشروع أورفل (.cvproj)");
  return text;
}

Status write_file_replacing(const std::string& path, std::string_view bytes) {
  std::string temp = path + ".part-XXXXXX";
  Fd f{::mkstemp(temp.data())};
  if (f.fd < 0) return fail(system_text(errno));
  auto abandon = [&](int err) {
    ::unlink(temp.c_str());
    return fail(system_text(err));
  };
  // mkstemp makes the file private; a saved file gets the usual mode.
  struct stat old {};
  const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  if (::fchmod(f.fd, mode) != 0) return abandon(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(f.fd) != 0) return abandon(errno);
  const int fd = std::exchange(f.fd, -1);
  if (::close(fd) != 0) return abandon(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon(errno);
  return ok();
}

Result<std::optional<std::string>> save_project_file(AppHandle& app, AppState& state,
                                                     std::int64_t project_id,
                                                     std::optional<std::string> path) {
  ORVEL_TRY(current_user(state));
  ProjectFileExport file;
  {
    ORVEL_ASSIGN(auto db, state.db.lock());
    ORVEL_ASSIGN(file, export_project(*db, project_id));
  }
  if (!path) {
    path = show_file_dialog(app, true, "حفظ المشروع كملف", project_filter(), file.file_name);
    if (!path) return std::optional<std::string>();
  }
  Status written = write_file_replacing(*path, file.text);
  if (!written) return fail("تعذّرت كتابة الملف: " + written.error());
  return path;
}

Result<std::optional<ProjectFileOpenResult>> open_project_file(AppHandle& app, AppState& state,
                                                               std::optional<std::string> path) {
  ORVEL_TRY(require_writer(state, kWriterRoles));
  if (!path) {
    path = show_file_dialog(app, false, "فتح ملف مشروع", project_filter(), "");
    if (!path) return std::optional<ProjectFileOpenResult>();
  }
  // Read and parse without the lock: a large file holds up nobody else.
  ORVEL_ASSIGN(json::Value doc, read_and_check(*path));
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(ProjectFilePreview preview, preview_project_document(*db, doc));
  return std::optional<ProjectFileOpenResult>(ProjectFileOpenResult{*path, std::move(preview)});
}

Result<CalcSummary> import_project_file(AppState& state, std::string path, std::string code,
                                        std::string name) {
  ORVEL_ASSIGN(User user, require_writer(state, kWriterRoles));
  ORVEL_ASSIGN(json::Value doc, read_and_check(path));
  ORVEL_ASSIGN(auto db, state.db.lock());
  ORVEL_ASSIGN(std::int64_t id, import_project_document(*db, std::move(doc), code, name));
  ORVEL_TRY(sql::execute(*db, "UPDATE projects SET created_by=? WHERE id=?", user.id, id));
  return recalc_and_store(*db, id);
}

namespace {

constexpr CommandRow kRows[] = {
    command<&import_project_file>("import_project_file", kOffice, kSync, "path", "code", "name"),
    command<&open_project_file>("open_project_file", kOffice, kSync, "path"),
    command<&save_project_file>("save_project_file", kOffice, kSync, "projectId", "path"),
};
static_assert(valid_command_table(kRows));

}  // namespace

std::span<const CommandRow> files_commands() { return kRows; }

}  // namespace orvel
