// The command-file handlers and the poll thread in this process, with a real
// store and no host: every command here is answered (or refused) before a
// connection would be needed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "automation/cmdfile.h"
#include "automation/dispatcher.h"
#include "base/log.h"
#include "core/pollthread.h"
#include "base/state.h"
#include "platform/clock.h"
#include "platform/dirwatch.h"
#include "platform/fs.h"
#include "store/database.h"
#include "store/params.h"
#include "store/recordfile.h"
#include "support/process.h"
#include "support/tempstore.h"
#include "support/testing.h"
#include "transactions/workers.h"

using testing_support::ReadAll;
using testing_support::RecordingUi;
using testing_support::ScopedUi;
using testing_support::TempDir;
using testing_support::WaitFor;

namespace {

constexpr unsigned T = THREAD_WORKER;

std::string Pad(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

// A V4 authorization header of `length` characters: card, convênio, date,
// prescriber, then blank tracks.
std::string AuthHeader(const std::string& conv = "000000000101", std::size_t length = 168) {
  std::string h = "ABCD01" + Pad("6037000000000017", 19) + conv + "260115" + "0" + "000012345" + "SP";
  return Pad(h, length);
}

// A V4 authorization detail line: code, price table, category, quantity,
// maximum price, store price.
std::string AuthItem(const std::string& ean) { return ean + "PMC    " + "HIPERTEN" + "01" + "0002489" + "0002000"; }

// A V4 sale detail line with payment type `kind`.
std::string SaleItem(const std::string& ean, char kind) {
  return ean + "01" + "0002000" + std::string(1, kind) + "HIPERTEN" + "PMC    " + Pad("LOSARTANA", 40);
}

class HandlerTest : public testing_support::TempStoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempStoreTest::SetUp());
    std::memset(&*EditPfix(), 0, sizeof(PfixRec));
    EditPfix()->PFIX_OPMODE = OPMODE_PDV;
    EditPfix()->PFIX_DATA = Date6Now();
    std::memset(&*EditInit(), 0, sizeof(InitRec));
    EditInit()->COM_TIPOCON1 = LINK_TYPE_TCP;
    std::memcpy(EditInit()->FARM_FLAGS, "11111111", 8);
    std::memset(&*EditOper(), 0, sizeof(OperRec));
    EditOper()->OPER_ESTADO = 1;
    EditOper()->OPER_NSU = 41;
    EditOper()->OPER_TRINIT = Date6Now();  // no initialization due today
    EditOper()->OPER_TRFECH = Date6Now();
    ASSERT_EQ(WriteOper(0), 0);
    std::memset(&TransactionContext(), 0, sizeof TransactionContext());
    Settings().gszPathComando = dir.File("ENV");
    Settings().gszPathResposta = dir.File("REC");
    Settings().gszPathInterface = dir.File("INT");
    ASSERT_TRUE(platform::MakeDirs(Settings().gszPathComando.get()));
    ASSERT_TRUE(platform::MakeDirs(Settings().gszPathResposta.get()));
    AddConvenio(0, "000000000101", '1');
    AddConvenio(1, "000000000305", '2');
  }
  void TearDown() override {
    TempStoreTest::TearDown();
    POS_SetBusyLimitMs(60000);
  }

  void AddConvenio(int recno, const char* code, char kind) {
    ConvRec c{};
    std::memcpy(c.CODIGO, code, 12);
    std::memcpy(c.NOME, "CONVENIO DE TESTE", 17);
    c.TIPO = kind;
    ASSERT_EQ(POS_iFileWrite(0, FILE_CONV, recno, REC_LEN_CONV, &c), 0);
  }

  // Runs the handler of `layout` on a command file; the response file, when
  // one was written.
  std::optional<std::string> Run(int layout, const std::string& bytes, int* result = nullptr,
                                 const std::string& name = "cmd.txt") {
    EditPfix()->PFIX_LAYOUT_CMD = static_cast<std::uint8_t>(layout == 4 ? 0 : layout);
    const std::string response = platform::JoinPath(Settings().gszPathResposta.get(), name);
    platform::POS_iDeleteFile(response);
    CommandFile f;
    f.Assign(bytes, name);
    int r = HandleCommandFile(T, f);
    if (result) *result = r;
    if (!platform::FileExists(response)) return std::nullopt;
    return ReadAll(response);
  }

  // The products of the command's transaction, as its worker would be
  // handed them; and those of the temporary product file itself.
  int Products() { return static_cast<int>(ThisTransaction().products.size()); }
  int FileProducts() { return POS_iFileRecords(0, FILE_TPRD, REC_LEN_PRD); }
  RecordingUi ui_;
  ScopedUi scoped_{&ui_};
};

