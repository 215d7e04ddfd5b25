// Command files whose transactions reach the host simulator: the handlers of
// the three layouts run in this process, as the poll thread runs them.
#include <gtest/gtest.h>

#include <cstring>

#include "automation/cmdfile.h"
#include "automation/dispatcher.h"
#include "base/cp1252.h"
#include "base/date6.h"
#include "base/log.h"
#include "platform/fs.h"
#include "sim_fixture.h"
#include "store/params.h"
#include "store/recordfile.h"
#include "transactions/transactions.h"
#include "transactions/workers.h"

namespace tx_test {
namespace {

using testing_support::ReadAll;

constexpr const char* kCardPbm = "6037000000000017";

class FileCommands : public TxTest {
 protected:
  void SetUp() override {
    TxTest::SetUp();
    Settings().gszPathResposta = dir.path() + "REC";
    Settings().gszPathComando = dir.path() + "ENV";
    Settings().gszPathInterface = dir.path() + "INT";
    ASSERT_TRUE(platform::MakeDirs(Settings().gszPathResposta.get()));
    ASSERT_TRUE(platform::MakeDirs(Settings().gszPathComando.get()));
  }
  // An authorization of the first `count` products of the simulator; its
  // number.
  std::string Authorized(int count) {
    PrepareAuthorization(kCardPbm, 0, count);
    EXPECT_EQ(DoAuthorization(kThread, ThisTransaction().authNumber, AUTH_NUMBER_LEN), 0);
    return ThisTransaction().authNumber;
  }

  // Runs the handler of `layout` (2, 3 or 4) on a command file; its response.
  std::string Run(int layout, const std::string& bytes, const std::string& name = "cmd") {
    EditPfix()->PFIX_LAYOUT_CMD = static_cast<std::uint8_t>(layout == 4 ? 0 : layout);
    const std::string response = platform::JoinPath(Settings().gszPathResposta.get(), name);
    platform::POS_iDeleteFile(response);
    CommandFile f;
    f.Assign(bytes, name);
    HandleCommandFile(kThread, f);
    return platform::FileExists(response) ? ReadAll(response) : "<no response>";
  }

