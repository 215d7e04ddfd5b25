// Two users of one group on a directory shared as the package shares
// /var/lib/zolt-pdv (set-group-ID, 2770): the service's user and an
// operator. Whatever one of them makes there (the database, its -wal and -shm
// files, the log, the lock) the other can write, so that an operator who
// only looked at the configuration never locks the service out of its
// database; and where an older version left a file the service may not
// write, `status` says so and the command file that cannot be stored is not
// taken again at every pass.
//
// Switching users needs root (CI runs the tests as root); elsewhere the test
// is skipped. The users are numbers only, nothing is added to the machine.
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "platform/fs.h"
#include "store/database.h"

using namespace e2e;
using testing_support::ReadAll;
using testing_support::WaitFor;

namespace {

constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr unsigned kGroup = 64800;     // the terminal's group, zolt-pdv for the package
constexpr unsigned kService = 64801;   // the service's user, the directory's owner
constexpr unsigned kOperator = 64802;  // an operator in the group
constexpr unsigned kOperatorOwnGroup = 64803;

std::vector<std::string> As(unsigned uid, unsigned gid, const std::string& groups) {
  std::vector<std::string> runner = {kSetpriv, "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid)};
  runner.push_back(groups.empty() ? "--clear-groups" : "--groups=" + groups);
  runner.push_back("--");
  return runner;
}

struct Entry {
  unsigned uid = 0, gid = 0, mode = 0;
};
Entry EntryOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {st.st_uid, st.st_gid, static_cast<unsigned>(st.st_mode) & 07777};
}

// The log's text with the lines' heads taken out.
std::string Joined(const std::string& log) {
  static const std::regex head(R"(\r\n\d\d-\d\d-\d{4} \d\d:\d\d:\d\d\.\d{3} \d+>> )");
  return std::regex_replace(log, head, "");
}

class SharedDir : public E2eTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
    if (!platform::IsRegularFile(kSetpriv)) GTEST_SKIP() << kSetpriv << " missing";
    // The test's own directory lets the two users through to the terminal's.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0711), 0);
    ASSERT_TRUE(platform::MakeDirs(Workdir()));
    ASSERT_EQ(::chown(Workdir().c_str(), kService, kGroup), 0);
    ASSERT_EQ(::chmod(Workdir().c_str(), 02770), 0);
    ASSERT_TRUE(StartSim());
  }

  void AsService() { runner_ = As(kService, kGroup, ""); }
  void AsOperator() { runner_ = As(kOperator, kOperatorOwnGroup, std::to_string(kGroup)); }

  // The operator's terminal, killed once its database is open: its -wal and
  // -shm files stay behind, the operator's.
  void OperatorTerminalKilled() {
    AsOperator();
    ASSERT_TRUE(StartTerminal());
    const std::string db = platform::JoinPath(Workdir(), POS_DB_NAME);
    ASSERT_TRUE(WaitFor(
        [&] {
          return platform::FileExists(db + "-wal") && platform::FileExists(db + "-shm") &&
                 ReadAll(platform::JoinPath(Workdir(), "quorvian_pos.reg")).find("Stopped=0") != std::string::npos;
        },
        20000));
    KillTerminal();
    ASSERT_EQ(EntryOf(db + "-wal").uid, kOperator);
  }

  nlohmann::json Status() {
    std::string out, err;
    RunTerminalCommand({"status", "--workdir", Workdir(), "--json"}, &out, &err);
    return nlohmann::json::parse(out, nullptr, false);
  }
};