std::string Er(const std::string& text, std::size_t width = 40) { return Pad(text, width).substr(0, width); }

}  // namespace

TEST_F(HandlerTest, CommandsAnsweredWithoutTheHost) {
  struct Case {
    const char* what;
    int layout;
    std::string bytes;
    std::optional<std::string> response;  // nullopt: no response file
  };
  const std::string eol = "\r\n";
  const Case cases[] = {
      {"activity test", 4, "ABCD97\r\n", "ABCD97OK\r\n"},
      {"unknown code echoed", 4, "ABCD55\r\n", "ABCD55ERComando Desconhecido\r\n"},
      {"non-numeric code echoed", 4, "ABCDxy\r\n", "ABCDxyERComando Desconhecido\r\n"},
      {"command 10 with another sub-command: no answer", 4, "ABCD1099\r\n", std::nullopt},
      {"reprint without a receipt", 4, "ABCD1003\r\n", "ABCD10ER" + Er("FALHA NA IMPRESSAO") + eol},
      {"connect on a direct link", 4, "ABCD80\r\n", "ABCD80OK\r\n"},
      {"disconnect", 4, "ABCD81\r\n", "ABCD81OK\r\n"},
      {"query header below 19", 4, "ABCD04000000100001\r\n",
       "ABCD04ER" + Er("Linha de comando (1) menor do que o esperado") + "0000000" + std::string(12, ' ') + "0000" + eol},
      {"query with an unknown convênio type", 4, "ABCD04000000100001X\r\n",
       "ABCD04ER" + Er("TIPO DE CONVENIO INVALIDO (X)") + "0000000" + std::string(12, ' ') + "0000" + eol},
      {"cancellation header below 31", 4, "ABCD1021000000100001100000000\r\n",
       "ABCD10ER" + Er("Linha de comando (1) menor do que o esperado") + "0000000" + "000000000000" + eol},
      {"V3 reprint answers with code 13", 3, "ABCD1003\r\n", "ABCD13ER" + Er("FALHA NA IMPRESSAO") + eol},
      {"V3 connect and disconnect answer", 3, "ABCD81\r\n", "ABCD81OK\r\n"},
      {"V2 reprint", 2, "ABCD1003\r\n", "ABCD10ERFALHA NA IMPRES\r\n"},
      {"V2 print without a receipt", 2, "ABCD13\r\n", "ABCD13ERFALHA NA IMPRES\r\n"},
      {"V2 has no authorization", 2, AuthHeader() + eol + AuthItem("7891192601815") + eol,
       "ABCD01ERComando Desconhecido\r\n"},
      {"V2 has no balance", 2, "ABCD706037000000000017\r\n", "ABCD70ERComando Desconhecido\r\n"},
      {"V2 connect: no answer", 2, "ABCD80\r\n", std::nullopt},
      {"V2 disconnect: no answer", 2, "ABCD81\r\n", std::nullopt},
      {"V4 code 13 is unknown", 4, "ABCD13\r\n", "ABCD13ERComando Desconhecido\r\n"},
      {"empty file", 4, "", std::nullopt},
      {"lines after the command are ignored", 4, "ABCD97\r\nABCD55\r\n", "ABCD97OK\r\n"},
  };
  for (const Case& c : cases) {
    int result = -1;
    EXPECT_EQ(Run(c.layout, c.bytes, &result), c.response) << c.what;
    EXPECT_EQ(result, TRATA_OK) << c.what;
  }
}

