/*
 * Unit tests for the terminal configuration: first the single-value checks (terminal number, CNPJ,
 * password, timeouts, directories), then ConfigCommand run in this process on a temporary terminal
 * directory. The fixture zeroes the process-wide Pfix, Init and Oper records and clears the
 * startup hooks before each test, and closes the store afterwards, so no test sees another's
 * values. Each command test calls Config to write and then Look to reopen the store and read the
 * three records back. Checks cover both the stored record fields and the settings-file entries,
 * and confirm that refused input leaves them and the disk untouched.
 */
#include "core/config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "core/identity.h"
#include "base/log.h"
#include "core/startup.h"
#include "base/state.h"
#include "platform/fs.h"
#include "store/database.h"
#include "store/recordfile.h"
#include "store/settings.h"
#include "support/testing.h"
#include "store/params.h"

using namespace testing_support;

namespace {

// Accepted numbers drop their last digit, which is the check digit, and are padded to eight:
// "123456789" becomes "12345678", "12345679" becomes "01234567", and "19" becomes "00000001".
// Surrounding spaces are trimmed. Refused: a wrong check digit, all zeros, ten digits, letters,
// and empty input.
TEST(SetupChecks, TerminalNumber) {
  struct Case {
    const char* text;
    const char* codpos;  // null: refused
  } cases[] = {
      {"123456789", "12345678"}, {" 123456789 ", "12345678"}, {"12345679", "01234567"}, {"19", "00000001"},
      {"12345678", nullptr},     // last digit is not the check digit
      {"0", nullptr},            {"00", nullptr},            {"000000000", nullptr},    {"1234567890", nullptr},
      {"12a45", nullptr},        {"", nullptr},
  };
  for (const Case& c : cases) {
    // The sentinel shows that a refused number leaves the output untouched.
    std::string codpos = "unchanged";
    std::string msg = CheckTerminalNumber(c.text, &codpos);
    if (c.codpos) {
      EXPECT_EQ(msg, "") << c.text;
      EXPECT_EQ(codpos, c.codpos) << c.text;
    } else {
      EXPECT_EQ(msg, "Número do terminal inválido !") << c.text;
      EXPECT_EQ(codpos, "unchanged") << c.text;
    }
  }
}

TEST(SetupChecks, Cnpj) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"11.222.333/0001-81", true}, {"11222333000181", true},   {"11 222 333 0001 81", true},
      {"11222333000180", false},    {"00000000000000", false},  {"11.222.333/0001-8", false},
      {"1122233300018", false},     {"112223330001811", false}, {"", false},
  };
  for (const Case& c : cases) {
    std::string digits;
    // Masked, bare and space-separated forms all reduce to the same 14 digits.
    std::string msg = CheckCnpj(c.text, &digits);
    EXPECT_EQ(msg, c.ok ? "" : "CNPJ Inválido !") << c.text;
    if (c.ok) {
      EXPECT_EQ(digits, "11222333000181") << c.text;
    }
  }
  EXPECT_EQ(CnpjMasked("11222333000181"), "11.222.333/0001-81");
  // Short input is padded to 14 digits with leading zeros: "191" becomes "00.000.000/0001-91".
  EXPECT_EQ(CnpjMasked("191"), "00.000.000/0001-91");
}

