// `zolt-pdv update` as a publisher's staging runs it: a copy of the built
// terminal in a directory of its own, the keys and the test server's
// authority named by ZOLT_UPDATE_KEYS and ZOLT_UPDATE_CA (and no key of the
// machine: ZOLT_UPDATE_KEY_DIR names an empty directory), an update server
// over HTTPS. What it did is on stdout and in its exit status. Then the
// window's process updating a whole installation of the built executables,
// and the terminal started again on it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>

#include "base/state.h"
#include "base/version.h"
#include "core/update.h"

#include "platform/filereplace.h"
#include "platform/fs.h"
#include "store/database.h"
#include "store/recordfile.h"
#include "store/settings.h"
#include "support/process.h"
#include "support/testing.h"
#include "support/update_server.h"

using namespace testing_support;

namespace {

// The update server's address in the terminal's settings, as the host
// would have sent it.
void StoreDownloadUrl(const std::string& workdir, const std::string& url) {
  ASSERT_TRUE(platform::MakeDirs(workdir));
  POS_SetScrambling(true);
  ASSERT_EQ(POS_iSetStoreDir(workdir), 0);
  ASSERT_EQ(POS_iDBOpen(0, nullptr), 0);
  EXPECT_EQ(POS_WriteProfileString(0, "Misc", "URLDownload", url.c_str(), SettingsFile().c_str()), 0);
  POS_DBClose(-1);
}

// A stand-in for the terminal built as `version`.
std::string StandIn(const std::string& version) {
  return "#!/bin/sh\necho " + version + "\nexit 0\n" + VERSION_MARK + version + '\0';
}

TEST(UpdateProgram, InstallsASignedNewerExecutableAndRefusesTheRest) {
  UpdateTestServer server;
  ASSERT_TRUE(server.Start()) << "the test update server (python3, openssl, minisign)";
  TempDir root;
  root.UseAsWorkingDir();
  const std::string exe = root.File("bin/zolt-pdv");
  ASSERT_TRUE(platform::MakeDirs(root.File("bin")));
  ASSERT_TRUE(platform::CopyFile(BuiltExecutable("zolt-pdv"), exe));
  ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
  const std::string installed = ReadAll(exe);
  const std::string work = root.File("terminal/");
  StoreDownloadUrl(work, server.Url("/atualiza/"));

  TempDir no_keys;
  auto update = [&](bool keys, std::string* out) {
    std::vector<std::string> args = {"ZOLT_UPDATE_CA=" + TestPki().ca, "ZOLT_UPDATE_KEY_DIR=" + no_keys.path(), exe,
                                     "update", "--workdir", work};
    if (keys) args.insert(args.begin(), "ZOLT_UPDATE_KEYS=" + TestPki().keys);
    std::string err;
    const int status = RunProgram("/usr/bin/env", args, 60000, out, &err);
    EXPECT_EQ(err, "");
    return status;
  };
  const std::string next = StandIn("5.0.1.0");
  struct Case {
    const char* name;
    void (*publish)(UpdateTestServer&, const std::string& next);
    bool keys;
    int status;
    const char* out;
  };
  const Case refused[] = {
      {"tampered", [](UpdateTestServer& s, const std::string& n) {
         s.Publish("zolt-pdv", n, "5.0.1.0");
         s.Put("/atualiza/zolt-pdv", std::string(n).replace(n.find("exit 0"), 6, "rm -rf"));
       },
       true, 1, "Atualização recusada: checksum de zolt-pdv não confere\n"},
      {"unsigned", [](UpdateTestServer& s, const std::string& n) {
         s.Publish("zolt-pdv", n, "5.0.1.0");
         s.Remove("/atualiza/versao.dat.minisig");
         s.Remove("/atualiza/zolt-pdv.minisig");
       },
       true, 1, "Atualização recusada: sem assinatura (versao.dat.minisig)\n"},
      {"older", [](UpdateTestServer& s, const std::string&) { s.Publish("zolt-pdv", StandIn("4.0.0.0"), "4.0.0.0"); }, true, 1,
       "Atualização recusada: versão 4.0.0.0 anterior à atual 5.0.0.0\n"},
      {"same", [](UpdateTestServer& s, const std::string&) { s.Publish("zolt-pdv", StandIn("5.0.0.0"), "5.0.0.0"); }, true, 0,
       "Nenhuma versão nova: 5.0.0.0 é a atual\n"},
      {"no trusted key", [](UpdateTestServer& s, const std::string& n) { s.Publish("zolt-pdv", n, "5.0.1.0"); },
       false, 1, "Atualização automática desativada: nenhuma chave de assinatura\n"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    c.publish(server, next);
    std::string out;
    EXPECT_EQ(update(c.keys, &out), c.status);
    EXPECT_EQ(out, c.out);
    EXPECT_TRUE(ReadAll(exe) == installed) << "the executable was replaced";
    EXPECT_FALSE(platform::FileExists(exe + "_new"));
    EXPECT_FALSE(platform::FileExists(exe + "_old"));
  }

  ASSERT_TRUE(server.Publish("zolt-pdv", next, "5.0.1.0"));
  std::string out;
  EXPECT_EQ(update(true, &out), 0);
  EXPECT_EQ(out, "Versão 5.0.1.0 instalada; reinicie o programa para usá-la\n");
  EXPECT_EQ(ReadAll(exe), next);
  EXPECT_EQ(platform::FileMode(exe), 0755);
  EXPECT_TRUE(ReadAll(exe + "_old") == installed) << "the previous executable is kept as _old";

  // A bad argument.
  std::string err;
  EXPECT_EQ(RunProgram(BuiltExecutable("zolt-pdv"), {"update", "--depressa"}, 20000, nullptr, &err), 2);
  EXPECT_EQ(err, "zolt-pdv update: parâmetro inválido: --depressa\nuso: zolt-pdv update [--workdir DIR]\n");
}

// The process's environment for the processes it starts, as it was after.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* was = std::getenv(name)) was_ = was, had_ = true;
    ::setenv(name, value, 1);
  }
  ~ScopedEnvironment() {
    if (had_) {
      ::setenv(name_, was_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string was_;
  bool had_ = false;
};

std::string ExeOf(pid_t pid) {
  char buf[4096];
  const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string LogOf(const std::string& dir) {
  std::string log;
  for (const std::string& f : platform::ListDir(dir))
    if (f.size() == 14 && f.substr(10) == ".F00") log += ReadAll(platform::JoinPath(dir, f));
  log.erase(std::remove(log.begin(), log.end(), ' '), log.end());
  return log;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The terminal with screens, started from `bin` on `work` (offscreen), once
// it runs: its process and the executable it runs.
bool StartWindow(ChildProcess* window, const std::string& bin, const std::string& work, const std::string& err) {
  platform::POS_iDeleteFile(platform::JoinPath(work, "quorvian_pos.reg"));
  return window->Start(bin + "zolt-pdv", {"--workdir", work}, "", err) &&
         WaitFor([&] { return ReadAll(platform::JoinPath(work, "quorvian_pos.reg")).find("Stopped=0") != std::string::npos; },
                 30000);
}

bool Stop(ChildProcess* window) {
  int status = -1;
  return window->Signal(SIGTERM) && window->Wait(30000, &status) && status == 0;
}

// The screens' process updates the installation it runs from (its running
// file is zolt-pdv-gui): every built executable is replaced by its own new
// build, so that the terminal started again hands itself over to its
// screens, now of the new version. An installation whose screens' file holds
// the headless program (as an update of the main file alone once left it)
// starts headless once instead of handing itself over without end.
TEST(UpdateProgram, TheScreensKeepStartingAfterAnUpdate) {
  UpdateTestServer server;
  ASSERT_TRUE(server.Start()) << "the test update server (python3, openssl, minisign)";
  TempDir root;
  root.UseAsWorkingDir();
  const std::string bin = root.File("bin/");
  const std::string work = root.File("terminal/");
  ASSERT_TRUE(platform::MakeDirs(bin));
  ASSERT_TRUE(platform::MakeDirs(work));

  // The next build: the same programs, their built-in version one higher.
  const std::string current = BuildVersion().file_version;
  ASSERT_LT(current.back(), '9');
  std::string next = current;
  ++next.back();
  std::vector<std::pair<std::string, std::string>> published;
  for (const char* name : INSTALLATION_EXECUTABLES) {
    ASSERT_TRUE(platform::CopyFile(BuiltExecutable(name), bin + name));
    ASSERT_EQ(::chmod((bin + name).c_str(), 0755), 0);
    std::string content = ReadAll(bin + name);
    const std::string mark = VERSION_MARK + current + '\0';
    const std::size_t at = content.find(mark);
    ASSERT_NE(at, std::string::npos) << name;
    content.replace(at, mark.size(), VERSION_MARK + next + '\0');
    published.emplace_back(name, content);
  }
  ASSERT_TRUE(server.Publish(published, next));

  ScopedEnvironment offscreen("QT_QPA_PLATFORM", "offscreen");
  ChildProcess window;
  ASSERT_TRUE(StartWindow(&window, bin, work, root.File("window.err")));
  EXPECT_TRUE(ExeOf(window.pid()).ends_with("/bin/zolt-pdv-gui"));

  // "A&tualiza" in that process: its own executable is the screens'.
  SetURLDownload(server.Url("/atualiza/"));
  UpdateTarget target;
  target.executable = bin + "zolt-pdv-gui";
  target.keys.staging_dir = TestPki().keys;
  target.extra_ca_file = TestPki().ca;
  std::string summary;
  EXPECT_EQ(RunUpdate(THREAD_UPDATE, false, target, &summary), UPDATE_DONE) << summary;
  for (const auto& [name, content] : published) EXPECT_TRUE(ReadAll(bin + name) == content) << name;
  EXPECT_EQ(RunUpdate(THREAD_UPDATE, false, target, &summary), UPDATE_SAME_VERSION) << summary;
  SetURLDownload("");
  ASSERT_TRUE(Stop(&window));

  ChildProcess again;
  ASSERT_TRUE(StartWindow(&again, bin, work, root.File("again.err")));
  EXPECT_TRUE(ExeOf(again.pid()).ends_with("/bin/zolt-pdv-gui"));
  EXPECT_NE(LogOf(work).find("FileVersion:" + next), std::string::npos);
  ASSERT_TRUE(Stop(&again));

  ASSERT_TRUE(platform::CopyFile(BuiltExecutable("zolt-pdv"), bin + "zolt-pdv-gui"));
  const std::size_t launches = Count(LogOf(work), "Launching...");
  ChildProcess half;
  ASSERT_TRUE(StartWindow(&half, bin, work, root.File("half.err")));
  platform::SleepMs(1000);
  EXPECT_TRUE(half.running());
  EXPECT_EQ(Count(LogOf(work), "Launching..."), launches + 1);
  EXPECT_NE(ReadAll(root.File("half.err")).find("zolt-pdv-gui não é o terminal com telas; executando sem tela"),
            std::string::npos);
  ASSERT_TRUE(Stop(&half));
}

}  // namespace
