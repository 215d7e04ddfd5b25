/*
 * Supplies the shared pieces of the link tests. LoopbackHost accepts loopback connections on its
 * own thread and runs a Script on each. BlackHole is a port whose connects never complete. The
 * block helpers defer to centralsim's builder and parser. FakeModem and FakeDialUp are fakes
 * registered through SetModemLink and SetDialUp. The LinkTest fixture swaps in short timings and
 * clears global records and flags in SetUp, then restores them in TearDown. FakeModem adds a reply
 * to its input only when a block is sent, so each reply becomes readable only after the send it
 * answers.
 */
#include "link_fixture.h"

#include <algorithm>
#include <cstring>
#include <regex>

#include "base/log.h"
#include "hostlink/connection.h"
#include "hostlink/status.h"
#include "hostlink/tcp.h"
#include "iso8583/codec.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "store/recordfile.h"
#include "wire.h"
#include "store/params.h"

namespace link_test {

// The explicit length is needed because the NAK is two bytes.
const std::string kNak = std::string("\x02\x15", 2);
const std::string kNpp1Init = "\x1FNPP1\r";
const std::string kNpp1Accept = "\x06NPP1\r";

// Reads up to the first CR and keeps only what follows the last STX, dropping noise and ACKs
// before it; with no STX, the whole read is returned.
std::string HostConn::ReadBlock(int timeout_ms) {
  std::string got = ReadUntil('\r', timeout_ms);
  std::size_t stx = got.rfind('\x02');
  return stx == std::string::npos ? got : got.substr(stx);
}

// Port 0 lets the system pick a free port, which Address reports; the thread starts last, once
// every member it reads is set.
LoopbackHost::LoopbackHost(Script script, int backlog) : script_(std::move(script)) {
  std::uint16_t port = 0;
  EXPECT_EQ(platform::SocketListen("127.0.0.1", 0, backlog, &listen_, &port), 0);
  port_ = port;
  thread_ = std::thread([this] { Run(); });
}

// Run checks stop_ only between accepts, so join also waits for any script still running.
LoopbackHost::~LoopbackHost() {
  stop_ = true;
  thread_.join();
}

std::string LoopbackHost::Address() const { return "127.0.0.1:" + std::to_string(port_); }

// finished_ counts scripts that have returned, including those ended early by a failed ASSERT.
bool LoopbackHost::WaitDone(int connections, int timeout_ms) {
  return testing_support::WaitFor([&] { return finished_.load() >= connections; }, timeout_ms);
}

void LoopbackHost::Run() {
  int index = 0;
  while (!stop_) {
    platform::UniqueFd fd;
    // The 20 ms accept wait lets the loop see stop_ soon after it is set.
    if (platform::SocketAccept(listen_.get(), 20, &fd) != 0) continue;
    ++accepted_;
    // The connection is destroyed after its script returns, which closes the socket.
    HostConn conn(std::move(fd));
    if (script_) script_(conn, index);
    ++index;
    ++finished_;
  }
}

int RefusingPort() {
  platform::UniqueFd fd;
  std::uint16_t port = 0;
  EXPECT_EQ(platform::SocketListen("127.0.0.1", 0, 1, &fd, &port), 0);
  // Once this returns, the port has no listener.
  return port;  // the listener closes here
}

BlackHole::BlackHole() {
  std::uint16_t port = 0;
  EXPECT_EQ(platform::SocketListen("127.0.0.1", 0, 0, &listen_, &port), 0);
  port_ = port;
  // One connection fills the accept queue of a backlog of 0; nobody accepts
  // it, so the handshakes of later connects are dropped.
  EXPECT_EQ(platform::SocketOpenStream(&filler_), 0);
  std::uint32_t addr = 0;
  platform::ParseDottedIPv4("127.0.0.1", &addr);
  platform::SocketSetNonBlocking(filler_.get());
  platform::SocketConnectStart(filler_.get(), addr, port);
  bool done = false, failed = false;
  // Waits up to 2000 ms for the filler to connect.
  platform::SocketConnectWait(filler_.get(), 2000, &done, &failed);
  EXPECT_TRUE(done);
}

std::string BlackHole::Address() const { return "127.0.0.1:" + std::to_string(port_); }

std::string MakeBlock(int packet, const std::string& payload) { return centralsim::BuildDataBlock(packet, payload); }

std::string Ack(const std::string& block) {
  // Builds the ACK for a block from that block's two-digit number.
  return std::string("\x02\x06", 2) + BlockNumber(block) + "\r";
}

// The number is the two bytes after STX; a string shorter than three bytes gives "".
std::string BlockNumber(const std::string& block) { return block.size() >= 3 ? block.substr(1, 2) : ""; }

std::string BlockPayload(const std::string& block) {
  std::string payload;
  // A frame or CRC failure is recorded as a test failure, and whatever payload was parsed is still
  // returned.
  EXPECT_TRUE(centralsim::ParseDataBlock(block, &payload, nullptr)) << "frame or CRC of the block";
  return payload;
}

FakeModem::~FakeModem() {
  // Unregisters only if it is still the registered link, so a replaced fake does not clear the new
  // one.
  if (&GetModemLink() == this) SetModemLink(nullptr);
}

int FakeModem::SendBlock(unsigned, const unsigned char* bytes, int length) {
  std::lock_guard<std::mutex> l(mu_);
  sent.emplace_back(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  // The n-th reply is appended after the n-th send; sends beyond the list add nothing, which reads
  // as silence.
  if (sent.size() <= replies.size()) input += replies[sent.size() - 1];
  return 0;
}

int FakeModem::ReadByte(unsigned, int timeoutMs, unsigned char* out) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!input.empty()) {
      *out = static_cast<unsigned char>(input[0]);
      input.erase(0, 1);
      return 0;
    }
  }
  // When there is no input it sleeps at most 2 ms before the time-out, so callers poll without
  // spinning.
  platform::SleepMs(std::min(timeoutMs, 2));
  return ISO8583_TIMEOUT;
}

