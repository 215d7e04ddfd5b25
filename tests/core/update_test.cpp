// The self-update against a local update server: versao.dat, the download
// beside a stand-in executable, the checksum, the swap and its every step
// interrupted by a kill, the package manager's executables, the download
// window, one update thread at a time, and the housekeeping check.
#include "core/update.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "base/crc64.h"
#include "base/dailycheck.h"
#include "base/log.h"
#include "base/state.h"
#include "base/textformat.h"
#include "platform/filereplace.h"
#include "platform/fs.h"
#include "support/http_server.h"
#include "support/process.h"
#include "support/testing.h"

using testing_support::HttpTestServer;
using testing_support::ReadAll;
using testing_support::RecordingUi;
using testing_support::ScopedUi;
using testing_support::TempDir;
using testing_support::WaitFor;

namespace {

using Reply = HttpTestServer::Reply;

constexpr const char* kOld = "#!/bin/sh\necho velho\n";

std::string NewExecutable() {
  std::string s = "#!/bin/sh\necho novo\n";
  s.resize(51200, '#');  // five steps of the download window
  return s;
}

std::string ChecksumOf(const std::string& content, const TempDir& dir) {
  const std::string path = dir.File("soma.tmp");
  platform::WriteFile(path, content);
  std::string text = Fmt("%llX", static_cast<unsigned long long>(ExecutableChecksum(path)));
  platform::POS_iDeleteFile(path);
  return text;
}

class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.UseAsWorkingDir();
    ASSERT_TRUE(platform::MakeDirs(dir.File("bin")));
    ASSERT_TRUE(platform::WriteFile(exe, kOld));
    ASSERT_TRUE(platform::SetFileMode(exe, 0755));
    ASSERT_TRUE(server.Start());
    SetURLDownload(server.Url("/atualiza/"));
    target.executable = exe;
    target.package_list = dir.File("zolt-pdv.list");
    target.idle_timeout_ms = 1000;  // a stall costs a second; a loaded machine still answers in time
    gbAtualizado = false;
    gstPfix = PfixRec{};
    gbSilencioso = false;
  }
  void TearDown() override {
    SetUpdateTarget(nullptr);
    SetURLDownload("");
    gbAtualizado = false;
  }
  void Publish(const std::string& descriptor, const Reply& executable) {
    server.Serve("/atualiza/versao.dat", Reply{.body = descriptor});
    server.Serve("/atualiza/zolt-pdv", executable);
  }
  std::string Log() { return ReadAll(LogFilePath()); }

  TempDir dir;
  std::string exe = dir.File("bin/zolt-pdv");
  std::string fresh = exe + "_new";
  std::string old = exe + "_old";
  HttpTestServer server;
  UpdateTarget target;
  RecordingUi ui;
  ScopedUi scoped{&ui};
};

TEST_F(Update, NewerVersionIsDownloadedCheckedAndPutInPlace) {
  const std::string next = NewExecutable();
  Publish("5.0.0.1\r\nzolt-pdv\r\n" + ChecksumOf(next, dir) + "\r\n", Reply{.body = next});

  EXPECT_EQ(iUpdate(THREAD_UPDATE, true, target), UPDATE_DONE);

  EXPECT_EQ(ReadAll(exe), next);
  EXPECT_EQ(platform::FileMode(exe), 0755);
  EXPECT_EQ(ReadAll(old), kOld);
  EXPECT_FALSE(platform::FileExists(fresh));
  EXPECT_TRUE(gbAtualizado);
  EXPECT_EQ(server.paths(), (std::vector<std::string>{"/atualiza/versao.dat", "/atualiza/zolt-pdv"}));
  EXPECT_TRUE(platform::FileExists(dir.File("versao.dat")));
  EXPECT_EQ(ui.downloads(), (std::vector<std::string>{"open",
                                                      "20% Baixados 10240 de 51200 | Baixando aplicativo",
                                                      "40% Baixados 20480 de 51200 | Baixando aplicativo",
                                                      "60% Baixados 30720 de 51200 | Baixando aplicativo",
                                                      "80% Baixados 40960 de 51200 | Baixando aplicativo",
                                                      "100% Baixados 51200 de 51200 | Baixando aplicativo",
                                                      "close"}));
  const std::string log = Log();
  for (const char* line : {"Update: iniciando", "Update: dados de versao recuperados: 5.0.0.1",
                           "Update: atualização bem sucedida, saindo"})
    EXPECT_NE(log.find(line), std::string::npos) << line;

  // A second update finds an "_old" of the first and replaces it.
  const std::string third = NewExecutable() + "3";
  Publish("5.0.0.2\r\n\r\n" + ChecksumOf(third, dir) + "\r\n", Reply{.body = third});
  EXPECT_EQ(iUpdate(THREAD_UPDATE, false, target), UPDATE_DONE);
  EXPECT_EQ(ReadAll(exe), third);
  EXPECT_EQ(ReadAll(old), next);
}

