/*
 * Sends ICMP echo requests to a host and waits for the matching replies, logging each step. It is
 * used both for a one-shot check (iPing) and by a background thread that pings the host-link
 * address while a connection lasts. Ping opens the socket, sets its timeouts and resolves the
 * host. Then, for each attempt, it builds a request and reads packets until its own reply arrives
 * or the time runs out. LinkPing owns the single thread: Start launches it and Stop clears
 * running_ and wakes its pause.
 */
#include "hostlink/ping.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/state.h"
#include "hostlink/tcp.h"
#include "hostlink/timings.h"
#include "platform/clock.h"
#include "platform/icmp.h"
#include "platform/socket.h"

namespace {

constexpr unsigned kPingThread = THREAD_UPDATE;  // the ping thread's log slot
constexpr int kReceiveBuffer = 1024;
constexpr int kSendTimeoutMs = 1000;
constexpr std::size_t kHostMax = 254;

enum class PingResult { kNoReply, kReply, kNotPermitted };

std::string Dotted(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
         "." + std::to_string(a & 0xFF);
}

// Reads a big-endian 16-bit field.
std::uint16_t Get16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// Decodes a received packet; true when it is the answer to our request.
bool Decode(unsigned dwThread, const unsigned char* buf, int n, bool raw, std::uint16_t id, std::uint32_t from) {
  // On a raw socket the buffer begins with the IP header, whose length is the low nibble of its
  // first byte in 32-bit words (0x45 gives 20 bytes). Otherwise the buffer starts at the ICMP
  // header.
  int header = raw ? (buf[0] & 0x0F) * 4 : 0;
  std::string sender = Dotted(from);
  // At least the 8-byte ICMP header is needed for the type, identifier and sequence.
  if (n < header + 8) {
    Log(dwThread, "iPing: Too few bytes from %s", sender.c_str());
    return false;
  }
  const unsigned char* icmp = buf + header;
  // Type 0 is an echo reply.
  if (icmp[0] != 0) {
    Log(dwThread, "iPing: non-echo type %d recvd", icmp[0]);
    return false;
  }
  if (Get16(icmp + 4) != id) {
    Log(dwThread, "iPing: someone else's packet!");
    return false;
  }
  std::uint32_t sent = 0;
  // The send time comes back from the payload written by BuildEchoRequest; on a short packet it
  // stays 0.
  if (n >= header + 12) std::memcpy(&sent, icmp + 8, sizeof sent);
  std::uint32_t now = static_cast<std::uint32_t>(platform::MonotonicMs());
  // The unsigned subtraction keeps the round-trip time right across a wrap of the 32-bit
  // millisecond value.
  Log(dwThread, "iPing: %d bytes from %s: icmp_seq = %d. time: %d ms", n, sender.c_str(), Get16(icmp + 6),
      static_cast<int>(now - sent));
  return true;
}

PingResult Ping(unsigned dwThread, const char* host, int attempts, int timeoutSeconds) {
  Log(dwThread, "iPing: Acionada para : %s", host);
  platform::IcmpSocket sock;
  int rc = sock.Open();
  if (rc != 0) {
    int code = platform::WinsockFromErrno(rc);
    // Missing permission is reported apart from other failures, so the link thread can stop
    // retrying.
    if (rc == EPERM || rc == EACCES) {
      Log(dwThread,
          "iPing: WSASocket() failed: %d - ICMP nao permitido: sem CAP_NET_RAW e grupo %u fora de "
          "net.ipv4.ping_group_range",
          code, static_cast<unsigned>(::getgid()));
      return PingResult::kNotPermitted;
    }
    Log(dwThread, "iPing: WSASocket() failed: %d", code);
    return PingResult::kNoReply;
  }
  const int timeoutMs = timeoutSeconds * 1000;
  rc = sock.SetReceiveTimeout(timeoutMs);
  if (rc != 0) {
    Log(dwThread, "iPing: failed to set recv timeout: %d", platform::WinsockFromErrno(rc));
    return PingResult::kNoReply;
  }
  rc = sock.SetSendTimeout(kSendTimeoutMs);
  if (rc != 0) {
    Log(dwThread, "iPing: failed to set send timeout: %d", platform::WinsockFromErrno(rc));
    return PingResult::kNoReply;
  }
  std::uint32_t addr = 0;
  char official[256];
  // Name resolution is tried first, with a dotted-quad parse as the fallback.
  if (platform::ResolveIPv4(host, &addr, official, sizeof official) != 0 && !platform::ParseDottedIPv4(host, &addr)) {
    Log(dwThread, "iPing: Unable to resolve %s", host);
    return PingResult::kNoReply;
  }
  // The low 16 bits of the process id form the identifier; the attempt index is the sequence
  // number.
  const std::uint16_t own = static_cast<std::uint16_t>(::getpid() & 0xFFFF);
  unsigned char packet[PING_PACKET_SIZE];
  unsigned char buf[kReceiveBuffer];
  for (int attempt = 0; attempt < attempts; ++attempt) {
    BuildEchoRequest(own, static_cast<std::uint16_t>(attempt), static_cast<std::uint32_t>(platform::MonotonicMs()),
                     packet);
    int sent = 0;
    rc = sock.SendTo(addr, packet, PING_PACKET_SIZE, &sent);
    // A send time-out only loses this attempt; any other send error ends the whole ping.
    if (rc == EAGAIN || rc == EWOULDBLOCK) {
      Log(dwThread, "iPing: timed out sending");
      continue;
    }
    if (rc != 0) {
      Log(dwThread, "iPing: sendto failed: %d", platform::WinsockFromErrno(rc));
      return PingResult::kNoReply;
    }
    if (sent < PING_PACKET_SIZE) Log(dwThread, "iPing: Wrote %d bytes", sent);
    // Replies are matched against what sock.Identifier returns for own, not against own itself.
    const std::uint16_t id = sock.Identifier(own);
    // Packets that are not the answer (another program's, a late one) do
    // not end the wait.
    const std::int64_t end = platform::MonotonicMs() + timeoutMs;
    for (;;) {
      std::int64_t left = end - platform::MonotonicMs();
      bool ready = false;
      // A passed deadline with no wait error ends only this attempt; a failed wait ends the ping.
      if (left <= 0 || (rc = sock.WaitReadable(static_cast<int>(left), &ready)) != 0) {
        if (rc != 0) {
          Log(dwThread, "iPing: timed out receiving 1");
          return PingResult::kNoReply;
        }
        Log(dwThread, "iPing: timed out receiving 2");
        break;
      }
      // When nothing is ready, left is recomputed, so an expired wait falls to the deadline
      // branch.
      if (!ready) continue;
      int got = 0;
      std::uint32_t from = 0;
      rc = sock.ReceiveFrom(buf, sizeof buf, &got, &from);
      if (rc == EAGAIN) continue;
      if (rc != 0) {
        Log(dwThread, "iPing: recvfrom failed: %d", platform::WinsockFromErrno(rc));
        return PingResult::kNoReply;
      }
      // A packet that is not our answer keeps the wait going until the deadline.
      if (Decode(dwThread, buf, got, sock.raw(), id, from)) return PingResult::kReply;
    }
  }
  return PingResult::kNoReply;
}

// The ping thread of the host link: started by a TCP connect, stopped by
// the connection's end; one at a time.
class LinkPing : public LinkPinger {
 public:
  // Joins under mu_, so a Start running concurrently cannot replace thread_ mid-join; the thread
  // finishes its current round first.
  ~LinkPing() override {
    Stop();
    std::lock_guard<std::mutex> lock(mu_);
    if (thread_.joinable()) thread_.join();
  }