TEST_F(SharedDir, WhatOneMemberMakesTheOtherWrites) {
  // The operator configures a new terminal, then runs it and is cut off:
  // every file is the group's to write from its creation on.
  auto groupWrites = [&](const char* when) {
    for (const std::string& name : platform::ListDir(Workdir())) {
      const std::string path = platform::JoinPath(Workdir(), name);
      const Entry e = EntryOf(path);
      EXPECT_EQ(e.gid, kGroup) << name << " " << when;
      EXPECT_EQ(e.mode, platform::IsDirectory(path) ? 02770u : 0660u) << name << " " << when;
    }
  };
  AsOperator();
  ASSERT_TRUE(Configure());
  groupWrites("after config");
  OperatorTerminalKilled();
  groupWrites("after the operator's terminal");

  // The service takes over the operator's database, recovers its -wal and
  // answers a command, storing what it handles.
  AsService();
  ASSERT_TRUE(StartTerminal());
  EXPECT_EQ(Call("ativ", "T00197\r\n").substr(0, 8), "T00197OK");
  const nlohmann::json running = Status();
  ASSERT_TRUE(running.is_object());
  EXPECT_EQ(running["running"], true);
  EXPECT_EQ(running["database"]["writable"], true) << running.dump();
  EXPECT_EQ(StopTerminal(), 0);
  EXPECT_EQ(TerminalLog().find("Sem permissão de escrita"), std::string::npos);
  EXPECT_EQ(TerminalLog().find("WritePfix: Erro"), std::string::npos);
}

TEST_F(SharedDir, AFileTheServiceMayNotWriteIsReportedAndItsCommandNotTakenAtEveryPass) {
  AsService();
  ASSERT_TRUE(Configure());
  // An older version made the operator's -wal 0640: the service, in the
  // group, may read it and not write it.
  OperatorTerminalKilled();
  const std::string wal = platform::JoinPath(Workdir(), std::string(POS_DB_NAME) + "-wal");
  ASSERT_EQ(::chmod(wal.c_str(), 0640), 0);
  const nlohmann::json stopped = Status();
  ASSERT_TRUE(stopped.is_object());
  EXPECT_EQ(stopped["database"]["writable"], false);
  EXPECT_NE(stopped["database"]["write_problem"].get<std::string>().find("o dono do diretório (uid 64801) não "
                                                                         "pode gravar " + wal + " (dono 64802"),
            std::string::npos)
      << stopped.dump();

  AsService();
  ASSERT_TRUE(StartTerminal());
  ASSERT_TRUE(WaitFor([&] { return Status()["running"] == true; }, 20000));
  const nlohmann::json running = Status();
  EXPECT_EQ(running["database"]["writable"], false);
  EXPECT_NE(running["database"]["write_problem"].get<std::string>().find("o terminal (uid 64801)"), std::string::npos);
  std::string text;
  RunTerminalCommand({"status", "--workdir", Workdir()}, &text);
  EXPECT_NE(text.find("Atenção: o terminal (uid 64801) não pode gravar " + wal), std::string::npos) << text;
  // The status answers "running" as soon as the terminal holds its lock; its
  // start-up (the executable's checksum first) may still be under way.
  EXPECT_TRUE(WaitFor([&] { return Joined(TerminalLog()).find("Sem permissão de escrita em " + wal) != std::string::npos; },
                      20000))
      << TerminalLog();

  // The activity test is answered, but its store fails: the file stays and
  // is taken again after waits that grow.
  Send("ativ", "T00297\r\n");
  ASSERT_TRUE(WaitFor([&] { return Joined(TerminalLog()).find("tentativa 3): proxima em 2000 ms") != std::string::npos; },
                      30000))
      << TerminalLog();
  const std::string log = Joined(TerminalLog());
  EXPECT_NE(log.find("Arquivo ativ mantido (falha 10 no tratamento)"), std::string::npos);
  EXPECT_NE(log.find("Arquivo ativ mantido (falha 10, tentativa 2): proxima em 1000 ms"), std::string::npos);
  EXPECT_TRUE(platform::FileExists(platform::JoinPath(Dir("ENV"), "ativ")));
  EXPECT_EQ(StopTerminal(), 0);
  // Both also reach standard error (the journal under the service manager),
  // the error once, the warning once.
  const std::string err = ReadAll(dir_.File("pdv.err"));
  EXPECT_NE(err.find("zolt-pdv: Sem permissão de escrita em " + wal + " (dono 64802"), std::string::npos) << err;
  EXPECT_NE(err.find("zolt-pdv: aviso: Arquivo ativ mantido (falha 10 no tratamento)"), std::string::npos) << err;
  EXPECT_EQ(err.find("tentativa 2"), std::string::npos) << "the later attempts stay in the log";
}

}  // namespace
