// The cancellation screens as the operator drives them: an authorization
// made on the request screen (F3) and sold on the sale screen (F8), the sale
// cancelled (F10), then an authorization never sold cancelled, and one
// cancelled twice, against the host simulator, with what the operator sees,
// the receipt and what the host was sent; the refusals of the cancellation
// screen with their focus, the choices it offers, the password in front of
// it, and the main window's key "4" preview.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <cstring>

#include "base/state.h"
#include "forms/commands.h"
#include "printing/printer.h"
#include "fixture.h"
#include "hostflow.h"
#include "screens/canceldialog.h"
#include "screens/saledialog.h"
#include "store/params.h"
#include "store/recordfile.h"
#include "store/stats.h"
#include "transactions/workers.h"

using screens_testing::AnswerNextBox;
using screens_testing::OnNextDialog;
using screens_testing::Terminal;
using namespace hostflow;

namespace {

// Sells authorization `auth` whole on the sale screen; the sale's host NSU.
std::uint32_t Sell(Terminal& t, std::uint32_t auth) {
  QTest::keyClick(&t.window(), Qt::Key_F8);
  auto* screen = qobject_cast<SaleDialog*>(t.window().ActiveScreen());
  if (!screen || !QTest::qWaitForWindowActive(screen)) return 0;
  Child<QRadioButton>(screen, kPbmButton)->click();
  Child<QLineEdit>(screen, "number")->setText(WithDigit(auth));
  QTest::keyClick(screen, Qt::Key_F2);
  auto* grid = Child<QTableWidget>(screen, "products");
  if (!QTest::qWaitFor([&] { return grid->rowCount() > 0; }, 30000)) return 0;
  Child<QLineEdit>(screen, "ecf")->setText(QStringLiteral("12"));
  Child<QLineEdit>(screen, "coupon")->setText(QStringLiteral("4521"));
  auto shown = OnNextDialog(QStringLiteral("VENDA_SHOW"), [](QWidget* w) { Child<QPushButton>(w, "c1")->click(); },
                            30000);
  QTest::keyClick(screen, Qt::Key_F12);
  if (!QTest::qWaitFor([&] { return shown->seen && !t.window().ActiveScreen(); }, 30000)) return 0;
  return Lots().back().LOT_NSUHOST;
}

// What SHOWCANDLG showed, and the receipt of its "Imprime".
struct Shown {
  QString firstLabel, authorization, cancellation;
  QString receipt;
};

// F10 with the password, then `act` on the cancellation screen; SHOWCANDLG,
// when `shown` is given, is read, its receipt previewed and closed.
std::shared_ptr<screens_testing::Seen> CancelWith(Terminal& t, std::function<void(QWidget*)> act,
                                                  std::shared_ptr<Shown> shown) {
  OnNextDialog(QStringLiteral("PASSDLG"), [](QWidget* w) {
    QTest::keyClicks(Child(w, "password"), QStringLiteral("4817"));
    Child<QPushButton>(w, "c1")->click();
  });
  if (shown)
    OnNextDialog(
      QStringLiteral("SHOWCANDLG"),
      [shown](QWidget* w) {
        shown->firstLabel = Child<QLabel>(w, "firstLabel")->text();
        shown->authorization = Child<QLabel>(w, "authorization")->text();
        shown->cancellation = Child<QLabel>(w, "cancellation")->text();
        OnNextDialog(QStringLiteral("PRINTDLG"), [shown](QWidget* p) {
          auto* lines = Child<QListWidget>(p, "c1012");
          for (int i = 0; i < lines->count(); ++i) shown->receipt += lines->item(i)->text() + QLatin1Char('\n');
          Child<QPushButton>(p, "c1")->click();
        });
        Child<QPushButton>(w, "print")->click();
        Child<QPushButton>(w, "c1")->click();
      },
      60000);
  auto screen = OnNextDialog(QStringLiteral("CANCELDLG"), act);
  t.window().Command(IDM_CANCELAUTO);
  return screen;
}

// On the cancellation screen: the choices, the number and Enter on OK
// after arming the answer to the confirmation.
void Fill(QWidget* w, const char* payment, const char* what, const QString& number) {
  Child<QRadioButton>(w, payment)->click();
  if (what) Child<QRadioButton>(w, what)->click();
  Child<QLineEdit>(w, "number")->setText(number);
}

// Answers the next `count` message boxes with their first button, keeping
// their texts (captions after a "|").
void AnswerBoxes(std::shared_ptr<QStringList> texts, int count) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, texts, count] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box && box->isVisible()) {
      *texts << box->text() + QLatin1Char('|') + box->windowTitle();
      box->buttons().first()->click();
    }
    if (texts->size() >= count) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(20);
}

