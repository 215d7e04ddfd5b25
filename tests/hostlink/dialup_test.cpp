// Dial-up networking against a fake pppd put first on PATH: the connection's
// states for the operator and ConnStatus(), a failed authentication, a pppd
// that dies, a connection another program brought up, the entries, and the
// password kept off the log and off every command line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "hostlink/connection.h"
#include "hostlink/dialup.h"
#include "hostlink/status.h"
#include "iso8583/codec.h"
#include "link_fixture.h"
#include "platform/fs.h"
#include "platform/spawn.h"
#include "store/settings.h"
#include "store/params.h"

using namespace link_test;

namespace {

// Given to the fake pppd through FAKE_PPPD_PASSWORD and stored as the RAS password; the tests
// search the log and every process's arguments for it, so it must be a text found nowhere else.
constexpr const char* kPassword = "Senha-Secreta-7391";

Script AcceptingHost() {
  return [](HostConn& c, int) {
    EXPECT_EQ(c.Read(6), kNpp1Init);
    c.Write(kNpp1Accept);
    c.WaitClosed(5000);
  };
}

// Each test runs with a private bin directory holding a link to the fake pppd ahead of the real
// PATH, its own peers and run directories, and RAS settings naming an entry unique to this
// process.
class DialUpTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    // The dial-up paths and PATH are global to the process; both are saved here and put back in
    // TearDown so later tests see the real ones.
    saved_paths_ = CurrentDialUpPaths();
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    bin_ = dir_.File("bin");
    ASSERT_TRUE(platform::MakeDirs(bin_) && platform::MakeDirs(dir_.File("peers")) &&
                platform::MakeDirs(dir_.File("run")));
    // The fake takes the name pppd inside bin_, which goes first on PATH below.
    ASSERT_EQ(::symlink(ZOLT_SOURCE_DIR "/tests/fakes/pppd", (bin_ + "/pppd").c_str()), 0);
    // Named for this process: tests running beside this one must not adopt
    // each other's connections.
    entry_ = "provedor" + std::to_string(::getpid());
    ASSERT_TRUE(platform::WriteFile(dir_.File("peers/" + entry_), "/dev/ttyS0\n"));
    // A second peer, so RasEnumEntries has two entries to list, Discado2 first.
    ASSERT_TRUE(platform::WriteFile(dir_.File("peers/Discado2"), "/dev/ttyS1\n"));
    ::setenv("PATH", (bin_ + ":" + saved_path_).c_str(), 1);
    ::setenv("FAKE_PPPD_LOG", dir_.File("pppd.log").c_str(), 1);
    ::setenv("FAKE_PPPD_PASSWORD", kPassword, 1);
    ::setenv("FAKE_PPPD_RUNDIR", dir_.File("run").c_str(), 1);
    ::unsetenv("FAKE_PPPD_MODE");
    ::unsetenv("FAKE_PPPD_ECHO");
    // Entry lookup and pid files then stay inside the temp dir instead of the system's own
    // directories.
    CurrentDialUpPaths().peersDir = dir_.File("peers");
    CurrentDialUpPaths().runDir = dir_.File("run");
    Setting("RAS", entry_);
    Setting("User", "joao");
    Setting("Password", kPassword);
    // Loading must succeed once the settings are written, so every test starts with dial-up
    // available.
    ASSERT_TRUE(LoadDialUp());
  }

  void TearDown() override {
    LinkTest::TearDown();
    ::setenv("PATH", saved_path_.c_str(), 1);
    // Restores PATH and the dial-up paths after the base teardown has run.
    CurrentDialUpPaths() = saved_paths_;
  }

  void Setting(const char* key, const std::string& value) {
    POS_WriteProfileString(kThread, "RAS", key, value.c_str(), SettingsFile().c_str());
  }

  std::vector<std::string> PppdLog() const { return testing_support::ReadLines(dir_.File("pppd.log"), "\n"); }
  int Starts() const {
    int n = 0;
    // rfind from position 0 only tests for the "start " prefix, so this counts the pppd starts the
    // fake recorded.
    for (const std::string& l : PppdLog()) n += l.rfind("start ", 0) == 0;
    return n;
  }
  bool PppdSaw(const std::string& line) const {
    std::vector<std::string> log = PppdLog();
    // A whole-line match, not a substring search.
    return std::find(log.begin(), log.end(), line) != log.end();
  }

  // The status texts shown, in order, without repeats of the same text.
  std::vector<std::string> Shown() const {
    std::vector<std::string> out;
    for (const std::string& s : ui_.statuses()) {
      if (out.empty() || out.back() != s) out.push_back(s);
    }
    return out;
  }

  // True when the wanted texts appear in Shown() in this order, with other texts allowed between
  // them; the search resumes at the last match itself, so two equal wanted texts in a row can
  // match one shown text.
  bool BeforeInOrder(const std::vector<std::string>& wanted) const {
    std::vector<std::string> shown = Shown();
    auto at = shown.begin();
    for (const std::string& w : wanted) {
      at = std::find(at, shown.end(), w);
      if (at == shown.end()) return false;
    }
    return true;
  }

  // No process of the machine carries the password in its arguments.
  static bool PasswordOnACommandLine() {
    // Every listed process is checked, not only the terminal's children, so a pppd started with
    // the password among its arguments would be caught.
    for (const platform::ProcessInfo& p : platform::ListProcesses()) {
      for (const std::string& a : p.args) {
        if (a.find(kPassword) != std::string::npos) return true;
      }
    }
    return false;
  }

  DialUpPaths saved_paths_;
  std::string saved_path_;
  std::string bin_;
  std::string entry_;
};

