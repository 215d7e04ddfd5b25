#include "platform/service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "base/state.h"
#include "platform/clock.h"
#include "support/service_manager.h"

using testing_support::HasField;
using testing_support::ServiceManager;

namespace {

int Count(const std::vector<std::string>& got, const std::string& field) {
  int n = 0;
  for (const std::string& m : got) n += HasField(m, field);
  return n;
}

// Readiness, the status line (sent when it differs from the last one the
// manager received, on one line) and the stop reach the manager as its
// protocol has them.
TEST(ServiceNotify, ReadinessStatusAndStop) {
  platform::ServiceStatus("Venda");  // no manager listens: nothing is taken as said
  ServiceManager manager;
  ASSERT_TRUE(manager.ok());
  std::string got;
  platform::ServiceStatus("Venda");
  ASSERT_TRUE(manager.Next(2000, &got));
  EXPECT_EQ(got, "STATUS=Venda");
  platform::ServiceReady("Ocioso");
  ASSERT_TRUE(manager.Next(2000, &got));
  EXPECT_EQ(got, "READY=1\nSTATUS=Ocioso");
  platform::ServiceStatus("Ocioso");
  platform::ServiceStatus("Venda\n(arquivo X)");
  ASSERT_TRUE(manager.Next(2000, &got));
  EXPECT_EQ(got, "STATUS=Venda (arquivo X)") << "the unchanged line is not sent again";
  platform::ServiceStopping();
  ASSERT_TRUE(manager.Next(2000, &got));
  EXPECT_EQ(got, "STOPPING=1\nSTATUS=Encerrando");
}

// Once the stop has begun "Encerrando" stays the status line: neither a new
// status nor the keep-alives of the stop's waits replace it, and the
// keep-alives go on.
TEST(ServiceNotify, TheStopsStatusLineStays) {
  {
    ServiceManager manager(400000);
    ASSERT_TRUE(manager.ok());
    platform::ServiceReady("Ocioso");
    std::thread keeper([] {
      platform::BecomeWatchdogKeeper();
      platform::SetServiceStatusSource([] { return std::string("Venda (arquivo X)"); });
      platform::ServiceStopping();
      platform::ServiceStatus("Ocioso");
      PauseUnlessStopped(600);
      platform::SetServiceStatusSource(nullptr);
      platform::LeaveWatchdogKeeper();
    });
    std::vector<std::string> got = manager.During(1000);
    keeper.join();
    std::size_t stop = 0;
    while (stop < got.size() && !HasField(got[stop], "STOPPING=1")) ++stop;
    ASSERT_LT(stop, got.size());
    EXPECT_EQ(got[stop], "STOPPING=1\nSTATUS=Encerrando");
    int keepAlives = 0;
    for (std::size_t i = stop + 1; i < got.size(); ++i) {
      EXPECT_EQ(got[i], "WATCHDOG=1");
      ++keepAlives;
    }
    EXPECT_GE(keepAlives, 2);
  }
  platform::ServiceReady("Ocioso");  // no manager listens: only the stop is forgotten
}

// Only the keeper keeps the service alive, at most once per interval (a
// quarter of the watchdog time); its waits keep it alive too, bounded or
// not, and carry the status line when it changed. A watchdog meant for
// another process, or none, sends nothing.
TEST(ServiceWatchdog, TheKeeperAndItsWaitsKeepTheServiceAlive) {
  static std::string status = "Ocioso";
  {
    ServiceManager manager(400000);  // 400 ms: a keep-alive every 100 ms
    ASSERT_TRUE(manager.ok());
    platform::ServiceKeepAlive();  // not the keeper
    std::int64_t elapsed = 0;
    std::thread keeper([&elapsed] {
      const std::int64_t start = platform::MonotonicMs();
      platform::BecomeWatchdogKeeper();
      for (int i = 0; i < 1000; ++i) platform::ServiceKeepAlive();  // at once again: too early
      platform::SetServiceStatusSource([] { return status; });
      WaitUntil([] { return false; }, 1000);
      status = "Venda";
      std::atomic<bool> done{false};
      std::thread waker([&done] {
        platform::SleepMs(1000);
        done = true;
        StateChanged();
      });
      WaitUntil([&done] { return done.load(); }, -1);
      waker.join();
      PauseUnlessStopped(500);
      platform::SetServiceStatusSource(nullptr);
      platform::LeaveWatchdogKeeper();
      platform::ServiceKeepAlive();
      elapsed = platform::MonotonicMs() - start;
    });
    std::vector<std::string> got = manager.During(3500);
    keeper.join();
    for (const std::string& m : manager.During(300)) got.push_back(m);  // a slow machine's last ones
    EXPECT_EQ(platform::KeepAliveIntervalMs(), 100);
    // About 25 in 2.5 s of waits; one per interval at most.
    EXPECT_GE(Count(got, "WATCHDOG=1"), 10);
    EXPECT_LE(Count(got, "WATCHDOG=1"), elapsed / 100 + 1) << elapsed << " ms";
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], "WATCHDOG=1") << "becoming the keeper keeps it alive at once";
    EXPECT_EQ(got[1], "WATCHDOG=1\nSTATUS=Ocioso") << "not again at once; the status with the next one";
    EXPECT_EQ(Count(got, "STATUS=Venda"), 1) << "the changed status goes with the next keep-alive";
    EXPECT_EQ(Count(got, "STATUS=Ocioso"), 1);
  }
  {
    ServiceManager manager(400000);
    ::setenv("WATCHDOG_PID", std::to_string(::getpid() + 1).c_str(), 1);
    std::thread keeper([] {
      platform::BecomeWatchdogKeeper();
      PauseUnlessStopped(500);
      platform::LeaveWatchdogKeeper();
    });
    EXPECT_TRUE(manager.During(800).empty());
    keeper.join();
    EXPECT_EQ(platform::KeepAliveIntervalMs(), 0);
  }
}

}  // namespace