void ConfirmWithOk(QWidget* w) {
  AnswerNextBox(QStringLiteral("&Sim"), 10000,
                QStringLiteral("Esta operação excluirá completamente\na transação informada. Não será mais\n"
                               "possível utiliza-la mais tarde.\n\nVocê deseja realmente excluir esta transação ?"));
  Child(w, "c1")->setFocus();
  QTest::keyClick(Child(w, "c1"), Qt::Key_Return);
}

}  // namespace

class CancelTest : public QObject {
  Q_OBJECT

 private slots:
  void sellThenCancelSaleAndAuthorization();
  void abandonedCancellationIsNotShown();
  void refusalsAndTheirFocus();
  void choicesEnableTheirFields();
  void wrongPasswordOpensNothing();
  void keyFourShowsTheSample();
};

void CancelTest::sellThenCancelSaleAndAuthorization() {
  Terminal t;
  QVERIFY(t.started());
  tx_test::Central central;
  QVERIFY(central.Start(t.dir(), {}));
  QVERIFY(UseHost(central.Address()));
  SetPrinterColumns(40);  // the receipt's whole lines
  const std::uint32_t sold = Authorize(t, {{kLosartana, "2"}});
  QVERIFY(sold != 0);
  const std::uint32_t sale = Sell(t, sold);
  QVERIFY(sale != 0);
  const std::uint32_t open = Authorize(t, {{kMetformina, "1"}});
  QVERIFY(open != 0);
  const std::size_t lots = Lots().size();

  // The sale, by its number, with the ECF, coupon and the product returned.
  auto saleShown = std::make_shared<Shown>();
  auto screen = CancelWith(
      t,
      [sale](QWidget* w) {
        Fill(w, "pbm", "sale", QString::number(sale));
        Child<QLineEdit>(w, "ecf")->setText(QStringLiteral("12"));
        Child<QLineEdit>(w, "coupon")->setText(QStringLiteral("4521"));
        Child<QLineEdit>(w, "product")->setText(QLatin1String(kLosartana));
        Child<QLineEdit>(w, "quantity")->setText(QStringLiteral("2"));
        Child(w, "add")->setFocus();
        QTest::keyClick(Child(w, "add"), Qt::Key_Return);
        ConfirmWithOk(w);
      },
      saleShown);
  QTRY_VERIFY_WITH_TIMEOUT(!saleShown->authorization.isEmpty(), 30000);
  QVERIFY(screen->seen);
  QCOMPARE(saleShown->firstLabel, QStringLiteral("Código da Venda"));
  QCOMPARE(saleShown->authorization, QString::number(sale));
  QCOMPARE(saleShown->cancellation, QString::number(sale));
  std::vector<nlohmann::json> sent = central.Requests("0200");
  QCOMPARE(sent.size(), std::size_t{2});
  QCOMPARE(QString::fromStdString(sent[1]["fields"].value("3", "")), QStringLiteral("210000"));
  QCOMPARE(std::stoul(sent[1]["fields"].value("37", "0")), static_cast<unsigned long>(sale));
  QCOMPARE(QString::fromStdString(sent[1]["fields"].value("61", "")), QLatin1String(kLosartana) + "02");
  QCOMPARE(QString::fromStdString(sent[1]["fields"].value("62", "")), QStringLiteral("0012004521"));
  // The receipt: the sale's number, the host's number of the cancellation,
  // the coupon and ECF; no card for a sale.
  const std::uint32_t saleCancel = TransactionContext().LOT_NSUHOST;
  QVERIFY(saleCancel != sale);
  QVERIFY2(saleShown->receipt.contains(QStringLiteral("NSU TRANSACAO..... : %1").arg(sale, 12, 10, QLatin1Char('0'))),
           qPrintable(saleShown->receipt));
  QVERIFY2(saleShown->receipt.contains(
               QStringLiteral("NSU DEVOLUCAO..... : %1").arg(saleCancel, 12, 10, QLatin1Char('0'))),
           qPrintable(saleShown->receipt));
  QVERIFY(saleShown->receipt.contains(QStringLiteral("CUPOM FISCAL................... : 004521")));
  QVERIFY(saleShown->receipt.contains(QStringLiteral("ECF.............................. : 0012")));
  QVERIFY(!saleShown->receipt.contains(QStringLiteral("CARTAO")));

  // The authorization never sold, by its number and Enter on it.
  auto authShown = std::make_shared<Shown>();
  CancelWith(
      t,
      [open](QWidget* w) {
        Fill(w, "pbm", "authorization", QString::number(open));
        AnswerNextBox(QStringLiteral("&Sim"));
        Child(w, "number")->setFocus();
        QTest::keyClick(Child(w, "number"), Qt::Key_Return);
      },
      authShown);
  QTRY_VERIFY_WITH_TIMEOUT(!authShown->authorization.isEmpty(), 30000);
  QCOMPARE(authShown->firstLabel, QStringLiteral("Código da Autorização"));
  QCOMPARE(authShown->authorization, QString::number(open));
  QCOMPARE(authShown->cancellation, QString::number(open));
  sent = central.Requests("0100");
  QCOMPARE(QString::fromStdString(sent.back()["fields"].value("3", "")), QStringLiteral("010000"));
  QCOMPARE(std::stoul(sent.back()["fields"].value("37", "0")), static_cast<unsigned long>(open));
  QCOMPARE(QString::fromStdString(sent.back()["fields"].value("5", "")).toUInt(), 101u);  // the stored convênio
  QVERIFY2(authShown->receipt.contains(QStringLiteral("CARTAO............ : 000") + QLatin1String(kCard)),
           qPrintable(authShown->receipt));
  // A cancellation stores no transaction.
  QCOMPARE(Lots().size(), lots);

  // The same authorization again: the host refuses; its text is reported,
  // then the screen says the cancellation failed and closes.
  QTRY_VERIFY(!QApplication::activeModalWidget());
  auto texts = std::make_shared<QStringList>();
  auto again = CancelWith(
      t,
      [open, texts](QWidget* w) {
        Fill(w, "pbm", "authorization", QString::number(open));
        ConfirmWithOk(w);
        AnswerBoxes(texts, 2);
      },
      nullptr);
  QTRY_VERIFY_WITH_TIMEOUT(texts->size() == 2, 30000);
  // No result screen stays open: the cancellation screen has closed.
  QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 10000);
  QVERIFY(again->seen);
  QVERIFY2(texts->at(1).startsWith(QStringLiteral("Falha no Cancelamento da Autorização !")), qPrintable(texts->join('|')));
  SetPrinterColumns(24);
  central.Stop();
  t.Stop();
}