TEST_F(HandlerTest, AuthorizationRefusedBeforeAnyExchange) {
  const std::string eol = "\r\n";
  const std::string nsu42 = "0000042" + std::string("000000000000");
  const std::string tail = "000000" + std::string(24, ' ') + "0000000" + "0000";
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
    std::string numbers;  // POS NSU and authorization number
    int products;         // left in the command's transaction
  };
  const Case cases[] = {
      {"header of 167 characters", AuthHeader("000000000101", 167) + eol + AuthItem("7891192601815") + eol,
       "Linha de comando (1) menor do que o esperado", "0000000000000000000", 0},
      {"detail line of 43 characters on line 3",
       AuthHeader() + eol + AuthItem("7891192601815") + eol + AuthItem("7891199083010").substr(0, 43) + eol,
       "Linha de detalhe (3) menor do que o esperado", nsu42, 1},
      {"repeated product", AuthHeader() + eol + AuthItem("7891192601815") + eol + AuthItem("7891192601815") + eol,
       "Produto repetido", nsu42, 1},
      {"no product", AuthHeader() + eol + eol + "\x01" "skipped" + eol, "Nenhum produto informado", nsu42, 0},
      {"convênio missing from the table", AuthHeader("000000000404") + eol + AuthItem("7891192601815") + eol,
       "CONVENIO INVALIDO (404)", "0000000000000000000", 0},
  };
  for (const Case& c : cases) {
    EditOper()->OPER_NSU = 41;
    ThisTransaction().products.clear();
    EXPECT_EQ(Run(4, c.bytes), "ABCD01ER" + Er(c.text) + c.numbers + tail + eol) << c.what;
    EXPECT_EQ(Products(), c.products) << c.what;
  }
}

TEST_F(HandlerTest, AuthorizationDetailLinesBecomeProductRecords) {
  // The repeated product on line 4 stops the command after two products
  // were stored: what they hold is what the authorization would send.
  const std::string eol = "\r\n";
  Run(4, AuthHeader("000000000305") + eol + "\r\n" + AuthItem("7891192601815") + eol +
             "7891199083010" "PMC    " "DIABETES" "02" "0000000" "0000000" + eol + AuthItem("7891192601815") + eol);
  ASSERT_EQ(Products(), 2);
  PrdRec p = ThisTransaction().products[0];
  EXPECT_EQ(static_cast<unsigned>(p.PRD_NSUPOS), 42u);
  EXPECT_EQ(p.PRD_CONVTP, TRANS_CONV);  // convênio 305 is of type 2
  EXPECT_EQ(p.PRD_TIPO, 1);
  EXPECT_EQ(std::string(p.PRD_CODIGO, 13), "7891192601815");
  EXPECT_EQ(std::string(p.PRD_TPR_COD, 7), "PMC    ");
  EXPECT_EQ(std::string(p.PRD_CAT_COD, 8), "HIPERTEN");
  EXPECT_EQ(static_cast<unsigned>(p.PRD_QTDSOL), 1u);
  EXPECT_EQ(static_cast<unsigned>(p.PRD_PMC), 2489u);
  EXPECT_EQ(static_cast<unsigned>(p.PRD_PLOJA), 2000u);
  p = ThisTransaction().products[1];
  EXPECT_EQ(std::string(p.PRD_CODIGO, 13), "7891199083010");
  EXPECT_EQ(static_cast<unsigned>(p.PRD_QTDSOL), 2u);
  EXPECT_EQ(static_cast<unsigned>(TransactionContext().LOT_TEMVALOR), 1u);
  EXPECT_EQ(std::string(TransactionContext().LOT_NUM_CART), "6037000000000017");
  EXPECT_EQ(static_cast<unsigned>(TransactionContext().LOT_CONV), 305u);
  EXPECT_EQ(TransactionContext().LOT_DATAREC.year, 126);  // 2026
  EXPECT_EQ(TransactionContext().LOT_DATAREC.month, 1);
  EXPECT_EQ(TransactionContext().LOT_DATAREC.day, 15);
  EXPECT_EQ(static_cast<unsigned>(TransactionContext().LOT_IDPRO), 12345u);
  EXPECT_EQ(std::string(TransactionContext().LOT_UFMED, 2), "SP");
  EXPECT_EQ(static_cast<unsigned>(Oper().OPER_NSU), 42u);
}