  void Start(unsigned, const char* host) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // A Start while the thread runs is ignored and keeps the old host.
      if (running_) return;
      // The thread of the last connection ends after its current round.
      if (thread_.joinable()) thread_.join();
      // A null host becomes empty; longer names are cut to 254 characters.
      host_ = std::string(host ? host : "").substr(0, kHostMax);
      running_ = true;
      thread_ = std::thread([this] { Run(); });
    }
    // The delay is served outside mu_ and holds back the caller, not the thread.
    platform::SleepMs(CurrentLinkTimings().pingStartDelayMs);
  }

  void Stop() override {
    {
      std::lock_guard<std::mutex> lock(pauseMu_);
      // Clearing running_ under pauseMu_ keeps Run from missing the notify between testing its
      // predicate and waiting.
      running_ = false;
    }
    pauseCv_.notify_all();
  }
  bool running() const { return running_.load(); }

 private:
  void Run() {
    while (running_) {
      // One attempt per round, logged to kPingThread whatever thread Start was given.
      if (Ping(kPingThread, host_.c_str(), 1, PingTimeoutSeconds()) == PingResult::kNotPermitted) {
        // Said once; asking again every second would only fill the log.
        running_ = false;
        return;
      }
      // The pause between rounds ends at once when the thread is stopped.
      std::unique_lock<std::mutex> lock(pauseMu_);
      // The pause length is reread each round.
      pauseCv_.wait_for(lock, std::chrono::milliseconds(CurrentLinkTimings().pingPauseMs), [this] { return !running_; });
    }
  }

  std::mutex mu_;
  std::mutex pauseMu_;
  std::condition_variable pauseCv_;
  std::atomic<bool> running_{false};
  std::string host_;
  std::thread thread_;
};

LinkPing& ThePing() {
  static LinkPing ping;
  return ping;
}

}  // namespace

void BuildEchoRequest(std::uint16_t identifier, std::uint16_t sequence, std::uint32_t sendTimeMs,
                      unsigned char out[PING_PACKET_SIZE]) {
  // The payload after the header is filled with 'E', and the send time then overwrites bytes 8 to
  // 11.
  std::memset(out, 'E', PING_PACKET_SIZE);
  out[0] = 8;
  out[1] = 0;
  // The checksum field must be zero while the sum is computed; the sum is then stored big-endian.
  out[2] = out[3] = 0;
  out[4] = static_cast<unsigned char>(identifier >> 8);
  out[5] = static_cast<unsigned char>(identifier & 0xFF);
  out[6] = static_cast<unsigned char>(sequence >> 8);
  out[7] = static_cast<unsigned char>(sequence & 0xFF);
  // Stored in host byte order, since only Decode on this host reads it back.
  std::memcpy(out + 8, &sendTimeMs, sizeof sendTimeMs);
  std::uint16_t sum = platform::InternetChecksum(out, PING_PACKET_SIZE);
  out[2] = static_cast<unsigned char>(sum >> 8);
  out[3] = static_cast<unsigned char>(sum & 0xFF);
}

int iPing(unsigned dwThread, const char* host, int attempts, int timeoutSeconds) {
  return Ping(dwThread, host ? host : "", attempts, timeoutSeconds) == PingResult::kReply ? 1 : 0;
}

int PingTimeoutSeconds() {
  int t = Pfix().PFIX_PING_TO;
  // PFIX_PING_TO is used when it lies in 1..10 seconds; 0 or 30 give 2.
  return t >= 1 && t <= 10 ? t : 2;
}

bool PingRunning() { return ThePing().running(); }

LinkPinger& TerminalLinkPinger() { return ThePing(); }