TEST(SetupChecks, PasswordAndTimeouts) {
  struct Case {
    const char* typed;
    const char* retyped;
    const char* msg;
  } cases[] = {
      {"1234", "1234", ""},
      {"1234", "1235", "Campos de Senha não conferem !"},
      {"0", "0", "Senha de Valor Inválido !"},
      {"0000", "0000", "Senha de Valor Inválido !"},
  };
  for (const Case& c : cases) {
    std::uint16_t v = 0;
    // A mismatch is reported ahead of the value check, and zero is refused whether typed as "0" or
    // "0000".
    EXPECT_EQ(CheckPassword(c.typed, c.retyped, &v), c.msg) << c.typed << "/" << c.retyped;
  }
  std::uint16_t v = 0;
  // The two entries are compared by numeric value, so "0817" and "817" match and v is 817.
  ASSERT_EQ(CheckPassword("0817", "817", &v), "") << "equal numeric values";
  EXPECT_EQ(v, 817);

  struct Timeout {
    std::string (*check)(int);
    int seconds;
    const char* msg;
  } timeouts[] = {
      {CheckPingTimeout, 0, "Timeout de Teste deve estar entre 1 e 10"}, {CheckPingTimeout, 1, ""},
      {CheckPingTimeout, 10, ""}, {CheckPingTimeout, 11, "Timeout de Teste deve estar entre 1 e 10"},
      {CheckPriceTimeout, 9, "Valor de Timeout inválido !"}, {CheckPriceTimeout, 10, ""},
      {CheckPriceTimeout, 60, ""}, {CheckPriceTimeout, 61, "Valor de Timeout inválido !"},
      {CheckDependTimeout, 29, "Valor de Timeout inválido !"}, {CheckDependTimeout, 30, ""},
  };
  // Ranges tested at their edges: ping 1 to 10, price 10 to 60, and dependents from 30 (29 is
  // refused).
  for (const Timeout& t : timeouts) EXPECT_EQ(t.check(t.seconds), t.msg) << t.seconds;
}

TEST(SetupChecks, Directory) {
  TempDir dir;
  ASSERT_TRUE(platform::WriteFile(dir.File("file"), "x"));
  ASSERT_TRUE(platform::MakeDirs(dir.File("full")));
  ASSERT_TRUE(platform::WriteFile(dir.File("full/cmd.txt"), "x"));
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  } cases[] = {
      {"", true, ""},
      {dir.File("new/deeper/"), true, dir.File("new/deeper")},  // created, separator removed
      {dir.File("full\\"), true, dir.File("full")},
      {dir.File("file"), false, dir.File("file")},
      {"/", true, "/"},
  };
  for (const Case& c : cases) {
    std::string path = c.in;
    // CheckDirectory rewrites the path in place: a trailing '/' or '\\' is dropped and missing
    // levels are created. Empty and "/" pass unchanged, and a plain file is refused with the
    // caller's message.
    EXPECT_EQ(CheckDirectory(&path, "msg"), c.ok ? "" : "msg") << c.in;
    EXPECT_EQ(path, c.out);
  }
  EXPECT_TRUE(platform::IsDirectory(dir.File("new/deeper")));
  EXPECT_FALSE(DirectoryEmpty(dir.File("full")));
  EXPECT_TRUE(DirectoryEmpty(dir.File("new/deeper")));
}

// The config command run in this process on a terminal directory.
class ConfigCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These records are shared by the whole process, so they are zeroed and any hooks left by an
    // earlier test are removed.
    std::memset(&*EditPfix(), 0, sizeof(PfixRec));
    std::memset(&*EditInit(), 0, sizeof(InitRec));
    std::memset(&*EditOper(), 0, sizeof(OperRec));
    SetStartupHooks({});
  }
  void TearDown() override {
    // Closing every open store and clearing the hooks keeps ChangedTerminalDemandsInitialization's
    // counting hook out of later tests.
    POS_DBClose(-1);
    SetStartupHooks({});
  }
  int Config(std::vector<std::string> pairs) {
    out.clear();
    err.clear();
    // Each call is aimed at this test's directory, and out and err are cleared so each call's
    // output is checked on its own.
    pairs.insert(pairs.begin(), {"--workdir", dir.path()});
    return ConfigCommand(pairs, &out, &err);
  }
  // Opens the store of the directory to look at what was kept.
  void Look() {
    // The store is closed first, so the reads below come from what ConfigCommand wrote to disk.
    POS_DBClose(-1);
    ASSERT_EQ(POS_iSetStoreDir(dir.path()), 0);
    ASSERT_EQ(POS_iDBOpen(0, nullptr), 0);
    ASSERT_EQ(POS_iFileRead(0, FILE_PFIX, 0, sizeof pfix, &pfix), 0);
    ASSERT_EQ(POS_iFileRead(0, FILE_INIT, 0, sizeof init, &init), 0);
    ASSERT_EQ(POS_iFileRead(0, FILE_OPER, 0, sizeof oper, &oper), 0);
  }
  std::string Setting(const char* section, const char* key) {
    // "<absent>" tells a missing key apart from one stored as an empty string.
    return GetProfileString(0, section, key, "<absent>");
  }

  TempDir dir;
  std::string out, err;
  PfixRec pfix{};
  InitRec init{};
  OperRec oper{};
};