// Full dial-up path: the fake pppd reports the RAS states in order, TCP to the host follows, and
// CloseHost terminates pppd; user and password reach pppd without appearing in the log or on any
// command line.
TEST_F(DialUpTest, ConnectionComesUpThenTcpAndIsEndedByHangUp) {
  // pppd echoes an option with a password of the peer's own: its value
  // never reaches the log either.
  ::setenv("FAKE_PPPD_ECHO", "password \"Do-Peer-5581\"", 1);
  LoopbackHost host(AcceptingHost());
  EditInit()->COM_TIPOCON1 = LINK_TYPE_DIALUP;
  SetTel(EditInit()->COM_TEL1, host.Address(), sizeof Init().COM_TEL1);

  ASSERT_EQ(iTalkHost(kThread), 1);

  EXPECT_TRUE(BeforeInOrder({"Conexão Internet sendo aberta", "Conexão Internet estabelecida",
                             "Conexão física estabelecida", "Autenticando", "Autenticação bem sucedida",
                             "Recebida projeção", "Conexão bem sucedida"}));
  EXPECT_EQ(ConnStatus().load(), CONN_CONNECT);
  EXPECT_EQ(LinkState(kThread), CONN_CONNECT);
  // The dial log line shows the user but masks the password as '****'.
  EXPECT_EQ(LongLogCount("RasDial: Iniciando discagem de " + entry_ + " com 'joao'/'****'"), 1);
  EXPECT_EQ(LogCount("RasDialFunc: Conexão bem sucedida"), 1);
  // Options reach pppd through /dev/fd/3 rather than its arguments, with nodetach so the process
  // stays under the terminal.
  EXPECT_TRUE(PppdSaw("start call " + entry_ + " file /dev/fd/3 nodetach"));
  EXPECT_TRUE(PppdSaw("user joao"));
  EXPECT_TRUE(PppdSaw("password ok"));
  EXPECT_TRUE(PppdSaw("speaker ATM1"));
  EXPECT_FALSE(PasswordOnACommandLine());
  EXPECT_TRUE(testing_support::WaitFor([&] { return host.accepted() == 1; }, 3000));

  CloseHost(kThread);
  EXPECT_EQ(LogCount("CloseHost: Desconectando RAS"), 1);
  EXPECT_TRUE(PppdSaw("terminated"));
  EXPECT_EQ(ConnStatus().load(), CONN_OFF);
  EXPECT_FALSE(GetDialUp().HasConnection());
  // Nowhere in what the terminal wrote.
  EXPECT_EQ(LogText().find(kPassword), std::string::npos);
  EXPECT_EQ(LogText().find("Do-Peer-5581"), std::string::npos);
  // An option the peer echoes back is logged with its password masked in the same '****' form.
  EXPECT_EQ(LogCount("pppd: password \"****\""), 1);
}