TEST_F(HandlerTest, PrescriptionYearsAroundTheCentury) {
  const struct {
    int yy;
    int stored;  // years since 1900
  } cases[] = {{0, 100}, {49, 149}, {50, 50}, {99, 99}};
  for (const auto& c : cases) EXPECT_EQ(dispatch::PrescriptionDate(c.yy, 1, 1).year, c.stored) << c.yy;
}

TEST_F(HandlerTest, SaleRefusedBeforeAnyExchange) {
  const std::string eol = "\r\n";
  const std::string zeros = "0000000" "000000000000";
  EXPECT_EQ(Run(4, "ABCD030000000001000000100001\r\n" + SaleItem("7891192601815", '1') + eol +
                       SaleItem("7891199083010", '2') + eol),
            "ABCD03ER" + Er("Codigo de Tipo de Pagamento Invalido") + zeros + eol);
  // Short detail lines are skipped: none left means no product.
  EXPECT_EQ(Run(4, "ABCD030000000001000000100001\r\n" + SaleItem("7891192601815", '1').substr(0, 77) + eol + eol),
            "ABCD03ER" + Er("Nenhum produto informado") + zeros + eol);
  EXPECT_EQ(Products(), 0);
}

TEST_F(HandlerTest, V3ConvenioCodesAreThreeDigits) {
  const std::string eol = "\r\n";
  std::string header = Pad("ABCD01" + Pad("6037000000000017", 19) + "404", 141) + "260115" "0" "000012345" "SP";
  EXPECT_EQ(Run(3, header + eol + "7891192601815010002000HIPERTEN" + eol),
            "ABCD01ER" + Er("CONVENIO INVALIDO (404)") + "0000000" "000000000000" + eol);
  EXPECT_EQ(Run(3, "ABCD04000000100001404\r\n"),
            "ABCD04ER" + Er("CONVENIO INVALIDO (404)") + "0000000" "000000100001" "1" + eol);
}

TEST_F(HandlerTest, CommandWaitsForTheTransactionUnderWay) {
  // An operator's authorization is running: the command waits for it before
  // it touches the context.
  gbEmAutorizacao = true;
  std::optional<std::string> response;
  std::thread handler([&] { response = Run(4, AuthHeader("000000000404") + "\r\n" + AuthItem("7891192601815") + "\r\n"); });
  platform::SleepMs(1200);
  EXPECT_FALSE(platform::FileExists(platform::JoinPath(Settings().gszPathResposta.get(), "cmd.txt")));
  gbEmAutorizacao = false;
  handler.join();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->substr(0, 48), "ABCD01ER" + Er("CONVENIO INVALIDO (404)"));
}