TEST_F(ConfigCommandTest, StoresEveryCheckedValue) {
  ASSERT_EQ(Config({"terminal=123456789", "cnpj=11.222.333/0001-81", "link=2", "host=10.0.0.9:3001", "opmode=1",
                    "command-dir=" + dir.File("cmd/"), "response-dir=" + dir.File("rec"),
                    "interface-dir=" + dir.File("int"), "price=1", "layout=3", "line=2", "password=1234"}),
            0)
      << err;
  EXPECT_EQ(err, "");
  Look();
  // The nine-digit terminal number is stored without its check digit.
  EXPECT_EQ(std::string(pfix.PFIX_CODPOS, 8), "12345678");
  EXPECT_EQ(pfix.PFIX_LINHA, 2);
  EXPECT_EQ(+pfix.PFIX_SENHA, 1234);
  EXPECT_EQ(pfix.PFIX_OPMODE, OPMODE_PDV);
  EXPECT_EQ(pfix.PFIX_CONS_PREC, 1);
  EXPECT_EQ(pfix.PFIX_LAYOUT_CMD, 3);
  EXPECT_EQ(Date6Check(pfix.PFIX_DATA), 0) << "stamped";
  EXPECT_EQ(init.COM_TIPOCON1, LINK_TYPE_TCP);
  // COM_TEL1 holds 50 chars padded with spaces: the 13-char address plus 37 spaces.
  EXPECT_EQ(std::string(init.COM_TEL1, 50), "10.0.0.9:3001" + std::string(37, ' '));
  EXPECT_EQ(std::string(init.COM_VERSAO, 4), "0000");
  EXPECT_EQ(Setting("Misc", "CNPJ"), "11222333000181");
  EXPECT_EQ(Setting("Diretorios", "Comando"), dir.File("cmd"));
  EXPECT_EQ(Setting("Diretorios", "Resposta"), dir.File("rec"));
  EXPECT_EQ(Setting("Diretorios", "Interface"), dir.File("int"));
  EXPECT_EQ(Setting("Diretorios", "ConsultaDepArq"), "0") << "layout V.3 has no dependents lookup";
  for (const char* d : {"cmd", "rec", "int"}) EXPECT_TRUE(platform::IsDirectory(dir.File(d))) << d;

  // The address of a RENPAC link is its own field; layout V.4 is kept as 0.
  ASSERT_EQ(Config({"link=1", "host=NIU12345", "layout=4"}), 0) << err;
  Look();
  EXPECT_EQ(init.COM_TIPOCON1, LINK_TYPE_RENPAC);
  EXPECT_EQ(std::string(init.COM_ENDRPAC1, 20), "NIU12345" + std::string(12, ' '));
  // A RENPAC address goes into COM_ENDRPAC1 (20 chars, space padded), so the earlier TCP address
  // stays in COM_TEL1.
  EXPECT_EQ(std::string(init.COM_TEL1, 13), "10.0.0.9:3001");
  EXPECT_EQ(pfix.PFIX_LAYOUT_CMD, 0);
}

