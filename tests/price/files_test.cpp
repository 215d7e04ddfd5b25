// Price lookup without libraries: the disabled and manual modes, the import
// file (77-byte records) and the exchange files with the automation
// software, played here by a thread that answers the request file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/state.h"
#include "iso8583/request.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "price/exchangefile.h"
#include "price/importfile.h"
#include "price/pricelookup.h"
#include "support/testing.h"
#include "store/params.h"

using testing_support::JoinedLog;
using testing_support::ReadAll;
using testing_support::RecordingUi;
using testing_support::ScopedClock;
using testing_support::ScopedUi;
using testing_support::TempDir;

namespace {

// Plain substring test, used on the joined log and on messages.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every price test starts from the same state: a fixed local clock, a temporary working directory,
// blank terminal, operator and transaction records, typing off, and empty request and response
// directories. The UI records each box and manual-price screen instead of showing them.
class PriceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock fixes both the exchange file's name at 2024-03-15_10-20-30 and the current month,
    // March 2024, used by the import table's age check.
    clock.clock.SetLocal(2024, 3, 15, 10, 20, 30);
    dir.UseAsWorkingDir();
    *EditPfix() = PfixRec{};
    *EditOper() = OperRec{};
    TransactionContext() = LotRec{};
    Settings().gbDigitaPreco = false;
    Settings().gdwTimeoutPreco = 2;
    Settings().gszPathConvEnv = dir.File("PRECOENV");
    Settings().gszPathConvResp = dir.File("PRECORESP");
    platform::MakeDirs(Settings().gszPathConvEnv.get());
    platform::MakeDirs(Settings().gszPathConvResp.get());
    MsgSetFidelityCard("");
  }
  // Settings outlive the fixture, so typing is switched off again and cannot leak into the next
  // test.
  void TearDown() override { Settings().gbDigitaPreco = false; }

  // The mode is stored as one byte of the terminal record; these tests use 0, 1, 3 and 6.
  void Mode(int mode) { EditPfix()->PFIX_CONS_PREC = static_cast<std::uint8_t>(mode); }
  int Lookup(const std::string& product, PriceInfo* p) { return iSolicitaPreco(0, "0000012", product, p); }

  ScopedClock clock;
  TempDir dir;
  RecordingUi ui;
  ScopedUi scoped{&ui};
};

// Mode 0 answers at once with a placeholder description and zero prices, even with typing on, and
// never opens the manual screen.
TEST_F(PriceFiles, DisabledAndManualModes) {
  Mode(0);
  Settings().gbDigitaPreco = true;
  PriceInfo p;
  EXPECT_EQ(Lookup("789", &p), PRECO_OBTIDO);
  EXPECT_EQ(p.description, "Nao possui descricao");
  EXPECT_EQ(p.pmc, "0000000");
  EXPECT_EQ(p.store, "0000000");
  EXPECT_EQ(ui.manual_prices(), 0);

  Mode(3);
  struct Case {
    bool typing;
    std::int64_t typed;  // -1 cancels
    int result;
    const char* store;
  } cases[] = {{true, 123, PRECO_OBTIDO, "0000123"}, {true, -1, PRECO_NAO_OBTIDO, ""}, {false, 500, PRECO_NAO_OBTIDO, ""}};
  int opened = 0;
  for (const Case& c : cases) {
    Settings().gbDigitaPreco = c.typing;
    ui.manual_price = c.typed;
    PriceInfo q;
    EXPECT_EQ(Lookup("789", &q), c.result);
    EXPECT_EQ(q.store, c.store);
    // Only the cases with typing on open the manual screen, so the running count must match.
    opened += c.typing ? 1 : 0;
    EXPECT_EQ(ui.manual_prices(), opened);
  }
  const std::string log = JoinedLog();
  EXPECT_TRUE(Has(log, "Solicitacao de Preco por Digitacao"));
  EXPECT_TRUE(Has(log, "Dados Recebidos: Pmc:0000000, PLoja:0000123, Descr:Nao possui descricao"));
  EXPECT_TRUE(Has(log, "Nenhum preco fornecido"));
}

