#include "core/pollthread.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "base/log.h"
#include "base/state.h"
#include "forms/commands.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "support/process.h"
#include "support/service_manager.h"
#include "support/testing.h"
#include "store/params.h"

using testing_support::ReadAll;
using testing_support::TempDir;
using testing_support::WaitFor;

namespace {

// The stop handshake: asked to stop while a worker of its thread index still
// runs (an automatic initialization goes on by itself), the poll thread drops
// the connection and answers only once that worker has ended, so that the
// worker's socket is never closed under it.
TEST(PollThreadStop, WaitsForARunningWorkerBeforeDroppingTheConnection) {
  TempDir dir;
  dir.UseAsWorkingDir();
  gbConfigurado = false;  // nothing else to do on a pass
  giEncerrando = 0;
  ASSERT_TRUE(StartPollThread());
  gbEmInicializacao = true;  // the worker
  giEncerrando = 1;
  platform::SleepMs(1500);
  EXPECT_EQ(giEncerrando.load(), 1) << "answered while the worker runs";
  EXPECT_EQ(ReadAll(LogFilePath()).find("CloseHost"), std::string::npos) << "connection dropped under the worker";
  gbEmInicializacao = false;
  EXPECT_TRUE(WaitFor([] { return giEncerrando.load() == 2; }, 5000));
  JoinPollThread();
  EXPECT_NE(ReadAll(LogFilePath()).find("CloseHost"), std::string::npos);
}

// Unattended, "Erro na Configuração" is written once per spell; with an
// operator at the screens it stays on the status line and the setup screens
// are asked for at every pass while none of them is open.
TEST(PollThreadConfiguration, NotConfiguredTellsAnOperatorAtEveryPass) {
  TempDir dir;
  dir.UseAsWorkingDir();
  struct Case {
    bool operator_present;
    bool setup_open;
    bool repeated;
    bool setup_asked;
  } cases[] = {{false, false, false, false}, {true, false, true, true}, {true, true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.operator_present << c.setup_open);
    testing_support::RecordingUi ui;
    testing_support::ScopedUi scoped(&ui);
    ui.operator_present = c.operator_present;
    gbEmConfiguracao = c.setup_open;
    gbConfigurado = false;
    giEncerrando = 0;
    ASSERT_TRUE(StartPollThread());
    platform::SleepMs(1800);  // three passes or more
    giEncerrando = 1;
    ASSERT_TRUE(WaitFor([] { return giEncerrando.load() == 2; }, 5000));
    JoinPollThread();
    int shown = 0;
    for (const std::string& s : ui.statuses()) shown += s == "Erro na Configuração";
    EXPECT_EQ(shown > 1, c.repeated) << shown;
    EXPECT_GE(shown, 1);
    EXPECT_EQ(!ui.posted().empty(), c.setup_asked);
    for (int command : ui.posted()) EXPECT_EQ(command, IDM_SETUP);
  }
  gbEmConfiguracao = false;
}

// Under a service manager the poll thread keeps the service alive at its
// passes and says what the terminal does. A pass that never ends (here the
// status line of the screens never returns) stops the keep-alives, so that
// the manager restarts the service; they come back when it turns again.
TEST(PollThreadWatchdog, AWedgedPassStopsTheKeepAlives) {
  class WedgingUi : public testing_support::RecordingUi {
   public:
    std::atomic<bool> wedge{false}, wedged{false};
    void StatusText(int part, const std::string& text) override {
      RecordingUi::StatusText(part, text);
      while (wedge.load()) {
        wedged = true;
        platform::SleepMs(10);
      }
    }
  };
  TempDir dir;
  dir.UseAsWorkingDir();
  testing_support::ServiceManager manager(400000);
  ASSERT_TRUE(manager.ok());
  WedgingUi ui;
  testing_support::ScopedUi scoped(&ui);
  ui.operator_present = true;
  gbConfigurado = false;
  giEncerrando = 0;
  ASSERT_TRUE(StartPollThread());
  EXPECT_TRUE(manager.WaitFor("STATUS=Erro na Configuração", 5000));
  EXPECT_TRUE(manager.WaitFor("WATCHDOG=1", 5000));

  ui.wedge = true;
  ASSERT_TRUE(WaitFor([&ui] { return ui.wedged.load(); }, 5000));
  manager.During(200);  // sent before the wedge
  for (const std::string& m : manager.During(1500))
    EXPECT_FALSE(testing_support::HasField(m, "WATCHDOG=1")) << "kept alive by a wedged pass";

  ui.wedge = false;
  EXPECT_TRUE(manager.WaitFor("WATCHDOG=1", 5000));
  giEncerrando = 1;
  ASSERT_TRUE(WaitFor([] { return giEncerrando.load() == 2; }, 5000));
  JoinPollThread();
}

// While it lives, the calling thread (and the threads it starts) cannot
// read what the file modes forbid, as any user but root: root's overriding
// of the modes is dropped from the effective set. Restored at the end.
class WithoutModeOverride {
 public:
  WithoutModeOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~WithoutModeOverride() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }
  WithoutModeOverride(const WithoutModeOverride&) = delete;
  WithoutModeOverride& operator=(const WithoutModeOverride&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

int CountIn(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Entries of the command directory that are not regular files (a link to a
// file outside, a FIFO, a device, a directory) are logged once and left
// alone; a command file that cannot be opened is logged once and then tried
// again quietly at every pass. Nothing is answered, removed or read through
// a link.
TEST(PollThreadCommandFiles, HostileEntriesAreLoggedOnceAndLeftAlone) {
  TempDir dir, outside;
  dir.UseAsWorkingDir();
  const std::string cmd = dir.File("ENV"), rec = dir.File("REC");
  ASSERT_TRUE(platform::MakeDirs(cmd) && platform::MakeDirs(rec));
  const std::string victim = outside.File("victim");
  ASSERT_TRUE(platform::WriteFile(victim, "ABCD97\r\n"));
  ASSERT_EQ(::symlink(victim.c_str(), (cmd + "/link").c_str()), 0);
  ASSERT_EQ(::mkfifo((cmd + "/fifo").c_str(), 0644), 0);
  ASSERT_TRUE(platform::MakeDirs(cmd + "/sub"));
  const bool device = ::mknod((cmd + "/dev").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  ASSERT_TRUE(platform::WriteFile(cmd + "/locked", "EFGH97\r\n"));
  ASSERT_EQ(::chmod((cmd + "/locked").c_str(), 0), 0);

  gbConfigurado = true;
  gbEmAutoInit = false;
  EditPfix()->PFIX_OPMODE = OPMODE_PDV;
  Settings().gszPathComando = cmd;
  Settings().gszPathResposta = rec;
  SetCommandDirChanged();
  giEncerrando = 0;
  {
    WithoutModeOverride asAnyUser;
    ASSERT_TRUE(StartPollThread());
    platform::SleepMs(2600);  // five passes or more
    giEncerrando = 1;
    ASSERT_TRUE(WaitFor([] { return giEncerrando.load() == 2; }, 10000));
    JoinPollThread();
  }
  gbConfigurado = false;
  EditPfix()->PFIX_OPMODE = OPMODE_AUTONOMOUS;

  const std::string log = ReadAll(LogFilePath());
  EXPECT_EQ(CountIn(log, "Entrada link ignorada: link simbolico"), 1) << log;
  EXPECT_EQ(CountIn(log, "Entrada fifo ignorada: nao e um arquivo comum"), 1) << log;
  EXPECT_EQ(CountIn(log, "Entrada sub ignorada: diretorio"), 1) << log;
  if (device) {
    EXPECT_EQ(CountIn(log, "Entrada dev ignorada: nao e um arquivo comum"), 1) << log;
  }
  EXPECT_EQ(CountIn(log, "Filename : locked"), 1) << log;
  EXPECT_EQ(CountIn(log, "ERROR 13 : Could not open file !"), 1) << log;
  EXPECT_EQ(CountIn(log, "Treating new file"), 1) << "only the unreadable file was taken, once";
  EXPECT_EQ(log.find("ABCD97"), std::string::npos) << "read through the link";
  EXPECT_EQ(ReadAll(victim), "ABCD97\r\n");
  std::vector<std::string> left = platform::ListDir(cmd);
  std::vector<std::string> expected = {"fifo", "link", "locked", "sub"};
  if (device) expected.insert(expected.begin(), "dev");
  EXPECT_EQ(left, expected);
  EXPECT_TRUE(platform::ListDir(rec).empty());
}

}  // namespace