TEST_F(ConfigCommandTest, FirstFailingCheckStoresNothing) {
  ASSERT_TRUE(platform::WriteFile(dir.File("file"), "x"));
  ASSERT_TRUE(platform::MakeDirs(dir.File("busy")));
  ASSERT_TRUE(platform::WriteFile(dir.File("busy/pending.txt"), "x"));
  const std::string file = dir.File("file");
  struct Case {
    std::vector<std::string> pairs;
    std::string msg;
  } cases[] = {
      {{"cnpj=11222333000181", "terminal=123456788"}, "Número do terminal inválido !"},
      {{"terminal=123456789", "cnpj=11222333000180"}, "CNPJ Inválido !"},
      {{"terminal=1", "cnpj=1"}, "Número do terminal inválido !"},  // the screen's order
      {{"cnpj=11222333000181", "line=5"}, "Disponibilidade de Linha inválida !"},
      {{"cnpj=11222333000181", "password=0000"}, "Senha de Valor Inválido !"},
      {{"cnpj=11222333000181", "password=12345"}, "Senha de Valor Inválido !"},
      {{"cnpj=11222333000181", "link=7"}, "Tipo de Conexão inválido !"},
      {{"cnpj=11222333000181", "link=2", "host=" + std::string(51, '9')}, "Endereço inválido !"},
      {{"cnpj=11222333000181", "link=1", "host=" + std::string(21, '9')}, "Endereço inválido !"},
      {{"cnpj=11222333000181", "opmode=3"}, "Modo de Operação inválido !"},
      {{"cnpj=11222333000181", "opmode=1", "command-dir=" + file}, "Diretório de envio inválido !"},
      {{"cnpj=11222333000181", "opmode=2", "command-dir=" + dir.File("busy")}, "Diretório de envio deve estar vazio !"},
      {{"cnpj=11222333000181", "opmode=1", "response-dir=" + file}, "Diretório de retorno inválido !"},
      {{"cnpj=11222333000181", "price=8"}, "Consulta de Preços inválida !"},
      {{"cnpj=11222333000181", "layout=1"}, "Layout dos Arquivos inválido !"},
      {{"cnpj=11222333000181", "interface-dir=" + file}, "Diretório de interface inválido !"},
  };
  // Each case has exactly one bad value: status 2, its message plus a newline on err, nothing on
  // out, no CNPJ setting and blank records.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    EXPECT_EQ(Config(c.pairs), 2);
    EXPECT_EQ(err, c.msg + "\n");
    EXPECT_EQ(out, "");
    Look();
    EXPECT_EQ(Setting("Misc", "CNPJ"), "<absent>");
    EXPECT_EQ(pfix.PFIX_CODPOS[0], '\0');
    EXPECT_EQ(init.COM_TIPOCON1, '\0');
  }
  // An unknown key, a key without '=', and an option are all refused with status 2 and the usage
  // text on err.
  for (const char* bad : {"bogus=1", "terminal", "--headless"}) {
    EXPECT_EQ(Config({bad}), 2) << bad;
    EXPECT_NE(err.find("uso: zolt-pdv config"), std::string::npos) << bad;
  }
}