// An authentication failure and a pppd that dies each fail the call with their own RAS error
// number and text, end in the failure state, and leave no connection behind.
TEST_F(DialUpTest, FailuresShowTheirStatesAndFailTheCall) {
  struct Case {
    const char* mode;
    std::vector<std::string> shown;
    const char* error;
  } cases[] = {
      {"authfail",
       {"Autenticando", "Desconexão ou falha na conexão"},
       "RasDialFunc Error: 19/Falha na autenticação: usuário ou senha recusados"},
      {"die", {"Conexão Internet estabelecida", "Desconexão ou falha na conexão"},
       "RasDialFunc Error: 16/O modem desligou"},
  };
  EditInit()->COM_TIPOCON1 = LINK_TYPE_DIALUP;
  SetTel(EditInit()->COM_TEL1, "127.0.0.1:1", sizeof Init().COM_TEL1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ::setenv("FAKE_PPPD_MODE", c.mode, 1);
    // The log is deleted before each case, so each expected line is counted once per case.
    platform::POS_iDeleteFile(LogFilePath());
    EXPECT_EQ(iTalkHost(kThread), 0);
    EXPECT_TRUE(BeforeInOrder(c.shown));
    EXPECT_EQ(LongLogCount(c.error), 1);
    // Both failures are seen by CheckConnection as the off state.
    EXPECT_EQ(LogCount("Util: CheckConnection: ST_OFF"), 1);
    EXPECT_EQ(ConnStatus().load(), CONN_OFF);
    EXPECT_FALSE(GetDialUp().HasConnection());
  }
  EXPECT_EQ(LogText().find(kPassword), std::string::npos);
}

// A pppd already running for the same entry, even under another letter case, is taken over: the
// terminal starts no pppd of its own, and CloseHost leaves that one running.
TEST_F(DialUpTest, ConnectionOfAnotherProgramIsAdoptedAndLeftUp) {
  LoopbackHost host(AcceptingHost());
  EditInit()->COM_TIPOCON1 = LINK_TYPE_DIALUP;
  SetTel(EditInit()->COM_TEL1, host.Address(), sizeof Init().COM_TEL1);
  // Brought up by someone else ("pon provedor"), with another letter case.
  testing_support::ChildProcess other;
  std::string upper = entry_;
  // The uppercased entry shows that entry names are matched without regard to case.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_TRUE(other.Start(bin_ + "/pppd", {"call", upper, "nodetach"}, dir_.File("other.out")));
  // Waits until the other pppd has written its pid file into the run directory before the terminal
  // dials.
  ASSERT_TRUE(testing_support::WaitFor([&] { return platform::FileExists(dir_.File("run/lo.pid")); }, 5000));

  ASSERT_EQ(iTalkHost(kThread), 1);
  EXPECT_EQ(LogCount("RasDial: Saindo com estado de conectado 1"), 1);
  EXPECT_EQ(Starts(), 1);  // no pppd of the terminal's own
  EXPECT_EQ(ConnStatus().load(), CONN_CONNECT);

  CloseHost(kThread);
  EXPECT_EQ(LongLogCount("RasHangUp: conexão " + entry_ + " de outro programa mantida"), 1);
  EXPECT_TRUE(platform::ProcessAlive(other.pid()));
  EXPECT_FALSE(PppdSaw("terminated"));
}

