// Starting outside programs: an argument vector handed to posix_spawn, never
// a shell; optionally in a process group of their own so that a program that
// hangs can be ended with everything it started.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/result.h"

namespace orvel::platform {

struct ProcessOptions {
  // The child leads a new process group (its id is the child's pid).
  bool own_group = false;
  // Standard input and output go to /dev/null: the headless program's own
  // output is its reply channel. Standard error is inherited.
  bool quiet = false;
};

// Starts PROGRAM (a path, not looked up on PATH) with ARGS after it.
// Fails with the system's text.
Result<pid_t> start_process(const std::string& program, const std::vector<std::string>& args,
                            const ProcessOptions& options = {});

// Waits for the child PID to end until DEADLINE; true when it ended (and was
// reaped), false when it still runs.
bool wait_process_until(pid_t pid, std::chrono::steady_clock::time_point deadline);

// Kills the process group led by the child PID and reaps the child.
void kill_process_group(pid_t pid);

// Reaps the child PID on a detached thread whenever it ends, so it never
// lingers as a zombie.
void reap_in_background(pid_t pid);

}  // namespace orvel::platform
