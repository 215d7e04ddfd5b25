// Runs one of the project's executables as a child process for end-to-end
// tests; every wait is bounded.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

// Path of an executable built next to the tests (build/<name>).
std::string BuiltExecutable(const std::string& name);

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts program with args; stdout and stderr go to the given files (empty:
  // inherited). False when it cannot be started.
  bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& stdout_path = "",
             const std::string& stderr_path = "");
  bool Signal(int sig);
  // Waits at most timeout_ms; true with the exit status (or 128 + signal)
  // when it ended.
  bool Wait(int timeout_ms, int* status);
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Runs a program to its end (bounded); returns its exit status, or -1 on
// time-out (the child is killed). Output is captured into *out when given.
int RunProgram(const std::string& program, const std::vector<std::string>& args, int timeout_ms,
               std::string* out = nullptr, std::string* err = nullptr);

// Waits until pred() holds or timeout_ms passes, polling every 20 ms.
template <typename Pred>
bool WaitFor(Pred pred, int timeout_ms);

}  // namespace testing_support

#include "platform/clock.h"

template <typename Pred>
bool testing_support::WaitFor(Pred pred, int timeout_ms) {
  std::int64_t end = platform::MonotonicMs() + timeout_ms;
  while (!pred()) {
    if (platform::MonotonicMs() > end) return false;
    platform::SleepMs(20);
  }
  return true;
}