// Values that would break the terminal at run time are refused with exit
// status 2 before anything is made: on a directory without a database no
// directory, database, lock or log appears, and no given directory either.
TEST_F(ConfigCommandTest, ValuesThatBreakTheTerminalAreRefusedWithoutTouchingTheDisk) {
  // The path grows by "/longname" until it is longer than DIR_PATH_MAX.
  std::string deep = dir.File("x");
  while (deep.size() <= DIR_PATH_MAX) deep += "/longname";
  const std::string x = dir.File("x");
  struct Case {
    std::vector<std::string> pairs;
    const char* msg;
  } cases[] = {
      {{"opmode=1", "response-dir=" + deep}, MSG_DIR_RETORNO},
      {{"opmode=1", "command-dir=" + deep}, MSG_DIR_ENVIO},
      {{"interface-dir=" + deep}, MSG_DIR_INTERFACE},
      {{"opmode=1", "command-dir=" + x, "response-dir=" + x + "/"}, MSG_DIRS_ENVIO_RETORNO},
      {{"opmode=2", "command-dir=" + x + "/ENV", "response-dir=" + x}, MSG_DIRS_ENVIO_RETORNO},
      {{"opmode=1", "command-dir=" + x, "response-dir=" + x + "/REC"}, MSG_DIRS_ENVIO_RETORNO},
      {{"opmode=1", "command-dir=" + x + "/a/../b", "response-dir=" + x + "/b"}, MSG_DIRS_ENVIO_RETORNO},
      {{"opmode=1", "command-dir=" + x, "response-dir=" + x + "/REC", "interface-dir=" + x}, MSG_DIRS_ENVIO_RETORNO},
      {{"opmode=1", "command-dir=" + x + "/ENV", "response-dir=" + x + "/REC", "interface-dir=" + x},
       MSG_DIRS_ENVIO_INTERFACE},
      // The defaults under the terminal's directory count for what is not given.
      {{"opmode=1", "command-dir=" + dir.File("REC")}, MSG_DIRS_ENVIO_RETORNO},
      {{"opmode=1", "response-dir=" + dir.path()}, MSG_DIRS_ENVIO_RETORNO},
      {{"link=2", "host="}, MSG_ENDERECO},
      {{"link=2", "host=   "}, MSG_ENDERECO},
      {{"link=1", "host="}, MSG_ENDERECO},
      {{"link=2", "host=10.0.0.9:99999"}, MSG_ENDERECO},
      {{"link=2", "host=10.0.0.9:0"}, MSG_ENDERECO},
      {{"link=6", "host=10.0.0.9:"}, MSG_ENDERECO},
      {{"link=2", "host=10.0.0.9:30a1"}, MSG_ENDERECO},
      {{"link=2", "host=10.0.0.9\n:3001"}, MSG_ENDERECO},
      {{"link=1", "host=NIU\x7f" "12345"}, MSG_ENDERECO},
      {{"opmode=1", "command-dir=" + x + "\nENV"}, MSG_DIR_ENVIO},
      {{"opmode=1", "response-dir=" + x + "\tREC"}, MSG_DIR_RETORNO},
      {{"interface-dir=" + x + "\rINT"}, MSG_DIR_INTERFACE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pairs.back());
    EXPECT_EQ(Config(c.pairs), 2);
    EXPECT_EQ(err, std::string(c.msg) + "\n");
    // The terminal directory must stay empty after every refusal: no database, lock, log or named
    // directory.
    EXPECT_EQ(platform::ListDir(dir.path()), std::vector<std::string>{}) << "something was made";
  }
  // A terminal directory that does not exist yet is not made either.
  std::string out2, err2;
  const std::string fresh = dir.File("novo/terminal");
  // Port 70000 is above the range, and the terminal directory that does not exist yet must not
  // appear.
  EXPECT_EQ(ConfigCommand({"--workdir", fresh, "link=2", "host=h:70000"}, &out2, &err2), 2);
  EXPECT_EQ(err2, std::string(MSG_ENDERECO) + "\n");
  EXPECT_FALSE(platform::FileExists(dir.File("novo")));

  // On a configured terminal the stored directories count too; a refused
  // call stores nothing and makes no directory.
  ASSERT_EQ(Config({"opmode=1", "command-dir=" + dir.File("cmd"), "response-dir=" + dir.File("rec")}), 0) << err;
  // A command directory nested inside the stored response directory clashes with it.
  EXPECT_EQ(Config({"command-dir=" + dir.File("rec/sub")}), 2);
  EXPECT_EQ(err, std::string(MSG_DIRS_ENVIO_RETORNO) + "\n");
  EXPECT_FALSE(platform::FileExists(dir.File("rec/sub")));
  // Taking the stored command directory as the response directory is refused, and Look confirms
  // both stored values are unchanged.
  EXPECT_EQ(Config({"response-dir=" + dir.File("cmd")}), 2);
  Look();
  EXPECT_EQ(Setting("Diretorios", "Comando"), dir.File("cmd"));
  EXPECT_EQ(Setting("Diretorios", "Resposta"), dir.File("rec"));
  // Valid values still pass: a port at the top of the range, a separate
  // directory beside the others.
  EXPECT_EQ(Config({"link=2", "host=10.0.0.9:65535", "command-dir=" + dir.File("cmd2")}), 0) << err;
  // Accepted directories are created by the call itself.
  EXPECT_TRUE(platform::IsDirectory(dir.File("cmd2")));
}

TEST_F(ConfigCommandTest, DirectoriesOutsideTheCommandFileModes) {
  // In the autonomous mode the command and response directories are neither
  // checked nor saved; the interface directory always is.
  ASSERT_EQ(Config({"opmode=0", "command-dir=" + dir.File("file-to-be"), "interface-dir="}), 0) << err;
  Look();
  // With opmode 0 the command directory is neither saved nor created, and an empty interface
  // directory leaves no setting.
  EXPECT_EQ(Setting("Diretorios", "Comando"), "<absent>");
  EXPECT_FALSE(platform::FileExists(dir.File("file-to-be")));
  EXPECT_EQ(Setting("Diretorios", "Interface"), "<absent>") << "an empty value reads as the default";
}

// The hook lambda captures nothing, so it counts its calls through this global.
std::atomic<int> gChecksAfterChange{0};

