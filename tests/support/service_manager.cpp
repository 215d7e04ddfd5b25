/*
 * Acts as the receiving end of service notifications. The constructor binds a datagram Unix socket
 * in a temporary directory and exports its path in NOTIFY_SOCKET, and in WATCHDOG_USEC when asked,
 * so processes started afterwards inherit them; the destructor unsets them. Next reads one
 * datagram within a poll timeout. During and WaitFor call Next repeatedly against one overall
 * deadline, and HasField matches a notification line by line.
 */
#include "support/service_manager.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>

#include "platform/clock.h"

namespace testing_support {

ServiceManager::ServiceManager(std::uint64_t watchdog_usec) {
  const std::string path = dir_.File("notify");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path plus its terminator must fit sun_path. When it does not, the socket stays invalid,
  // ok() is false and the environment is left unchanged.
  if (path.size() >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
  // WATCHDOG_PID is then removed from this process's environment, so a value inherited from it is
  // not passed on.
  socket_ = std::move(fd);
  ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
  ::unsetenv("WATCHDOG_PID");
  if (watchdog_usec != 0) {
    ::setenv("WATCHDOG_USEC", std::to_string(watchdog_usec).c_str(), 1);
  } else {
    ::unsetenv("WATCHDOG_USEC");
  }
}

ServiceManager::~ServiceManager() {
  ::unsetenv("NOTIFY_SOCKET");
  ::unsetenv("WATCHDOG_USEC");
}

bool ServiceManager::Next(int timeout_ms, std::string* message) {
  if (!socket_.valid()) return false;
  pollfd p{socket_.get(), POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return false;
  char buffer[4096];
  // A datagram larger than 4096 bytes is cut, and its remaining bytes are discarded by recv.
  const ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, 0);
  if (n < 0) return false;
  message->assign(buffer, static_cast<std::size_t>(n));
  return true;
}

std::vector<std::string> ServiceManager::During(int window_ms) {
  std::vector<std::string> got;
  // The remaining time is recomputed after each message, so the whole collection takes about
  // window_ms however many messages arrive.
  const std::int64_t end = platform::MonotonicMs() + window_ms;
  std::string message;
  for (std::int64_t left = window_ms; left > 0; left = end - platform::MonotonicMs())
    if (Next(static_cast<int>(left), &message)) got.push_back(message);
  return got;
}

bool ServiceManager::WaitFor(const std::string& field, int timeout_ms, std::string* message) {
  const std::int64_t end = platform::MonotonicMs() + timeout_ms;
  std::string got;
  for (std::int64_t left = timeout_ms; left > 0; left = end - platform::MonotonicMs()) {
    // Any wait that ends without a message ends WaitFor with false. Messages that do not hold the
    // field are dropped.
    if (!Next(static_cast<int>(left), &got)) return false;
    if (HasField(got, field)) {
      if (message) *message = got;
      return true;
    }
  }
  return false;
}

bool HasField(const std::string& message, const std::string& field) {
  std::size_t at = 0;
  // Using <= also compares the empty line after a final '\n'.
  while (at <= message.size()) {
    std::size_t eol = message.find('\n', at);
    // The whole line must equal field, so "READY=1" does not match a line "READY=10".
    if (message.compare(at, eol == std::string::npos ? std::string::npos : eol - at, field) == 0) return true;
    if (eol == std::string::npos) break;
    at = eol + 1;
  }
  return false;
}

}  // namespace testing_support