// Every run that does not end in a checked download changes nothing: the
// executable stays, no "_new" or "_old" is left, no restart is asked for.
TEST_F(Update, RunsThatMustChangeNothing) {
  const std::string next = NewExecutable();
  const std::string sum = ChecksumOf(next, dir);
  struct Case {
    const char* name;
    std::string descriptor;
    Reply executable;
    int expected;
    std::vector<std::string> paths;
  };
  const std::vector<std::string> descriptor_only = {"/atualiza/versao.dat"};
  const std::vector<std::string> both = {"/atualiza/versao.dat", "/atualiza/zolt-pdv"};
  const Case cases[] = {
      {"same version among blanks", " \t5.0.0.0  \r\nzolt-pdv\r\n" + sum + "\r\n", {.body = next},
       UPDATE_SAME_VERSION, descriptor_only},
      {"wrong checksum", "5.0.0.1\r\nzolt-pdv\r\n" + sum + "0\r\n", {.body = next}, UPDATE_CHECKSUM, both},
      {"checksum in lower case", "5.0.0.1\r\nzolt-pdv\r\n" + Fmt("%s", sum.c_str()) + "x\r\n", {.body = next},
       UPDATE_CHECKSUM, both},
      {"single line: own file name, no checksum", "5.0.0.1", {.body = next}, UPDATE_CHECKSUM, both},
      {"executable not found", "5.0.0.1\r\nzolt-pdv\r\n" + sum + "\r\n", {.status = 404}, SOCKET_ERR_HTTP, both},
      {"executable stalls", "5.0.0.1\r\nzolt-pdv\r\n" + sum + "\r\n",
       {.body = next, .body_bytes = 20000, .stall = true}, SOCKET_ERR_RX_TIMEOUT, both},
      {"executable length lies", "5.0.0.1\r\nzolt-pdv\r\n" + sum + "\r\n",
       {.body = next, .content_length = "60000"}, SOCKET_ERR_NO_CONNECTION, both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server.paths().size();
    Publish(c.descriptor, c.executable);
    EXPECT_EQ(iUpdate(THREAD_UPDATE, false, target), c.expected);
    std::vector<std::string> paths = server.paths();
    EXPECT_EQ(std::vector<std::string>(paths.begin() + static_cast<long>(before), paths.end()), c.paths);
    EXPECT_EQ(ReadAll(exe), kOld);
    EXPECT_EQ(platform::FileMode(exe), 0755);
    EXPECT_FALSE(platform::FileExists(fresh));
    EXPECT_FALSE(platform::FileExists(old));
    EXPECT_FALSE(gbAtualizado);
  }
  EXPECT_NE(Log().find("Update: checksum não confere, saindo"), std::string::npos);
  EXPECT_NE(Log().find("Update: versao igual à atual detectada, saindo"), std::string::npos);
}

TEST_F(Update, DescriptorMissingOrBaseUrlUnusable) {
  // No versao.dat on the server.
  EXPECT_EQ(iUpdate(THREAD_UPDATE, false, target), SOCKET_ERR_HTTP);
  EXPECT_NE(Log().find("Update: falha -20 baixando arquivo "), std::string::npos);
  // A base URL without a port fails before any connection; an empty one ends
  // the run at once.
  SetURLDownload("http://127.0.0.1/atualiza/");
  EXPECT_EQ(iUpdate(THREAD_UPDATE, false, target), SOCKET_ERR_INVPARAM);
  SetURLDownload("");
  EXPECT_EQ(iUpdate(THREAD_UPDATE, false, target), UPDATE_NO_URL);
  EXPECT_EQ(server.paths().size(), 1u);
  EXPECT_EQ(ReadAll(exe), kOld);
}

// An executable the package manager installed is its to replace: the run
// ends after versao.dat, says so in the log and (but in PDV mode) on screen.
TEST_F(Update, PackageManagersExecutableIsLeftToIt) {
  const std::string next = NewExecutable();
  Publish("5.0.0.1\r\nzolt-pdv\r\n" + ChecksumOf(next, dir) + "\r\n", Reply{.body = next});
  ASSERT_TRUE(platform::WriteFile(target.package_list, "/.\n/usr\n/usr/bin\n" + exe + "\n/usr/bin/central-sim\n"));

  EXPECT_EQ(iUpdate(THREAD_UPDATE, true, target), UPDATE_PACKAGE);
  EXPECT_EQ(ReadAll(exe), kOld);
  EXPECT_EQ(server.paths(), (std::vector<std::string>{"/atualiza/versao.dat"}));
  EXPECT_TRUE(ui.downloads().empty());
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].text,
            "Sistema Quorvian\nNova versão disponível: 5.0.0.1\nA atualização é feita pelo gerenciador de pacotes");
  EXPECT_NE(Log().find("Update: versao 5.0.0.1 disponivel; "), std::string::npos);

  gstPfix.PFIX_OPMODE = 1;
  EXPECT_EQ(iUpdate(THREAD_UPDATE, false, target), UPDATE_PACKAGE);
  EXPECT_EQ(ui.boxes().size(), 1u);

  // Another package's list, or none, does not claim it.
  EXPECT_FALSE(bInstalledByPackage(exe, dir.File("nenhuma.list")));
  ASSERT_TRUE(platform::WriteFile(target.package_list, exe + "_outro\n/usr/bin/zolt-pdv\n"));
  EXPECT_FALSE(bInstalledByPackage(exe, target.package_list));
}

