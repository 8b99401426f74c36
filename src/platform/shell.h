// The window shell's contract with the program: how the page's commands
// reach the dispatcher, how events reach the page, and what the program can
// ask of the window. The GTK window shell (window_shell.h) and the headless
// shell (headless.h) both implement it.
//
// Commands. The shell calls Invoke once per request of the page, on one of
// its command threads, never on the thread that runs the window's event loop,
// so a long command never freezes the window and a dialog opened by one
// command never runs a second command on the same thread while the first
// holds the database lock. Invoke calls its Reply exactly once, before
// returning or later from any thread:
//   reply(true,  RESULT)  RESULT is the JSON text the page receives;
//   reply(false, TEXT)    TEXT is the error text, shown to the user as it is.
// Several commands may run at once on different threads; bodies serialise
// on the database lock. CMD and ARGS_JSON are valid only during the call:
// Invoke reads what it needs before it returns.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/dialogs.h"

namespace orvel::platform {

using Reply = std::function<void(bool ok, std::string json_or_error)>;
using Invoke = std::function<void(std::string_view cmd, std::string_view args_json, Reply reply)>;

class Shell : public Dialogs {
 public:
  // Sends the event NAME with the JSON text PAYLOAD to the page; any thread.
  // An event sent before the page has loaded is lost.
  virtual void emit(std::string_view name, std::string_view payload_json) = 0;
  // Un-minimises the window "main" and gives it the focus; any thread.
  virtual void present() = 0;
  // Runs TASK on the shell's main thread (headless: one task at a time).
  virtual void post(std::function<void()> task) = 0;
};

// What the program hands the shell to run.
struct ShellHooks {
  // The set-up step: runs once, on the main thread, after the window "main"
  // exists. A failure ends the program with exit code 1 (the step shows its
  // own error box where it should).
  std::function<Status(Shell&)> setup;
  Invoke invoke;
  // Runs on the main thread when the shell stops serving, before it is torn
  // down: whatever feeds it from other threads stops here.
  std::function<void()> stop;
};

}  // namespace orvel::platform