TEST_F(ConfigCommandTest, ChangedTerminalDemandsInitialization) {
  StartupHooks hooks;
  // Returns 1 whatever terminal and flag it is given.
  hooks.check_init = [](unsigned, bool) {
    ++gChecksAfterChange;
    return 1;
  };
  SetStartupHooks(hooks);
  ASSERT_EQ(Config({"terminal=123456789"}), 0) << err;
  Look();
  // Stamping today's date lets a later invalidation show up as day 0.
  oper.OPER_TRINIT = Date6Now();
  ASSERT_EQ(POS_iFileWrite(0, FILE_OPER, 0, sizeof oper, &oper), 0);
  // The count taken after the first configuration, so only calls made by the cases below are
  // counted.
  const int checks = gChecksAfterChange;

  struct Case {
    std::vector<std::string> pairs;
    bool invalidated;
  } cases[] = {
      {{"line=3", "cnpj=11222333000181"}, false},
      {{"terminal=123456789"}, false},  // the same code
      {{"terminal=12345679"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pairs[0]);
    ASSERT_EQ(Config(c.pairs), 0) << err;
    Look();
    // Only a change of terminal code clears OPER_TRINIT; repeating the same code or changing other
    // values keeps it.
    EXPECT_EQ(oper.OPER_TRINIT.day == 0, c.invalidated);
  }
  // The hook ran exactly once across the three cases, on the call that changed the code.
  EXPECT_EQ(gChecksAfterChange - checks, 1) << "the check runs when the code changed";
  EXPECT_EQ(std::string(pfix.PFIX_CODPOS, 8), "01234567");
  // The new code, "12345679" without its check digit, is recorded in the log.
  EXPECT_NE(ReadAll(LogFilePath()).find("Código do Terminal alterado: 01234567"), std::string::npos);
}

TEST_F(ConfigCommandTest, PrintsTheConfiguration) {
  ASSERT_EQ(Config({"terminal=123456789", "cnpj=11222333000181", "link=4", "host=modem", "price=1", "line=4"}), 0);
  Look();
  const std::string f = SettingsFile();
  const struct {
    const char *section, *key, *value;
  } settings[] = {{"RAS", "RAS", "Provedor"},           {"RAS", "User", "farma"},
                  {"RAS", "Sound", "off"},              {"Diretorios", "TimeoutPreco", "30"},
                  {"Diretorios", "DigitaPreco", "1"},   {"Diretorios", "ConsultaRarurizi", "1"},
                  {"Diretorios", "DiretorioRarurizi", "/md"}, {"Scanner", "Port", "2"}};
  // These values are written straight into the settings file, so the printout has to read them
  // back from there.
  for (const auto& s : settings) ASSERT_EQ(POS_WriteProfileString(0, s.section, s.key, s.value, f.c_str()), 0);
  // Closing the store makes the printing call below open it fresh.
  POS_DBClose(-1);

  // With no pairs, the command only prints the stored configuration.
  ASSERT_EQ(Config({}), 0) << err;
  const std::string expected[] = {
      "Número do terminal: 123456789",
      "CNPJ: 11.222.333/0001-81",
      "Impressora Padrão: nenhuma",
      "Disponibilidade de Linha: Máxima",
      "Conexão: Internet Discada",
      "Endereço IP: modem",
      "Conexão: Provedor",
      "Usuário: farma",
      "Som do Modem: off",
      "Compressão de Dados: on",
      "-------------------------",
      "Modo de Operação: Balcão Autônomo",
      "Dir.Comandos: " + dir.path() + "ENV",
      "Consulta de Preços via Arquivos",
      "Timeout de consulta de preços: 30",
      "Permite digitação de preços",
      "Layout dos Arquivos: V.4",
      "Consulta de Dependentes via Arquivos Desativada",
      "Quantidade diária prescrita na receita padrão: 1",
      "Consulta de Clientes Rarurizi Ativada",
      "Diretório de Arquivos MD: /md",
      "Leitor Cód. Barras: COM2",
      "Velocidade: 9600",
      "Paridade: Par",
      "Nº bytes Final: 0",
  };
  std::size_t at = 0;
  for (const std::string& line : expected) {
    // Lines must appear in this order; each search starts after the previous match, so other lines
    // may lie between them.
    std::size_t found = out.find(line + "\n", at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << out;
    at = found + line.size();
  }
}

}  // namespace