// Only the digits typed are kept and read as cents: "1a2b3" gives 123, shown as "1,23", and
// "1.234,567" gives 1234567, shown as "12.345,67". Input with no digits shows nothing and gives 0,
// while "0" shows "0,00".
TEST(ManualPrice, TypedTextBecomesMoney) {
  struct Case {
    const char* typed;
    const char* shown;
    std::int64_t cents;
  } cases[] = {{"1a2b3", "1,23", 123}, {"", "", 0}, {"abc", "", 0}, {"0", "0,00", 0},
               {"0,005", "0,05", 5}, {"1.234,567", "12.345,67", 1234567}};
  for (const Case& c : cases) {
    std::int64_t cents = -1;
    EXPECT_EQ(ManualPriceText(c.typed, &cents), c.shown) << c.typed;
    EXPECT_EQ(cents, c.cents) << c.typed;
  }
}

// ---------------------------------------------------------------------------
// Import file.

std::string Record(const std::string& code, const std::string& description, const char* pmc, const char* store,
                   const char* category) {
  // A 77-byte record: a 13-digit code padded with zeros on the left, a 40-column description
  // padded with spaces, a 7-digit PMC, a 7-digit store price, an 8-digit category, then CR LF. The
  // code must be at most 13 characters and the description at most 40.
  std::string r = std::string(13 - code.size(), '0') + code;
  r += description + std::string(40 - description.size(), ' ');
  return r + pmc + store + category + "\r\n";
}

class ImportFile : public PriceFiles {
 protected:
  void SetUp() override {
    PriceFiles::SetUp();
    Mode(6);
    EditPfix()->PFIX_OPMODE = OPMODE_SLAVE;
    Settings().gszPathArqImport = dir.File("precos.txt");
    // The three codes are in ascending order, and the cases find the first, the middle and the
    // last.
    table = Record("7890000000011", "ANADOR 500MG", "0000890", "0000750", "00000001") +
            Record("7891234567895", "DIPIRONA 1G", "0001990", "0001500", "00000002") +
            Record("7899999999991", "ZINCO", "0000500", "0000450", "00000003");
    Write(table, 2024, 3);
  }
  // Writes the table as written on the first day of the given month.
  void Write(const std::string& content, int year, int month) {
    ASSERT_TRUE(platform::WriteFile(Settings().gszPathArqImport.get(), content));
    // The modification time is set to noon on the first of the month, and that month is what the
    // age check reads.
    auto when = std::chrono::system_clock::from_time_t(platform::FromLocal(year, month, 1, 12, 0, 0));
    std::filesystem::last_write_time(Settings().gszPathArqImport.get(),
                                     std::filesystem::file_time_type::clock::from_sys(when));
  }
  std::string table;
};

// iSearchPriceInFile gives 1 when the code is found and 2 when it is not. Because descriptions are
// padded to 40 columns, only their first characters are compared.
TEST_F(ImportFile, FindsEveryRecordByHalves) {
  struct Case {
    const char* product;
    int result;
    const char* description;
  } cases[] = {{"7890000000011", 1, "ANADOR 500MG"}, {"7891234567895", 1, "DIPIRONA 1G"},
               {"7899999999991", 1, "ZINCO"},        {"7891234567", 2, ""},
               {"1", 2, ""},                         {"9999999999999", 2, ""}};
  for (const Case& c : cases) {
    PriceInfo p;
    EXPECT_EQ(iSearchPriceInFile(0, c.product, &p), c.result) << c.product;
    EXPECT_EQ(p.description.substr(0, std::string(c.description).size()), c.description);
  }
  PriceInfo p;
  ASSERT_EQ(Lookup("7891234567895", &p), PRECO_OBTIDO);
  EXPECT_EQ(p.pmc, "0001990");
  EXPECT_EQ(p.store, "0001500");
  EXPECT_EQ(p.category, "00000002");
  // The table is from the clock's own month, so no warning box appears.
  EXPECT_TRUE(ui.boxes().empty());
  EXPECT_TRUE(Has(JoinedLog(), "Solicitacao de Preco via Arquivo de Importação"));
}

