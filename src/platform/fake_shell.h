// A shell for tests: records events and window requests, runs posted tasks
// at once, and answers dialogs through FakeDialogs.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dialogs.h"
#include "platform/shell.h"

namespace orvel::platform {

class FakeShell : public Shell {
 public:
  void emit(std::string_view name, std::string_view payload_json) override {
    std::lock_guard g(mutex);
    events.emplace_back(name, payload_json);
  }
  void present() override {
    std::lock_guard g(mutex);
    ++presented;
  }
  void post(std::function<void()> task) override { task(); }
  std::optional<std::string> file_dialog(const FileDialogRequest& request) override {
    return dialogs.file_dialog(request);
  }
  void error_box(std::string_view text) override { dialogs.error_box(text); }

  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  int presented = 0;
  FakeDialogs dialogs;
};

}  // namespace orvel::platform
