/*
 * Runs the built terminal executable as a child process in a temporary work directory and checks
 * what it leaves there. RunOnce starts it headless, waits until the registry file shows Stopped=0,
 * then sends SIGTERM and returns the exit status. KeyValue and LoggedSerials read back the
 * registry values and the serials printed in the day logs. One test checks that the serial is kept
 * across a second start and a config command; the other checks that a directory in the database's
 * place ends the process with status 1.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "core/identity.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "support/process.h"
#include "support/testing.h"

using namespace testing_support;

namespace {

std::string KeyValue(const TempDir& dir, const char* name) {
  platform::RegistryKey key;
  std::string v;
  // A file that cannot be opened and a value that is missing both give the "<absent>" marker, so
  // tests compare against it rather than against an empty string.
  if (!key.Open(dir.File("quorvian_pos.reg")) || !key.Get(name, &v)) return "<absent>";
  return v;
}

// Every "System Serial Number: " value in the terminal's logs.
std::vector<std::string> LoggedSerials(const TempDir& dir) {
  std::vector<std::string> serials;
  for (const std::string& f : platform::ListDir(dir.path())) {
    // A file counts as a log only if its name has exactly 14 characters and ends in ".F00"; every
    // other file is skipped.
    if (f.size() != 14 || f.substr(10) != ".F00") continue;
    const std::string text = ReadAll(dir.File(f));
    const std::string label = ">> System Serial Number: ";
    for (std::size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) {
      std::size_t begin = at + label.size();
      // The value stops at the first space or line break. When neither follows, find_first_of
      // gives npos and substr clamps the length, so the value runs to the end of the text.
      serials.push_back(text.substr(begin, text.find_first_of(" \r\n", begin) - begin));
    }
  }
  return serials;
}

// Runs the terminal until it has stamped its start, then stops it with
// SIGTERM; the exit status.
int RunOnce(const TempDir& dir) {
  ChildProcess child;
  EXPECT_TRUE(child.Start(BuiltExecutable("zolt-pdv"), {"--headless", "--workdir", dir.path()}));
  // Stopped reads "0" only after the terminal has stamped its start, so SIGTERM is never sent
  // before the terminal is up.
  EXPECT_TRUE(WaitFor([&] { return KeyValue(dir, "Stopped") == "0"; }, 20000)) << "start stamp";
  EXPECT_TRUE(child.Signal(SIGTERM));
  int status = -1;
  EXPECT_TRUE(child.Wait(20000, &status));
  return status;
}

TEST(TerminalStart, IdentityIsKeptAcrossStarts) {
  TempDir dir;
  ASSERT_EQ(RunOnce(dir), 0);
  const std::string serial = KeyValue(dir, "SerialNumber");
  ASSERT_EQ(serial.size(), 16u) << serial;
  for (char c : serial) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) << serial;
  EXPECT_EQ(KeyValue(dir, "Stopped"), "1");
  EXPECT_NE(KeyValue(dir, "LastStart"), "<absent>");
  EXPECT_NE(KeyValue(dir, "LastStop"), "<absent>");
  EXPECT_EQ(KeyValue(dir, "CodPos"), "<absent>") << "no terminal code yet";

  std::string err;
  ASSERT_EQ(RunProgram(BuiltExecutable("zolt-pdv"), {"config", "--workdir", dir.path(), "terminal=123456789"}, 20000,
                       nullptr, &err),
            0)
      << err;
  ASSERT_EQ(RunOnce(dir), 0);
  EXPECT_EQ(KeyValue(dir, "SerialNumber"), serial);
  // The configured number 123456789 is stored as its first eight digits.
  EXPECT_EQ(KeyValue(dir, "CodPos"), "12345678");
  EXPECT_EQ(KeyValue(dir, "Stopped"), "1");

  std::vector<std::string> logged = LoggedSerials(dir);
  ASSERT_EQ(logged.size(), 3u) << "two starts and the config command";
  for (const std::string& s : logged) EXPECT_EQ(s, serial) << "computed again at every start";
}

TEST(TerminalStart, UnusableDatabaseEndsWithOne) {
  TempDir dir;
  ASSERT_TRUE(platform::MakeDirs(dir.File("zolt_pdv.pos")));  // a directory where the database goes
  std::string err;
  EXPECT_EQ(RunProgram(BuiltExecutable("zolt-pdv"), {"--headless", "--workdir", dir.path()}, 20000, nullptr, &err),
            1);
  EXPECT_NE(err.find("Erro ao arquivo de dados local ! Finalizando ..."), std::string::npos);
}

}  // namespace