// A code the table lacks falls through to the manual screen, and the 990 typed there becomes
// 0000990.
TEST_F(ImportFile, NotFoundOpensTheManualScreenWhenTypingIsOn) {
  Settings().gbDigitaPreco = true;
  ui.manual_price = 990;
  PriceInfo p;
  EXPECT_EQ(Lookup("7890000000000", &p), PRECO_OBTIDO);
  EXPECT_EQ(p.store, "0000990");
  EXPECT_EQ(ui.manual_prices(), 1);
}

// Within the same year a table is outdated only when it is two or more months old, so January in
// March is outdated but February is not. A table from an earlier year is outdated even one month
// back. A month later than now is not outdated.
TEST(PriceTableAge, OutdatedOnceAMonthHasGoneBy) {
  struct Case {
    int year, month, now_year, now_month;
    bool outdated;
  } cases[] = {
      {2024, 3, 2024, 3, false},  {2024, 2, 2024, 3, false}, {2024, 1, 2024, 3, true},
      {2023, 12, 2024, 1, true},  // the year changed
      {2023, 3, 2024, 3, true},   // the same month a year ago
      {2024, 4, 2024, 3, false},  // written later this year (clock put back)
  };
  for (const Case& c : cases)
    EXPECT_EQ(PriceTableOutdated(c.year, c.month, c.now_year, c.now_month), c.outdated)
        << c.year << "-" << c.month << " in " << c.now_year << "-" << c.now_month;
}

// The table is rewritten as January, so a March lookup finds it outdated. The box count adds up
// across the cases, 1, 2, 2: opmode 2 asks and aborts on No, opmode 0 asks and goes on after Yes,
// and opmode 1 shows no box and gives the price.
TEST_F(ImportFile, OutdatedTableAsksWhetherToGoOn) {
  Write(table, 2024, 1);
  struct Case {
    int opmode;
    int answer;
    int result;
    std::size_t boxes;
  } cases[] = {{2, IDNO, PRECO_ABORTADO, 1}, {0, IDYES, PRECO_OBTIDO, 2}, {1, IDNO, PRECO_OBTIDO, 2}};
  for (const Case& c : cases) {
    EditPfix()->PFIX_OPMODE = static_cast<std::uint8_t>(c.opmode);
    ui.answer = c.answer;
    PriceInfo p;
    EXPECT_EQ(Lookup("7891234567895", &p), c.result) << c.opmode;
    ASSERT_EQ(ui.boxes().size(), c.boxes);
    EXPECT_EQ(ui.boxes().back().text, "Tabela de Preços Desatualizada\rDeseja continuar ?");
    EXPECT_EQ(ui.boxes().back().style, MB_YESNO | MB_ICONWARNING);
  }
}

