#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "base/version.h"
#include "platform/fs.h"
#include "store/database.h"
#include "support/service_manager.h"
#include "support/testing.h"

using namespace testing_support;

TEST(TerminalProcess, HeadlessWritesBannerAndStopsOnSigterm) {
  TempDir dir;
  ChildProcess child;
  ASSERT_TRUE(child.Start(BuiltExecutable("zolt-pdv"), {"--headless", "--workdir", dir.path()}));
  std::string log;
  auto banner_written = [&] {
    for (const std::string& f : platform::ListDir(dir.path()))
      if (f.size() == 14 && f.substr(10) == ".F00") log = dir.File(f);
    return !log.empty() && ReadAll(log).find("Checksum Exec: ") != std::string::npos;
  };
  ASSERT_TRUE(WaitFor(banner_written, 10000));
  std::string text = ReadAll(log);
  EXPECT_NE(text.find("\r\n\r\n"), std::string::npos) << "blank line before the separator";
  EXPECT_NE(text.find(std::string(50, '_')), std::string::npos);
  EXPECT_NE(text.find(">> Launching..."), std::string::npos);
  EXPECT_NE(text.find(">> ZOLT 5.000 26/Mar/09 - "), std::string::npos);
  EXPECT_NE(text.find(">> Computer Name: "), std::string::npos);
  // A second stop signal while the first stop runs changes nothing: one
  // orderly stop, exit status 0.
  ASSERT_TRUE(child.Signal(SIGTERM));
  ASSERT_TRUE(child.Signal(SIGTERM));
  int status = -1;
  ASSERT_TRUE(child.Wait(15000, &status));
  EXPECT_EQ(status, 0);
  text = ReadAll(log);
  const std::string stop = ">> Session terminated.";
  ASSERT_NE(text.find(stop), std::string::npos);
  EXPECT_EQ(text.find(stop, text.find(stop) + 1), std::string::npos) << "stopped once";
  EXPECT_NE(ReadAll(dir.File("quorvian_pos.reg")).find("Stopped=1"), std::string::npos);
}

// Run by a service manager, the terminal says it is ready once started (with
// its status line), keeps the watchdog fed from its poll thread, and says
// when it stops.
TEST(TerminalProcess, TellsItsServiceManagerReadinessKeepAlivesAndStop) {
  TempDir dir;
  ServiceManager manager(2000000);
  ASSERT_TRUE(manager.ok());
  ChildProcess child;
  ASSERT_TRUE(child.Start(BuiltExecutable("zolt-pdv"), {"--headless", "--workdir", dir.path()}));
  std::string ready;
  ASSERT_TRUE(manager.WaitFor("READY=1", 15000, &ready));
  EXPECT_TRUE(HasField(ready, "STATUS=Erro na Configuração")) << ready;
  EXPECT_TRUE(manager.WaitFor("WATCHDOG=1", 5000));
  ASSERT_TRUE(child.Signal(SIGTERM));
  EXPECT_TRUE(manager.WaitFor("STOPPING=1", 15000));
  int status = -1;
  ASSERT_TRUE(child.Wait(15000, &status));
  EXPECT_EQ(status, 0);
}

// A working directory that cannot be made or written to is refused at once,
// naming the directory and the reason, before anything is started.
TEST(TerminalProcess, RefusesAWorkingDirectoryItCannotUse) {
  TempDir dir;
  ASSERT_TRUE(platform::WriteFile(dir.File("arquivo"), "x"));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--headless", "--workdir", dir.File("arquivo/sub")}, "diretório de trabalho inválido: " + dir.File("arquivo/sub")},
      {{"--headless", "--workdir", dir.File("arquivo")}, "diretório de trabalho inválido: " + dir.File("arquivo")},
      // Nobody, not even root, creates files in /proc.
      {{"--headless", "--workdir", "/proc"}, "diretório de trabalho sem permissão de escrita: /proc ("},
      {{"config", "--workdir", "/proc"}, "diretório de trabalho sem permissão de escrita: /proc ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2]);
    std::string err;
    EXPECT_EQ(RunProgram(BuiltExecutable("zolt-pdv"), c.args, 10000, nullptr, &err), 1);
    EXPECT_NE(err.find("zolt-pdv: " + c.message), std::string::npos) << err;
  }
  EXPECT_EQ(platform::ListDir(dir.path()), std::vector<std::string>{"arquivo"});
}

