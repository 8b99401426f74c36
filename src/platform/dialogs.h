// Native open and save dialogs and the error box, as a small interface so
// the program's code runs the same with a window, headless and under tests.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orvel::platform {

// The one file type a dialog offers besides "all files". `extension` goes
// after "*." and may carry further patterns: "xer;*.xml;*.xlsx".
struct FileFilter {
  std::string name;
  std::string extension;
};

struct FileDialogRequest {
  bool save = false;
  std::string title;
  FileFilter filter;
  std::string initial_name;  // may be empty
  std::string folder;        // where the dialog opens; empty: the toolkit's choice
};

// The caption of the error box and the window's title.
inline constexpr const char* kWindowTitle = "ORVEL | أورفل";
// The name of the catch-all file type.
inline constexpr const char* kAllFilesName = "كل الملفات";

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows the dialog and blocks until it is closed; nothing when cancelled
  // or failed. Never call it on the thread that runs the window's event loop.
  virtual std::optional<std::string> file_dialog(const FileDialogRequest& request) = 0;
  // Shows TEXT under the caption kWindowTitle and returns once it is closed.
  virtual void error_box(std::string_view text) = 0;
};

// The file patterns of a filter: "pdf;*.png" -> {"*.pdf", "*.png"}.
std::vector<std::string> filter_patterns(const FileFilter& filter);

// The initial name as the dialog gets it: each of \ / : * ? " < > | becomes a
// space, and at most 4000 UTF-16 units are kept (a character is never split).
std::string clean_initial_name(std::string_view name);

// TEXT as a dialog shows it: when it holds Arabic, every left-to-right run
// in it (a word with a Latin letter, or digits with a sign or separator: a
// pattern, a path, a code, a date) goes between FIRST STRONG ISOLATE and POP
// DIRECTIONAL ISOLATE, so that the Arabic sentence cannot reorder it:
// "مشروع أورفل (*.cvproj)" keeps "*.cvproj" whole. Quotes, brackets and
// sentence marks at a word's edges stay with the sentence; Latin words with
// only blanks between them are one run. A text without Arabic is unchanged.
std::string isolate_ltr_runs(std::string_view text);

// A saved name without an extension gets the filter's first one ("name" ->
// "name.ohx"), as a typed name does in the native save dialog.
std::string with_default_extension(const FileFilter& filter, std::string path);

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

// For tests: records every request and error box, answers from a queue.
class FakeDialogs : public Dialogs {
 public:
  std::optional<std::string> file_dialog(const FileDialogRequest& request) override {
    std::lock_guard g(mutex);
    requests.push_back(request);
    if (answers.empty()) return std::nullopt;
    auto a = std::move(answers.front());
    answers.pop_front();
    return a;
  }
  void error_box(std::string_view text) override {
    std::lock_guard g(mutex);
    boxes.emplace_back(text);
  }
  std::mutex mutex;
  std::deque<std::optional<std::string>> answers;
  std::vector<FileDialogRequest> requests;
  std::vector<std::string> boxes;
};

}  // namespace orvel::platform
