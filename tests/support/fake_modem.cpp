/*
 * Runs the fake modem as a child process, reads back what it recorded, and writes the settings
 * that point the terminal at its device. Start gives the child a ready file, an events file and a
 * capture file under a per-start base name, then waits for the ready file, whose content is the
 * device path. Events, WaitEvent and Captured reread those files on every call, so each call sees
 * what the child has written so far.
 */
#include "support/fake_modem.h"

#include <algorithm>

#include "platform/fs.h"
#include "store/settings.h"
#include "support/testing.h"

namespace testing_support {

bool FakeModemProcess::Start(const std::string& dir, const std::vector<std::string>& options) {
  // A counter kept across calls, so each start in one test process gets fresh file names and never
  // reads a previous child's files.
  static int serial = 0;
  std::string base = dir + "fake-modem-" + std::to_string(++serial);
  std::string ready = base + ".ready";
  events_ = base + ".events";
  capture_ = base + ".capture";
  std::vector<std::string> args = {"--ready-file", ready, "--events", events_, "--capture", capture_};
  args.insert(args.end(), options.begin(), options.end());
  if (!child_.Start(BuiltExecutable("fake-modem"), args)) return false;
  // Waits up to 10 s for the child to create its ready file.
  if (!WaitFor([&] { return platform::FileExists(ready); }, 10000)) return false;
  // Trailing newlines are stripped, and a ready file with no other content makes Start fail.
  device_ = ReadAll(ready);
  while (!device_.empty() && device_.back() == '\n') device_.pop_back();
  return !device_.empty();
}

void FakeModemProcess::Stop() {
  // Sends SIGTERM (15) and waits up to 5 s. A child that outlives that is killed by ChildProcess's
  // destructor.
  child_.Signal(15);
  int status = 0;
  child_.Wait(5000, &status);
}

std::vector<std::string> FakeModemProcess::Events() const { return ReadLines(events_, "\n"); }

bool FakeModemProcess::WaitEvent(const std::string& event, int timeout_ms) const {
  return WaitFor(
      [&] {
        std::vector<std::string> e = Events();
        // An event matches only when a whole line equals it.
        return std::find(e.begin(), e.end(), event) != e.end();
      },
      timeout_ms);
}

std::string FakeModemProcess::Captured() const { return ReadAll(capture_); }

void UseModemDevice(unsigned dwThread, const std::string& device, const std::string& dialAddr,
                    const std::string& displayAddr) {
  const std::string file = SettingsFile();
  POS_WriteProfileString(dwThread, "Modem", "Devices", device.c_str(), file.c_str());
  POS_WriteProfileString(dwThread, "Modem", "DeviceID", "0", file.c_str());
  POS_WriteProfileString(dwThread, "Modem", "DialAddr", dialAddr.c_str(), file.c_str());
  POS_WriteProfileString(dwThread, "Modem", "DisplayAddr", displayAddr.c_str(), file.c_str());
}

}  // namespace testing_support