// The operator leaves while the host holds the cancellation's answer: the
// screen closes at once, and nothing of the answer is shown (no result
// screen, no message), counted or stored; the next cancellation goes.
void CancelTest::abandonedCancellationIsNotShown() {
  Terminal t;
  QVERIFY(t.started());
  tx_test::Central central;
  tx_test::SimOptions options;
  options.faults = {"delay:ms=4000:mti=0100:pc=01000:times=1"};
  QVERIFY(central.Start(t.dir(), options));
  QVERIFY(UseHost(central.Address()));
  const std::uint32_t first = Authorize(t, {{kLosartana, "1"}});
  const std::uint32_t second = Authorize(t, {{kMetformina, "1"}});
  QVERIFY(first != 0 && second != 0);
  const std::size_t lots = Lots().size();
  const EstatisData counted = EstSnapshot();

  auto screen = CancelWith(
      t,
      [&central, first](QWidget* w) {
        Fill(w, "pbm", "authorization", QString::number(first));
        ConfirmWithOk(w);
        QTRY_VERIFY_WITH_TIMEOUT(central.Requests("0100").size() == 3, 10000);
        QTest::keyClick(w, Qt::Key_Escape);
      },
      nullptr);
  QTRY_VERIFY_WITH_TIMEOUT(screen->seen && !QApplication::activeModalWidget(), 5000);
  auto result = OnNextDialog(QStringLiteral("SHOWCANDLG"), [](QWidget* w) { Child<QPushButton>(w, "c1")->click(); },
                             5000);
  auto box = AnswerNextBox(QStringLiteral("OK"), 5000);
  QTRY_VERIFY_WITH_TIMEOUT(!gbEmCancelamento, 10000);
  QTest::qWait(5000);
  QVERIFY(!result->seen);
  QVERIFY2(!box->seen, qPrintable(box->text));
  QCOMPARE(Lots().size(), lots);
  QCOMPARE(+EstSnapshot().EST_CANC, +counted.EST_CANC);
  QVERIFY(t.LogText().find("CancThread: transacao abandonada, resposta descartada") != std::string::npos);

  auto shown = std::make_shared<Shown>();
  CancelWith(
      t,
      [second](QWidget* w) {
        Fill(w, "pbm", "authorization", QString::number(second));
        ConfirmWithOk(w);
      },
      shown);
  QTRY_VERIFY_WITH_TIMEOUT(!shown->authorization.isEmpty(), 30000);
  QCOMPARE(shown->authorization, QString::number(second));
  central.Stop();
  t.Stop();
}

