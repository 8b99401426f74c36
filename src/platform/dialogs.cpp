/*
 * Prepares filters and names for file dialogs and implements dialogs that need no window. A script
 * file is read into a queue of answers, and each scripted file dialog takes the next one, so the
 * order of lines must match the order of the dialogs. Error boxes become lines on stderr.
 */
#include "platform/dialogs.h"

#include <cstdio>
#include <fstream>

#include "core/unicode.h"

namespace orvel::platform {
namespace {}  // namespace

std::vector<std::string> filter_patterns(const FileFilter& filter) {
  std::vector<std::string> out;
  // "pdf;*.png" is "*." + "pdf;*.png" split at ';'.
  std::string all = "*." + filter.extension;
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t end = all.find(';', start);
    if (end == std::string::npos) end = all.size();
    std::string p = all.substr(start, end - start);
    // Empty pieces, as between the two marks of "a;;b", yield no pattern.
    if (!p.empty()) out.push_back(p);
    start = end + 1;
  }
  return out;
}

std::string clean_initial_name(std::string_view name) {
  constexpr std::string_view kForbidden = "\\/:*?\"<>|";
  constexpr std::size_t kMaxUnits = 4000;
  std::string out;
  std::size_t units = 0;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t start = i;
    char32_t c = next_char(name, i);
    std::size_t u = c > 0xFFFF ? 2 : 1;  // UTF-16 units of this character
    // The limit is tested before anything is copied, so a two-unit character is kept whole or left
    // out.
    if (units + u > kMaxUnits) break;
    units += u;
    if (c < 0x80 && kForbidden.find(char(c)) != std::string_view::npos)
      out.push_back(' ');
    else
      out.append(name.substr(start, i - start));
  }
  return out;
}

std::string with_default_extension(const FileFilter& filter, std::string path) {
  std::string_view base = path;
  if (auto slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
  if (base.empty() || base.find('.') != std::string_view::npos) return path;
  auto patterns = filter_patterns(filter);
  if (patterns.empty() || patterns[0].size() < 3 ||
      patterns[0].find_first_of("*?", 1) != std::string::npos)
    return path;
  // Dropping the '*' of "*.db" leaves ".db" to append.
  return path + patterns[0].substr(1);
}

void StderrDialogs::error_box(std::string_view text) {
  // A string_view need not end in a null byte, so the length is passed as the precision.
  std::fprintf(stderr, "%s: %.*s\n", kWindowTitle, int(text.size()), text.data());
  std::fflush(stderr);
}

Result<std::unique_ptr<ScriptedDialogs>> ScriptedDialogs::from_file(
    const std::filesystem::path& script) {
  std::ifstream in(script);
  if (!in) return fail("cannot read the dialog script " + script.string());
  std::deque<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    // Scripts with CRLF line ends would otherwise leave '\r' on each path, and "-" would not be
    // recognised.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Empty lines are kept, because each one is an answer that cancels a dialog.
    lines.push_back(line);
  }
  return std::make_unique<ScriptedDialogs>(std::move(lines));
}

std::optional<std::string> ScriptedDialogs::file_dialog(const FileDialogRequest& request) {
  std::string answer;
  {
    // The lock covers just the queue; the file check below runs without it.
    std::lock_guard g(mutex_);
    if (answers_.empty()) return std::nullopt;
    answer = std::move(answers_.front());
    answers_.pop_front();
  }
  // A cancelling answer has already left the queue, so the next dialog gets the following line.
  if (answer.empty() || answer == "-") return std::nullopt;
  std::error_code ec;
  // A file to open must exist as a regular file, while a save path is returned unchecked. With ec,
  // a failed lookup counts as no file instead of throwing.
  if (!request.save && !std::filesystem::is_regular_file(answer, ec)) return std::nullopt;
  return answer;
}

void ScriptedDialogs::error_box(std::string_view text) { StderrDialogs().error_box(text); }

}  // namespace orvel::platform