  // Makes the day's initialization due again.
  void InitializationDue() {
    EditOper()->OPER_TRINIT.year = static_cast<std::uint8_t>(Oper().OPER_TRINIT.year - 1);
    ASSERT_EQ(WriteOper(kThread), 0);
  }
};

TEST_F(FileCommands, V2SaleAfterTheDaysInitializationIsAPbmSale) {
  // The initialization made before the sale works in the transaction
  // context; the sale must not inherit its class.
  StartCentral();
  OpenTerminal();
  const std::string number = Authorized(1);
  InitializationDue();
  const std::string r = Run(2, "V00103" "0001000123" + number + "\r\n" + Ean(0) + "01" "0001000\r\n");
  EXPECT_EQ(r.substr(0, 8), "V00103OK") << r;
  EXPECT_EQ(Date6DayDiff(Oper().OPER_TRINIT, Date6Now()), 0);
  const std::vector<LotRec> lots = Lots();
  ASSERT_EQ(lots.size(), 2u);
  EXPECT_EQ(Val(lots[1].LOT_TIPOTR), TIPOTR_SALE);
  EXPECT_EQ(Val(lots[1].LOT_CONVTP), TRANS_PBM);
}

TEST_F(FileCommands, V2SaleListsItsProductsAsSold) {
  // The product lines of a V2 sale are the sale's own products in FILE_PRD,
  // as the command sold them: nothing approved and no prices. What the host
  // approved in the sale goes to the authorization's products (quantity
  // approved, prescription mark raised). Two units are asked of a product
  // authorized once.
  StartCentral();
  OpenTerminal();
  const std::string number = Authorized(2);
  const std::string r = Run(2, "V00103" "0001000123" + number + "\r\n" + Ean(0) + "02" "0001000\r\n" + Ean(1) +
                                   "01" "0001000\r\n");
  ASSERT_EQ(r.substr(0, 8), "V00103OK") << r;
  const std::size_t first = r.find("\r\n") + 2;
  const std::string nothing = "00" "0000000" "0000000" "\r\n";
  EXPECT_EQ(r.substr(first, 2 * 31), Ean(0) + nothing + Ean(1) + nothing) << r;

  std::string items;
  for (const nlohmann::json& answer : central.Seen("out"))
    if (answer["mti"] == "0210") items = Utf8ToCp1252(answer["fields"].value("61", ""));
  ASSERT_EQ(items.size(), 2u * 93) << items;
  const std::vector<PrdRec> prd = Products(FILE_PRD);
  ASSERT_EQ(prd.size(), 4u);
  const std::uint16_t sold[] = {2, 1};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const PrdRec& authorized = prd[i];
    const std::string item = items.substr(items.find(std::string(authorized.PRD_CODIGO, 13)), 93);
    const int approved = std::stoi(item.substr(53, 2));
    EXPECT_GT(approved, 0);
    EXPECT_EQ(Val(authorized.PRD_QTDAPROV), approved);
    EXPECT_EQ(Val(authorized.PRD_TIPO), 11);
    const PrdRec& own = prd[2 + i];
    EXPECT_EQ(Val(own.PRD_NSUPOS), Val(Lots().back().LOT_NSUPOS));
    EXPECT_EQ(std::string(own.PRD_CODIGO, 13), Ean(i));
    EXPECT_EQ(Val(own.PRD_QTDSOL), sold[i]);
    EXPECT_EQ(Val(own.PRD_PLOJA), 1000u);
    EXPECT_EQ(Val(own.PRD_QTDAPROV), 0);
    EXPECT_EQ(Val(own.PRD_PMC), 0u);
    EXPECT_EQ(Val(own.PRD_PFINAL), 0u);
  }
}

TEST_F(FileCommands, RefusedCommitAfterTheHostAnsweredFailsAndStoresNothing) {
  // The host has answered and what the transaction leaves is written inside
  // one store transaction, whose commit is then refused (disk full, I/O
  // error): the command fails as when the write itself fails, once (the host
  // has the transaction already), and nothing of it is stored.
  StartCentral();
  OpenTerminal();
  const std::string number = Authorized(1);
  auto pad = [](std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
  };
  const std::string authorization =
      pad("A00101" + pad(kCardPbm, 19) + "000000000000" "260115" "0" "000012345" "SP", 168) + "\r\n" + Ean(0) +
      std::string(15, ' ') + "01" "0002489" "0002000\r\n";
  const std::string sale =
      "V00103" "0001000123" + number + "\r\n" + Ean(0) + "01" "0002000" "1" + std::string(15, ' ') + pad("X", 40) + "\r\n";
  struct Case {
    const char* name;
    int file;  // the record whose store transaction is refused
    bool initializationDue;
    const std::string& command;
    const char* mti;  // requests of it go to the host once
    std::string report;  // as the last error text keeps it: accented letters blank
    const char* okLine;
  };
  const Case cases[] = {
      {"authorization", FILE_LOT, false, authorization, "0100", "Erro Grava  o Transa  o",
       "Autorizacao: iAutorizacao OK"},
      {"sale", FILE_LOT, false, sale, "0200", "Erro Grava  o Transa  o", "Venda: iVenda OK"},
      {"initialization before an authorization", FILE_CONV, true, authorization, "0820",
       "Erro Grava  o Inicializa  o", "Init: Inicializacao OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.initializationDue) InitializationDue();
    const std::size_t lots = Lots().size();
    const std::size_t products = Products(FILE_PRD).size();
    const int tables = Count(FILE_CONV, REC_LEN_CONV);
    const std::int16_t version = Init().INIT_CONV_VERSAO;
    const std::size_t requests = central.Requests(c.mti).size();
    const int okLines = LogCount(c.okLine);
    std::string r;
    {
      CommitFault fault(c.file);
      r = Run(4, c.command);
      EXPECT_GE(fault.refused(), 1);
    }
    EXPECT_EQ(r.substr(4, 4), c.command.substr(4, 2) + "ER") << r;
    EXPECT_EQ(r.substr(8, c.report.size()), c.report) << r;
    EXPECT_EQ(LastErrorText().substr(0, c.report.size()), c.report);
    EXPECT_EQ(LogCount(c.okLine), okLines);
    EXPECT_EQ(Lots().size(), lots);
    EXPECT_EQ(Products(FILE_PRD).size(), products);
    EXPECT_EQ(Count(FILE_CONV, REC_LEN_CONV), tables);
    // The versions held are those of the tables stored, so that the host
    // sends the tables again.
    EXPECT_EQ(Val(Init().INIT_CONV_VERSAO), version);
    if (!c.initializationDue) {
      EXPECT_EQ(central.Requests(c.mti).size(), requests + 1);
    }
  }
  // With the store working again, the initialization gets the tables.
  const std::string r = Run(4, authorization);
  EXPECT_EQ(r.substr(0, 8), "A00101OK") << r;
  EXPECT_GT(Count(FILE_CONV, REC_LEN_CONV), 0);
}

}  // namespace
}  // namespace tx_test
