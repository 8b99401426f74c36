/*
 * Reads a dialog script once into a queue of lines, then answers each file dialog by taking the
 * line at the front. That queue is guarded by a mutex, as dialogs may be asked for from several
 * threads. A line is spent even when it leads to a cancel, so the script must follow the order of
 * the dialogs. Error boxes are printed to standard error.
 */
#include "platform/scripted_dialogs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orvel::platform {

void StderrDialogs::error_box(std::string_view text) {
  std::fprintf(stderr, "%s: %.*s\n", kWindowTitle, int(text.size()), text.data());
  std::fflush(stderr);
}

Result<std::unique_ptr<ScriptedDialogs>> ScriptedDialogs::from_file(
    const std::filesystem::path& script) {
  const std::string cannot = "cannot read the dialog script " + script.string();
  // Non-blocking, so a pipe or a device named here cannot hold the start.
  int fd = ::open(script.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(cannot + ": " + std::strerror(errno));
  std::string text;
  struct stat st {};
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  bool small = regular && std::uintmax_t(st.st_size) <= kMaxDialogScript;
  if (small) {
    // Read up to one byte past the limit: a file that grew meanwhile is refused too.
    text.resize(kMaxDialogScript + 1);
    std::size_t got = 0;
    // An interrupted read sets n to 0, so the loop step adds nothing and the read is tried again;
    // end of file leaves the loop.
    for (ssize_t n; got < text.size(); got += std::size_t(n)) {
      n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR)
        n = 0;
      else if (n <= 0)
        break;
    }
    text.resize(got);
    small = got <= kMaxDialogScript;
  }
  ::close(fd);
  if (!regular) return fail(cannot + ": not a regular file");
  if (!small) return fail(cannot + ": larger than " + std::to_string(kMaxDialogScript) + " bytes");
  std::deque<std::string> lines;
  std::size_t start = 0;
  // Inner empty lines are kept as answers, but a newline at the very end adds none: "a\n\nb\n"
  // gives "a", "" and "b".
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return std::make_unique<ScriptedDialogs>(std::move(lines));
}

std::optional<std::string> ScriptedDialogs::file_dialog(const FileDialogRequest& request) {
  std::string answer;
  {
    // The lock covers only the queue; the file check below runs without it.
    std::lock_guard g(mutex_);
    if (answers_.empty()) return std::nullopt;
    answer = std::move(answers_.front());
    answers_.pop_front();
  }
  if (answer.empty() || answer == "-") return std::nullopt;
  std::error_code ec;
  if (!request.save && !std::filesystem::is_regular_file(answer, ec)) return std::nullopt;
  return answer;
}

void ScriptedDialogs::error_box(std::string_view text) { StderrDialogs().error_box(text); }

}  // namespace orvel::platform