// The store keeps its files in the working directory; one it refuses (too
// long a path) ends the start-up instead of putting the database elsewhere.
TEST(TerminalProcess, AWorkingDirectoryTheStoreRefusesEndsTheStart) {
  TempDir dir;
  const std::string workdir = dir.File(std::string(240, 'd'));
  ASSERT_TRUE(platform::MakeDirs(workdir));
  for (const char* command : {"--headless", "config"}) {
    SCOPED_TRACE(command);
    std::string err;
    EXPECT_EQ(RunProgram(BuiltExecutable("zolt-pdv"), {command, "--workdir", workdir}, 10000, nullptr, &err), 1);
    EXPECT_NE(err.find("Erro ao arquivo de dados local ! Finalizando ..."), std::string::npos) << err;
    EXPECT_FALSE(platform::FileExists(POS_DB_NAME)) << "no database in the current directory";
    EXPECT_FALSE(platform::FileExists(workdir + "/" + POS_DB_NAME));
  }
}

// One terminal per directory: a second one would poll the same command
// files and send their transactions again. It leaves at once with a failure
// status, naming the one that runs, on standard error and to its service
// manager (a start that exits 0 without being ready is a protocol failure
// for it); the config and update commands wait for the terminal to stop.
TEST(TerminalProcess, OneTerminalPerDirectory) {
  TempDir dir;
  ChildProcess first;
  ASSERT_TRUE(first.Start(BuiltExecutable("zolt-pdv"), {"--headless", "--workdir", dir.path()}));
  ASSERT_TRUE(WaitFor([&] { return ReadAll(dir.File("quorvian_pos.reg")).find("Stopped=0") != std::string::npos; },
                      20000));
  const std::string held = "o terminal já está em execução em " + dir.path() + " (pid " + std::to_string(first.pid()) + ")";
  {
    ServiceManager manager;
    ASSERT_TRUE(manager.ok());
    std::string err;
    EXPECT_EQ(RunProgram(BuiltExecutable("zolt-pdv"), {"--headless", "--workdir", dir.path()}, 10000, nullptr, &err), 1);
    EXPECT_NE(err.find("zolt-pdv: " + held), std::string::npos) << err;
    std::string told;
    ASSERT_TRUE(manager.WaitFor("ERRNO=11", 5000, &told));
    EXPECT_TRUE(HasField(told, "STATUS=" + held)) << told;
  }
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"config", "--workdir", dir.path(), "link=2"}, 1, "o terminal já está em execução em "},
      {{"update", "--workdir", dir.path()}, 1, "; use \"Atualiza\" no terminal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::string err;
    EXPECT_EQ(RunProgram(BuiltExecutable("zolt-pdv"), c.args, 10000, nullptr, &err), c.status);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  ASSERT_TRUE(first.Signal(SIGTERM));
  int status = -1;
  ASSERT_TRUE(first.Wait(20000, &status));
  EXPECT_EQ(status, 0);
  std::string log;
  for (const std::string& f : platform::ListDir(dir.path()))
    if (f.size() == 14 && f.substr(10) == ".F00") log += ReadAll(dir.File(f));
  EXPECT_EQ(log.find(">> Launching..."), log.rfind(">> Launching...")) << "the second terminal wrote nothing";
  EXPECT_EQ(log.find("Config: linha de comando"), std::string::npos);
  EXPECT_EQ(log.find("Update: linha de comando"), std::string::npos);

  std::string err;
  EXPECT_EQ(RunProgram(BuiltExecutable("zolt-pdv"), {"config", "--workdir", dir.path(), "link=2"}, 20000, nullptr, &err),
            0)
      << err;
}

