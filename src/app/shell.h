// The program's start-up on the window shell or the headless shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvel {

inline constexpr int kExitFatal = 101;
// A headless start while another instance runs for the same user.
inline constexpr int kExitAlreadyRunning = 2;
// A start that waited for the running instance to finish closing, in vain.
inline constexpr int kExitStillClosing = 3;
// What that start tells the user.
inline constexpr std::string_view kStillClosingText =
    "أورفل ما زال يُغلَق — انتظر حتى يُغلَق ثم افتحه من جديد";

// Start-up in order: the single-instance guard (a second start hands its
// arguments over and returns 0; one that finds the running instance closing
// waits for its end and starts in its place, or after a while says so and
// returns kExitStillClosing; a second headless start says so on standard
// error and returns kExitAlreadyRunning); the page table checked on a thread with an
// 8 MiB stack; the shell (a window, or with "--headless" the line protocol on
// stdin/stdout); the set-up step; then the page's commands until the window
// closes or the input ends. Returns the exit code: 0, 1 after a failed
// set-up (its reason shown or written to standard error), 2 for a second
// headless start, 101 when the shell cannot start ("error while running Orvel").
int run(const std::vector<std::string>& args);

}  // namespace orvel
