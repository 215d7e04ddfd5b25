// The status command run in this process on directories made through the
// store: what it reports of the configuration, the day, the last stored
// transaction and what waits, in text and JSON, and what it refuses.
#include "core/status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "base/date6.h"
#include "base/records.h"
#include "base/state.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "store/database.h"
#include "store/journal.h"
#include "store/recordfile.h"
#include "store/settings.h"
#include "store/sql.h"
#include "store/stats.h"
#include "support/tempstore.h"
#include "support/testing.h"

using namespace testing_support;
using nlohmann::json;

namespace {

// The full card number goes into every stored transaction. The masked form, which keeps the first
// six and last four digits, is the only form the output may show.
constexpr const char* kCard = "6037001234560017";
constexpr const char* kMaskedCard = "603700******0017";

// Builds a transaction time that varies only in day, hour and minute. The last field, 5, shows up
// as the :05 seconds in every expected time.
Date6 At(int day, int hour, int minute) { return {126, 3, static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(hour), static_cast<std::uint8_t>(minute), 5}; }

LotRec Transaction(int kind, std::uint32_t nsu, std::uint32_t nsuHost, const Date6& when) {
  // Value-initialized, so every field not set here is zero, including the ECF and coupon.
  LotRec t{};
  t.LOT_TIPOTR = static_cast<std::uint8_t>(kind);
  t.LOT_DATA_TRANS = when;
  // Copies only the digits, with no terminator; the rest of the field stays zero.
  std::memcpy(t.LOT_NUM_CART, kCard, std::strlen(kCard));
  t.LOT_NSUPOS = nsu;
  t.LOT_NSUHOST = nsuHost;
  t.LOT_CONVTP = TRANS_PBM;
  return t;
}

// A product tied to a transaction by its NSU, with one unit requested and the given quantity
// approved.
PrdRec Product(std::uint32_t nsu, std::uint16_t approved) {
  PrdRec p{};
  p.PRD_NSUPOS = nsu;
  p.PRD_QTDSOL = 1;
  p.PRD_QTDAPROV = approved;
  return p;
}

class StatusCommandTest : public testing_support::TempStoreTest {
 protected:
  // A terminal directory with its database: PDV mode over direct TCP,
  // layout V.3, price lookup through files, a supervisor and a dial-up
  // password that must never be shown.
  void SetUp() override {
    // Stops SetUp if the base fixture failed, instead of writing into a store that was never
    // opened.
    ASSERT_NO_FATAL_FAILURE(TempStoreTest::SetUp());
    EstCheckTables(0);
    PfixRec pfix{};
    std::memcpy(pfix.PFIX_CODPOS, "12345678", 8);
    pfix.PFIX_SENHA = 9713;
    pfix.PFIX_OPMODE = OPMODE_PDV;
    pfix.PFIX_LAYOUT_CMD = 3;
    pfix.PFIX_CONS_PREC = 1;
    InitRec init{};
    // INIT is blank-filled first, so the address field holds spaces after its 13 characters.
    std::memset(&init, ' ', sizeof init);
    init.COM_TIPOCON1 = LINK_TYPE_TCP;
    std::memcpy(init.COM_TEL1, "10.1.2.3:3001", 13);
    OperRec oper{};
    oper.OPER_ESTADO = 1;
    oper.OPER_TRINIT = At(2, 8, 0);
    oper.OPER_TRFECH = At(1, 19, 30);
    oper.OPER_DHTRAN = At(2, 10, 40);
    // The three records are written straight into the store, and the status command reads them
    // back from there.
    ASSERT_EQ(POS_iFileWrite(0, FILE_PFIX, 0, sizeof pfix, &pfix), 0);
    ASSERT_EQ(POS_iFileWrite(0, FILE_INIT, 0, sizeof init, &init), 0);
    ASSERT_EQ(POS_iFileWrite(0, FILE_OPER, 0, sizeof oper, &oper), 0);
    const std::string f = SettingsFile();
    ASSERT_EQ(POS_WriteProfileString(0, "Diretorios", "Comando", dir.File("cmd").c_str(), f.c_str()), 0);
    // Stored only so the tests can check that this password never appears in the output.
    ASSERT_EQ(POS_WriteProfileString(0, "RAS", "Password", "segredo-discado", f.c_str()), 0);
    ASSERT_EQ(POS_WriteProfileString(0, "Misc", "CNPJ", "11222333000181", f.c_str()), 0);
    // The command directory exists, so the report shows it without the "(inexistente)" mark that
    // the response and interface directories get.
    ASSERT_TRUE(platform::MakeDirs(dir.File("cmd")));
  }
  // Runs the command as the executable does: no directory of a terminal of
  // its own, so nothing is logged.
  int Status(std::vector<std::string> args) {
    // The command opens the database itself, so the test's handle is closed first.
    POS_DBClose(-1);
    out.clear();
    err.clear();
    // The call runs with no working directory of its own, so nothing is logged; the fixture's
    // directory is made current again afterwards.
    UseWorkingDir("");
    // The test's directory is always passed first, ahead of the case's own arguments.
    args.insert(args.begin(), {"--workdir", dir.path()});
    const int rc = StatusCommand(args, &out, &err);
    dir.UseAsWorkingDir();
    return rc;
  }
  void Reopen() {
    ASSERT_TRUE(ReopenStore());
  }
  std::string out, err;
};

// The day and the last stored transaction, in text and JSON, from stores
// with transactions written through the store.
TEST_F(StatusCommandTest, ReportsTheDayAndTheLastTransaction) {
  struct Stored {
    LotRec lot;
    std::vector<std::uint16_t> approved;  // one product each, its approved quantity
  };
  // In the second case the later authorization, at 10:15, is the one reported. Its approved
  // quantities are 2, 0 and 1, and two of them are nonzero, which gives "2 de 3". Host NSU 12345
  // prints as the twelve-digit 000000012345.
  struct Case {
    const char* name;
    std::vector<Stored> stored;
    int authorizations, sales;
    std::vector<std::string> text;  // lines (or their start) in the text
    json last;                      // fields of "last_transaction" (null: none)
  } cases[] = {
      {"nothing stored", {}, 0, 0, {"Última transação: nenhuma guardada\n"}, nullptr},
      {"an authorization after a sale",
       {{Transaction(TIPOTR_SALE, 40, 700, At(2, 9, 0)), {}},
        {Transaction(TIPOTR_AUTHORIZATION, 41, 12345, At(2, 10, 15)), {2, 0, 1}}},
       1,
       1,
       {"Última transação: Autorização em 02/03/2026 10:15:05, NSU 41, autorização 000000012345-",
        ", cartão 603700******0017: aprovada, 2 de 3 produtos aprovados\n"},
       {{"kind", 1}, {"kind_name", "Autorização"}, {"time", "2026-03-02T10:15:05"}, {"nsu", 41},
        {"card", kMaskedCard}, {"result", "approved"}, {"products", 3}, {"products_approved", 2}}},
      {"a sale after an authorization",
       {{Transaction(TIPOTR_AUTHORIZATION, 50, 800, At(2, 9, 0)), {1}},
        {Transaction(TIPOTR_SALE, 51, 801, At(2, 9, 30)), {}}},
       1,
       1,
       {"Última transação: Venda em 02/03/2026 09:30:05, NSU 51, cartão 603700******0017: aprovada (ECF 3, cupom "
        "4567)\n"},
       {{"kind", 2}, {"kind_name", "Venda"}, {"authorization", nullptr}, {"ecf", 3}, {"coupon", 4567},
        {"products", nullptr}}},
  };
  // All cases share one store, so LOT, PRD and the statistics are cleared at the start of each.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Status closed the database, so it is reopened before writing.
    Reopen();
    ASSERT_EQ(POS_iFileDel(0, FILE_LOT), 0);
    ASSERT_EQ(POS_iFileDel(0, FILE_PRD), 0);
    int lots = 0, products = 0;
    for (Stored& s : c.stored) {
      // Only sales get an ECF and a coupon; the sale case expects 3 and 4567 in both text and
      // JSON.
      if (s.lot.LOT_TIPOTR == TIPOTR_SALE) {
        s.lot.LOT_ECF = 3;
        s.lot.LOT_CUPOM = 4567;
      }
      // Transactions go to consecutive record indices, in the order the case lists them.
      ASSERT_EQ(POS_iFileWrite(0, FILE_LOT, lots++, REC_LEN_LOT, &s.lot), 0);
      for (std::uint16_t q : s.approved) {
        const PrdRec p = Product(s.lot.LOT_NSUPOS, q);
        ASSERT_EQ(POS_iFileWrite(0, FILE_PRD, products++, REC_LEN_PRD, &p), 0);
      }
    }
    // Statistics are emptied and then counted up to the case's numbers, so the day line shows
    // exactly those counts.
    ASSERT_EQ(iDb_Exec(0, "DELETE FROM ESTATIS"), 0);
    EstLoad(0);
    for (int i = 0; i < c.authorizations; ++i) EstCount(EST_C_AUTO);
    for (int i = 0; i < c.sales; ++i) EstCount(EST_C_VENDA);
    EstSave(0);

    // No terminal process holds the directory, so the command reports it as not running, with
    // nothing on err.
    ASSERT_EQ(Status({}), STATUS_NOT_RUNNING) << err;
    EXPECT_EQ(err, "");
    for (const std::string& line : c.text) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    // The times come from OPER's opening and closing fields, and OPER_ESTADO 1 is what reads as
    // "Aberto".
    EXPECT_NE(out.find("Terminal Aberto; última inicialização: 02/03/2026 08:00:05; último fechamento: 01/03/2026 "
                       "19:30:05\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(": inicializações 0, autorizações " + std::to_string(c.authorizations) + ", vendas " +
                       std::to_string(c.sales) + ","),
              std::string::npos)
        << out;
    // The unmasked card number must never reach the text.
    EXPECT_EQ(out.find(kCard), std::string::npos);

    ASSERT_EQ(Status({"--json"}), STATUS_NOT_RUNNING) << err;
    const json j = json::parse(out);
    EXPECT_EQ(j["day"]["counts"]["authorizations"], c.authorizations);
    EXPECT_EQ(j["day"]["counts"]["sales"], c.sales);
    EXPECT_EQ(j["day"]["last_initialization"], "2026-03-02T08:00:05");
    EXPECT_EQ(j["day"]["last_closing"], "2026-03-01T19:30:05");
    EXPECT_EQ(j["day"]["last_host_exchange"], "2026-03-02T10:40:05");
    EXPECT_EQ(j["day"]["terminal_open"], true);
    if (c.last.is_null()) {
      EXPECT_TRUE(j["last_transaction"].is_null());
    } else {
      // Only the keys listed in the case are compared; other fields of the last transaction go
      // unchecked.
      for (const auto& [key, value] : c.last.items()) EXPECT_EQ(j["last_transaction"][key], value) << key;
    }
    EXPECT_EQ(out.find(kCard), std::string::npos);
  }
}