void CancelTest::refusalsAndTheirFocus() {
  Terminal t;
  QVERIFY(t.started());
  WriteTables(false);
  struct Case {
    const char* what;
    const char* payment;  // null: none chosen
    const char* number;
    const char* code;     // typed for "Acrescenta" (null: OK instead)
    const char* quantity;
    const char* message;
    const char* focus;
  } cases[] = {
      {"no type, no convênio", nullptr, "100001", nullptr, nullptr, "Convênio Inválido", "convenios"},
      {"no number", "pbm", "", nullptr, nullptr, "Número da Transação Inválido", "number"},
      {"product code zero", "pbm", "", "0000", "1", "Código de Produto Inválido", "product"},
      {"no product code", "pbm", "", "", "1", "Código de Produto Inválido", "product"},
      {"no quantity", "pbm", "", kLosartana, "", "Quantidade de Produtos Inválida", "quantity"},
      {"quantity 0", "pbm", "", kLosartana, "0", "Quantidade de Produtos Inválida", "quantity"},
  };
  for (const Case& c : cases) {
    CancelDialog screen(&t.window(), IDM_CANCELAUTO);
    screen.show();
    QVERIFY(QTest::qWaitForWindowActive(&screen));
    if (c.payment) Child<QRadioButton>(&screen, c.payment)->click();
    Child<QLineEdit>(&screen, "number")->setText(QLatin1String(c.number));
    auto seen = AnswerNextBox(QStringLiteral("OK"));
    if (c.code) {
      Child<QLineEdit>(&screen, "product")->setText(QLatin1String(c.code));
      Child<QLineEdit>(&screen, "quantity")->setText(QLatin1String(c.quantity));
      Child<QPushButton>(&screen, "add")->click();
    } else {
      Child<QPushButton>(&screen, "c1")->click();
    }
    QTRY_VERIFY2(seen->seen, c.what);
    QCOMPARE(seen->caption, QStringLiteral("ATENÇÃO"));
    QCOMPARE(seen->text, QString::fromUtf8(c.message));
    QTRY_COMPARE(QApplication::focusWidget(), Child(&screen, c.focus));
    QVERIFY2(screen.isVisible() && !screen.running(), c.what);
  }

  // A sale with the same product twice: two rows, one record with the
  // quantities summed; "Não" to the confirmation keeps the screen, and the
  // NSU it took is not used again.
  CancelDialog screen(&t.window(), IDM_CANCELAUTO);
  screen.show();
  QVERIFY(QTest::qWaitForWindowActive(&screen));
  Child<QRadioButton>(&screen, "pbm")->click();
  Child<QRadioButton>(&screen, "sale")->click();
  for (const char* quantity : {"60", "50"}) {
    Child<QLineEdit>(&screen, "product")->setText(QLatin1String(kLosartana));
    Child<QLineEdit>(&screen, "quantity")->setText(QLatin1String(quantity));
    Child(&screen, "add")->setFocus();
    QTest::keyClick(Child(&screen, "add"), Qt::Key_Return);
  }
  auto* grid = Child<QTableWidget>(&screen, "products");
  QTRY_COMPARE(grid->rowCount(), 2);
  QCOMPARE(grid->item(0, 1)->text(), QStringLiteral("50"));  // the newest on top
  QCOMPARE(QApplication::focusWidget(), Child(&screen, "product"));
  Child<QLineEdit>(&screen, "number")->setText(QStringLiteral("100004"));
  const std::uint32_t nsu = Oper().OPER_NSU;
  auto no = AnswerNextBox(QStringLiteral("&Não"));
  Child<QPushButton>(&screen, "c1")->click();
  QTRY_VERIFY(no->seen);
  QVERIFY(screen.isVisible() && !screen.running());
  QCOMPARE(Oper().OPER_NSU, nsu + 1);
  // The products the cancellation would be handed.
  QCOMPARE(ThisTransaction().products.size(), std::size_t{1});
  PrdRec p = ThisTransaction().products[0];
  QCOMPARE(static_cast<int>(p.PRD_QTDSOL), 99);
  QCOMPARE(static_cast<std::uint32_t>(p.PRD_NSUPOS), nsu + 1);
  // "Exclui" takes the top row; a second answer "Não" leaves one record
  // again, not two.
  Child<QPushButton>(&screen, "remove")->click();
  QCOMPARE(grid->rowCount(), 1);
  QCOMPARE(grid->item(0, 1)->text(), QStringLiteral("60"));
  auto no2 = AnswerNextBox(QStringLiteral("&Não"));
  Child<QPushButton>(&screen, "c1")->click();
  QTRY_VERIFY(no2->seen);
  QCOMPARE(ThisTransaction().products.size(), std::size_t{1});
  p = ThisTransaction().products[0];
  QCOMPARE(static_cast<int>(p.PRD_QTDSOL), 60);
  QCOMPARE(TransactionContext().LOT_TIPOTR, TIPOTR_CANCEL_SALE);
  QTest::keyClick(&screen, Qt::Key_Escape);
  QTRY_VERIFY(!screen.isVisible());
  t.Stop();
}