int FakeModem::Open(unsigned, int) { return open_result; }
int FakeModem::Close(unsigned) { return 0; }

int FakeModem::Dial(unsigned, const ModemDial& dial) {
  numbers.emplace_back(dial.number);
  return dial_result;
}

int FakeModem::HangUp(unsigned) {
  ++hangups;
  return 0;
}

int FakeModem::CallStatus(unsigned) {
  // Picks the status by the number of dials, clamped to the last entry: after the third dial with
  // two statuses, the second is used; before any dial, the first.
  std::size_t i = numbers.empty() ? 0 : std::min(numbers.size() - 1, statuses.size() - 1);
  return statuses[i];
}

int FakeModem::Handshake(unsigned, int, const char* linkAddress) {
  link_address = linkAddress;
  // Results are used in call order, and the last one repeats once the list runs out.
  std::size_t i = std::min(static_cast<std::size_t>(handshakes++), handshake_results.size() - 1);
  return handshake_results[i];
}

FakeDialUp::~FakeDialUp() {
  if (&GetDialUp() == this) SetDialUp(nullptr);
}

int FakeDialUp::Dial(unsigned) {
  ++dials;
  has_connection = dial_result == 0;
  // Copies giConnStatusValue into the shared connection status, as a real dial would set it.
  ConnStatus() = giConnStatusValue;
  return dial_result;
}

void FakeDialUp::HangUp(unsigned) {
  ++hangups;
  has_connection = false;
  ConnStatus() = 0;
}

