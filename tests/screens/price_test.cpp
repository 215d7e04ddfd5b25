// The manual price screen, on its own and as the price lookup opens it from
// a worker thread.
#include <QLineEdit>
#include <QTest>
#include <atomic>
#include <thread>

#include "store/params.h"
#include "base/state.h"
#include "fixture.h"
#include "price/pricelookup.h"
#include "screens/manualpricedialog.h"

using screens_testing::OnNextDialog;
using screens_testing::Terminal;

class PriceScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void typedTextBecomesMoney();
  void lookupOnAWorkerTakesTheTypedPrice();
};

void PriceScreenTest::typedTextBecomesMoney() {
  // Each case types `keys`, checks the text `shown` before the ending key, then the dialog's
  // result (1 accepted, 0 not) and the cents; for example "1a2b3" loses its letters, shows "1,23"
  // and gives 123 cents.
  struct Case {
    const char* keys;
    Qt::Key end;
    const char* shown;
    int result;
    std::int64_t cents;
  } cases[] = {
      {"1a2b3", Qt::Key_Return, "1,23", 1, 123},
      {"0005", Qt::Key_Return, "0,05", 1, 5},
      {"12345678", Qt::Key_Enter, "123.456,78", 1, 12345678},
      {"", Qt::Key_Return, "", 1, 0},
      {"9,9", Qt::Key_Escape, "0,99", 0, 99},
  };
  for (const Case& c : cases) {
    // A new screen for each case, so no digits from an earlier case remain in the field.
    ManualPriceDialog screen(nullptr, 0);
    QCOMPARE(screen.windowTitle(), QStringLiteral("Consulta de Preço"));
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    auto* amount = screen.findChild<QLineEdit*>(QStringLiteral("amount"));
    // Focus reaches the field only after the window is shown, so the comparison is retried.
    QTRY_COMPARE(QApplication::focusWidget(), amount);
    QTest::keyClicks(amount, QString::fromUtf8(c.keys));
    QCOMPARE(amount->text(), QString::fromUtf8(c.shown));
    // The cursor stays at the end after each reformatting, so the next digit goes to the right.
    QCOMPARE(amount->cursorPosition(), amount->text().size());
    QTest::keyClick(amount, c.end);
    QCOMPARE(screen.result(), c.result);
    QCOMPARE(screen.cents(), c.cents);
  }
}

void PriceScreenTest::lookupOnAWorkerTakesTheTypedPrice() {
  Terminal t;
  QVERIFY(t.started());
  // Both settings are set for the lookups below and put back after the loop.
  EditPfix()->PFIX_CONS_PREC = 3;
  Settings().gbDigitaPreco = true;
  struct Case {
    bool typed;
    int result;
    const char* store;
  } cases[] = {{true, PRECO_OBTIDO, "0000123"}, {false, PRECO_NAO_OBTIDO, ""}};
  for (const Case& c : cases) {
    QString shown;
    // The handler acts on the price screen the worker's lookup opens, typing as the operator would
    // and ending with Return or Escape.
    auto seen = OnNextDialog(QStringLiteral("PRECODLG"), [&](QWidget* screen) {
      auto* amount = screen->findChild<QLineEdit*>(QStringLiteral("amount"));
      QTest::keyClicks(amount, QStringLiteral("1a2b3"));
      shown = amount->text();
      QTest::keyClick(amount, c.typed ? Qt::Key_Return : Qt::Key_Escape);
    });
    std::atomic<int> result{0};
    PriceInfo price;
    // The result is atomic because the worker writes it while this thread polls it.
    std::thread worker([&] { result = iSolicitaPreco(THREAD_WORKER, "1", "7891234567895", &price); });
    // QTRY_VERIFY keeps events running while it waits, so the screen can show and be answered
    // before the join.
    QTRY_VERIFY(result != 0);
    worker.join();
    QVERIFY(seen->seen);
    QCOMPARE(shown, QStringLiteral("1,23"));
    QCOMPARE(result.load(), c.result);
    QCOMPARE(price.store, std::string(c.store));
    if (c.typed) QCOMPARE(price.description, std::string("Nao possui descricao"));
  }
  Settings().gbDigitaPreco = false;
  EditPfix()->PFIX_CONS_PREC = 0;
}

QTEST_MAIN(PriceScreenTest)
#include "price_test.moc"
