/*
 * Client side of a loopback TCP connection for tests, reading through a pending_ buffer that Fill
 * appends to and the read calls drain. Fill waits for readability and appends the bytes of one
 * recv. Read, ReadSome, ReadUntil and WaitClosed each compute one deadline up front and pass Fill
 * the time still left, taken from Left.
 */
#include "support/socket_peer.h"

#include <algorithm>
#include <cstdint>

#include "platform/clock.h"
#include "platform/socket.h"

namespace testing_support {

namespace {

// Clamped at 0, so a deadline that has passed gives a zero-length wait instead of a negative one.
int Left(std::int64_t end) { return static_cast<int>(std::max<std::int64_t>(end - platform::MonotonicMs(), 0)); }

}  // namespace

bool SocketPeer::Connect(int port, int timeout_ms) {
  std::uint32_t addr = 0;
  platform::ParseDottedIPv4("127.0.0.1", &addr);
  // Clears bytes left over from a previous connection.
  pending_.clear();
  return platform::SocketConnect(addr, static_cast<std::uint16_t>(port), timeout_ms, &fd_) == 0;
}

void SocketPeer::Reset() {
  platform::SocketResetOnClose(fd_.get());
  fd_.reset();
}

// Returns 1 when bytes were appended, 0 when nothing arrived in time, and -1 on an error or when
// the peer has closed (a recv of 0 bytes).
int SocketPeer::Fill(int timeout_ms) {
  std::int64_t end = platform::MonotonicMs() + timeout_ms;
  for (;;) {
    bool ready = false;
    if (platform::SocketWaitReadable(fd_.get(), Left(end), &ready) != 0) return -1;
    if (!ready) return 0;
    char buf[4096];
    int got = 0;
    int rc = platform::SocketRecv(fd_.get(), buf, sizeof buf, &got);
    // A would-block after readability is retried until the deadline.
    if (rc == platform::WSAEWOULDBLOCK) {
      if (Left(end) == 0) return 0;
      continue;
    }
    if (rc != 0 || got == 0) return -1;
    pending_.append(buf, static_cast<std::size_t>(got));
    return 1;
  }
}

std::string SocketPeer::Read(std::size_t n, int timeout_ms) {
  std::int64_t end = platform::MonotonicMs() + timeout_ms;
  // Stops at n bytes, at the deadline or when the peer closes. Fewer than n may be returned, and
  // any bytes beyond n stay in pending_.
  while (pending_.size() < n && Left(end) > 0 && Fill(Left(end)) > 0) {
  }
  std::string out = pending_.substr(0, std::min(n, pending_.size()));
  pending_.erase(0, out.size());
  return out;
}

std::string SocketPeer::ReadSome(int timeout_ms, int settle_ms) {
  std::int64_t end = platform::MonotonicMs() + timeout_ms;
  // The first wait uses the full timeout. After that, reading continues while bytes keep arriving
  // within settle_ms of each other; for example, HttpTestServer passes 5 ms.
  if (pending_.empty()) Fill(timeout_ms);
  // Once something came, what follows at once belongs to it.
  while (!pending_.empty() && Left(end) > 0 && Fill(std::min(settle_ms, Left(end))) > 0) {
  }
  std::string out;
  // The swap also empties pending_ for the next read.
  out.swap(pending_);
  return out;
}

std::string SocketPeer::ReadUntil(char end, int timeout_ms) {
  std::int64_t deadline = platform::MonotonicMs() + timeout_ms;
  std::string out;
  // Reads one byte at a time, so no byte after end is taken from pending_. The result includes
  // end, or is whatever arrived before the deadline.
  while (out.empty() || out.back() != end) {
    std::string c = Read(1, Left(deadline));
    if (c.empty()) break;
    out += c;
  }
  return out;
}

bool SocketPeer::Write(const std::string& bytes) {
  int sent = 0;
  // Sending is bounded by 3 s.
  return platform::SocketSendAll(fd_.get(), bytes.data(), static_cast<int>(bytes.size()), 3000, &sent) == 0;
}

bool SocketPeer::WaitClosed(int timeout_ms) {
  std::int64_t end = platform::MonotonicMs() + timeout_ms;
  for (;;) {
    int rc = Fill(Left(end));
    // Data that arrives while waiting is discarded. Closure or an error means closed (true); a
    // quiet wait until the deadline means still open (false).
    pending_.clear();
    if (rc < 0) return true;
    if (rc == 0 || Left(end) == 0) return false;
  }
}

}  // namespace testing_support
