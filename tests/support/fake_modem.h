// The fake Hayes modem (build/fake-modem) as a child process on a
// pseudo-terminal: started with its options, its device pointed at by the
// terminal's modem settings, and what it saw (events, captured bytes) read
// back. Every wait is bounded.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"

namespace testing_support {

class FakeModemProcess {
 public:
  // Starts it with the given options (besides the files it is given here)
  // and waits until its device exists; false when it did not come up.
  bool Start(const std::string& dir, const std::vector<std::string>& options);
  void Stop();
  const std::string& device() const { return device_; }
  // One line per event (commands, dial, escape, hang-up ...).
  std::vector<std::string> Events() const;
  bool WaitEvent(const std::string& event, int timeout_ms = 5000) const;
  // The bytes the terminal sent after CONNECT.
  std::string Captured() const;

 private:
  ChildProcess child_;
  std::string device_, events_, capture_;
};

// Points the terminal's modem settings (thread's store slot) at `device` as
// line device 0, with a dialable and a displayed address.
void UseModemDevice(unsigned dwThread, const std::string& device, const std::string& dialAddr = "33334444",
                    const std::string& displayAddr = "+55 (11) 3333-4444");

}  // namespace testing_support
