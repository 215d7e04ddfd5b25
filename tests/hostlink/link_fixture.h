// Test helpers for the host link: a scripted host on loopback (one thread
// serving the connections it accepts), block-protocol frames built and read
// by the host side, fakes of the modem link and of dial-up networking, and a
// fixture with short link timings, a recording UI and a fresh terminal
// directory.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/state.h"
#include "hostlink/block.h"
#include "hostlink/dialup.h"
#include "hostlink/modem.h"
#include "hostlink/timings.h"
#include "platform/fs.h"
#include "support/process.h"
#include "support/socket_peer.h"
#include "support/testing.h"

namespace link_test {

constexpr unsigned kThread = 2;

// One accepted connection, seen from the host.
class HostConn : public testing_support::SocketPeer {
 public:
  using SocketPeer::SocketPeer;
  // One block-protocol block (STX ... CR), bytes before STX dropped.
  std::string ReadBlock(int timeout_ms = 3000);
};

using Script = std::function<void(HostConn&, int index)>;

// A host listening on 127.0.0.1; every accepted connection runs the script
// (with its index, from 0) on the host thread, one after the other.
class LoopbackHost {
 public:
  explicit LoopbackHost(Script script, int backlog = 8);
  ~LoopbackHost();
  std::string Address() const;  // "127.0.0.1:<port>"
  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }
  // Waits until the scripts of `connections` connections have ended.
  bool WaitDone(int connections, int timeout_ms = 5000);

 private:
  void Run();
  Script script_;
  platform::UniqueFd listen_;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<int> finished_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A port on which nothing listens (connections are refused).
int RefusingPort();

// A listening socket whose queue is full: connects to it are never answered.
class BlackHole {
 public:
  BlackHole();
  std::string Address() const;

 private:
  platform::UniqueFd listen_;
  platform::UniqueFd filler_;
  int port_ = 0;
};

// Host-side block protocol (the host simulator's blocks).
// STX, the number as two digits, the escaped payload, ESC, CRC, CR.
std::string MakeBlock(int packet, const std::string& payload);
std::string Ack(const std::string& block);  // ACK for a received block
extern const std::string kNak;
// Payload of a received block; fails the test when its frame or CRC is bad.
std::string BlockPayload(const std::string& block);
// The two packet-number digits of a block.
std::string BlockNumber(const std::string& block);
// The host's NPP1 acceptance and the terminal's init string.
extern const std::string kNpp1Init;
extern const std::string kNpp1Accept;

// A modem link scripted by the test; it uninstalls itself when it ends.
class FakeModem : public ModemLink {
 public:
  ~FakeModem() override;
  int SendBlock(unsigned, const unsigned char* bytes, int length) override;
  int ReadByte(unsigned, int timeoutMs, unsigned char* out) override;
  int Open(unsigned, int speed) override;
  int Close(unsigned) override;
  int Dial(unsigned, const ModemDial& dial) override;
  int HangUp(unsigned) override;
  int CallStatus(unsigned) override;
  int Handshake(unsigned, int iProtocol, const char* linkAddress) override;
  void Flush(unsigned) override {}

  // Call status answered for the n-th dial (from 0); the last one repeats.
  std::vector<int> statuses{2};
  // Result of the n-th handshake (from 0; the last one repeats):
  // CONN_CONNECT, CONN_SYNCERROR or CONN_PROFILE_ERROR.
  std::vector<int> handshake_results{2};
  int dial_result = 0;
  int open_result = 0;
  std::vector<std::string> numbers;  // numbers dialled
  std::vector<std::string> sent;     // blocks sent
  std::string input;                 // bytes to be read
  // Bytes that become readable after the n-th block sent (from 0).
  std::vector<std::string> replies;
  int hangups = 0;
  int handshakes = 0;
  std::string link_address;          // as handed to the handshake

 private:
  std::mutex mu_;
};

// Dial-up networking scripted by the test; it uninstalls itself when it ends.
class FakeDialUp : public DialUpNetwork {
 public:
  ~FakeDialUp() override;
  int Dial(unsigned) override;
  bool HasConnection() override { return has_connection; }
  bool IsConnected() override { return has_connection && giConnStatusValue == 2; }
  void HangUp(unsigned) override;

  int dial_result = 0;
  int giConnStatusValue = 2;  // status set when dialling
  int dials = 0;
  int hangups = 0;
  bool has_connection = false;
};

// Short waits for the tests; the connect attempt stays long enough for a
// loaded machine to connect on loopback.
LinkTimings FastTimings();

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The day's log as one text.
  std::string LogText() const;
  // How often `text` occurs in the log.
  int LogCount(const std::string& text) const;
  // The same for texts longer than a log line: the lines' heads are taken
  // out and their pieces joined.
  int LongLogCount(const std::string& text) const;
  // The channel's request as raw bytes (no MTI, no bitmap).
  void PutRaw(const std::string& bytes);
  // The channel's received message.
  std::string Received() const;
  // Opens and connects the channel to the host address for a protocol word.
  int OpenConnect(int word, const std::string& address);
  void SetTel(char* field, const std::string& text, std::size_t width);

  testing_support::TempDir dir_;
  testing_support::RecordingUi ui_;
  testing_support::ScopedUi scoped_ui_{&ui_};
  LinkTimings saved_timings_;
};

}  // namespace link_test
