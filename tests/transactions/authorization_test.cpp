// Authorization against the host simulator: product slices, storing,
// refusals, the dependent choice, the host's request for an initialization.
#include <gtest/gtest.h>

#include <cstring>

#include "transactions/dependent_file.h"
#include "base/log.h"
#include "hostlink/connection.h"
#include "iso8583/response.h"
#include "platform/fs.h"
#include "sim_fixture.h"
#include "store/params.h"
#include "store/recordfile.h"
#include "transactions/transactions.h"
#include "transactions/workers.h"

namespace tx_test {
namespace {

constexpr const char* kCardPbm = "6037000000000017";
constexpr const char* kCardConv = "6037000000000041";
constexpr const char* kCardDependents = "6037000000000025";
constexpr std::uint32_t kConvenio = 305;  // kind "2": class 4

class Authorization : public TxTest {
 protected:
  // Runs the authorization on the test's thread with the current transaction's number buffer of
  // AUTH_NUMBER_LEN; the tests treat 0 as success and other values as the failure kind.
  int Authorize() { return DoAuthorization(kThread, ThisTransaction().authNumber, AUTH_NUMBER_LEN); }
  // A field of a recorded message as text, or empty when the message lacks it.
  std::string Field(const nlohmann::json& m, int f) { return m["fields"].value(std::to_string(f), ""); }
};

TEST_F(Authorization, TwelvePbmProductsGoInTwoMessagesAndAreStored) {
  StartCentral();
  OpenTerminal();
  PrepareAuthorization(kCardPbm, 0, 12);
  const std::uint32_t nsu = TransactionContext().LOT_NSUPOS;
  ASSERT_EQ(Authorize(), 0);

  // Products go 10 and 2; the twelve results (93 bytes each) do not fit one
  // answer, so the host asks for one more message that carries no products.
  std::vector<nlohmann::json> requests = central.Requests("0100");
  // Processing code 000001 only on the first message, 000000 on those that follow.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(Field(requests[0], 3), "000001");
  // PBM products take 15 characters each in field 61: 10 × 15 = 150, then 2 × 15 = 30.
  EXPECT_EQ(Field(requests[0], 61).size(), 10u * 15);
  EXPECT_EQ(Field(requests[1], 3), "000000");
  EXPECT_EQ(Field(requests[1], 61).size(), 2u * 15);
  EXPECT_EQ(Field(requests[2], 61), "");
  // Every message of the exchange carries the same field 11, the first message's trace number.
  for (const auto& r : requests) EXPECT_EQ(Field(r, 11), Field(requests[0], 11));

  std::vector<PrdRec> results = Products(FILE_TPRD);
  ASSERT_EQ(results.size(), 12u);
  for (const PrdRec& p : results) {
    // Each stored result carries the terminal NSU read before the call.
    EXPECT_EQ(Val(p.PRD_NSUPOS), nsu);
    EXPECT_GT(Val(p.PRD_QTDAPROV), 0);
    EXPECT_GT(Val(p.PRD_PFINAL), 0u);
  }
  std::vector<LotRec> lots = Lots();
  ASSERT_EQ(lots.size(), 1u);
  EXPECT_EQ(Val(lots[0].LOT_TIPOTR), TIPOTR_AUTHORIZATION);
  EXPECT_EQ(Val(lots[0].LOT_NSUPOS), nsu);
  EXPECT_NE(Val(lots[0].LOT_NSUHOST), 0u);
  // The result file and the product file both end with the twelve products.
  EXPECT_EQ(Products(FILE_PRD).size(), 12u);
  char expected[21];
  // The approval number is the host NSU as 12 zero-padded digits, e.g. 4711 gives "000000004711";
  // 21 bytes hold any unsigned long.
  std::snprintf(expected, sizeof expected, "%012lu", static_cast<unsigned long>(lots[0].LOT_NSUHOST));
  EXPECT_STREQ(ThisTransaction().authNumber, expected);
  // The PBM control code kept in the operator record is field 23 of the last message the simulator
  // sent.
  EXPECT_EQ(Val(Oper().OPER_CC_PBM), std::stoi(central.Seen("out").back()["fields"].value("23", "0")));
}

TEST_F(Authorization, ConvenioAuthorizationSlicesAtSeven) {
  StartCentral();
  OpenTerminal();
  PrepareAuthorization(kCardConv, kConvenio, 9, 4);
  ASSERT_EQ(Authorize(), 0);
  std::vector<nlohmann::json> requests = central.Requests("0100");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Field(requests[0], 3), "000001");
  // Convênio products take 44 characters each and go seven per message: 7 × 44 = 308, then 2 × 44
  // = 88.
  EXPECT_EQ(Field(requests[0], 61).size(), 7u * 44);
  EXPECT_EQ(Field(requests[1], 61).size(), 2u * 44);
  EXPECT_EQ(Products(FILE_TPRD).size(), 9u);
  EXPECT_EQ(Val(Products(FILE_TPRD)[0].PRD_CONVTP), 4);
  // The control code of the convênio class is kept apart from the PBM one.
  EXPECT_EQ(Val(Oper().OPER_CC_PBM), 0);
  EXPECT_NE(Val(Oper().OPER_CC_CON), 0);
}

TEST_F(Authorization, RefusalIsReportedOnceAndNotRetried) {
  struct Case {
    const char* text;
    const char* report;
  };
  // Without a host text the report shows the terminal's own text for code 14; with one, the host's
  // text; code and text are parted by a carriage return.
  const Case cases[] = {
      {nullptr, "14\rCartao Invalido "},
      {"CARTAO NAO RECONHECIDO", "14\rCARTAO NAO RECONHECIDO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    nlohmann::json rule = {{"card", kCardPbm}, {"code", "14"}};
    if (c.text) rule["text"] = c.text;
    SimOptions options;
    options.patch = {{"rules", nlohmann::json::array({rule})}};
    // A fresh UI per case, so the box count covers that case only.
    testing_support::RecordingUi fresh;
    testing_support::ScopedUi use(&fresh);
    StartCentral(options);
    OpenTerminal();
    PrepareAuthorization(kCardPbm, 0, 2);
    EXPECT_EQ(Authorize(), 39);
    EXPECT_EQ(central.Requests("0100").size(), 1u);
    ASSERT_EQ(fresh.boxes().size(), 1u);  // shown although the first attempt runs quiet
    EXPECT_EQ(fresh.boxes()[0].text, c.report);
    std::string last = c.report;
    // The last error text has a blank where the report has the carriage return, e.g. "14 CARTAO
    // NAO RECONHECIDO"; only that prefix is compared.
    last[2] = ' ';
    EXPECT_EQ(LastErrorText().substr(0, last.size()), last);
    EXPECT_TRUE(Lots().empty());
    // The simulator is stopped so the next case starts one of its own.
    central.Stop();
  }
}

TEST_F(Authorization, OperatorChoosesTheDependent) {
  StartCentral();
  OpenTerminal();
  // The choice is the index into the listed names, 0 being the holder, so 2 is the second
  // dependent.
  ui.dependent_choice = 2;  // holder, ANA PAULA PEREIRA, LUCAS PEREIRA
  PrepareAuthorization(kCardDependents, 0, 2);
  ASSERT_EQ(Authorize(), 0);
  std::vector<nlohmann::json> requests = central.Requests("0100");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Field(requests[1], 3), "000000");
  // The second message carries the chosen name at the start of field 63.
  EXPECT_EQ(Field(requests[1], 63).substr(0, 13), "LUCAS PEREIRA");
  std::vector<LotRec> lots = Lots();
  ASSERT_EQ(lots.size(), 1u);
  EXPECT_EQ(std::string(lots[0].LOT_NOME_PACIENTE).substr(0, 13), "LUCAS PEREIRA");
  // All three names (holder and both dependents) stay in the dependent file.
  EXPECT_EQ(Count(FILE_DEP, REC_LEN_DEP), 3);
}

TEST_F(Authorization, NoDependentChosenEndsTheAuthorization) {
  StartCentral();
  OpenTerminal();
  ui.dependent_choice = -1;
  PrepareAuthorization(kCardDependents, 0, 2);
  EXPECT_EQ(Authorize(), -1);
  // Nothing is stored and the connection is closed afterwards.
  EXPECT_EQ(central.Requests("0100").size(), 3u);  // a direct link tries again
  EXPECT_TRUE(Lots().empty());
  EXPECT_FALSE(ConnectionOpen());
}

TEST_F(Authorization, InPdvModeTheAutomationSoftwareChoosesTheDependent) {
  StartCentral();
  OpenTerminal();
  EditPfix()->PFIX_OPMODE = OPMODE_PDV;
  // PDV mode with the file option: the request goes to the automation software, which gets a
  // timeout of 5 and directories inside the test's own directory.
  Settings().gbConsDepArq = true;
  Settings().gdwTimeoutDepend = 5;
  Settings().gszPathComando = dir.path() + "cmd/";
  Settings().gszPathResposta = dir.path() + "resp/";
  ASSERT_TRUE(platform::MakeDirs(Settings().gszPathComando.get()));
  ASSERT_TRUE(platform::MakeDirs(Settings().gszPathResposta.get()));
  SetDependentCommand("0007", "AUT0007.TXT");
  // The answer is written before the authorization so it is found at once: command 0007, "01",
  // "RE", the name padded to 24 (17 + 7 blanks), then CRLF.
  std::string answer = "000701RE" + std::string("ANA PAULA PEREIRA") + std::string(7, ' ') + "\r\n";
  ASSERT_TRUE(platform::WriteFile(DependentAnswerPath(), answer));
  PrepareAuthorization(kCardDependents, 0, 1);
  EXPECT_EQ(Authorize(), 0);
  // Turned off again at once so the option does not stay on after this test.
  Settings().gbConsDepArq = false;
  EXPECT_EQ(testing_support::ReadAll(DependentRequestPath()).substr(0, 8), "000701PE");
  ASSERT_EQ(Lots().size(), 1u);
  EXPECT_EQ(std::string(Lots()[0].LOT_NOME_PACIENTE).substr(0, 17), "ANA PAULA PEREIRA");
  // No message box: the choice came from the answer file, not the operator.
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(Authorization, HostRequestForAnInitializationIsHonouredTheSameDay) {
  // The simulator asks for an initialization in its 0100 answer.
  StartCentral({"plain", {"init-request:mti=0100"}, {}});
  OpenTerminal();
  PrepareAuthorization(kCardPbm, 0, 1);
  ASSERT_EQ(Authorize(), 0);
  // The flag raised by the authorization lets an initialization run the same day, which sends
  // 0820.
  EXPECT_TRUE(InitRequested().load());
  ASSERT_EQ(DoInitialization(kThread), 0);
  EXPECT_FALSE(central.Requests("0820").empty());
}

TEST_F(Authorization, QueryOfAnAuthorizationIsStoredWithoutItsProducts) {
  StartCentral();
  OpenTerminal();
  PrepareAuthorization(kCardPbm, 0, 2);
  ASSERT_EQ(Authorize(), 0);
  std::string number = ThisTransaction().authNumber;
  // Zero products with an existing approval number make a query, sent with processing code 001000.
  PrepareAuthorization(kCardPbm, 0, 0);
  std::strcpy(ThisTransaction().authNumber, number.c_str());
  ASSERT_EQ(Authorize(), 0);
  EXPECT_EQ(Field(central.Requests("0100").back(), 3), "001000");
  std::vector<LotRec> lots = Lots();
  ASSERT_EQ(lots.size(), 2u);
  EXPECT_EQ(Val(lots[1].LOT_TIPOTR), TIPOTR_QUERY);
  // The product files still hold only the first authorization's two products.
  EXPECT_EQ(Products(FILE_PRD).size(), 2u);
  EXPECT_EQ(Products(FILE_TPRD).size(), 2u);
}

TEST_F(Authorization, ConnectionIsKeptByModeAndLine) {
  struct Case {
    const char* framing;
    char type;
    int opmode;
    int linha;
    bool open;
  };
  const Case cases[] = {
      {"sitef", '3', 1, 0, true},   // PDV mode keeps it
      {"sitef", '3', 0, 2, true},   // a line kept available
      {"sitef", '3', 0, 0, false},  // neither
      {"plain", '2', 1, 2, false},  // direct TCP always closes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.type) + " " + std::to_string(c.opmode) + " " + std::to_string(c.linha));
    SimOptions options;
    options.framing = c.framing;
    StartCentral(options);
    // The connection type is set before the terminal opens, the operating mode and line after.
    EditInit()->COM_TIPOCON1 = c.type;
    OpenTerminal();
    EditPfix()->PFIX_OPMODE = static_cast<std::uint8_t>(c.opmode);
    EditPfix()->PFIX_LINHA = static_cast<std::uint8_t>(c.linha);
    PrepareAuthorization(kCardPbm, 0, 1);
    ASSERT_EQ(Authorize(), 0);
    EXPECT_EQ(ConnectionOpen(), c.open);
    // The link is closed so each case starts without a connection.
    CloseHost(kThread);
    central.Stop();
  }
}

TEST_F(Authorization, MessageBudgetEndsAnEndlessExchange) {
  // 150 convênio products need 22 messages of 7; 21 are allowed.
  StartCentral({"plain", {}, {{"host", {{"max_items", 999}}}}});
  OpenTerminal();
  PrepareAuthorization(kCardConv, kConvenio, 150, 4);
  EXPECT_EQ(Authorize(), 5);
  // 63 = 3 × 21: each of three attempts stops at the budget of 21 messages.
  EXPECT_EQ(central.Requests("0100").size(), 3u * 21);
  ASSERT_FALSE(Boxes().empty());
  EXPECT_EQ(Boxes().back().text, "Falha na comunicação");
  EXPECT_TRUE(Lots().empty());
}

}  // namespace
}  // namespace tx_test
