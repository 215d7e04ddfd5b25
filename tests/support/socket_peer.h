// One end of a loopback TCP connection as the tests drive it: the host's side
// of a connection the terminal made, or a client of the host simulator. Every
// read waits at most its timeout.
#pragma once

#include <string>

#include "platform/fs.h"

namespace testing_support {

class SocketPeer {
 public:
  SocketPeer() = default;
  explicit SocketPeer(platform::UniqueFd fd) : fd_(std::move(fd)) {}

  // Connects to 127.0.0.1:port.
  bool Connect(int port, int timeout_ms = 5000);
  // Up to n bytes, waiting at most timeout_ms for all of them.
  std::string Read(std::size_t n, int timeout_ms = 3000);
  // What arrives first within timeout_ms, and whatever follows it within
  // settle_ms of the last bytes; empty when nothing came.
  std::string ReadSome(int timeout_ms = 3000, int settle_ms = 20);
  // Bytes up to and including `end` (fewer when time runs out first).
  std::string ReadUntil(char end, int timeout_ms = 3000);
  bool Write(const std::string& bytes);
  // True when the other end closed the connection within timeout_ms; bytes
  // that arrive meanwhile are dropped.
  bool WaitClosed(int timeout_ms = 3000);
  void Close() { fd_.reset(); }
  // Ends the connection with a reset instead of an orderly close.
  void Reset();
  int fd() const { return fd_.get(); }

 private:
  // Takes what has arrived into pending_ within timeout_ms: 1 bytes, 0
  // nothing yet, -1 closed or failed.
  int Fill(int timeout_ms);

  platform::UniqueFd fd_;
  std::string pending_;
};

}  // namespace testing_support