// Any local user can start a program called pppd with "call <entry>": one
// that runs as another user (not root) is not adopted, so that it cannot keep
// the terminal from dialling; the terminal dials its own and leaves the other
// alone.
TEST_F(DialUpTest, PppdOfAnotherUserIsNotAdopted) {
  // Skipped unless run as root with setpriv, which starts the rival pppd under another uid and
  // gid.
  if (::geteuid() != 0 || !platform::FileExists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
  // A copy of the fake that the other user can run, in a directory it can enter.
  testing_support::TempDir shared;
  // Opened to other users so the other uid can reach the copied script.
  ASSERT_EQ(::chmod(shared.path().c_str(), 0755), 0);
  std::string script;
  ASSERT_TRUE(platform::ReadFile(ZOLT_SOURCE_DIR "/tests/fakes/pppd", &script));
  ASSERT_TRUE(platform::WriteFile(shared.File("pppd"), script));
  ASSERT_EQ(::chmod(shared.File("pppd").c_str(), 0755), 0);
  testing_support::ChildProcess other;
  ASSERT_TRUE(other.Start("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                               shared.File("pppd"), "call", entry_, "nodetach"},
                          dir_.File("other.out"), dir_.File("other.err")));
  // Waits for the other pppd's "Serial connection" output, so it is already up before the terminal
  // dials.
  ASSERT_TRUE(testing_support::WaitFor(
      [&] { return testing_support::ReadAll(dir_.File("other.out")).find("Serial connection") != std::string::npos; },
      5000));

  LoopbackHost host(AcceptingHost());
  EditInit()->COM_TIPOCON1 = LINK_TYPE_DIALUP;
  SetTel(EditInit()->COM_TEL1, host.Address(), sizeof Init().COM_TEL1);
  ASSERT_EQ(iTalkHost(kThread), 1);
  // No adoption line: the terminal does not take over a pppd owned by another user.
  EXPECT_EQ(LogCount("RasDial: Saindo com estado de conectado"), 0);
  EXPECT_TRUE(PppdSaw("start call " + entry_ + " file /dev/fd/3 nodetach"));  // its own pppd
  CloseHost(kThread);
  EXPECT_TRUE(PppdSaw("terminated"));
  // The other user's pppd survives the terminal's hang-up.
  EXPECT_TRUE(platform::ProcessAlive(other.pid()));
}

// An entry that is unset (the value nenhuma), missing, or a path outside the peers directory fails
// before any pppd starts, each with its own log line and box; the path is reported as a missing
// entry.
TEST_F(DialUpTest, EntryMustBeConfiguredAndExist) {
  struct Case {
    const char* entry;
    const char* logLine;
    const char* box;
  } cases[] = {
      {"nenhuma", "RasDial: Saindo por não encontrar conexão", "Parâmetros de Configuração Inválidos"},
      {"naoexiste", "RasDial: entrada naoexiste inexistente", "Erro 2 de Discagem"},
      {"../../etc/passwd", "RasDial: entrada ../../etc/passwd inexistente", "Erro 2 de Discagem"},
  };
  EditInit()->COM_TIPOCON1 = LINK_TYPE_DIALUP;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    Setting("RAS", c.entry);
    // Boxes from earlier cases stay in the fixture's UI, so only those added by this call are
    // examined.
    std::size_t boxes = ui_.boxes().size();
    EXPECT_EQ(iTalkHost(kThread), 0);
    EXPECT_EQ(LongLogCount(c.logLine), 1);
    ASSERT_GT(ui_.boxes().size(), boxes);
    EXPECT_EQ(ui_.boxes()[boxes].text, c.box);
  }
  // None of the cases got as far as starting pppd.
  EXPECT_EQ(Starts(), 0);
}

// RasEnumEntries lists the peers files by name; with the program path set to a pppd that does not
// exist LoadDialUp fails, and a dial-up call then reports a hardware error.
TEST_F(DialUpTest, EntriesAreThePeersAndPppdIsNeeded) {
  EXPECT_EQ(RasEnumEntries(), (std::vector<std::string>{"Discado2", entry_}));
  CurrentDialUpPaths().program = dir_.File("sem-pppd/pppd");
  // Drops the dial-up loaded in SetUp before loading again.
  SetDialUp(nullptr);
  EXPECT_FALSE(LoadDialUp());
  EditInit()->COM_TIPOCON1 = LINK_TYPE_DIALUP;
  EXPECT_EQ(iTalkHost(kThread), 0);
  EXPECT_EQ(ui_.boxes().back().text, "Erro de Hardware");
}

// RAS state numbers map to an operator text and a status of 0, 1 or 2; a state without a text gets
// one carrying its number, with status 0.
TEST(RasStates, TextsAndStatuses) {
  struct Case {
    unsigned state;
    const char* text;
    int status;
  } cases[] = {
      {0, "Conexão Internet sendo aberta", 1},   {7, "Nova tentiva de autenticação", 1},
      {21, "Iniciando Logon na Rede", 1},        {8192, "Conexão bem sucedida", 2},
      {8193, "Desconexão ou falha na conexão", 0}, {22, "Estado desconhecido: 22", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RasStateText(c.state), c.text);
    EXPECT_EQ(RasStateStatus(c.state), c.status);
  }
  EXPECT_EQ(RasErrorText(999), "");
  // Error texts are empty for unknown codes and at most 80 characters for codes 0 to 29.
  for (unsigned long e = 0; e < 30; ++e) EXPECT_LE(RasErrorText(e).size(), 80u);
}

}  // namespace