// The configuration as the config command reads it, the command files and
// journaled answers that wait and today's log; never a password.
TEST_F(StatusCommandTest, ReportsConfigurationAndWhatWaits) {
  // A KEPT row counts as a pending answer and a WRITTEN row does not. Both count toward
  // journal_rows, which is 2.
  JournalRow kept;
  kept.name = "PEDIDO.002";
  kept.answer = "resposta";
  kept.state = JOURNAL_KEPT;
  JournalRow written = kept;
  written.name = "PEDIDO.001";
  written.state = JOURNAL_WRITTEN;
  ASSERT_EQ(POS_iJournalPut(0, kept), 0);
  ASSERT_EQ(POS_iJournalPut(0, written), 0);
  ASSERT_TRUE(platform::WriteFile(dir.File("cmd/NOVO.003"), "x"));
  ASSERT_TRUE(platform::WriteFile(dir.File("cmd/VELHO.001"), "x"));
  // A subdirectory is neither counted nor named as the oldest waiting file.
  ASSERT_TRUE(platform::MakeDirs(dir.File("cmd/sub")));  // not a command file
  const std::string old = dir.File("cmd/VELHO.001");
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  // Sets both of VELHO.001's times far in the past, so it is the oldest waiting command file.
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
  const std::string log = dir.File(EstToday() + ".F00");
  // Five bytes, so the log line must report a size of 5.
  ASSERT_TRUE(platform::WriteFile(log, "12345"));

  ASSERT_EQ(Status({}), STATUS_NOT_RUNNING) << err;
  for (const std::string& line : {
           std::string("Situação: parado\n"),
           std::string("Número do terminal: 123456789\n"),
           std::string("Conexão: Direta via TCP (2)\nEndereço IP: 10.1.2.3:3001\n"),
           std::string("Modo de Operação: PDV; Layout dos Arquivos: V.3\n"),
           "Dir.Comandos: " + dir.File("cmd") + "\n",
           // The response and interface directories were never made.
           "Dir.Resposta: " + dir.File("REC") + " (inexistente)\n",
           "Dir.Interface: " + dir.File("INT") + " (inexistente)\n",
           std::string("Consulta de Preços via Arquivos\n"),
           std::string("Arquivos de comando aguardando: 2 (mais antigo: VELHO.001)\n"),
           std::string("Respostas pendentes no diário: 1 (PEDIDO.002)\n"),
           "Log de hoje: " + log + " (5 bytes)\n",
       })
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;

  // The JSON form carries the same facts as the text, as numbers and booleans.
  ASSERT_EQ(Status({"--json"}), STATUS_NOT_RUNNING) << err;
  const json j = json::parse(out);
  EXPECT_EQ(j["running"], false);
  EXPECT_EQ(j["lock"]["held"], false);
  EXPECT_EQ(j["config"]["terminal"], "123456789");
  EXPECT_EQ(j["config"]["link_type"], 2);
  EXPECT_EQ(j["config"]["host"], "10.1.2.3:3001");
  EXPECT_EQ(j["config"]["operation_mode"], 1);
  EXPECT_EQ(j["config"]["command_layout"], 3);
  EXPECT_EQ(j["config"]["price_mode"], 1);
  EXPECT_EQ(j["config"]["command_dir"], dir.File("cmd"));
  EXPECT_EQ(j["commands"]["dir_exists"], true);
  EXPECT_EQ(j["commands"]["response_dir_exists"], false);
  EXPECT_EQ(j["commands"]["interface_dir_exists"], false);
  EXPECT_EQ(j["commands"]["waiting"], 2);
  EXPECT_EQ(j["commands"]["oldest"], "VELHO.001");
  EXPECT_EQ(j["commands"]["journal_rows"], 2);
  EXPECT_EQ(j["commands"]["pending"], json::array({"PEDIDO.002"}));
  EXPECT_EQ(j["log"]["size"], 5);

  // Both output forms are scanned for the PFIX password and the dial-up password.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
    ASSERT_EQ(Status(args), STATUS_NOT_RUNNING);
    for (const char* secret : {"9713", "segredo-discado"}) EXPECT_EQ(out.find(secret), std::string::npos) << secret;
  }
}

