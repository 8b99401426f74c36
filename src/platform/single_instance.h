// One running instance per user, over a Unix socket under $XDG_RUNTIME_DIR.
//
// The first start binds the socket and listens; a later start connects,
// hands over its argument list and working folder, waits for the first
// instance to acknowledge, and ends. Both sides check that the peer runs
// under the same user id; a peer of another user is dropped unheard.
//
// Wire form (second -> first): a 4-byte little-endian length, then that many
// bytes: the working folder and each argument, every one ended by a NUL byte.
// The first instance answers one byte: 'k' once it has taken the message, or
// 'c' when it is closing and takes no more. A second start told 'c' waits
// for the first instance to end and then starts in its place.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/result.h"

namespace orvel::platform {

// What a second start hands over.
struct SecondStart {
  std::vector<std::string> args;  // program path first
  std::string cwd;                // the second process's working folder
};

// $XDG_RUNTIME_DIR/com.corvantis.planner.sock; without XDG_RUNTIME_DIR a
// private folder /tmp/orvel-UID (created 0700, owner checked) holds it.
Result<std::filesystem::path> instance_socket_path();

class SingleInstance {
 public:
  // The outcome for a process that found another instance running: it has
  // handed its arguments over and should end with exit code 0.
  struct HandedOver {};
  // Another instance runs and nothing was handed to it (see HandOver::No).
  struct AlreadyRunning {};
  // The running instance was closing, and still was when the wait ended.
  struct StillClosing {};
  using Outcome =
      std::variant<std::unique_ptr<SingleInstance>, HandedOver, AlreadyRunning, StillClosing>;

  // Whether a second start hands its arguments over (a window start) or only
  // learns that another instance runs (a start that has nothing to hand over).
  enum class HandOver { Yes, No };

  // Becomes the running instance, or hands ARGS and CWD to the one that runs.
  // One that is closing is waited for, up to CLOSING_WAIT, and this start
  // then becomes the running instance in its place.
  static Result<Outcome> acquire(const std::filesystem::path& socket_path,
                                 const std::vector<std::string>& args, const std::string& cwd,
                                 HandOver hand_over = HandOver::Yes,
                                 std::chrono::milliseconds closing_wait = std::chrono::seconds(30));

  ~SingleInstance();  // stops listening and removes the socket
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts the listening thread; ON_SECOND runs on that thread, once per
  // second start, one at a time, and answers whether it took the start
  // (false: the program is closing, and the second start waits for its end).
  void listen(std::function<bool(SecondStart)> on_second);

 private:
  SingleInstance(int fd, std::filesystem::path path);
  void serve();

  int fd_;
  int wake_[2] = {-1, -1};
  std::filesystem::path path_;
  std::function<bool(SecondStart)> on_second_;
  std::thread thread_;
};

// Encodes and decodes the hand-over message (exposed for tests).
std::string encode_second_start(const SecondStart& s);
Result<SecondStart> decode_second_start(std::string_view bytes);

}  // namespace orvel::platform