// The operator's Cancel in the download window ends the transfer; the
// window closes and nothing is kept.
TEST_F(Update, CancelInTheDownloadWindow) {
  const std::string next = NewExecutable();
  Publish("5.0.0.1\r\nzolt-pdv\r\n" + ChecksumOf(next, dir) + "\r\n", Reply{.body = next});
  ui.on_download_progress = [] { RequestUpdateCancel(); };

  EXPECT_EQ(iUpdate(THREAD_UPDATE, true, target), SOCKET_ERR_CANCELLED);
  EXPECT_EQ(ui.downloads(),
            (std::vector<std::string>{"open", "20% Baixados 10240 de 51200 | Baixando aplicativo", "close"}));
  EXPECT_EQ(ReadAll(exe), kOld);
  EXPECT_FALSE(platform::FileExists(fresh));
  EXPECT_FALSE(gbAtualizado);
}

TEST(VersionDescriptor, Lines) {
  struct Case {
    std::string text;
    const char* first_line;
    const char* version;
    const char* file;
    const char* checksum;
  };
  const Case cases[] = {
      {"5.0.0.1\r\nzolt-pdv\r\n1A2B\r\n", "5.0.0.1", "5.0.0.1", "zolt-pdv", "1A2B"},
      {"  5.0  \t 0.1 \r\n", "  5.0  \t 0.1 ", "5.0 0.1", "", ""},
      {"5.0.0.1\nnovo\n1A2B", "5.0.0.1", "5.0.0.1", "novo", "1A2B"},
      {"5.0.0.1\r\n\r\n1A2B\r\nresto\r\n", "5.0.0.1", "5.0.0.1", "", "1A2B"},
      {"", "", "", "", ""},
      // Only the first 1 024 bytes count: a checksum beyond them is not read.
      {"5.0.0.1\r\nzolt-pdv\r\n" + std::string(1100, ' ') + "1A2B", "5.0.0.1", "5.0.0.1", "zolt-pdv", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    VersionDescriptor d = ParseVersionDescriptor(c.text);
    EXPECT_EQ(d.first_line, c.first_line);
    EXPECT_EQ(d.version, c.version);
    EXPECT_EQ(d.file, c.file);
    EXPECT_EQ(d.checksum, c.checksum);
  }
}

// The swap killed after each of its steps: the running name holds a whole
// executable every time (the old one until the single rename, the new one
// after it), and the old executable is never lost.
TEST(SwapExecutable, KilledAfterEachStepLeavesAWholeExecutable) {
  const std::string next = NewExecutable();
  for (int kill_after = 1; kill_after <= 5; ++kill_after) {
    SCOPED_TRACE(kill_after);
    TempDir dir;
    const std::string exe = dir.File("zolt-pdv");
    ASSERT_TRUE(platform::WriteFile(exe, kOld));
    ASSERT_TRUE(platform::SetFileMode(exe, 0750));
    ASSERT_TRUE(platform::WriteFile(exe + "_new", next));
    ASSERT_TRUE(platform::WriteFile(exe + "_old", "executavel de antes"));
    platform::FileStat before;
    ASSERT_TRUE(platform::StatPath(exe, &before));

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      iSwapExecutable(THREAD_UPDATE, exe, [kill_after](int step) {
        if (step == kill_after) ::raise(SIGKILL);
      });
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    const bool swapped = kill_after >= 4;
    EXPECT_EQ(ReadAll(exe), swapped ? next : kOld);
    EXPECT_EQ(platform::FileMode(exe), 0750);
    EXPECT_EQ(platform::FileExists(exe + "_new"), !swapped);
    if (kill_after >= 3) {
      // "_old" is the very file that was running (a second name, not a copy).
      platform::FileStat kept;
      ASSERT_TRUE(platform::StatPath(exe + "_old", &kept));
      EXPECT_EQ(kept.inode, before.inode);
      EXPECT_EQ(ReadAll(exe + "_old"), kOld);
    }
    if (!swapped) {
      // The next run completes the swap.
      EXPECT_EQ(iSwapExecutable(THREAD_UPDATE, exe), 0);
      EXPECT_EQ(ReadAll(exe), next);
      EXPECT_EQ(ReadAll(exe + "_old"), kOld);
    }
  }
}

// One update thread at a time; the exit cancels a running one and waits for
// it, however long the server would keep it.
TEST_F(Update, OneThreadAtATimeAndTheExitStopsIt) {
  server.Serve("/atualiza/versao.dat", Reply{.stall_before_head = true});
  target.idle_timeout_ms = 60000;
  SetUpdateTarget(&target);

  ASSERT_TRUE(StartUpdate(THREAD_GUI, false));
  ASSERT_TRUE(WaitFor([&] { return server.requests().size() == 1; }, 5000));
  EXPECT_TRUE(bUpdateRunning());
  EXPECT_FALSE(StartUpdate(THREAD_GUI, true));
  EXPECT_NE(Log().find("StartUpdate: download ja em andamento, saindo"), std::string::npos);

  StopUpdate();
  EXPECT_FALSE(bUpdateRunning());
  EXPECT_NE(Log().find("Update: falha -24 baixando arquivo"), std::string::npos);
  EXPECT_EQ(ReadAll(exe), kOld);
}

TEST(UpdateCheck, DueTwentyThreeHoursAfterTheLastCheck) {
  const long long now = 1800000000;
  struct Case {
    long long last;
    bool due;
    long long last_after;
  };
  const Case cases[] = {
      {now - UPDATE_CHECK_SPACING, true, now - UPDATE_CHECK_SPACING},
      {now - UPDATE_CHECK_SPACING - 5000, true, now - UPDATE_CHECK_SPACING - 5000},
      {now - UPDATE_CHECK_SPACING + 1, false, now - UPDATE_CHECK_SPACING + 1},
      {now, false, now},
      // The start-up default (now + 23 h) and a clock set back: counted from now.
      {now + UPDATE_CHECK_SPACING, false, now},
      {now + 1, false, now},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last - now);
    gttLastUpdateCheck = c.last;
    EXPECT_EQ(bUpdateCheckDue(now), c.due);
    EXPECT_EQ(gttLastUpdateCheck.load(), c.last_after);
  }
}

