// The signals that ask the program to end (SIGTERM as a desktop session
// ends, SIGINT from a terminal, SIGHUP when its terminal goes) turned into
// one call on a thread of its own, so that the program closes its data
// before it ends instead of dying where it stands.
#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace orvel::platform {

class StopSignals {
 public:
  // From now on the first of the three signals calls ON_STOP once, on the
  // watching thread; later ones are ignored. A signal ignored when the watch
  // begins (a start under nohup ignores SIGHUP) stays ignored. Null when the
  // watch cannot be set up (the signals then keep their action).
  static std::unique_ptr<StopSignals> start(std::function<void()> on_stop);
  // Gives the signals their earlier action back and ends the watching thread.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  StopSignals() = default;
  void watch();

  std::function<void()> on_stop_;
  std::thread thread_;
};

}  // namespace orvel::platform
