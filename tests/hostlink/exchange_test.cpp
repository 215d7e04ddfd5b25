/*
 * Tests iSendReceive, the request and response step over an open link: it sends the message built
 * in the ISO8583 codec, waits for the reply type expected for the transaction kind within the
 * timeout read from COM_TOUTMSG, counts traffic in the statistics and stamps the operation record.
 * The fixture's host refuses NPP1 and serves requests only on the connection with index 3, which
 * is the one Connect leaves iTalkHost holding. Failed exchanges close the connection and release
 * the channel, and the budget set by SetMessageBudget caps how many exchanges one connection may
 * carry.
 */
#include "hostlink/exchange.h"

#include <gtest/gtest.h>

#include <cstring>

#include "hostlink/connection.h"
#include "hostlink/tcp.h"
#include "iso8583/codec.h"
#include "iso8583/errors.h"
#include "link_fixture.h"
#include "store/recordfile.h"
#include "store/stats.h"
#include "store/params.h"

using namespace link_test;

namespace {

// Sixteen '0' characters: a bitmap with no field set, so replies carry only their type.
const std::string kEmptyBitmap(16, '0');

class ExchangeTest : public LinkTest {
 protected:
  // Connects to a host that refuses NPP1 and answers every request on the
  // fourth connection with answer(request) (nothing when it returns "-";
  // the connection is closed when it returns "close", reset on "reset").
  void Connect(std::function<std::string(const std::string&)> answer) {
    // The script runs on the host's thread for each accepted connection; requests_ is atomic
    // because the test reads it from its own thread.
    host_ = std::make_unique<LoopbackHost>([this, answer](HostConn& c, int index) {
      EXPECT_EQ(c.Read(6), kNpp1Init);
      c.Write("\x15");
      // Earlier connections get the same one-byte refusal and only wait for the terminal to close
      // them.
      while (index == 3) {
        // An empty read after 3000 ms ends the loop, and the script then waits for the close.
        std::string request = c.ReadSome(3000);
        if (request.empty()) break;
        ++requests_;
        std::string reply = answer(request);
        if (reply == "close") return;
        if (reply == "reset") {
          c.Reset();
          return;
        }
        if (reply != "-") c.Write(reply);
      }
      c.WaitClosed();
    });
    EditInit()->COM_TIPOCON1 = LINK_TYPE_TCP;
    SetTel(EditInit()->COM_TEL1, host_->Address(), sizeof Init().COM_TEL1);
    ASSERT_EQ(iTalkHost(kThread), 1);
  }
  void BuildInitRequest() {
    ASSERT_EQ(ISO8583_SetMessage(kThread, "0820"), 0);
    ASSERT_EQ(ISO8583_PutField(kThread, 41, "12", ISO_STRING), 0);
  }
  void TearDown() override {
    CloseHost(kThread);
    host_.reset();
    LinkTest::TearDown();
  }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> out;
    for (const auto& b : ui_.boxes()) out.push_back(b.text);
    return out;
  }

  std::unique_ptr<LoopbackHost> host_;
  std::atomic<int> requests_{0};
};

// Two ASCII digits of COM_TOUTMSG give the seconds; values below 30 and fields that are not two
// digits fall back to 60, so 29 and 00 give 60 while 30 and 99 are kept.
TEST(ResponseTimeout, FromComToutmsg) {
  struct Case {
    std::string field;
    int seconds;
  } cases[] = {{"20", 60}, {"45", 45}, {"30", 30}, {"29", 60}, {"99", 99},
               {"  ", 60}, {"4x", 60}, {std::string(2, '\0'), 60}, {"00", 60}};
  for (const Case& c : cases) {
    std::memcpy(EditInit()->COM_TOUTMSG, c.field.data(), 2);
    EXPECT_EQ(ResponseTimeout(), c.seconds) << c.field;
  }
  *EditInit() = InitRec{};
}

// Kinds 1 to 6 each expect a reply MTI; kinds 0 and 7 have none.
TEST(ResponseTimeout, ExpectedMessageTypes) {
  const char* expected[] = {nullptr, "0110", "0210", "0110", "0210", "0830", "0510", nullptr};
  for (int kind = 0; kind <= 7; ++kind) {
    if (expected[kind]) {
      EXPECT_STREQ(ExpectedResponseMti(kind), expected[kind]) << kind;
    } else {
      EXPECT_EQ(ExpectedResponseMti(kind), nullptr) << kind;
    }
  }
}

