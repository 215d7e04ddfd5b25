#include "core/pollthread.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/state.h"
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

}  // namespace
