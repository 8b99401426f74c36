// Handing work to the thread that runs the window's event loop.
#pragma once

#include <functional>

namespace orvel::platform {

// Runs TASK on the main thread (the default main context) soon; any thread.
void post_to_main(std::function<void()> task);

// Whether the calling thread runs the window's event loop.
bool on_main_thread();

}  // namespace orvel::platform
