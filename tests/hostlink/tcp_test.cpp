/*
 * Tests the TCP side of the host link against a loopback host that runs one script per accepted
 * connection, getting the connection and its index. The tests cover how errno and lookup failures
 * map to Winsock-style codes and how those codes map to ISO8583 results. They also cover which
 * protocol words ISO8583_Open takes, how COM_TEL1 addresses are parsed or resolved, connect
 * attempts that are refused or time out, reuse of a live socket, and NPP1 negotiation. A typical
 * test sets the address with SetTel1, connects channel kThread through Connect1 and ends with
 * CloseHost, which is what lets a script's WaitClosed return.
 */
#include "store/params.h"
#include "hostlink/tcp.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>

#include "hostlink/connection.h"
#include "hostlink/framing.h"
#include "hostlink/sockio.h"
#include "iso8583/codec.h"
#include "link_fixture.h"
#include "platform/socket.h"
#include "store/settings.h"

using namespace link_test;

namespace {

class TcpTest : public LinkTest {
 protected:
  // Passes the capacity of COM_TEL1 along with the address, so SetTel is told how much room the
  // settings field has.
  void SetTel1(const std::string& address) { SetTel(EditInit()->COM_TEL1, address, sizeof Init().COM_TEL1); }
  // iTCPConnect on a channel opened for plain TCP, as the connection manager does.
  int Connect1() {
    // 0x4200 is a word that ISO8583_Open accepts (see OpenAcceptsTheKnownProtocolWords). The check
    // is an EXPECT, so a failed open is reported but iTCPConnect still runs, and the caller checks
    // its result.
    EXPECT_EQ(ISO8583_Open(kThread, 0x4200, 0), 0);
    return iTCPConnect(kThread, 1);
  }
};

// A host that refuses NPP1 on every connection and, given where to put it,
// answers one message on the fourth.
Script RefusingNpp1(std::string* request = nullptr) {
  // Each connection reads the 6-byte NPP1 offer and answers one 0x15 byte. The client keeps
  // reconnecting, and only the connection with index 3 (the fourth) exchanges a plain message, and
  // only when `request` is given. Without `request`, that connection just waits to be closed like
  // the others.
  return [request](HostConn& c, int index) {
    EXPECT_EQ(c.Read(6), kNpp1Init);
    c.Write("\x15");
    if (index == 3 && request) {
      *request = c.ReadSome();
      c.Write("reply");
    }
    EXPECT_TRUE(c.WaitClosed());
  };
}

// Several errnos share a code: EPIPE and ESHUTDOWN both give 10058, EWOULDBLOCK and EAGAIN both
// give 10035. EIO is in no mapping, so it falls to WSA_UNKNOWN.
TEST(SocketErrors, ErrnoAndLookupFailuresMapToWinsockCodes) {
  struct Case {
    int err, code;
  } errnos[] = {
      {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},    {ECONNRESET, 10054}, {ECONNABORTED, 10053},
      {ENOTCONN, 10057},     {EPIPE, 10058},        {ESHUTDOWN, 10058},  {EHOSTUNREACH, 10065},
      {ENETUNREACH, 10051},  {EMSGSIZE, 10040},     {ENOBUFS, 10055},    {EWOULDBLOCK, 10035},
      {EAGAIN, 10035},       {EINPROGRESS, 10036},  {ENETRESET, 10052},  {EADDRINUSE, 10048},
      {EBADF, 10038},        {EIO, platform::WSA_UNKNOWN},
  };
  for (const Case& c : errnos) EXPECT_EQ(platform::WinsockFromErrno(c.err), c.code) << c.err;
  // Resolver failures come from getaddrinfo-style EAI values, not errno, so they take their own
  // mapping into the 11001–11003 range.
  EXPECT_EQ(platform::WinsockFromLookup(EAI_NONAME), 11001);
  EXPECT_EQ(platform::WinsockFromLookup(EAI_AGAIN), 11002);
  EXPECT_EQ(platform::WinsockFromLookup(EAI_FAIL), 11003);
}

// Results are coarser than codes: 10040 and 10055 both mean the buffer overflowed, the 10052–10058
// disconnection codes all become NOCONN, and 10065 and 10038 count as hardware errors.
TEST(SocketErrors, SendFailuresMapToResults) {
  struct Case {
    int code, result;
  } cases[] = {
      {10040, ISO8583_BUFOVR}, {10055, ISO8583_BUFOVR}, {10052, ISO8583_NOCONN}, {10053, ISO8583_NOCONN},
      {10054, ISO8583_NOCONN}, {10057, ISO8583_NOCONN}, {10058, ISO8583_NOCONN}, {10060, ISO8583_TIMEOUT},
      {10065, ISO8583_HWERR},  {10038, ISO8583_HWERR},
  };
  for (const Case& c : cases) EXPECT_EQ(SendErrorResult(c.code), c.result) << c.code;
}

TEST_F(TcpTest, OpenAcceptsTheKnownProtocolWords) {
  struct Case {
    int word, rc;
  } cases[] = {
      {0x4200, 0}, {0xC200, 0}, {0x14200, 0}, {0x24200, 0}, {0x4000, 0}, {0x4210, 0},  // bit 0x10 ignored
      {0x4300, ISO8583_BADPARAM}, {0x44200, ISO8583_BADPARAM}, {0, ISO8583_BADPARAM},
      {0x3600, ISO8583_HWERR},  // a modem word on a terminal without a modem
  };
  // Points the modem device at a ttyNONE file in the test directory, so a modem word such as
  // 0x3600 ends in ISO8583_HWERR.
  POS_WriteProfileString(kThread, "Modem", "Devices", dir_.File("ttyNONE").c_str(), SettingsFile().c_str());
  for (const Case& c : cases) {
    EXPECT_EQ(ISO8583_Open(kThread, c.word, 9600), c.rc) << std::hex << c.word;
    // iProtocol keeps the word after a successful open and is -1 after a rejected one, so a failed
    // open leaves the channel closed.
    EXPECT_EQ(Channel(kThread).iProtocol, c.rc == 0 ? c.word : -1) << std::hex << c.word;
    // The low three mode bits are either all set or all clear, depending only on whether the word
    // carries PROT_ASCII.
    EXPECT_EQ(Channel(kThread).mode & 0x07, (c.word & PROT_ASCII) ? 0x07 : 0) << std::hex << c.word;
  }
  ISO8583_Close(kThread);
  // Once the channel is closed, connect and disconnect report a state error, not a parameter
  // error. Index 3 is out of range for Open.
  EXPECT_EQ(ISO8583_Connect(kThread, "", "", 0, 0, "127.0.0.1:1", 3, 0, 0), ISO8583_STATE);
  EXPECT_EQ(ISO8583_Disconnect(kThread), ISO8583_STATE);
  EXPECT_EQ(ISO8583_Open(3, 0x4200, 0), ISO8583_BADPARAM);
}

TEST_F(TcpTest, DottedAddressConnectsWithoutLookup) {
  LoopbackHost host(RefusingNpp1());
  SetTel1(host.Address());
  ASSERT_EQ(Connect1(), 0);
  CloseHost(kThread);
  // RefusingNpp1 runs four connections before the client settles on plain messages, so the host is
  // done only after four. CloseHost is what lets the last one end.
  EXPECT_TRUE(host.WaitDone(4));
  EXPECT_EQ(LogCount("gethostbyname"), 0);
  EXPECT_EQ(LogCount("Util: Conectando socket " + host.Address()), 1);
}

TEST_F(TcpTest, HostNameIsResolvedAndLogged) {
  LoopbackHost host(RefusingNpp1());
  SetTel1("localhost:" + std::to_string(host.port()));
  ASSERT_EQ(Connect1(), 0);
  CloseHost(kThread);
  EXPECT_TRUE(host.WaitDone(4));
  EXPECT_EQ(LogCount("Util: gethostbyname retornou localhost"), 1);
  EXPECT_EQ(LogCount("Util: Conectando socket " + host.Address()), 1);
}

TEST_F(TcpTest, MalformedAddressIsAParameterError) {
  // Each address needs four dotted parts of at most 255, a colon and a numeric port other than 0.
  // Each of these fails one of those rules.
  for (const char* address : {"", "127.0.0.1", "127.0.0:80", "127.0.0.256:80", "127.0.0.1:0", "127.0.0.1:x"}) {
    SetTel1(address);
    EXPECT_EQ(Connect1(), ISO8583_BADPARAM) << address;
  }
}

TEST_F(TcpTest, RefusedConnectionEndsAtOnce) {
  // A refused connect gives errno ECONNREFUSED, which maps to 10061 and then to NOCONN. The single
  // "Tentativa" line shows it is not retried.
  SetTel1("127.0.0.1:" + std::to_string(RefusingPort()));
  EXPECT_EQ(Connect1(), ISO8583_NOCONN);
  EXPECT_EQ(LogCount("Tentativa de conexão 0"), 1);
  EXPECT_EQ(LogCount("Tentativa de conexão 1"), 0);
  EXPECT_EQ(LogCount("[ISO8583] Socket Error 2 - 10061"), 1);
}

// Real time: three attempts of 5 s and a pause of 0.5 s each.
TEST_F(TcpTest, HostThatNeverAnswersCostsThreeAttempts) {
  // Restores the default timings, so each attempt really waits its full time-out against a host
  // that never answers.
  CurrentLinkTimings() = LinkTimings();
  BlackHole hole;
  SetTel1(hole.Address());
  EXPECT_EQ(Connect1(), ISO8583_TIMEOUT);
  for (const char* line : {"Tentativa de conexão 0", "Tentativa de conexão 1", "Tentativa de conexão 2"})
    EXPECT_EQ(LogCount(line), 1) << line;
  EXPECT_EQ(LogCount("Tentativa de conexão 3"), 0);
  // After the last failed attempt the channel holds no socket.
  EXPECT_EQ(Channel(kThread).socket, -1);
}

TEST_F(TcpTest, LiveConnectionIsReusedAndADeadOneReplaced) {
  std::atomic<bool> closeFirst{false};
  // The first connection stays open until closeFirst is set and is then closed by the host. Any
  // later connection waits for the client to close it.
  LoopbackHost host([&](HostConn& c, int index) {
    EXPECT_EQ(c.Read(6), kNpp1Init);
    c.Write(kNpp1Accept);
    if (index == 0) {
      ASSERT_TRUE(testing_support::WaitFor([&] { return closeFirst.load(); }, 3000));
      c.Close();
    } else {
      c.WaitClosed();
    }
  });
  ASSERT_EQ(ISO8583_Open(kThread, 0x4200, 0), 0);
  ASSERT_EQ(ISO8583_ConnectRetry(kThread, "", "", 0, 0, host.Address().c_str(), 3, 0, 0), 0);
  int socket = Channel(kThread).socket;
  // A second connect while the first socket is still alive must reuse it: same socket, and the
  // host has still accepted only one connection.
  ASSERT_EQ(ISO8583_ConnectRetry(kThread, "", "", 0, 0, host.Address().c_str(), 3, 0, 0), 0);
  EXPECT_EQ(Channel(kThread).socket, socket);
  EXPECT_EQ(host.accepted(), 1);

  closeFirst = true;
  ASSERT_TRUE(host.WaitDone(1));
  // The host has closed its end, so this connect has to notice the dead socket and open a new one.
  // NPP1 is negotiated again on it.
  ASSERT_EQ(ISO8583_ConnectRetry(kThread, "", "", 0, 0, host.Address().c_str(), 3, 0, 0), 0);
  EXPECT_TRUE(testing_support::WaitFor([&] { return host.accepted() == 2; }, 3000));
  EXPECT_TRUE(Channel(kThread).iProtocol & PROT_NPP1) << "offered again on the new connection";
  CloseHost(kThread);
}

TEST_F(TcpTest, HostRejectingNpp1GetsFourConnectionsAndPlainMessages) {
  std::string request;
  LoopbackHost host(RefusingNpp1(&request));
  SetTel1(host.Address());
  ASSERT_EQ(Connect1(), 0);
  // After four refusals the channel keeps the plain word without PROT_NPP1, and the message goes
  // out unframed on the fourth connection.
  EXPECT_EQ(Channel(kThread).iProtocol, 0x4200);
  ASSERT_EQ(ISO8583_SetL2Message(kThread), 0);
  ASSERT_EQ(ISO8583_PutRaw(kThread, 5, "HELLO"), 0);
  ASSERT_EQ(TransmitMessage(kThread), 0);
  ASSERT_EQ(ReceiveFrameMs(kThread, 2000), 0);
  CloseHost(kThread);
  ASSERT_TRUE(host.WaitDone(4));
  EXPECT_EQ(host.accepted(), 4);
  EXPECT_EQ(request, "HELLO");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Channel(kThread).buffer), 5), "reply");
  EXPECT_EQ(LogCount("Protocolo NPP1 ativado"), 0);
}