TEST_F(HandlerTest, TransactionCommandsWaitForTheTransactionUnderWay) {
  // An operator's transaction is running: no command of any layout may start
  // another one beside it (they would share the context and the channel).
  // Workers cannot be created here, so a command that does not wait answers
  // at once; V2 runs its transaction itself, which logs its first attempt.
  struct Case {
    const char* what;
    int layout;
    std::string bytes;
  };
  const Case cases[] = {
      {"V4 closing", 4, "ABCD1020\r\n"},
      {"V3 closing", 3, "ABCD1020\r\n"},
      {"V2 closing", 2, "ABCD1020\r\n"},
      {"V2 sale", 2, "ABCD030000000001000000100001\r\n7891192601815010002000\r\n"},
      {"V2 query", 2, "ABCD04000000100001\r\n"},
      {"V2 cancellation", 2, "ABCD1021000000100001\r\n"},
  };
  SetWorkerCreateFails(true);
  for (const Case& c : cases) {
    gbEmVenda = true;
    giEncerrando = 0;
    const std::size_t logged = ReadAll(LogFilePath()).size();
    std::optional<std::string> response;
    std::thread handler([&] { response = Run(c.layout, c.bytes); });
    platform::SleepMs(700);
    EXPECT_FALSE(platform::FileExists(platform::JoinPath(Settings().gszPathResposta.get(), "cmd.txt"))) << c.what;
    EXPECT_EQ(ReadAll(LogFilePath()).find("Tentativa", logged), std::string::npos) << c.what;
    gbEmVenda = false;
    handler.join();
    EXPECT_TRUE(response.has_value()) << c.what;
  }
  SetWorkerCreateFails(false);
  giEncerrando = 0;
}

TEST_F(HandlerTest, CommandsAskedWhileTheTerminalStopsWaitForTheNextStart) {
  // A stop is asked: what needs the host (or a pause) is not carried out and
  // gets no answer; its file stays for the next start. What needs neither is
  // answered.
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> response;  // nullopt: left for the next start
  };
  const std::string eol = "\r\n";
  const Case cases[] = {
      {"activity test", "ABCD97\r\n", "ABCD97OK\r\n"},
      {"disconnect", "ABCD81\r\n", "ABCD81OK\r\n"},
      {"unknown command", "ABCD55\r\n", "ABCD55ERComando Desconhecido\r\n"},
      {"authorization", AuthHeader() + eol + AuthItem("7891192601815") + eol, std::nullopt},
      {"sale", "ABCD030000000001000000100001\r\n" + SaleItem("7891192601815", '1') + eol, std::nullopt},
      {"balance", "ABCD706037000000000017   000000000101\r\n", std::nullopt},
      {"closing", "ABCD1020\r\n", std::nullopt},
      {"initialization", "ABCD1023\r\n", std::nullopt},
      {"connect", "ABCD80\r\n", std::nullopt},
  };
  giEncerrando = 1;
  for (const Case& c : cases) {
    int result = -1;
    EXPECT_EQ(Run(4, c.bytes, &result), c.response) << c.what;
    EXPECT_EQ(result, c.response ? TRATA_OK : TRATA_PARADA) << c.what;
  }
  JoinWorkers();
  giEncerrando = 0;
  EXPECT_EQ(ReadAll(LogFilePath()).find("Tentativa 0"), std::string::npos) << "no attempt began";
}

TEST_F(HandlerTest, StopWhileACommandWaitsForTheTransactionUnderWay) {
  // An operator's sale is under way, with its products in FILE_TPRD; the
  // command waiting for it is left as it is when the terminal stops, and the
  // sale's products are untouched.
  PrdRec p{};
  std::memcpy(p.PRD_CODIGO, "7891199083010", 13);
  ASSERT_EQ(POS_iFileWrite(T, FILE_TPRD, 0, REC_LEN_PRD, &p), 0);
  gbEmVenda = true;
  int result = -1;
  std::optional<std::string> response;
  std::atomic<bool> done{false};
  std::thread handler([&] {
    response = Run(4, AuthHeader() + "\r\n" + AuthItem("7891192601815") + "\r\n", &result);
    done = true;
  });
  platform::SleepMs(300);
  EXPECT_FALSE(done);
  giEncerrando = 1;
  EXPECT_TRUE(WaitFor([&] { return done.load(); }, 5000));
  handler.join();
  gbEmVenda = false;
  giEncerrando = 0;
  EXPECT_EQ(result, TRATA_PARADA);
  EXPECT_FALSE(response.has_value());
  ASSERT_EQ(FileProducts(), 1);
  ASSERT_EQ(POS_iFileRead(T, FILE_TPRD, 0, REC_LEN_PRD, &p), 0);
  EXPECT_EQ(std::string(p.PRD_CODIGO, 13), "7891199083010");
}