// --help and --version of each program answer on standard output and start
// nothing (zolt-pdv answers them itself even with a display); a bad argument
// of the screens' program is refused in its own name.
TEST(TerminalProcess, HelpAndVersionOfEachProgram) {
  TempDir dir;
  const std::string version = BuildVersion().file_version;
  const struct {
    const char* program;
    std::vector<std::string> args;
    int status;
    std::string out;  // how standard output starts
    std::string err;  // found in standard error
  } cases[] = {
      {"zolt-pdv", {"--help"}, 0, "uso: zolt-pdv [--workdir DIR] [--headless]\n", ""},
      {"zolt-pdv", {"-h", "--workdir", dir.File("none")}, 0, "uso: zolt-pdv ", ""},
      {"zolt-pdv", {"--version"}, 0, "zolt-pdv " + version + " (ZOLT 5.000 26/Mar/09)\n", ""},
      {"zolt-pdv-gui", {"--help"}, 0, "uso: zolt-pdv-gui [--workdir DIR]\n", ""},
      {"zolt-pdv-gui", {"--version"}, 0, "zolt-pdv-gui " + version + " (ZOLT 5.000 26/Mar/09)\n", ""},
      {"zolt-pdv-gui", {"--bogus"}, 2, "", "zolt-pdv-gui: opção desconhecida: --bogus\nuso: zolt-pdv-gui "},
      {"central-sim", {"--help"}, 0, "usage: central-sim [options]\n", ""},
      {"central-sim", {"--version"}, 0, "central-sim " + version + "\n", ""},
  };
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);  // a display: zolt-pdv would hand over to the screens
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
    if (!platform::FileExists(BuiltExecutable(c.program))) continue;  // built without Qt
    std::string out, err;
    EXPECT_EQ(RunProgram(BuiltExecutable(c.program), c.args, 20000, &out, &err), c.status) << err;
    EXPECT_EQ(out.rfind(c.out, 0), 0u) << out;
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
    if (c.err.empty()) {
      EXPECT_EQ(err, "");
    }
  }
  ::unsetenv("QT_QPA_PLATFORM");
  EXPECT_FALSE(platform::FileExists(dir.File("none"))) << "nothing was started";
}

TEST(TerminalProcess, RefusesUnknownOptions) {
  std::string err;
  EXPECT_EQ(RunProgram(BuiltExecutable("zolt-pdv"), {"--bogus"}, 10000, nullptr, &err), 2);
  EXPECT_NE(err.find("--bogus"), std::string::npos);
}

// Under a service manager the status line says what the terminal does: a
// configured directory that is missing, a command file being handled
// ("Tratando arquivo", not "Ocioso", before its transaction has begun), and,
// once the stop has begun, "Encerrando" alone, which the keep-alives of the
// stop's waits no longer replace.
TEST(TerminalProcess, TheStatusLineSaysWhatTheTerminalDoes) {
  TempDir dir;
  std::string err;
  ASSERT_EQ(RunProgram(BuiltExecutable("zolt-pdv"),
                       {"config", "--workdir", dir.path(), "terminal=123456789", "link=2", "host=127.0.0.1:9",
                        "opmode=1"},
                       20000, nullptr, &err),
            0)
      << err;
  ServiceManager manager(2000000);
  ASSERT_TRUE(manager.ok());
  ChildProcess child;
  ASSERT_TRUE(child.Start(BuiltExecutable("zolt-pdv"), {"--headless", "--workdir", dir.path()}));
  ASSERT_TRUE(manager.WaitFor("READY=1", 15000));
  auto status = [](const std::string& message) {
    const std::size_t at = message.find("STATUS=");
    return at == std::string::npos ? std::string() : message.substr(at + 7, message.find('\n', at) - at - 7);
  };
  auto awaitStatus = [&](const std::string& start, const std::string& part) {
    std::string message;
    while (manager.Next(10000, &message))
      if (status(message).rfind(start, 0) == 0 && status(message).find(part) != std::string::npos) return true;
    return false;
  };
  ASSERT_EQ(::rmdir(dir.File("REC").c_str()), 0);
  EXPECT_TRUE(awaitStatus("Ocioso; Dir.Resposta inexistente: " + dir.File("REC"), "; host desconectado"));
  ASSERT_TRUE(platform::WriteFile(dir.File("ativ.tmp"), "T00197\r\n"));
  ASSERT_TRUE(platform::RenamePath(dir.File("ativ.tmp"), dir.File("ENV/ativ")));
  EXPECT_TRUE(awaitStatus("Tratando arquivo ativ; Dir.Resposta inexistente: ", "; host desconectado"));

  ASSERT_TRUE(child.Signal(SIGTERM));
  std::string stopping;
  ASSERT_TRUE(manager.WaitFor("STOPPING=1", 15000, &stopping));
  EXPECT_EQ(status(stopping), "Encerrando");
  int code = -1;
  ASSERT_TRUE(child.Wait(15000, &code));
  EXPECT_EQ(code, 0);
  for (const std::string& m : manager.During(200)) EXPECT_EQ(status(m), "") << m;
}