TEST_F(TcpTest, HostAcceptingNpp1GetsTheBlockProtocol) {
  std::string block;
  LoopbackHost host([&](HostConn& c, int) {
    EXPECT_EQ(c.Read(6), kNpp1Init);
    c.Write(kNpp1Accept);
    block = c.ReadBlock();
    c.Write(Ack(block));
  });
  SetTel1(host.Address());
  ASSERT_EQ(Connect1(), 0);
  // When the host accepts the offer, PROT_NPP1 and PROT_BLOCK are both added to the word. The host
  // then reads the message as a block and acknowledges it.
  EXPECT_EQ(Channel(kThread).iProtocol, 0x4200 | PROT_NPP1 | PROT_BLOCK);
  EXPECT_EQ(LogCount("[ISO8583] Protocolo NPP1 ativado"), 1);
  ASSERT_EQ(ISO8583_SetL2Message(kThread), 0);
  ASSERT_EQ(ISO8583_PutRaw(kThread, 5, "HELLO"), 0);
  ASSERT_EQ(TransmitMessage(kThread), 0);
  ASSERT_TRUE(host.WaitDone(1));
  EXPECT_EQ(host.accepted(), 1);
  EXPECT_EQ(BlockPayload(block), "HELLO");
}

TEST_F(TcpTest, ModemConnectHandsTheCallToTheModem) {
  FakeModem modem;
  // SetModemLink routes modem dialling to the FakeModem, whose dial_result each case sets before
  // connecting.
  SetModemLink(&modem);
  const std::string tooLong(50, 'x');
  struct Case {
    int word;
    const char* address;
    int retry, dial_result, rc;
    const char* link_address;
  } cases[] = {
      {0x3300, "12345678\r", 3, 0, 0, "12345678\r"},
      {0x3600, "", 3, 0, 0, ""},
      {0x3300, "12345678\r", 0, 0, ISO8583_BADPARAM, ""},
      {0x3300, tooLong.c_str(), 3, 0, ISO8583_BADPARAM, ""},
      {0x3600, "", 3, ISO8583_BADPARAM, ISO8583_HWERR, ""},  // a device-level parameter failure
      {0x3600, "", 3, ISO8583_NOLINE, ISO8583_NOLINE, ""},
  };
  for (const Case& c : cases) {
    modem.dial_result = c.dial_result;
    ASSERT_EQ(ISO8583_Open(kThread, c.word, 9600), 0);
    EXPECT_EQ(ISO8583_Connect(kThread, "0", "33334444", 5, 1, c.address, c.retry, 60, 15000), c.rc) << c.address;
    EXPECT_EQ((Channel(kThread).mode & MODE_CONNECTED) != 0, c.rc == 0);
    if (c.rc == 0) {
      EXPECT_STREQ(Channel(kThread).link_address, c.link_address);
    }
    ISO8583_Close(kThread);
  }
  // Only the four cases that get past the parameter checks reach the modem. A retry count of 0 and
  // the 50-character address are refused before any dial.
  EXPECT_EQ(modem.numbers.size(), 4u);
}

}  // namespace
