// The Ui seen from the other threads: what a worker asks reaches the screens
// on the GUI thread, a worker's message box holds the worker until the
// operator answers, and at the end nobody is left waiting.
#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <atomic>
#include <thread>

#include "base/ui.h"
#include "forms/commands.h"
#include "fixture.h"
#include "screens/buttonbar.h"

using screens_testing::AnswerNextBox;
using screens_testing::CloseNextDialog;
using screens_testing::Terminal;

class QtUiTest : public QObject {
  Q_OBJECT

 private slots:
  void workerMessageBoxWaitsForTheAnswer();
  void workerStatusMenuAndPostedCommands();
  void closeAnswersTheWaitingWorker();
  void dependentChoiceOnTheGuiThread();
};

void QtUiTest::workerMessageBoxWaitsForTheAnswer() {
  Terminal t;
  struct Case {
    unsigned style;
    const char* button;
    int answer;
  } cases[] = {
      {MB_YESNO | MB_ICONQUESTION, "&Sim", IDYES},
      {MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, "&Não", IDNO},
      {MB_OKCANCEL, "Cancelar", IDCANCEL},
      {MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL, "OK", IDOK},
  };
  for (const Case& c : cases) {
    std::atomic<int> answer{0};
    bool waiting_while_shown = false;
    auto seen = AnswerNextBox(QString::fromUtf8(c.button), 10000, {}, [&] { waiting_while_shown = answer == 0; });
    std::thread worker([&] { answer = GetUi().MessageBox("Confirma a operação ?", "ATENÇÃO", c.style); });
    QTRY_VERIFY2(answer != 0, c.button);
    worker.join();
    QVERIFY(seen->seen);
    QCOMPARE(seen->caption, QStringLiteral("ATENÇÃO"));
    QCOMPARE(seen->text, QStringLiteral("Confirma a operação ?"));
    QVERIFY2(waiting_while_shown, c.button);
    QCOMPARE(answer.load(), c.answer);
  }
}

void QtUiTest::workerStatusMenuAndPostedCommands() {
  Terminal t;
  QListWidget progress;
  t.window().SetProgressList(&progress);
  std::thread([] {
    GetUi().StatusText(0, "Conectando ...");
    GetUi().StatusText(2, "NSU 000123");
    GetUi().MenuState(IDM_VENDA, false);
  }).join();
  QTRY_COMPARE(t.window().StatusText(0), QStringLiteral("Conectando ..."));
  QCOMPARE(t.window().StatusText(2), QStringLiteral("NSU 000123"));
  QCOMPARE(progress.count(), 1);  // only the activity part is copied
  QCOMPARE(progress.item(0)->text(), QStringLiteral("Conectando ..."));
  QVERIFY(!t.window().action(IDM_VENDA)->isEnabled());
  QVERIFY(!t.window().buttonBar()->button(IDM_VENDA)->isEnabled());
  // A command posted from a worker runs on the GUI thread as if chosen.
  auto help = CloseNextDialog(QStringLiteral("HELPDLG"));
  std::thread([] { GetUi().PostCommand(IDM_HELP); }).join();
  QTRY_VERIFY(help->seen);
  t.window().SetProgressList(nullptr);
}

// At the end a worker waiting for a box gets the unattended answer at once,
// the box never shows, and later questions are answered the same way.
void QtUiTest::closeAnswersTheWaitingWorker() {
  Terminal t;
  std::atomic<bool> asking{false};
  std::atomic<int> answer{0};
  std::thread worker([&] {
    asking = true;
    answer = GetUi().MessageBox("Deseja continuar ?", "ATENÇÃO", MB_YESNO | MB_DEFBUTTON2);
  });
  while (!asking) QThread::msleep(5);
  QThread::msleep(100);  // the worker is waiting now; the GUI has not run its request
  t.ui().Close();
  worker.join();
  QCOMPARE(answer.load(), IDNO);
  auto shown = AnswerNextBox(QStringLiteral("&Não"), 500);
  QTest::qWait(600);
  QVERIFY(!shown->seen);
  int later = 0;
  std::thread([&] { later = GetUi().MessageBox("Outra ?", "ATENÇÃO", MB_YESNO); }).join();
  QCOMPARE(later, IDYES);
  QVERIFY(t.LogText().find("Ui: MessageBox [ATENÇÃO] Outra ? -> 6") != std::string::npos);
}

int gChosenOnGuiThread = -1;
int ChooseSecond(QWidget*, const std::vector<std::string>& names) {
  gChosenOnGuiThread = QThread::currentThread() == qApp->thread();
  return names.size() > 1 ? 1 : -1;
}

void QtUiTest::dependentChoiceOnTheGuiThread() {
  Terminal t;
  std::atomic<int> choice{-2};
  auto seen = screens_testing::CloseNextDialog(QStringLiteral("DEPDLG"));
  std::thread asker([&] { choice = GetUi().ChooseDependent({"TITULAR", "DEPENDENTE"}); });
  QTRY_COMPARE(choice.load(), -1);  // the dependent screen left without a choice
  asker.join();
  QVERIFY(seen->seen);
  t.ui().SetDependentChooser(ChooseSecond);
  std::atomic<int> chosen{-2};
  std::thread worker([&] { chosen = GetUi().ChooseDependent({"TITULAR", "DEPENDENTE"}); });
  QTRY_COMPARE(chosen.load(), 1);
  worker.join();
  QCOMPARE(gChosenOnGuiThread, 1);
}

QTEST_MAIN(QtUiTest)
#include "qtui_test.moc"
