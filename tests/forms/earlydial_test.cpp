#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/state.h"
#include "forms/authrequest.h"

namespace {

// The request screen's early dial shares the GUI thread's index, and so its
// message channel, with the screen. The screen reaches the channel only
// through the dial's CloseHost and Wait, which let the dial end first: the
// closing step must never run while the dial is still on the channel.
TEST(EarlyDial, TheScreenUsesTheChannelOnlyAfterTheDialHasEnded) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::string> steps;
  auto note = [&](const std::string& step) {
    std::lock_guard<std::mutex> lock(mu);
    steps.push_back(step);
  };
  EarlyDial dial(
      [&](unsigned dwThread) {
        note("dial " + std::to_string(dwThread));
        // The dial is still connecting when the screen wants the channel;
        // it ends by itself after a while at the latest.
        std::unique_lock<std::mutex> lock(mu);
        cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return release; });
        steps.push_back("dial ended");
      },
      [&](unsigned dwThread) { note("close " + std::to_string(dwThread)); });
  dial.StartDial(THREAD_GUI);
  dial.CloseHost(THREAD_GUI);
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(steps, (std::vector<std::string>{"dial 0", "dial ended", "close 0"}));

  // Without a dial under way the channel is closed at once; waiting twice
  // is harmless.
  steps.clear();
  dial.Wait();
  dial.CloseHost(THREAD_GUI);
  EXPECT_EQ(steps, (std::vector<std::string>{"close 0"}));
}

}  // namespace
