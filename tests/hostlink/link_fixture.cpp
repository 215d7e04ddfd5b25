#include "link_fixture.h"

#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "hostlink/connection.h"
#include "hostlink/status.h"
#include "hostlink/tcp.h"
#include "iso8583/codec.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "store/recordfile.h"

namespace link_test {

const std::string kNak = std::string("\x02\x15", 2);
const std::string kNpp1Init = "\x1FNPP1\r";
const std::string kNpp1Accept = "\x06NPP1\r";

std::string HostConn::Read(std::size_t n, int timeout_ms) {
  std::int64_t end = platform::MonotonicMs() + timeout_ms;
  while (pending_.size() < n) {
    int left = static_cast<int>(end - platform::MonotonicMs());
    if (left <= 0) break;
    bool ready = false;
    if (platform::SocketWaitReadable(fd_.get(), left, &ready) != 0 || !ready) break;
    char buf[4096];
    int got = 0;
    if (platform::SocketRecv(fd_.get(), buf, sizeof buf, &got) != 0 || got == 0) break;
    pending_.append(buf, static_cast<std::size_t>(got));
  }
  std::string out = pending_.substr(0, std::min(n, pending_.size()));
  pending_.erase(0, out.size());
  return out;
}

std::string HostConn::ReadSome(int timeout_ms) {
  std::int64_t end = platform::MonotonicMs() + timeout_ms;
  int wait = timeout_ms;
  for (;;) {
    bool ready = false;
    if (platform::SocketWaitReadable(fd_.get(), wait, &ready) != 0 || !ready) break;
    char buf[4096];
    int got = 0;
    if (platform::SocketRecv(fd_.get(), buf, sizeof buf, &got) != 0 || got == 0) break;
    pending_.append(buf, static_cast<std::size_t>(got));
    // Once something came, take what follows at once as well.
    wait = std::min<int>(20, static_cast<int>(end - platform::MonotonicMs()));
    if (wait <= 0) break;
  }
  std::string out;
  out.swap(pending_);
  return out;
}

std::string HostConn::ReadUntil(char end, int timeout_ms) {
  std::int64_t deadline = platform::MonotonicMs() + timeout_ms;
  std::string out;
  while (out.empty() || out.back() != end) {
    int left = static_cast<int>(deadline - platform::MonotonicMs());
    if (left <= 0) break;
    std::string c = Read(1, left);
    if (c.empty()) break;
    out += c;
  }
  return out;
}

std::string HostConn::ReadBlock(int timeout_ms) {
  std::string got = ReadUntil('\r', timeout_ms);
  std::size_t stx = got.rfind('\x02');
  return stx == std::string::npos ? got : got.substr(stx);
}

void HostConn::Write(const std::string& bytes) {
  int sent = 0;
  platform::SocketSendAll(fd_.get(), bytes.data(), static_cast<int>(bytes.size()), 3000, &sent);
}

bool HostConn::WaitClosed(int timeout_ms) {
  std::int64_t end = platform::MonotonicMs() + timeout_ms;
  for (;;) {
    int left = static_cast<int>(end - platform::MonotonicMs());
    if (left <= 0) return false;
    bool ready = false;
    if (platform::SocketWaitReadable(fd_.get(), left, &ready) != 0) return true;
    if (!ready) return false;
    char buf[256];
    int got = 0;
    int rc = platform::SocketRecv(fd_.get(), buf, sizeof buf, &got);
    if (rc != 0 && rc != platform::WSAEWOULDBLOCK) return true;
    if (rc == 0 && got == 0) return true;
  }
}

LoopbackHost::LoopbackHost(Script script, int backlog) : script_(std::move(script)) {
  std::uint16_t port = 0;
  EXPECT_EQ(platform::SocketListen("127.0.0.1", 0, backlog, &listen_, &port), 0);
  port_ = port;
  thread_ = std::thread([this] { Run(); });
}

LoopbackHost::~LoopbackHost() {
  stop_ = true;
  thread_.join();
}

std::string LoopbackHost::Address() const { return "127.0.0.1:" + std::to_string(port_); }

bool LoopbackHost::WaitDone(int connections, int timeout_ms) {
  return testing_support::WaitFor([&] { return finished_.load() >= connections; }, timeout_ms);
}

void LoopbackHost::Run() {
  int index = 0;
  while (!stop_) {
    platform::UniqueFd fd;
    if (platform::SocketAccept(listen_.get(), 20, &fd) != 0) continue;
    ++accepted_;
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
  platform::SocketConnectWait(filler_.get(), 2000, &done, &failed);
  EXPECT_TRUE(done);
}

std::string BlackHole::Address() const { return "127.0.0.1:" + std::to_string(port_); }

std::string Escape(const std::string& payload) {
  std::string out;
  for (char c : payload) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b == 0x02 || b == 0x0D || b == 0x8D || b == 0xD3) {
      out += static_cast<char>(0xD3);
      out += static_cast<char>(b + 0x20);
    } else {
      out += c;
    }
  }
  return out;
}