TEST_F(HandlerTest, LineLimitEndsTheReadingWithoutSavingTheParameters) {
  std::string bytes = "ABCD97\r\n";
  for (int i = 0; i < 60; ++i) bytes += "ABCD55\r\n";
  int result = -1;
  EXPECT_EQ(Run(4, bytes, &result), "ABCD97OK\r\n");
  EXPECT_EQ(result, TRATA_OK);
  const std::string log = ReadAll(LogFilePath());
  EXPECT_NE(log.find("Excedido o n"), std::string::npos);
  EXPECT_EQ(log.find("Util: WritePfix"), std::string::npos);

  // V3 stops the same way.
  bytes = "EFGH97\r\n";
  for (int i = 0; i < 59; ++i) bytes += "x\r\n";
  EXPECT_EQ(Run(3, bytes, &result), "EFGH97OK\r\n");
  EXPECT_EQ(result, TRATA_OK);
  const std::string text = ReadAll(LogFilePath());
  EXPECT_NE(text.find("Excedido", text.find("TrataArquivoV3: Read line:x")), std::string::npos);

  // 50 lines in all are read to the end of the file.
  bytes = "ABCD97\r\n";
  for (int i = 0; i < 49; ++i) bytes += "ABCD55\r\n";
  Run(4, bytes, &result);
  EXPECT_NE(ReadAll(LogFilePath()).find("Util: WritePfix"), std::string::npos);
}

TEST_F(HandlerTest, FileKeptWhenTheParametersCannotBeSavedAtTheEnd) {
  POS_SetBusyLimitMs(200);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dir.File(POS_DB_NAME).c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  int result = -1;
  // The command itself was answered; only the end of the file failed.
  EXPECT_EQ(Run(4, "ABCD97\r\n", &result), "ABCD97OK\r\n");
  EXPECT_EQ(result, TRATA_PFIX);
  Run(3, "ABCD97\r\n", &result);
  EXPECT_EQ(result, TRATA_OK) << "V3 does not save them";
  // No NSU can be drawn either: no answer at all.
  EXPECT_EQ(Run(4, "ABCD04000000100001" "1\r\n", &result), std::nullopt);
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  Run(4, "ABCD97\r\n", &result);
  EXPECT_EQ(result, TRATA_OK);
}

// ---------------------------------------------------------------------------
// The poll thread

namespace {

class PollTest : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    giEncerrando = 0;
    gbConfigurado = true;
    SetCommandDirChanged();
  }
  void TearDown() override {
    Stop();
    HandlerTest::TearDown();
  }
  void Start() {
    ASSERT_TRUE(StartPollThread());
    started_ = true;
  }
  void Stop() {
    if (!started_) return;
    giEncerrando = 1;
    EXPECT_TRUE(WaitFor([] { return giEncerrando.load() == 2; }, 10000));
    JoinPollThread();
    started_ = false;
  }
  std::string Cmd(const std::string& name) const { return platform::JoinPath(Settings().gszPathComando.get(), name); }
  std::string Resp(const std::string& name) const { return platform::JoinPath(Settings().gszPathResposta.get(), name); }

  bool started_ = false;
};

}  // namespace

TEST_F(PollTest, AnswersEveryFileAndLeavesSubDirectoriesAlone) {
  ASSERT_TRUE(platform::MakeDirs(Cmd("sub")));
  ASSERT_TRUE(platform::WriteFile(Cmd("sub/inner.txt"), "ABCD97\r\n"));
  const std::string odd = "pedido 7 \xe7\xe3o.cmd";  // blank and Windows-1252 bytes in the name
  ASSERT_TRUE(platform::WriteFile(Cmd("a.txt"), "AAAA97\r\n"));
  ASSERT_TRUE(platform::WriteFile(Cmd(odd), "BBBB55\r\n"));
  Start();
  ASSERT_TRUE(WaitFor([&] { return !platform::FileExists(Cmd("a.txt")) && !platform::FileExists(Cmd(odd)); }, 15000));
  EXPECT_EQ(ReadAll(Resp("a.txt")), "AAAA97OK\r\n");
  EXPECT_EQ(ReadAll(Resp(odd)), "BBBB55ERComando Desconhecido\r\n");
  platform::SleepMs(1200);
  EXPECT_TRUE(platform::IsDirectory(Cmd("sub")));
  EXPECT_EQ(ReadAll(Cmd("sub/inner.txt")), "ABCD97\r\n");
  EXPECT_FALSE(platform::FileExists(Resp("sub")));
  EXPECT_FALSE(platform::FileExists(Resp("inner.txt")));
  Stop();
  EXPECT_EQ(giEncerrando.load(), 2);
}

