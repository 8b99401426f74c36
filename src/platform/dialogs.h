// Open and save dialogs and the error box, as a small interface so the
// program's code runs the same with a window (the toolkit's dialogs,
// window/gtk_dialogs.h), headless (scripted_dialogs.h) and under tests
// (FakeDialogs below). What the dialogs show is shaped in dialog_texts.h.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