// A good exchange adds one to both the sent and received counts, records last activity, keeps the
// connection, logs the timeout taken from COM_TOUTMSG and stores the transaction time in the
// operation record.
TEST_F(ExchangeTest, SuccessfulExchangeStampsCountsAndKeepsTheConnection) {
  testing_support::ScopedClock clock;
  clock.clock.SetLocal(2009, 3, 26, 10, 20, 30);
  std::memcpy(EditInit()->COM_TOUTMSG, "45", 2);
  std::string seen;
  Connect([&](const std::string& request) {
    seen = request;
    return "0830" + kEmptyBitmap;
  });
  SetMessageBudget(50);
  BuildInitRequest();
  EstatisData before = EstSnapshot();
  EXPECT_EQ(iSendReceive(kThread, TIPOTR_INITIALIZATION), 0);
  EstatisData after = EstSnapshot();
  EXPECT_EQ(seen.substr(0, 4), "0820");
  EXPECT_EQ(after.EST_TX - before.EST_TX, 1);
  EXPECT_EQ(after.EST_RX - before.EST_RX, 1);
  EXPECT_NE(LinkLastActivity(), 0);
  EXPECT_TRUE(ConnectionOpen());
  EXPECT_EQ(LogCount("ReceiveMessage with timeout of 45"), 1);
  EXPECT_EQ(LogCount("Msgs: iSendReceive OK"), 1);
  OperRec stored{};
  ASSERT_EQ(POS_iFileRead(kThread, FILE_OPER, 0, sizeof stored, &stored), 0);
  // Years are stored counted from 1900, as in struct tm: 2009 - 1900 = 109.
  EXPECT_EQ(stored.OPER_DHTRAN.year, 109);
  EXPECT_EQ(stored.OPER_DHTRAN.month, 3);
  EXPECT_EQ(stored.OPER_DHTRAN.day, 26);
  EXPECT_EQ(stored.OPER_DHTRAN.hour, 10);
  EXPECT_EQ(stored.OPER_DHTRAN.minute, 20);
  EXPECT_EQ(stored.OPER_DHTRAN.second, 30);
  EXPECT_TRUE(ui_.boxes().empty());
}

// SetMessageBudget(50) admits 51 exchanges; the 52nd is refused before anything is sent, shows the
// failure box and logs the count 51.
TEST_F(ExchangeTest, MessageBudgetAllowsLimitPlusOneExchanges) {
  Connect([](const std::string&) { return "0830" + kEmptyBitmap; });
  SetMessageBudget(50);
  for (int i = 0; i < 51; ++i) {
    BuildInitRequest();
    ASSERT_EQ(iSendReceive(kThread, TIPOTR_INITIALIZATION), 0) << "exchange " << i + 1;
  }
  BuildInitRequest();
  EXPECT_EQ(iSendReceive(kThread, TIPOTR_INITIALIZATION), EXCH_SEND_FAILED);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Falha na comunicação"});
  EXPECT_EQ(LogCount("Msgs: Excedido limite de mensagens: 51"), 1);
  CloseHost(kThread);
  // Once CloseHost has run the host's connections finish, so requests_ can no longer change.
  EXPECT_TRUE(host_->WaitDone(4));
  EXPECT_EQ(requests_.load(), 51) << "nothing is sent beyond the budget";
}

// Every failure closes the connection and frees the channel; a wrong MTI shows both types, a close
// or a truncated reply counts as no response, and a reset returns ISO8583_CONNABORT with no box.
TEST_F(ExchangeTest, FailedExchangesCloseTheConnection) {
  struct Case {
    const char* name;
    std::string reply;
    int rc;
    std::vector<std::string> boxes;
  } cases[] = {
      {"response to another request", "0810" + kEmptyBitmap, EXCH_WRONG_MTI, {"0810 != 0830Mensagem Inválida"}},
      // A close is a response that will never come; a reset is left to the
      // caller, who sends the request again on a new connection.
      {"host closes the connection", "close", EXCH_NO_RESPONSE, {"Falha na comunicação"}},
      {"host resets the connection", "reset", ISO8583_CONNABORT, {}},
      {"truncated response", "08", EXCH_NO_RESPONSE, {ISO8583_ErrorText(ISO8583_MSGFMT)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::RecordingUi ui;
    testing_support::ScopedUi scoped(&ui);
    // A new host and connection for each case, since each failure tears down the previous one.
    Connect([&](const std::string&) { return c.reply; });
    SetMessageBudget(10);
    BuildInitRequest();
    EXPECT_EQ(iSendReceive(kThread, TIPOTR_INITIALIZATION), c.rc);
    std::vector<std::string> boxes;
    for (const auto& b : ui.boxes()) boxes.push_back(b.text);
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_FALSE(ConnectionOpen());
    EXPECT_EQ(Channel(kThread).iProtocol, -1);
    EXPECT_TRUE(host_->WaitDone(4));
    // Drops the finished host before the next Connect creates another.
    host_.reset();
  }
}

TEST_F(ExchangeTest, NothingIsSentWithoutAConnectionOrTheOperationRecord) {
  SetMessageBudget(10);
  // The channel is opened directly in the codec with no link behind it, so sending fails on the
  // channel's state.
  ASSERT_EQ(ISO8583_Open(kThread, 0x4200, 0), 0);
  BuildInitRequest();
  EXPECT_EQ(iSendReceive(kThread, TIPOTR_INITIALIZATION), EXCH_SEND_FAILED);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{ISO8583_ErrorText(ISO8583_STATE)});

  // Points the store at a directory that does not exist, so writing the operation record fails.
  ASSERT_EQ(POS_iSetStoreDir(dir_.File("missing/")), 0);
  ASSERT_EQ(ISO8583_Open(kThread, 0x4200, 0), 0);
  BuildInitRequest();
  EXPECT_EQ(iSendReceive(kThread, TIPOTR_INITIALIZATION), EXCH_OPER_WRITE);
  EXPECT_EQ(LogCount("Error: Erro Gravação de Operação"), 1);
  // Kind 9 is outside the transaction kinds and is rejected as a bad parameter.
  EXPECT_EQ(iSendReceive(kThread, 9), ISO8583_BADPARAM);
}

}  // namespace
