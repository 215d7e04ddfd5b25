// Sale, cancellation, closing and balance query against the host simulator;
// the NSU and the control codes they leave in the operation record.
#include <gtest/gtest.h>

#include <cstring>

#include "base/date6.h"
#include "base/log.h"
#include "iso8583/response.h"
#include "sim_fixture.h"
#include "store/params.h"
#include "store/recordfile.h"
#include "transactions/transactions.h"
#include "transactions/workers.h"

namespace tx_test {
namespace {

constexpr const char* kCardPbm = "6037000000000017";
constexpr const char* kSaleNumber = "0001123456";

class Operations : public TxTest {
 protected:
  std::string Field(const nlohmann::json& m, int f) { return m["fields"].value(std::to_string(f), ""); }

  // An authorization of `count` products; returns its number.
  std::string Authorized(int count) {
    PrepareAuthorization(kCardPbm, 0, count);
    EXPECT_EQ(DoAuthorization(kThread, ThisTransaction().authNumber, AUTH_NUMBER_LEN), 0);
    return ThisTransaction().authNumber;
  }
  // FILE_TPRD as the checkout sells: the products of the authorization,
  // quantity sold and store price.
  void SellAll() {
    std::vector<PrdRec> products = Products(FILE_TPRD);
    POS_iFileDel(kThread, FILE_TPRD);
    POS_iFileDel(kThread, FILE_VENDAS);
    for (std::size_t i = 0; i < products.size(); ++i) {
      PrdRec p = products[i];
      p.PRD_NSUPOS = 777;  // replaced by the sale's own NSU when stored
      p.PRD_TIPO = 1;
      p.PRD_QTDSOL = 1;
      p.PRD_PLOJA = 1000;
      POS_iFileWrite(kThread, FILE_TPRD, static_cast<int>(i), REC_LEN_PRD, &p);
    }
    TransactionContext() = LotRec{};
    TransactionContext().LOT_CONVTP = TRANS_PBM;
  }
};

TEST_F(Operations, SaleOfAnAuthorization) {
  StartCentral();
  OpenTerminal();
  std::string number = Authorized(2);
  const std::uint16_t ccAfterAuthorization = Oper().OPER_CC_PBM;
  SellAll();
  ASSERT_EQ(DoSale(kThread, number.c_str(), kSaleNumber), 0);

  std::vector<nlohmann::json> sales = central.Requests("0200");
  ASSERT_EQ(sales.size(), 1u);
  EXPECT_EQ(Field(sales[0], 60), number);
  EXPECT_EQ(Field(sales[0], 62), kSaleNumber);
  EXPECT_EQ(std::stoi(Field(sales[0], 23)), ccAfterAuthorization);  // the code the last answer gave

  std::vector<LotRec> lots = Lots();
  ASSERT_EQ(lots.size(), 2u);
  EXPECT_EQ(Val(lots[1].LOT_TIPOTR), TIPOTR_SALE);
  std::vector<PrdRec> prd = Products(FILE_PRD);
  ASSERT_EQ(prd.size(), 4u);  // two authorized, two sold
  EXPECT_EQ(Val(prd[2].PRD_NSUPOS), Val(lots[1].LOT_NSUPOS));
  EXPECT_EQ(Val(prd[3].PRD_NSUPOS), Val(lots[1].LOT_NSUPOS));
  EXPECT_NE(Val(lots[1].LOT_NSUPOS), Val(lots[0].LOT_NSUPOS));
  EXPECT_FALSE(ThisTransaction().saleText.empty());
  EXPECT_EQ(ThisTransaction().saleData.size(), SALE_DATA_LEN);
  EXPECT_GT(Val(Oper().OPER_CC_PBM), ccAfterAuthorization);
}

TEST_F(Operations, SaleRetriedAfterALostAnswerDrawsANewNsu) {
  // The host made the sale but its answer was unusable; the second attempt,
  // under a new NSU, finds the authorization already sold.
  StartCentral({"plain", {"wrong-mti:mti=0200:times=1"}, {}});
  OpenTerminal();
  std::string number = Authorized(1);
  SellAll();
  EXPECT_EQ(DoSale(kThread, number.c_str(), kSaleNumber), 39);
  std::vector<nlohmann::json> sales = central.Requests("0200");
  ASSERT_EQ(sales.size(), 2u);
  EXPECT_NE(Field(sales[0], 11), Field(sales[1], 11));
  ASSERT_EQ(Boxes().size(), 1u);  // the first attempt was quiet
  EXPECT_EQ(Boxes()[0].text, "70\rVenda Vinculada ");
  EXPECT_EQ(Lots().size(), 1u);  // only the authorization
}

TEST_F(Operations, SaleWithoutProductsFailsBeforeTheHost) {
  StartCentral();
  OpenTerminal();
  POS_iFileDel(kThread, FILE_TPRD);
  TransactionContext() = LotRec{};
  TransactionContext().LOT_CONVTP = TRANS_PBM;
  EXPECT_EQ(DoSale(kThread, "000000100001", kSaleNumber), 6);
  EXPECT_EQ(LastErrorText().substr(0, 19), "Falha na mensagem 3");
  EXPECT_TRUE(central.Requests("0200").empty());
  EXPECT_TRUE(Lots().empty());
}

TEST_F(Operations, CancellationOfAnAuthorizationAndOfASale) {
  StartCentral();
  OpenTerminal();
  // An authorization never sold: type 3, 0100 010000.
  std::string first = Authorized(1);
  TransactionContext() = LotRec{};
  TransactionContext().LOT_TIPOTR = TIPOTR_CANCEL_AUTHORIZATION;
  TransactionContext().LOT_NSUPOS = NewNsu(kThread, TRANS_PBM);
  ASSERT_EQ(DoCancellation(kThread, CANC_PREPARED, first.c_str(), "0000000000"), 0);
  std::vector<nlohmann::json> cancels = central.Requests("0100");
  EXPECT_EQ(Field(cancels.back(), 3), "010000");
  EXPECT_EQ(std::stoul(Field(cancels.back(), 37)), std::stoul(first));
  EXPECT_NE(Val(TransactionContext().LOT_NSUHOST), std::stoul(first));  // the cancellation's own number

  // A sale, cancelled by its number from the stored transactions (kind 2).
  std::string second = Authorized(1);
  SellAll();
  ASSERT_EQ(DoSale(kThread, second.c_str(), kSaleNumber), 0);
  std::uint32_t saleNumber = Lots().back().LOT_NSUHOST;
  char text[13];
  std::snprintf(text, sizeof text, "%012lu", static_cast<unsigned long>(saleNumber));
  TransactionContext() = LotRec{};
  TransactionContext().LOT_NSUPOS = NewNsu(kThread, TRANS_PBM);
  ASSERT_EQ(DoCancellation(kThread, CANC_BY_NUMBER, text, ""), 0);
  std::vector<nlohmann::json> saleCancels = central.Requests("0200");
  EXPECT_EQ(Field(saleCancels.back(), 3), "210000");
  EXPECT_EQ(Val(TransactionContext().LOT_TIPOTR), TIPOTR_CANCEL_SALE);
  EXPECT_EQ(Lots().size(), 3u);  // the cancellation stores nothing
}

TEST_F(Operations, CancellationOfAnUnknownNumberMakesNoConnection) {
  StartCentral();
  OpenTerminal();
  Authorized(1);
  std::size_t seen = central.Seen("in").size();
  EXPECT_EQ(DoCancellation(kThread, CANC_BY_NUMBER, "000000999999", ""), -1);
  EXPECT_EQ(central.Seen("in").size(), seen);
  EXPECT_EQ(LastErrorText().substr(0, 22), "Receita n o Cadastrada");
}

TEST_F(Operations, ClosingOfTheClassesThePharmacyAccepts) {
  struct Case {
    char convenios;
    std::size_t messages;
  };
  for (Case c : {Case{'1', 2}, Case{'0', 1}}) {
    SCOPED_TRACE(c.convenios);
    StartCentral();
    OpenTerminal();
    EditInit()->FARM_FLAGS[FLAG_CONVENIO] = c.convenios;
    EditOper()->OPER_TRFECH = Date6{};
    EditOper()->OPER_CC_PBM = 0;
    EditOper()->OPER_CC_CON = 0;
    const std::uint32_t nsu = Oper().OPER_NSU;
    ASSERT_EQ(DoClosing(kThread), 0);
    std::vector<nlohmann::json> closings = central.Requests("0500");
    ASSERT_EQ(closings.size(), c.messages);
    EXPECT_EQ(Val(Oper().OPER_NSU), nsu + c.messages);
    EXPECT_EQ(Date6DayDiff(Oper().OPER_TRFECH, Date6Now()), 0);
    // The control code of the last class sent is kept.
    EXPECT_EQ(Oper().OPER_CC_PBM != 0, c.messages == 1);
    EXPECT_EQ(Oper().OPER_CC_CON != 0, c.messages == 2);
    central.Stop();
  }
}

TEST_F(Operations, ClosingFailingAtTheSecondMessageLeavesTheDateAlone) {
  StartCentral({"plain", {"wrong-mti:mti=0500:skip=1"}, {}});
  OpenTerminal();
  Date6 before{109, 3, 5, 10, 0, 0};
  EditOper()->OPER_TRFECH = before;
  EXPECT_EQ(DoClosing(kThread), 3);
  const OperRec oper = Oper();
  EXPECT_EQ(std::memcmp(&oper.OPER_TRFECH, &before, sizeof before), 0);
  // The first attempt fails at its second message, the others at their first.
  EXPECT_EQ(central.Requests("0500").size(), 4u);
}

TEST_F(Operations, ClosingWhoseStoreRefusesACommitFailsAndIsNotSentAgain) {
  // Each commit of the operator record refused in turn (before the request,
  // with its NSU, after the answer): the closing fails, never logs its
  // success, and once the host has answered it is not sent again.
  const std::string okLine = "nFecha: iFechamento OK";
  for (int spared = 0;; ++spared) {
    SCOPED_TRACE(spared);
    ASSERT_LT(spared, 20);
    StartCentral();
    OpenTerminal();
    EditInit()->FARM_FLAGS[FLAG_CONVENIO] = '0';
    const int okLines = LogCount(okLine);
    int result = 0;
    int refused = 0;
    {
      CommitFault fault(FILE_OPER, spared);
      result = DoClosing(kThread);
      refused = fault.refused();
    }
    const std::size_t sent = central.Requests("0500").size();
    central.Stop();
    if (refused == 0) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(sent, 1u);
      EXPECT_EQ(LogCount(okLine), okLines + 1);
      EXPECT_GE(spared, 3);  // the fault reached the commits after the answer
      break;
    }
    EXPECT_NE(result, 0);
    EXPECT_EQ(LogCount(okLine), okLines);
    EXPECT_LE(sent, 1u);
  }
}

TEST_F(Operations, BalanceQuery) {
  StartCentral();
  OpenTerminal();
  TransactionContext() = LotRec{};
  std::memcpy(TransactionContext().LOT_NUM_CART, kCardPbm, 16);
  TransactionContext().LOT_NSUPOS = NewNsu(kThread, TRANS_SALDO);
  ASSERT_EQ(DoBalance(kThread), 0);
  EXPECT_EQ(Val(TransactionContext().LOT_SALDO), 25000u);
  EXPECT_EQ(std::string(TransactionContext().LOT_VALSAL, 4), "1226");
  std::vector<nlohmann::json> requests = central.Requests("0100");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(Field(requests[0], 3), "310000");
  EXPECT_TRUE(Lots().empty());
  EXPECT_TRUE(Products(FILE_PRD).empty());
}

TEST_F(Operations, NsuWrapsAfterTheLastOne) {
  StartCentral();
  OpenTerminal();
  EditOper()->OPER_NSU = 999999;
  Authorized(1);
  EXPECT_EQ(Field(central.Requests("0100").back(), 11), "000001");
  EXPECT_EQ(Val(Lots().back().LOT_NSUPOS), 1u);
  OperRec stored{};
  ASSERT_EQ(POS_iFileRead(kThread, FILE_OPER, 0, REC_LEN_OPER, &stored), 0);
  EXPECT_EQ(Val(stored.OPER_NSU), 1u);
}

}  // namespace
}  // namespace tx_test
