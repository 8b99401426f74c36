// Opens a file, folder or link with the user's preferred program: xdg-open,
// started with an argument vector (never through a shell) and given a moment
// to say that no program opens the target; it is not awaited beyond that.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orvel::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open(std::string_view target) = 0;
  // Shows the folder that holds FILE, never the file itself; by default the
  // folder is opened.
  virtual Status reveal(std::string_view file);
};

class XdgOpener : public Opener {
 public:
  explicit XdgOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
  // A target starting with '-' would read as an option: it is refused.
  // xdg-open ending at once with a failure (no program for the target on
  // this computer) is an Arabic error naming the target, its status after.
  Status open(std::string_view target) override;
  // The file manager's ShowItems over the session bus selects the file in
  // its folder; without one, the folder is opened.
  Status reveal(std::string_view file) override;

 private:
  std::string program_;
};

class FakeOpener : public Opener {
 public:
  Status open(std::string_view target) override {
    opened.emplace_back(target);
    return ok();
  }
  std::vector<std::string> opened;
};

}  // namespace orvel::platform