TEST_F(ImportFile, DamagedOrMissingFileFindsNothing) {
  std::string no_crlf = table;
  // This overwrites the CR of the final CR LF, so the last record keeps its length but loses its
  // end mark.
  no_crlf[table.size() - 2] = ' ';
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {{"cut short", table.substr(0, table.size() - 5)},
               {"last record without CR LF", no_crlf},
               {"empty", ""}};
  for (const Case& c : cases) {
    Write(c.content, 2024, 3);
    // Each damaged file fails the check and the search alike.
    EXPECT_EQ(bCheckPriceFile(Settings().gszPathArqImport.get()), 0) << c.what;
    PriceInfo p;
    EXPECT_EQ(iSearchPriceInFile(0, "7891234567895", &p), 2) << c.what;
  }
  Write(table, 2024, 3);
  EXPECT_EQ(bCheckPriceFile(Settings().gszPathArqImport.get()), 1);
  // A directory fails the check even though it exists.
  EXPECT_EQ(bCheckPriceFile(dir.path()), 0);  // a directory

  Settings().gszPathArqImport = dir.File("none.txt");
  PriceInfo p;
  EXPECT_EQ(iSearchPriceInFile(0, "7891234567895", &p), 2);
  EXPECT_TRUE(Has(JoinedLog(), "iSearchPriceInFile: INVALID_HANDLE_VALUE"));
  // In mode 1 the import search finds nothing whatever the file holds.
  Mode(1);
  EXPECT_EQ(iSearchPriceInFile(0, "7891234567895", &p), 2);  // only in mode 6
}

// ---------------------------------------------------------------------------
// Exchange files.

class ExchangeFile : public PriceFiles {
 protected:
  void SetUp() override {
    PriceFiles::SetUp();
    Mode(1);
    // This is the file name the clock fixed in PriceFiles gives for both the request and the
    // response.
    name = "2024-03-15_10-20-30.txt";
  }
  // The answering thread is joined before the base teardown runs, so it cannot outlive the
  // fixture's directories and settings.
  void TearDown() override {
    if (software.joinable()) software.join();
    PriceFiles::TearDown();
  }
  // The automation software: waits for the request, keeps it and answers.
  void Answer(const std::string& answer) {
    // Polls for the request for up to 400 times 10 ms, that is 4 s, keeps what it read in seen,
    // and writes the answer under the same name in the response directory. An empty answer writes
    // nothing, which leaves the lookup to time out.
    software = std::thread([this, answer] {
      const std::string request = platform::JoinPath(Settings().gszPathConvEnv.get(), name);
      for (int i = 0; i < 400 && !platform::FileExists(request); ++i) platform::SleepMs(10);
      seen = ReadAll(request);
      if (!answer.empty()) platform::WriteFileAtomic(platform::JoinPath(Settings().gszPathConvResp.get(), name), answer);
    });
  }
  std::string name;
  std::string seen;
  std::thread software;
};

TEST_F(ExchangeFile, RequestLineColumns) {
  // The columns are 4 digits, 2 characters, a 7-digit field ("12" becomes 0000012), a 13-digit
  // product, 40 spaces, the card right-aligned in 30 columns, and a flag of 1 or 2, for 97
  // characters in all.
  EXPECT_EQ(PriceRequestLine(12345, "12", "7891234567895", "", true),
            "2346" "60" "0000012" "7891234567895" + std::string(40, ' ') + std::string(30, ' ') + "1");
  // The offsets follow from those widths: the product at 13, the card at 66 and the flag at 96.
  const std::string line = PriceRequestLine(7, "1234567", "789", "6037123456", false);
  ASSERT_EQ(line.size(), 97u);
  EXPECT_EQ(line.substr(0, 4), "0007");
  EXPECT_EQ(line.substr(13, 13), "0000000000789");
  EXPECT_EQ(line.substr(66, 30), std::string(20, ' ') + "6037123456");
  EXPECT_EQ(line.substr(96), "2");
}

