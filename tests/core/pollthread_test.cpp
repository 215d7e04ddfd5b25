#include "core/pollthread.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/state.h"
#include "core/commands.h"
#include "platform/clock.h"
#include "support/process.h"
#include "support/testing.h"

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

}  // namespace
