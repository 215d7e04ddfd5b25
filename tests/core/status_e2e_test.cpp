// `zolt-pdv status` against a real headless terminal: it tells the running
// terminal's pid and configuration, then that it stopped, and leaves the
// directory exactly as it was; a user who may not read the directory is told
// so.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "support/process.h"
#include "support/testing.h"

using namespace testing_support;

namespace {

// Every file under dir (recursively) with its size and time, and the lock
// file's content.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string sub = pending.back();
    pending.pop_back();
    for (const std::string& name : platform::ListDir(dir + sub)) {
      platform::FileStat st;
      if (!platform::StatEntry(dir + sub + name, &st)) continue;
      if (st.directory) {
        pending.push_back(sub + name + "/");
        continue;
      }
      files[sub + name] = std::to_string(st.size) + " " + std::to_string(st.mtime_ns);
    }
  }
  files["zolt_pdv.lck content"] = ReadAll(dir + "zolt_pdv.lck");
  return files;
}

// Waits until the directory stays the same for a while (the terminal has
// finished starting), bounded.
bool Settled(const std::string& dir) {
  auto last = Snapshot(dir);
  int same = 0;
  return WaitFor(
      [&] {
        auto now = Snapshot(dir);
        same = now == last ? same + 1 : 0;
        last = now;
        return same >= 25;  // half a second without a change
      },
      20000);
}

TEST(StatusProgram, RunningThenStoppedTerminalLeftUntouched) {
  TempDir dir;
  const std::string exe = BuiltExecutable("zolt-pdv");
  ASSERT_EQ(RunProgram(exe, {"config", "--workdir", dir.path(), "terminal=123456789", "link=2", "host=127.0.0.1:9",
                             "password=9713"},
                       20000),
            0);
  ChildProcess terminal;
  ASSERT_TRUE(terminal.Start(exe, {"--headless", "--workdir", dir.path()}));
  ASSERT_TRUE(WaitFor([&] { return ReadAll(dir.File("quorvian_pos.reg")).find("Stopped=0") != std::string::npos; },
                      20000));
  ASSERT_TRUE(Settled(dir.path()));
  EXPECT_EQ(ReadAll(dir.File("zolt_pdv.lck")).rfind(std::to_string(terminal.pid()) + " ", 0), 0u)
      << "the terminal notes its pid in the lock file";

  const auto before = Snapshot(dir.path());
  std::string out, err;
  ASSERT_EQ(RunProgram(exe, {"status", "--workdir", dir.path()}, 20000, &out, &err), 0) << err;
  EXPECT_NE(out.find("Situação: em execução, terminal (pid " + std::to_string(terminal.pid()) + ", desde "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Número do terminal: 123456789\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Endereço IP: 127.0.0.1:9\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("9713"), std::string::npos);

  ASSERT_EQ(RunProgram(exe, {"status", "--json", "--workdir", dir.path()}, 20000, &out, &err), 0) << err;
  const nlohmann::json j = nlohmann::json::parse(out);
  EXPECT_EQ(j["running"], true);
  EXPECT_EQ(j["lock"]["pid"], terminal.pid());
  EXPECT_EQ(j["lock"]["holder"], "terminal");
  EXPECT_EQ(j["config"]["host"], "127.0.0.1:9");
  EXPECT_EQ(out.find("9713"), std::string::npos);
  EXPECT_EQ(Snapshot(dir.path()), before) << "status changed nothing in the running terminal's directory";

  ASSERT_TRUE(terminal.Signal(SIGTERM));
  int status = -1;
  ASSERT_TRUE(terminal.Wait(20000, &status));
  ASSERT_EQ(status, 0);
  const auto stopped = Snapshot(dir.path());
  ASSERT_EQ(RunProgram(exe, {"status", "--workdir", dir.path()}, 20000, &out, &err), 3) << err;
  EXPECT_NE(out.find("Situação: parado\n"), std::string::npos) << out;
  ASSERT_EQ(RunProgram(exe, {"status", "--json", "--workdir", dir.path()}, 20000, &out, &err), 3) << err;
  EXPECT_EQ(nlohmann::json::parse(out)["running"], false);
  EXPECT_EQ(Snapshot(dir.path()), stopped) << "nothing made beside the stopped terminal's database";
}

}  // namespace

// A user outside the group of a shared directory may not read it: status
// says so with its own exit status instead of "no terminal"; a member of the
// group sees the running terminal. Switching users needs root (CI runs the
// tests as root); elsewhere the test is skipped. The users are numbers only.
TEST(StatusProgram, AUserOutsideTheGroupIsToldItMayNotLook) {
  constexpr const char* kSetpriv = "/usr/bin/setpriv";
  if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
  if (!platform::IsRegularFile(kSetpriv)) GTEST_SKIP() << kSetpriv << " missing";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  const std::string work = dir.File("pdv/");
  ASSERT_TRUE(platform::MakeDirs(work));
  ASSERT_EQ(::chown(work.c_str(), 0, 64800), 0);
  ASSERT_EQ(::chmod(work.c_str(), 02770), 0);
  ChildProcess terminal;
  ASSERT_TRUE(terminal.Start(BuiltExecutable("zolt-pdv"), {"--headless", "--workdir", work}));
  ASSERT_TRUE(WaitFor([&] { return ReadAll(work + "quorvian_pos.reg").find("Stopped=0") != std::string::npos; }, 20000));

  const struct {
    const char* who;
    const char* groups;
    int status;
    const char* says;
  } cases[] = {
      {"outside the group", "--clear-groups", 150, "zolt-pdv status: sem permissão para ler "},
      {"in the group", "--groups=64800", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    std::string out, err;
    EXPECT_EQ(RunProgram(kSetpriv,
                         {"--reuid=64804", "--regid=64804", c.groups, "--", BuiltExecutable("zolt-pdv"), "status",
                          "--workdir", work, "--json"},
                         20000, &out, &err),
              c.status)
        << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    const nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << out;
    if (c.status == 0) {
      EXPECT_EQ(j["running"], true);
      EXPECT_EQ(j["lock"]["pid"], terminal.pid());
    } else {
      EXPECT_TRUE(j["running"].is_null());
      EXPECT_NE(j["error"].get<std::string>().find("use um membro do grupo 64800 ou root"), std::string::npos) << out;
    }
  }
  ASSERT_TRUE(terminal.Signal(SIGTERM));
  int status = -1;
  ASSERT_TRUE(terminal.Wait(20000, &status));
  EXPECT_EQ(status, 0);
}
