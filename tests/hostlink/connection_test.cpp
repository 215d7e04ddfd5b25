/*
 * Drives iTalkHost, CloseHost and the idle close against loopback TCP hosts, a fake modem and a
 * fake dial-up network, to pin down how the terminal opens and keeps its link to the host. The
 * fixture builds on LinkTest, marks the operation state as initialized, and writes the primary and
 * secondary link type and number into the init record that iTalkHost reads. Fakes are installed
 * through SetModemLink or SetDialUp, and CloseHost ends a connection between cases, because the
 * connection outlives a single iTalkHost call. Results are read from return values, log counts,
 * the boxes the recording UI captured and the fakes' own counters.
 */
#include "hostlink/connection.h"

#include <gtest/gtest.h>

#include <cstring>

#include "hostlink/tcp.h"
#include "iso8583/codec.h"
#include "link_fixture.h"
#include "store/params.h"

using namespace link_test;

namespace {

class ConnectionTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    // OPER_ESTADO 1 stands for a terminal initialized at least once; the fallback test shows that
    // with 0 a failed primary is never followed by the secondary.
    EditOper()->OPER_ESTADO = 1;
  }
  void Primary(char type, const std::string& tel) {
    EditInit()->COM_TIPOCON1 = type;
    // SetTel writes the number into the fixed-size field, bounded by the size passed.
    SetTel(EditInit()->COM_TEL1, tel, sizeof Init().COM_TEL1);
  }
  void Secondary(char type, const std::string& tel) {
    EditInit()->COM_TIPOCON2 = type;
    SetTel(EditInit()->COM_TEL2, tel, sizeof Init().COM_TEL2);
  }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> out;
    for (const auto& b : ui_.boxes()) out.push_back(b.text);
    return out;
  }
};

// A host that accepts NPP1 and keeps the connection until the terminal ends it.
Script AcceptingHost() {
  // Runs for each accepted connection: checks the six-byte NPP1 opening, accepts it, then holds
  // the socket for up to 5000 ms so the terminal decides when it ends.
  return [](HostConn& c, int) {
    EXPECT_EQ(c.Read(6), kNpp1Init);
    c.Write(kNpp1Accept);
    c.WaitClosed(5000);
  };
}

// Link type codes map to the protocol word handed to the codec, and PFIX_LINHA maps to the hold
// time; codes that are not link types give -1.
TEST(ConnectionTypes, ProtocolWordsAndHoldTimes) {
  struct Type {
    char code;
    int word;
  } types[] = {{LINK_TYPE_OWN_CENTRAL, 0x3600}, {LINK_TYPE_RENPAC, 0x3300}, {LINK_TYPE_TCP, 0x4200},
               {LINK_TYPE_SITEF, 0xC200}, {LINK_TYPE_DIALUP, 0x4200}, {LINK_TYPE_CSI, 0x14200},
               {LINK_TYPE_SCOPE, 0x24200}, {'7', -1}, {' ', -1}, {'\0', -1}};  // not link types: refused
  for (const Type& t : types) EXPECT_EQ(ProtocolForType(t.code), t.word) << t.code;
  struct Hold {
    int linha;
    std::uint32_t ms;
  } holds[] = {{1, 30000},   {'1', 30000}, {2, 60000}, {'2', 60000}, {3, 120000}, {'3', 120000},
               {4, 600000}, {'4', 600000}, {0, 15000}, {5, 15000}, {'5', 15000}};
  // PFIX_LINHA is read both as a digit character and as a raw number, so 3 and '3' both give
  // 120000 ms; anything else, 0 and 5 included, falls back to 15000 ms.
  for (const Hold& h : holds) {
    EditPfix()->PFIX_LINHA = static_cast<std::uint8_t>(h.linha);
    EXPECT_EQ(HoldTimeMs(), h.ms) << h.linha;
  }
  // Resets the line so the hold time does not leak into later tests.
  EditPfix()->PFIX_LINHA = 0;
}

TEST_F(ConnectionTest, UnknownConnectionTypeIsAParameterError) {
  EditInit()->COM_TIPOCON1 = '7';
  // An unknown type fails the dial with ISO8583_BADPARAM and logs the type character it found.
  EXPECT_EQ(iDialHost(kThread, 1), ISO8583_BADPARAM);
  EXPECT_EQ(LogCount("Util: COM_TIPOCON1:7"), 1);
  // Through iTalkHost the same type gives 0, and exactly one box is shown across both calls.
  EXPECT_EQ(iTalkHost(kThread), 0);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Parâmetros de Configuração Inválidos"});
}

