// The update's download window as the update thread drives it through the
// Ui: opened, filled and closed from another thread, and the operator's
// Cancel reaching the update.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <thread>

#include "core/update.h"
#include "fixture.h"
#include "screens/downloaddialog.h"

using screens_testing::Terminal;

class DownloadScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void updateThreadFillsAndClosesTheWindow();
  void cancelStopsTheUpdateAndLaterProgressFindsNoWindow();
  void onlyTheOperatorCancels();
};

namespace {

DownloadDialog* OpenWindow() {
  const auto all = QApplication::topLevelWidgets();
  for (QWidget* w : all)
    if (auto* d = qobject_cast<DownloadDialog*>(w); d && d->isVisible()) return d;
  return nullptr;
}

// Runs fn as the update thread would: on a thread of its own.
void FromUpdateThread(const std::function<void()>& fn) {
  std::thread t(fn);
  t.join();
}

}  // namespace

void DownloadScreenTest::updateThreadFillsAndClosesTheWindow() {
  Terminal t;
  QVERIFY(t.started());
  FromUpdateThread([] {
    GetUi().DownloadOpen();
    GetUi().DownloadProgress(40, "Baixados 400 de 1000", "Baixando aplicativo");
  });
  QTRY_VERIFY(OpenWindow() != nullptr);
  DownloadDialog* window = OpenWindow();
  QCOMPARE(window->windowTitle(), QStringLiteral("File Download"));
  QVERIFY(!window->isModal());
  QTRY_COMPARE(window->findChild<QProgressBar*>(QStringLiteral("progress"))->value(), 40);
  QCOMPARE(window->findChild<QLabel*>(QStringLiteral("status"))->text(), QStringLiteral("Baixados 400 de 1000"));
  QCOMPARE(window->findChild<QLabel*>(QStringLiteral("message"))->text(), QStringLiteral("Baixando aplicativo"));

  // A second open while one is shown keeps the one window.
  FromUpdateThread([] {
    GetUi().DownloadOpen();
    GetUi().DownloadProgress(100, "Baixados 1000 de 1000", "Baixando aplicativo");
  });
  QTRY_COMPARE(window->findChild<QProgressBar*>(QStringLiteral("progress"))->value(), 100);
  QCOMPARE(OpenWindow(), window);

  FromUpdateThread([] { GetUi().DownloadClose(); });
  QTRY_VERIFY(OpenWindow() == nullptr);
  QVERIFY(!UpdateCancelRequested());
}

void DownloadScreenTest::cancelStopsTheUpdateAndLaterProgressFindsNoWindow() {
  Terminal t;
  QVERIFY(t.started());
  FromUpdateThread([] { GetUi().DownloadOpen(); });
  QTRY_VERIFY(OpenWindow() != nullptr);
  QVERIFY(!UpdateCancelRequested());
  QTest::mouseClick(OpenWindow()->findChild<QPushButton*>(QStringLiteral("c2")), Qt::LeftButton);
  QVERIFY(UpdateCancelRequested());
  QTRY_VERIFY(OpenWindow() == nullptr);
  // The transfer's last step and the update's own close arrive after the
  // window went: nothing is shown again.
  FromUpdateThread([] {
    GetUi().DownloadProgress(70, "Baixados 700 de 1000", "Baixando aplicativo");
    GetUi().DownloadClose();
  });
  QTest::qWait(50);
  QVERIFY(OpenWindow() == nullptr);
}

void DownloadScreenTest::onlyTheOperatorCancels() {
  struct Case {
    const char* how;
    int cancels;
  } cases[] = {{"escape", 1}, {"close box", 1}, {"cancel twice", 1}, {"transfer ended", 0}};
  for (const Case& c : cases) {
    DownloadDialog window(nullptr, 0);
    int cancels = 0;
    window.SetOnCancel([&] { ++cancels; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString how = QString::fromUtf8(c.how);
    if (how == "escape") {
      QTest::keyClick(&window, Qt::Key_Escape);
    } else if (how == "close box") {
      window.close();
    } else if (how == "cancel twice") {
      window.reject();
      window.reject();
    } else {
      window.Finish();
      window.close();
    }
    QVERIFY2(!window.isVisible(), c.how);
    QVERIFY2(cancels == c.cancels, c.how);
  }
}

QTEST_MAIN(DownloadScreenTest)
#include "download_test.moc"
