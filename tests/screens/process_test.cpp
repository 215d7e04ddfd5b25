// The terminal with screens as a process: zolt-pdv hands itself over to it
// when there is a display (here the offscreen one), a second start brings
// the first window back and leaves with 0 (a headless one fails), and a stop
// signal ends it in order.
#include <QObject>
#include <QTest>
#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/fs.h"
#include "support/process.h"
#include "support/testing.h"

using namespace testing_support;

namespace {

std::string LogOf(const std::string& dir) {
  std::string log;
  for (const std::string& f : platform::ListDir(dir))
    if (f.size() == 14 && f.substr(10) == ".F00") log += ReadAll(dir + f);
  return log;
}

std::string ExeOf(pid_t pid) {
  char buf[4096];
  const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

class ProcessTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }
  void secondStartBringsTheWindowBackAndASignalEndsIt();
};

void ProcessTest::secondStartBringsTheWindowBackAndASignalEndsIt() {
  TempDir dir;
  ChildProcess first;
  QVERIFY(first.Start(BuiltExecutable("zolt-pdv"), {"--workdir", dir.path()}, dir.File("first.out"),
                      dir.File("first.err")));
  QVERIFY(WaitFor([&] { return ReadAll(dir.File("quorvian_pos.reg")).find("Stopped=0") != std::string::npos; },
                  20000));
  QVERIFY(ExeOf(first.pid()).ends_with("/zolt-pdv-gui"));

  std::string err;
  QCOMPARE(RunProgram(BuiltExecutable("zolt-pdv"), {"--workdir", dir.path()}, 20000, nullptr, &err), 0);
  QVERIFY(WaitFor([&] { return LogOf(dir.path()).find("Segunda execucao: janela trazida de volta") != std::string::npos; },
                  10000));
  // Without screens the second start only says why it leaves, and fails.
  QCOMPARE(RunProgram(BuiltExecutable("zolt-pdv"), {"--headless", "--workdir", dir.path()}, 20000, nullptr, &err), 1);
  QVERIFY(err.find("o terminal já está em execução em ") != std::string::npos);
  const std::string before = LogOf(dir.path());
  QCOMPARE(before.find(">> Launching..."), before.rfind(">> Launching..."));

  QVERIFY(first.Signal(SIGTERM));
  int status = -1;
  QVERIFY(first.Wait(20000, &status));
  QCOMPARE(status, 0);
  const std::string log = LogOf(dir.path());
  QVERIFY(log.find("Sinal 15 recebido: encerrando") != std::string::npos);
  QVERIFY(log.find("Session terminated.") != std::string::npos);
  QVERIFY(ReadAll(dir.File("quorvian_pos.reg")).find("Stopped=1") != std::string::npos);
}

QTEST_GUILESS_MAIN(ProcessTest)
#include "process_test.moc"