// Bad arguments are refused with 2; a directory without a terminal (missing,
// empty, or with something else under the database's name) gives 4 and is
// left as it was: nothing made there.
TEST(StatusCommandRefusals, BadArgumentsAndDirectoriesWithoutATerminal) {
  TempDir dir;
  ASSERT_TRUE(platform::MakeDirs(dir.File("empty")));
  // A directory in the database file's place, which must not count as a terminal.
  ASSERT_TRUE(platform::MakeDirs(dir.File("odd/zolt_pdv.pos")));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"--bogus"}, STATUS_USAGE, "zolt-pdv status: parâmetro inválido: --bogus\nuso: zolt-pdv status"},
      {{"--workdir"}, STATUS_USAGE, "parâmetro inválido: --workdir\n"},
      {{"--workdir", dir.File("missing/deeper")}, STATUS_NO_TERMINAL, "diretório de trabalho inexistente: "},
      {{"--workdir", dir.File("empty")}, STATUS_NO_TERMINAL, "nenhum terminal em " + dir.File("empty/") + " (sem zolt_pdv.pos)"},
      {{"--workdir", dir.File("odd"), "--json"}, STATUS_NO_TERMINAL, "nenhum terminal em "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::string out, err;
    // Each refusal returns its status and names the problem on err.
    EXPECT_EQ(StatusCommand(c.args, &out, &err), c.status);
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
    // With --json, even a refusal writes a JSON object whose running is false.
    if (c.args.back() == "--json") {
      EXPECT_EQ(json::parse(out)["running"], false);
    }
  }
  // The missing work directory must not have been created by the command.
  EXPECT_FALSE(platform::FileExists(dir.File("missing")));
  EXPECT_TRUE(platform::ListDir(dir.File("empty")).empty());
  // The odd directory still holds only what the test put there.
  EXPECT_EQ(platform::ListDir(dir.File("odd")), std::vector<std::string>{"zolt_pdv.pos"});
}

}  // namespace