TEST_F(PollTest, FileRefusedByTheHandlerIsOfferedAgain) {
  POS_SetBusyLimitMs(200);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dir.File(POS_DB_NAME).c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_TRUE(platform::WriteFile(Cmd("c1"), "ABCD97\r\n"));
  Start();
  // Answered, but kept: the fixed parameters could not be saved.
  ASSERT_TRUE(WaitFor([&] { return platform::FileExists(Resp("c1")); }, 10000));
  const std::string log = LogFilePath();
  ASSERT_TRUE(WaitFor([&] {
    std::string text = ReadAll(log);
    std::size_t first = text.find("Filename : c1");
    return first != std::string::npos && text.find("Filename : c1", first + 1) != std::string::npos;
  }, 10000)) << "offered again at a later pass";
  EXPECT_TRUE(platform::FileExists(Cmd("c1")));
  EXPECT_EQ(ReadAll(log).find("Deleting file c1"), std::string::npos);
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_TRUE(WaitFor([&] { return !platform::FileExists(Cmd("c1")); }, 10000));
}

TEST_F(PollTest, FileReplacedWhileHandledIsTheNextCommand) {
  // The automation software reuses one name: while the first command waits
  // for an operator's transaction, it already puts the next one in place.
  gbEmAutorizacao = true;
  ASSERT_TRUE(platform::WriteFile(Cmd("pedido.txt"), AuthHeader("000000000404") + "\r\n" +
                                                        AuthItem("7891192601815") + "\r\n"));
  Start();
  ASSERT_TRUE(WaitFor([&] { return CurrentCommandFileName() == "pedido.txt"; }, 10000));
  ASSERT_TRUE(platform::WriteFileAtomic(Cmd("pedido.txt"), "EFGH97\r\n"));
  gbEmAutorizacao = false;
  ASSERT_TRUE(WaitFor([&] { return ReadAll(Resp("pedido.txt")) == "EFGH97OK\r\n"; }, 15000))
      << "the second command is answered too";
  EXPECT_TRUE(WaitFor([&] { return !platform::FileExists(Cmd("pedido.txt")); }, 10000));
  const std::string log = ReadAll(LogFilePath());
  EXPECT_NE(log.find("Read line:ABCD01"), std::string::npos);
  EXPECT_NE(log.find("Read line:EFGH97"), std::string::npos);
}