// Every wait is cut to milliseconds so that time-out paths finish quickly in tests.
LinkTimings FastTimings() {
  LinkTimings t;
  t.connectAttemptMs = 1000;
  t.connectPollMs = 5;
  t.connectPauseMs = 10;
  t.csiPauseMs = 10;
  t.sendTimeoutMs = 2000;
  t.ackWaitMs = 1000;
  t.byteReadMs = 300;
  t.bytePollMs = 2;
  t.npp1ReplyMs = 1000;
  t.recvPollMs = 5;
  t.statusPollMs = 5;
  t.followPollMs = 5;
  t.dialToneWaitMs = 5;
  t.managerPauseMs = 5;
  t.rasHangupPauseMs = 5;
  t.rasPollMs = 20;
  t.rasAdoptWaitMs = 3000;
  t.pppdStopMs = 3000;
  t.modemReplyMs = 1000;
  t.modemGuardMs = 50;
  t.modemDtrDropMs = 20;
  t.modemDialMarginMs = 300;
  t.modemFlushMs = 100;
  t.enqWaitMs = 300;
  t.padPromptMs = 200;
  t.padProfileMs = 300;
  t.padConfirmMs = 400;
  t.pingStartDelayMs = 0;
  t.pingPauseMs = 50;
  return t;
}

void LinkTest::SetUp() {
  dir_.UseAsWorkingDir();
  // The store directory is set before the records are cleared.
  ASSERT_EQ(POS_iSetStoreDir(dir_.path()), 0);
  // Saved before being replaced, so TearDown can restore the timings.
  saved_timings_ = CurrentLinkTimings();
  CurrentLinkTimings() = FastTimings();
  *EditInit() = InitRec{};
  *EditPfix() = PfixRec{};
  *EditOper() = OperRec{};
  giPedidoCancela = 0;
  ConnStatus() = 0;
  gbEmInicializacao = false;
  gbSilencioso = false;
  // Starts block numbering from a known value; tests that need another number set it themselves.
  SetPacketNumber(0);
}

void LinkTest::TearDown() {
  // The host channel is closed before the fakes it may use are unregistered.
  CloseHost(kThread);
  SetModemLink(nullptr);
  SetDialUp(nullptr);
  CurrentLinkTimings() = saved_timings_;
  gbEmInicializacao = false;
  giPedidoCancela = 0;
  ConnStatus() = 0;
}

std::string LinkTest::LogText() const { return testing_support::ReadAll(LogFilePath()); }

int LinkTest::LongLogCount(const std::string& text) const {
  // Strips each entry head (CR LF, date, time, an id and ">>") so that text split across long log
  // entries can be matched as one string.
  static const std::regex head(R"(\r\n\d\d-\d\d-\d{4} \d\d:\d\d:\d\d\.\d{3} \d+>> )");
  std::string log = std::regex_replace(LogText(), head, "");
  int n = 0;
  // Searching again from pos + 1 also counts overlapping matches.
  for (std::size_t pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + 1)) ++n;
  return n;
}

int LinkTest::LogCount(const std::string& text) const {
  std::string log = LogText();
  int n = 0;
  for (std::size_t pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + 1)) ++n;
  return n;
}

void LinkTest::PutRaw(const std::string& bytes) {
  ASSERT_EQ(ISO8583_SetL2Message(kThread), 0);
  ASSERT_EQ(ISO8583_PutRaw(kThread, static_cast<int>(bytes.size()), bytes.data()), 0);
}

std::string LinkTest::Received() const {
  const ISO8583_CHANNEL& ch = Channel(kThread);
  // The received message is the part of the channel buffer from read_pos up to response_length.
  return std::string(reinterpret_cast<const char*>(ch.buffer) + ch.read_pos,
                     static_cast<std::size_t>(ch.response_length - ch.read_pos));
}

// Stops at the first nonzero return, so a failed open is never followed by a connect.
int LinkTest::OpenConnect(int word, const std::string& address) {
  int rc = ISO8583_Open(kThread, word, 0);
  if (rc != 0) return rc;
  return ISO8583_Connect(kThread, "", "", 0, 0, address.c_str(), 3, 0, 0);
}

void LinkTest::SetTel(char* field, const std::string& text, std::size_t width) {
  // Fills the field with spaces first, then copies at most width bytes, without any terminator.
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

}  // namespace link_test
