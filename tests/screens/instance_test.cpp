// A start of the screens on a directory another process holds that does not
// answer as the screens do (the headless service): the operator is told in a
// message box, and the start fails. (The window brought back by a second
// start is process_test's.)
#include <QTest>
#include <string>

#include "base/ui.h"
#include "fixture.h"
#include "screens/gui.h"
#include "support/testing.h"

using screens_testing::AnswerNextBox;

class InstanceTest : public QObject {
  Q_OBJECT

 private slots:
  void besideAHeadlessTerminalTheOperatorIsTold();
};

void InstanceTest::besideAHeadlessTerminalTheOperatorIsTold() {
  testing_support::TempDir dir;
  const std::string error = "o terminal já está em execução em " + dir.path() + " (pid 4321)";
  auto seen = AnswerNextBox(QStringLiteral("OK"));
  QCOMPARE(SecondStart(dir.path(), error, 200), 1);
  QVERIFY(seen->seen);
  QCOMPARE(seen->caption, QStringLiteral("Zoltara - Sistema PDV"));
  QVERIFY2(seen->text.startsWith(QString::fromStdString(error)), qPrintable(seen->text));
  QVERIFY2(seen->text.contains(QStringLiteral("sem tela (o serviço)")), qPrintable(seen->text));
}

QTEST_MAIN(InstanceTest)
#include "instance_test.moc"