TEST_F(ExchangeFile, AnsweredPriceIsTakenAndTheAnswerRemoved) {
  EditOper()->OPER_NSU = 42;
  TransactionContext().LOT_CONVTP = TRANS_PBM;
  MsgSetFidelityCard("6037000012");
  // The detail line is 13 blanks, an 8-digit category, a 40-column description, 2 blanks, then PMC
  // and store price of 7 digits each, 77 characters in all.
  const std::string line2 = std::string(13, ' ') + "00000007" + "LOSARTANA 50MG" + std::string(26, ' ') + "  " +
                            "0003590" + "0002990";
  Answer("004260OK" + std::string(40, ' ') + "\r\n" + line2 + "\r\n");
  PriceInfo p;
  ASSERT_EQ(Lookup("7891234567895", &p), PRECO_OBTIDO);
  software.join();
  // The request written to disk is the 97-column line plus CR LF, with NSU 42 and the fidelity
  // card set above.
  EXPECT_EQ(seen, "004260" "0000012" "7891234567895" + std::string(40, ' ') + std::string(20, ' ') + "6037000012" +
                      "1\r\n");
  EXPECT_EQ(p.category, "00000007");
  EXPECT_EQ(p.description, "LOSARTANA 50MG" + std::string(26, ' '));
  EXPECT_EQ(p.pmc, "0003590");
  EXPECT_EQ(p.store, "0002990");
  // The answer is removed from the response directory once it has been read.
  EXPECT_FALSE(platform::FileExists(platform::JoinPath(Settings().gszPathConvResp.get(), name)));
  const std::string log = JoinedLog();
  EXPECT_TRUE(Has(log, "Linha 1 gravada:0042600000012"));
  EXPECT_TRUE(Has(log, "Sending response file to recycle bin!"));
}

TEST_F(ExchangeFile, Failures) {
  const std::string ok_line1 = "004260OK" + std::string(40, ' ');
  struct Case {
    const char* what;
    std::string answer;  // empty: none comes
    const char* message;
    const char* logged;
  } cases[] = {
      {"error answer", "004260ER" + std::string("PRODUTO NAO CADASTRADO") + std::string(18, ' ') + "\r\n",
       "Erro: PRODUTO NAO CADASTRADO                  ", "Error Response: PRODUTO NAO CADASTRADO"},
      {"short first line", "004260OK\r\n", "Formato Inválido (1)", "Linha de comando (1) menor do que o esperado"},
      {"short detail line", ok_line1 + "\r\n" + std::string(76, '1') + "\r\n", "Formato Inválido (2)",
       "Linha de detalhe (2) menor do que o esperado"},
      {"no detail line", ok_line1, "Formato Inválido (2)", "Linha de detalhe (2) menor do que o esperado"},
      {"no answer", "", "Falha ao tentar obter o preço", "ERROR : Timeout waiting response file !"},
  };
  // The shorter timeout keeps the no-answer case brief.
  Settings().gdwTimeoutPreco = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t boxes = ui.boxes().size();
    Answer(c.answer);
    PriceInfo p;
    std::string message;
    EXPECT_EQ(iSolicitaPrecoArq(0, "12", "789", &p, &message), 1);
    software.join();
    EXPECT_EQ(message, c.message);
    EXPECT_TRUE(Has(JoinedLog(), c.logged));
    // Every failure's text reaches the operator, once.
    ASSERT_EQ(ui.boxes().size(), boxes + 1);
    EXPECT_EQ(ui.boxes().back().text, c.message);
    // Every case uses the same file name, so any answer left behind is deleted and cannot be read
    // by the next case.
    platform::POS_iDeleteFile(platform::JoinPath(Settings().gszPathConvResp.get(), name));
  }
}

// A missing response directory is reported with an error box before any request is written. Once
// the request directory is gone too, the failure to create the request file shows in the log.
TEST_F(ExchangeFile, MissingDirectories) {
  Settings().gszPathConvResp = dir.File("gone");
  PriceInfo p;
  std::string message;
  EXPECT_EQ(iSolicitaPrecoArq(0, "12", "789", &p, &message), 1);
  EXPECT_EQ(message, "Diretório de resposta configurado inválido !");
  EXPECT_EQ(ui.boxes().back().style, MB_OK | MB_ICONERROR | MB_TASKMODAL);

  Settings().gszPathConvEnv = dir.File("gone");
  EXPECT_EQ(iSolicitaPrecoArq(0, "12", "789", &p, &message), 1);
  EXPECT_TRUE(Has(JoinedLog(), "Could not open file " + dir.File("gone/") + name));
}

}  // namespace