std::string Unescape(const std::string& escaped) {
  std::string out;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (static_cast<unsigned char>(escaped[i]) == 0xD3 && i + 1 < escaped.size()) {
      out += static_cast<char>(static_cast<unsigned char>(escaped[++i]) - 0x20);
    } else {
      out += escaped[i];
    }
  }
  return out;
}

std::string MakeBlock(int packet, const std::string& payload) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%02d", packet);
  std::string block = std::string("\x02") + digits + Escape(payload);
  std::uint16_t crc = Crc16(reinterpret_cast<const unsigned char*>(block.data()), block.size());
  char text[8];
  std::snprintf(text, sizeof text, "%04X", crc);
  return block + "\x1B" + text + "\r";
}

std::string Ack(const std::string& block) {
  return std::string("\x02\x06", 2) + BlockNumber(block) + "\r";
}

std::string BlockNumber(const std::string& block) { return block.size() >= 3 ? block.substr(1, 2) : ""; }

std::string BlockPayload(const std::string& block) {
  EXPECT_GE(block.size(), 9u) << "short block";
  if (block.size() < 9) return "";
  EXPECT_EQ(block[0], '\x02');
  EXPECT_EQ(block[block.size() - 6], '\x1B');
  EXPECT_EQ(block.back(), '\r');
  std::uint16_t crc = Crc16(reinterpret_cast<const unsigned char*>(block.data()), block.size() - 6);
  char text[8];
  std::snprintf(text, sizeof text, "%04X", crc);
  EXPECT_EQ(block.substr(block.size() - 5, 4), text) << "CRC of the block";
  return Unescape(block.substr(3, block.size() - 9));
}

FakeModem::~FakeModem() {
  if (&GetModemLink() == this) SetModemLink(nullptr);
}

int FakeModem::SendBlock(unsigned, const unsigned char* bytes, int length) {
  std::lock_guard<std::mutex> l(mu_);
  sent.emplace_back(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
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
  std::size_t i = numbers.empty() ? 0 : std::min(numbers.size() - 1, statuses.size() - 1);
  return statuses[i];
}

int FakeModem::Handshake(unsigned, int, const char* linkAddress) {
  link_address = linkAddress;
  std::size_t i = std::min(static_cast<std::size_t>(handshakes++), handshake_results.size() - 1);
  return handshake_results[i];
}

FakeDialUp::~FakeDialUp() {
  if (&GetDialUp() == this) SetDialUp(nullptr);
}

int FakeDialUp::Dial(unsigned) {
  ++dials;
  has_connection = dial_result == 0;
  giConnStatus = giConnStatusValue;
  return dial_result;
}

void FakeDialUp::HangUp(unsigned) {
  ++hangups;
  has_connection = false;
  giConnStatus = 0;
}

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
  return t;
}

void LinkTest::SetUp() {
  dir_.UseAsWorkingDir();
  ASSERT_EQ(POS_iSetStoreDir(dir_.path()), 0);
  saved_timings_ = gstLinkTimings;
  gstLinkTimings = FastTimings();
  gstInit = InitRec{};
  gstPfix = PfixRec{};
  gstOper = OperRec{};
  giPedidoCancela = 0;
  giConnStatus = 0;
  gbEmInicializacao = false;
  gbSilencioso = false;
  SetPacketNumber(0);
}

void LinkTest::TearDown() {
  CloseHost(kThread);
  SetModemLink(nullptr);
  SetDialUp(nullptr);
  gstLinkTimings = saved_timings_;
  gbEmInicializacao = false;
  giPedidoCancela = 0;
  giConnStatus = 0;
}

std::string LinkTest::LogText() const { return testing_support::ReadAll(LogFilePath()); }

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
  const ISO8583_CHANNEL& ch = gGlb[kThread];
  return std::string(reinterpret_cast<const char*>(ch.buffer) + ch.read_pos,
                     static_cast<std::size_t>(ch.response_length - ch.read_pos));
}

int LinkTest::OpenConnect(int word, const std::string& address) {
  int rc = ISO8583_Open(kThread, word, 0);
  if (rc != 0) return rc;
  return ISO8583_Connect(kThread, "", "", 0, 0, address.c_str(), 3, 0, 0);
}

void LinkTest::SetTel(char* field, const std::string& text, std::size_t width) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

}  // namespace link_test
