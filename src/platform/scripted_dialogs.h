// The dialogs of the program without a window (orvel --headless): error
// boxes go to standard error, and file dialogs are cancelled or answered
// from a script.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/dialogs.h"

namespace orvel::platform {

// Writes the error box text to standard error: the form without a display.
class StderrDialogs : public Dialogs {
 public:
  std::optional<std::string> file_dialog(const FileDialogRequest&) override { return std::nullopt; }
  void error_box(std::string_view text) override;
};

// Answers dialogs from a script file, one answer per line, in order: a path
// is the chosen file, an empty line or a line "-" a cancel; once the lines
// run out every dialog is cancelled. Open dialogs accept only an existing
// file, as the native one does. Error boxes go to standard error.
// The headless shell takes the file named by ORVEL_DIALOG_SCRIPT.
class ScriptedDialogs : public Dialogs {
 public:
  // The largest script file read: a regular file of at most 1 MiB (some
  // thousands of paths).
  static constexpr std::size_t kMaxDialogScript = std::size_t{1} << 20;

  explicit ScriptedDialogs(std::deque<std::string> answers) : answers_(std::move(answers)) {}
  // Fails for anything but a regular file of at most kMaxDialogScript bytes.
  static Result<std::unique_ptr<ScriptedDialogs>> from_file(const std::filesystem::path& script);
  std::optional<std::string> file_dialog(const FileDialogRequest& request) override;
  void error_box(std::string_view text) override;

 private:
  std::mutex mutex_;
  std::deque<std::string> answers_;
};

}  // namespace orvel::platform