// The housekeeping timer: the closing reminder only while nothing runs, and
// the update started when its check is due.
TEST_F(Update, HousekeepingRemindsOfTheClosingAndStartsTheDueCheck) {
  testing_support::ScopedClock clock;
  clock.clock.SetLocal(2026, 3, 10);
  gstOper = OperRec{};
  gstOper.OPER_TRFECH.day = 9;
  server.Serve("/atualiza/versao.dat", Reply{.body = "5.0.0.0\r\n"});
  SetUpdateTarget(&target);
  const long long now = static_cast<long long>(platform::NowSeconds());

  gbEmAutorizacao = true;
  gttLastUpdateCheck = now - 60;
  Housekeeping(THREAD_GUI);
  gbEmAutorizacao = false;
  EXPECT_TRUE(ui.boxes().empty());
  EXPECT_FALSE(bUpdateRunning());

  gttLastUpdateCheck = now - UPDATE_CHECK_SPACING;
  Housekeeping(THREAD_GUI);
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].text, "Sistema Quorvian\nEfetue uma Transação de Fechamento");
  ASSERT_TRUE(WaitFor([] { return !bUpdateRunning(); }, 5000));
  StopUpdate();
  EXPECT_EQ(server.paths(), (std::vector<std::string>{"/atualiza/versao.dat"}));
  EXPECT_EQ(gttLastUpdateCheck.load(), now);
  EXPECT_FALSE(bUpdateCheckDue(now + 60));
}

}  // namespace