TEST_F(PollTest, FileStillBeingWrittenIsNotTaken) {
  // An authorization written in place over a few seconds, half a line at a
  // time, ending with a repeated product. Taken before it is whole it would
  // be answered otherwise (a short detail line, or an exchange). A writer
  // that keeps the file open is seen by its read lease; where leases are
  // refused, one that opens it again for every piece is seen by the size.
  struct Case {
    const char* what;
    bool leases;
    bool reopens;
  };
  for (const Case& c : {Case{"kept open, leases", true, false}, Case{"reopened for every piece, no leases", false, true}}) {
    platform::SetLeasesRefusedForTesting(!c.leases);
    SetCommandDirChanged();
    Start();
    const std::string path = Cmd("slow.txt");
    platform::POS_iDeleteFile(Resp("slow.txt"));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    auto put = [&](const std::string& bytes) {
      if (c.reopens) {
        ASSERT_TRUE(platform::AppendFile(path, bytes));
      } else {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        ASSERT_EQ(std::fflush(f), 0);
      }
    };
    put(AuthHeader() + "\r\n");
    if (c.reopens) std::fclose(f);
    for (int i = 0; i < 80; ++i) {
      const std::string item = AuthItem(Fmt("78900000%05d", i)) + "\r\n";
      platform::SleepMs(15);
      put(item.substr(0, 20));
      platform::SleepMs(15);
      put(item.substr(20));
    }
    put(AuthItem("7890000000000") + "\r\n");
    if (!c.reopens) std::fclose(f);
    ASSERT_TRUE(WaitFor([&] { return platform::FileExists(Resp("slow.txt")); }, 30000)) << c.what;
    // The repeated product is the last line: only a file read whole is
    // refused for it (the 80 products before it were taken).
    EXPECT_EQ(ReadAll(Resp("slow.txt")).substr(0, 48), "ABCD01ER" + Er("Produto repetido")) << c.what;
    Stop();
    giEncerrando = 0;
  }
  platform::SetLeasesRefusedForTesting(false);
}

TEST_F(PollTest, InvalidDirectoryIsReportedOncePerSpell) {
  Settings().gszPathComando = dir.File("nowhere");
  Start();
  auto boxes = [&] {
    int n = 0;
    for (const auto& b : ui_.boxes())
      if (b.text == "Diretório de envio configurado inválido !") ++n;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return boxes() == 1; }, 5000));
  platform::SleepMs(1600);  // three more passes
  EXPECT_EQ(boxes(), 1);
  EXPECT_EQ(ui_.boxes().front().caption, "ATENÇÃO");
  ASSERT_TRUE(platform::MakeDirs(Settings().gszPathComando.get()));
  ASSERT_TRUE(platform::WriteFile(Cmd("c"), "ABCD97\r\n"));
  ASSERT_TRUE(WaitFor([&] { return platform::FileExists(Resp("c")); }, 5000));
  // The terminal removes the command file after writing the response; removing the
  // directory while it does so would race with it.
  ASSERT_TRUE(WaitFor([&] { return !platform::FileExists(Cmd("c")); }, 5000));
  ASSERT_TRUE(WaitFor([&] {
    std::error_code ec;
    std::filesystem::remove_all(Settings().gszPathComando.get(), ec);
    return !ec;
  }, 5000));
  EXPECT_TRUE(WaitFor([&] { return boxes() == 2; }, 5000)) << "missing again: shown again";
  // An operator at the screens is told at every pass until it is fixed.
  ui_.operator_present = true;
  EXPECT_TRUE(WaitFor([&] { return boxes() >= 4; }, 5000));
}

TEST_F(PollTest, OperationModeZeroNeverTouchesTheDirectory) {
  EditPfix()->PFIX_OPMODE = OPMODE_AUTONOMOUS;
  ASSERT_TRUE(platform::WriteFile(Cmd("c"), "ABCD97\r\n"));
  Start();
  platform::SleepMs(2000);
  EXPECT_EQ(ReadAll(Cmd("c")), "ABCD97\r\n");
  EXPECT_FALSE(platform::FileExists(Resp("c")));
  EXPECT_EQ(ReadAll(LogFilePath()).find("Treating new file"), std::string::npos);
}

TEST_F(HandlerTest, WorkerThatCannotBeCreatedStopsTheTerminal) {
  giEncerrando = 0;
  SetWorkerCreateFails(true);
  EXPECT_EQ(Run(4, "ABCD1020\r\n"), "ABCD10ER" + Er("Erro ao criar o processo FechThread !") + "\r\n");
  SetWorkerCreateFails(false);
  EXPECT_EQ(giEncerrando.load(), 2);
  ASSERT_FALSE(ui_.boxes().empty());
  EXPECT_EQ(ui_.boxes().back().text, "Erro ao criar o processo FechThread !");
  EXPECT_EQ(ui_.boxes().back().caption, "Zoltara - Sistema PDV");
  giEncerrando = 0;
}