// A primary that never answers within connectAttemptMs counts as a timeout and the call moves on
// to the secondary; a primary that actively refuses ends the call with a failure box and the
// secondary is never contacted.
TEST_F(ConnectionTest, SecondaryFollowsAPrimaryTimeoutButNotARefusal) {
  // 200 ms is all the black-hole primary gets, which keeps the timeout case short.
  CurrentLinkTimings().connectAttemptMs = 200;
  BlackHole hole;
  const std::string refused = "127.0.0.1:" + std::to_string(RefusingPort());
  struct Case {
    const char* name;
    std::string primary;
    int talk;
    int secondaryConnections;
    std::vector<std::string> boxes;
  } cases[] = {
      {"primary times out", hole.Address(), 1, 1, {}},
      {"primary refuses", refused, 0, 0, {"Falha na Comunicação"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::RecordingUi ui;
    testing_support::ScopedUi scoped(&ui);
    LoopbackHost secondary(AcceptingHost());
    Primary(LINK_TYPE_TCP, c.primary);
    Secondary(LINK_TYPE_TCP, secondary.Address());
    EXPECT_EQ(iTalkHost(kThread), c.talk);
    EXPECT_EQ(secondary.accepted(), c.secondaryConnections);
    std::vector<std::string> boxes;
    for (const auto& b : ui.boxes()) boxes.push_back(b.text);
    EXPECT_EQ(boxes, c.boxes);
    CloseHost(kThread);
  }
  // Only the timeout case reaches the secondary, so its connect line is logged once over both
  // cases.
  EXPECT_EQ(LogCount("Util: Connect 2"), 1);
}

// Modem calls: a busy, unanswered or no-dial-tone primary falls back to the secondary number, and
// a secondary of twenty zeros or twenty blanks counts as empty, so PFIX_TEL1 is dialled in its
// place.
TEST_F(ConnectionTest, FailedPrimaryCallFallsBackToTheSecondary) {
  const std::string zeros(20, '0'), blanks(20, ' ');
  struct Case {
    const char* name;
    int estado;
    std::string tel2;
    std::vector<int> statuses;  // call status of each dial
    int talk;
    std::vector<std::string> numbers;
  } cases[] = {
      {"secondary number", 1, "2222", {CONN_BUSY, CONN_CONNECT}, 1, {"1111", "2222"}},
      {"twenty zeros use PFIX_TEL1", 1, zeros, {CONN_NOANSWER, CONN_CONNECT}, 1, {"1111", "5555"}},
      {"twenty blanks use PFIX_TEL1", 1, blanks, {CONN_NODIALTONE, CONN_CONNECT}, 1, {"1111", "5555"}},
      {"secondary fails too", 1, "2222", {CONN_BUSY, CONN_SYNCERROR}, 0, {"1111", "2222"}},
      {"before the first initialization", 0, "2222", {CONN_BUSY, CONN_CONNECT}, 0, {"1111"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::RecordingUi ui;
    testing_support::ScopedUi scoped(&ui);
    FakeModem modem;
    modem.statuses = c.statuses;
    SetModemLink(&modem);
    // With OPER_ESTADO 0 only the primary is dialled, as the last case shows.
    EditOper()->OPER_ESTADO = static_cast<std::uint8_t>(c.estado);
    SetTel(EditPfix()->PFIX_TEL1, "5555", sizeof Pfix().PFIX_TEL1);
    Primary(LINK_TYPE_OWN_CENTRAL, "1111");
    Secondary(LINK_TYPE_OWN_CENTRAL, c.tel2);
    EXPECT_EQ(iTalkHost(kThread), c.talk);
    EXPECT_EQ(modem.numbers, c.numbers);
    bool failed = false;
    // Only whether the failure text appeared at all is compared, so other boxes do not change the
    // result.
    for (const auto& b : ui.boxes()) failed |= b.text == "Falha na Conexão Tente mais tarde";
    EXPECT_EQ(failed, c.talk == 0);
    CloseHost(kThread);
    SetModemLink(nullptr);
  }
}

// RENPAC over the modem: the handshake is retried while it reports a profile error, up to five
// attempts; a fifth profile error fails the call, while any other handshake failure fails it after
// one attempt.
TEST_F(ConnectionTest, ModemLinkHandshakeAndProfileErrors) {
  struct Case {
    const char* name;
    std::vector<int> handshakes;
    int talk;
    int attempts;
  } cases[] = {
      {"link ready at once", {CONN_CONNECT}, 1, 1},
      {"four profile errors are waited out", {CONN_PROFILE_ERROR, CONN_PROFILE_ERROR, CONN_PROFILE_ERROR,
                                              CONN_PROFILE_ERROR, CONN_CONNECT}, 1, 5},
      {"the fifth fails the call", {CONN_PROFILE_ERROR}, 0, 5},
      {"handshake failure", {CONN_SYNCERROR}, 0, 1},
  };
  // Estado 0 keeps a failed primary from moving to a secondary, so the attempts counted are the
  // primary's alone.
  EditOper()->OPER_ESTADO = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModem modem;
    modem.handshake_results = c.handshakes;
    SetModemLink(&modem);
    Primary(LINK_TYPE_RENPAC, "1111");
    // Fills the RENPAC address field so the test can see which part of it is sent to the modem.
    std::memcpy(EditInit()->COM_ENDRPAC1, "12345678901234567890", sizeof Init().COM_ENDRPAC1);
    EXPECT_EQ(iTalkHost(kThread), c.talk);
    EXPECT_EQ(modem.handshakes, c.attempts);
    EXPECT_EQ(modem.link_address, "12345678\r") << "first 8 characters of the RENPAC address and CR";
    CloseHost(kThread);
    SetModemLink(nullptr);
  }
  // Only the case whose fifth handshake is still a profile error logs that count; the case that
  // connects on its fifth does not.
  EXPECT_EQ(LogCount("Util: CheckConnection: PROFILE ERROR 5"), 1);
}

// A call whose status stays in progress, or at a value with no meaning, is given up after twice
// the connect timeout: it logs, shows the failure box and leaves no connection open.
TEST_F(ConnectionTest, CallThatNeverComesUpFailsAfterTwiceTheConnectTimeout) {
  const struct {
    const char* name;
    int status;
  } cases[] = {{"in progress", CONN_PROGRESS}, {"a state without a meaning", 7}};
  EditOper()->OPER_ESTADO = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModem modem;
    modem.statuses = {c.status};
    SetModemLink(&modem);
    Primary(LINK_TYPE_OWN_CENTRAL, "1111");
    // Two digits with no terminator; the smallest non-zero value keeps the wait short.
    std::memcpy(EditInit()->COM_TOUTCON1, "01", 2);
    EXPECT_EQ(iTalkHost(kThread), 0);
    EXPECT_FALSE(ConnectionOpen());
    SetModemLink(nullptr);
  }
  EXPECT_EQ(LogCount("Util: iTalkHost: chamada nao completada"), 2);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>(2, "Falha na Conexão Tente mais tarde"));
}

// A modem call takes the hold time chosen by PFIX_LINHA as its idle limit: '3' gives 120000 ms.
TEST_F(ConnectionTest, ModemCallKeepsTheHoldTimeAsIdleLimit) {
  FakeModem modem;
  SetModemLink(&modem);
  Primary(LINK_TYPE_OWN_CENTRAL, "1111");
  EditPfix()->PFIX_LINHA = '3';
  ASSERT_EQ(iTalkHost(kThread), 1);
  EXPECT_EQ(LinkIdleLimit(), 120000u);
  // Last activity at 1000 ms: 1000 + 120000 = 121000 is still within the limit, so nothing is
  // closed at that instant.
  SetLinkIdle(1000, LinkIdleLimit());
  EXPECT_FALSE(IdleClose(kThread, 121000));
  EXPECT_TRUE(ConnectionOpen());
  gbEmInicializacao = true;  // waiting for a response slower than the hold time
  // While gbEmInicializacao is set, the idle close is held back even one millisecond past the
  // limit.
  EXPECT_FALSE(IdleClose(kThread, 121001));
  gbEmInicializacao = false;
  // Once the flag is cleared the same instant closes the call, hangs the modem up once and zeroes
  // the idle pair.
  EXPECT_TRUE(IdleClose(kThread, 121001));
  EXPECT_EQ(LogCount("Fechando conexão por Inatividade"), 1);
  EXPECT_FALSE(ConnectionOpen());
  EXPECT_EQ(modem.hangups, 1);
  EXPECT_EQ(LinkIdleLimit(), 0u);
  EXPECT_FALSE(IdleClose(kThread, 1000000)) << "nothing to close once the pair is cleared";
}

// A second iTalkHost on an open connection reuses it: the host accepts once and the detection line
// is logged once.
TEST_F(ConnectionTest, OpenConnectionIsReused) {
  LoopbackHost host(AcceptingHost());
  Primary(LINK_TYPE_TCP, host.Address());
  ASSERT_EQ(iTalkHost(kThread), 1);
  ASSERT_EQ(iTalkHost(kThread), 1);
  EXPECT_EQ(host.accepted(), 1);
  EXPECT_EQ(LogCount("Util: iTalkHost detectou conexao"), 1);
  EXPECT_GE(LogCount("[ISO8583] SOCKET - Connected to : " + host.Address()), 1);
  EXPECT_EQ(LinkState(kThread), CONN_CONNECT);
  CloseHost(kThread);
}

// A pending cancel request ends iTalkHost with 0, is cleared, and releases the channel; an open
// connection found at the start is dropped, and a modem call still in progress is hung up without
// any failure box.
TEST_F(ConnectionTest, OperatorCancelDropsTheConnection) {
  // An open TCP connection found at the start of a transaction.
  LoopbackHost host(AcceptingHost());
  Primary(LINK_TYPE_TCP, host.Address());
  ASSERT_EQ(iTalkHost(kThread), 1);
  // Set before the call, so iTalkHost finds it while checking the open connection.
  giPedidoCancela = ISO8583_CANCEL;
  EXPECT_EQ(iTalkHost(kThread), 0);
  EXPECT_EQ(giPedidoCancela.load(), 0);
  // A protocol of -1 marks the channel as released.
  EXPECT_EQ(Channel(kThread).iProtocol, -1);
  EXPECT_FALSE(ConnectionOpen());
  EXPECT_TRUE(host.WaitDone(1)) << "the host sees the connection end";
  EXPECT_EQ(LogCount("Util: iTalkHost cancelada 1"), 1);

  // A modem call still in progress.
  FakeModem modem;
  modem.statuses = {CONN_PROGRESS};
  SetModemLink(&modem);
  Primary(LINK_TYPE_OWN_CENTRAL, "1111");
  // Another thread sets the cancel 50 ms in, while iTalkHost is waiting on the call.
  std::thread cancel([] {
    platform::SleepMs(50);
    giPedidoCancela = ISO8583_CANCEL;
  });
  EXPECT_EQ(iTalkHost(kThread), 0);
  cancel.join();
  EXPECT_EQ(LogCount("Util: iTalkHost cancelada 2"), 1);
  EXPECT_EQ(modem.hangups, 1);
  EXPECT_TRUE(ui_.boxes().empty()) << "a cancel is no failure to report";
}

// Dial-up links first bring up the dial-up network and then connect by TCP to the host in
// COM_TEL1; with no dial-up installed the call fails as a hardware error and no TCP attempt is
// made.
TEST_F(ConnectionTest, DialUpNetworkThenTcp) {
  LoopbackHost host(AcceptingHost());
  Primary(LINK_TYPE_DIALUP, host.Address());
  // Without dial-up networking the call fails as a hardware error.
  EXPECT_EQ(iTalkHost(kThread), 0);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Erro de Hardware"});
  EXPECT_EQ(host.accepted(), 0);

  FakeDialUp dialup;
  SetDialUp(&dialup);
  // PFIX_LINHA 2 gives the 60000 ms idle limit checked below.
  EditPfix()->PFIX_LINHA = 2;
  ASSERT_EQ(iTalkHost(kThread), 1);
  EXPECT_EQ(dialup.dials, 1);
  // The host accepts on its own thread, so the count is polled for up to 3000 ms.
  EXPECT_TRUE(testing_support::WaitFor([&] { return host.accepted() == 1; }, 3000));
  EXPECT_EQ(LinkIdleLimit(), 60000u);
  EXPECT_EQ(LinkState(kThread), CONN_CONNECT);
  CloseHost(kThread);
  // CloseHost also hangs up the dial-up network the call brought up.
  EXPECT_EQ(dialup.hangups, 1);
  EXPECT_EQ(LogCount("CloseHost: Desconectando RAS"), 1);
  EXPECT_TRUE(host.WaitDone(1));
}

// CheckConnection on a channel that never connected returns ISO8583_STATE and leaves the status
// argument as it was; 99 only shows it was not written.
TEST_F(ConnectionTest, CheckConnectionNeedsAConnectedChannel) {
  int status = 99;
  EXPECT_EQ(CheckConnection(kThread, &status), ISO8583_STATE);
  EXPECT_EQ(status, 99);
  EXPECT_EQ(LinkState(kThread), CONN_OFF);
}

}  // namespace