void CancelTest::choicesEnableTheirFields() {
  Terminal t;
  QVERIFY(t.started());
  WriteTables(true);
  CancelDialog screen(&t.window(), IDM_CANCELAUTO);
  screen.show();
  QVERIFY(QTest::qWaitForWindowActive(&screen));
  QCOMPARE(QApplication::focusWidget(), Child(&screen, "convenio"));
  auto* list = Child<QComboBox>(&screen, "convenios");
  QCOMPARE(list->count(), 0);
  struct Case {
    const char* click;
    QStringList convenios;  // empty: unchanged
    bool saleFields;        // ECF, coupon, products
    bool what;              // "Autorização" and "Venda"
  } cases[] = {
      {"convenio", {QStringLiteral("CONVÊNIO METALÚRGICOS ABC")}, false, false},
      {"pbm", {QStringLiteral("PROGRAMA VIDA MELHOR"), QStringLiteral("VODID IDOZE ZOVEVADIDO")}, true, true},
      {"authorization", {}, false, true},
      {"sale", {}, true, true},
      {"convenio", {QStringLiteral("CONVÊNIO METALÚRGICOS ABC")}, false, false},
  };
  for (const Case& c : cases) {
    Child<QRadioButton>(&screen, c.click)->click();
    if (!c.convenios.isEmpty()) {
      QStringList names;
      for (int i = 0; i < list->count(); ++i) names << list->itemText(i);
      QCOMPARE(names, c.convenios);
      QCOMPARE(list->currentIndex(), 0);
    }
    for (const char* name : {"ecf", "coupon", "product", "add"})
      QVERIFY2(Child(&screen, name)->isEnabled() == c.saleFields, c.click);
    QCOMPARE(Child(&screen, "authorization")->isEnabled(), c.what);
    QCOMPARE(Child(&screen, "sale")->isEnabled(), c.what);
  }
  // Enter from elsewhere goes to the number (Convênio); on the list it stays.
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Return);
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list));
  Child(&screen, "c2")->setFocus();
  QTest::keyClick(Child(&screen, "c2"), Qt::Key_Return);
  QCOMPARE(QApplication::focusWidget(), Child(&screen, "number"));
  QTest::keyClick(&screen, Qt::Key_Escape);
  QTRY_VERIFY(!screen.isVisible());
  t.Stop();
}

void CancelTest::wrongPasswordOpensNothing() {
  Terminal t;
  QVERIFY(t.started());
  auto password = OnNextDialog(QStringLiteral("PASSDLG"), [](QWidget* w) {
    QTest::keyClicks(Child(w, "password"), QStringLiteral("1234"));
    Child<QPushButton>(w, "c1")->click();
  });
  auto wrong = AnswerNextBox(QStringLiteral("OK"));
  auto cancel = OnNextDialog(QStringLiteral("CANCELDLG"), [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }, 1500);
  QTest::keyClick(&t.window(), Qt::Key_F10);
  QTRY_VERIFY(wrong->seen);
  QCOMPARE(wrong->text, QStringLiteral("Senha não confere"));
  QTest::qWait(1600);
  QVERIFY(password->seen);
  QVERIFY(!cancel->seen);
  t.Stop();
}

void CancelTest::keyFourShowsTheSample() {
  Terminal t;
  QVERIFY(t.started());
  QStringList values;
  bool printable = true;
  auto shown = OnNextDialog(QStringLiteral("SHOWCANDLG"), [&](QWidget* w) {
    values << Child<QLabel>(w, "firstLabel")->text() << Child<QLabel>(w, "authorization")->text()
           << Child<QLabel>(w, "cancellation")->text();
    printable = Child(w, "print")->isEnabled();
    Child<QPushButton>(w, "c1")->click();
  });
  QTest::keyClick(&t.window(), Qt::Key_4);
  QTRY_VERIFY(shown->seen);
  QCOMPARE(values, (QStringList{QStringLiteral("Código da Autorização"), QStringLiteral("123456789"),
                                QStringLiteral("791519878")}));
  QVERIFY(!printable);
  t.Stop();
}

QTEST_MAIN(CancelTest)
#include "cancel_test.moc"
