// A service manager's notification socket for the tests: while it lives,
// NOTIFY_SOCKET (and, when asked, WATCHDOG_USEC) name it to this process and
// the programs it starts; each datagram received is one notification.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "support/testing.h"

namespace testing_support {

class ServiceManager {
 public:
  // watchdog_usec 0: no watchdog.
  explicit ServiceManager(std::uint64_t watchdog_usec = 0);
  ~ServiceManager();
  ServiceManager(const ServiceManager&) = delete;
  ServiceManager& operator=(const ServiceManager&) = delete;

  bool ok() const { return socket_.valid(); }
  // The next notification within timeout_ms; false when none came.
  bool Next(int timeout_ms, std::string* message);
  // Every notification that comes within window_ms.
  std::vector<std::string> During(int window_ms);
  // Waits up to timeout_ms for a notification holding `field` (a line such as
  // "READY=1"); the ones before it are dropped.
  bool WaitFor(const std::string& field, int timeout_ms, std::string* message = nullptr);

 private:
  TempDir dir_;
  platform::UniqueFd socket_;
};

// True when the notification has the line `field`.
bool HasField(const std::string& message, const std::string& field);

}  // namespace testing_support
