// The sale screen as the operator drives it: an authorization made on the
// request screen (F3) sold on the sale screen (F8) against the host
// simulator, with what is stored, what the host saw and the linked coupon;
// the searches that find nothing to sell, a sale the host refuses and sold
// again; the refusals of the number and of "Finaliza" with their focus.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <cstring>

#include "store/params.h"
#include "base/state.h"
#include "platform/clock.h"
#include "store/stats.h"
#include "forms/commands.h"
#include "fixture.h"
#include "hostflow.h"
#include "screens/saledialog.h"
#include "transactions/workers.h"

using screens_testing::AnswerNextBox;
using screens_testing::OnNextDialog;
using screens_testing::Terminal;
using namespace hostflow;

namespace {

SaleDialog* OpenSale(Terminal& t) {
  QTest::keyClick(&t.window(), Qt::Key_F8);
  auto* screen = qobject_cast<SaleDialog*>(t.window().ActiveScreen());
  if (!screen || !QTest::qWaitForWindowActive(screen)) return nullptr;
  return screen;
}

// Chooses PBM and searches `number` (typed with its check digit).
void Search(SaleDialog* screen, const QString& number) {
  Child<QRadioButton>(screen, kPbmButton)->click();
  Child<QLineEdit>(screen, "number")->setText(number);
  QTest::keyClick(screen, Qt::Key_F2);
}

QStringList Rows(QTableWidget* grid) {
  QStringList rows;
  for (int r = 0; r < grid->rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < 6; ++c) cells << grid->item(r, c)->text();
    rows << cells.join(QLatin1Char('|'));
  }
  return rows;
}

}  // namespace

class SaleTest : public QObject {
  Q_OBJECT

 private slots:
  void authorizeThenSell();
  void searchesWithNothingToSell();
  void refusedSaleCanBeSoldAgain();
  void abandonedSaleIsNeitherStoredNorShown();
  void refusalsAndTheirFocus();
};

void SaleTest::authorizeThenSell() {
  Terminal t;
  QVERIFY(t.started());
  tx_test::Central central;
  QVERIFY(central.Start(t.dir(), {}));
  QVERIFY(UseHost(central.Address()));
  const std::uint32_t auth = Authorize(t, {{kLosartana, "2"}, {kMetformina, "1"}, {kUnknown, "1"}});
  QVERIFY(auth != 0);

  SaleDialog* screen = OpenSale(t);
  QVERIFY(screen);
  QCOMPARE(screen->windowTitle(), QStringLiteral("Finalização de Venda"));
  QVERIFY(!Child(screen, "number")->isEnabled());
  QVERIFY(!Child(screen, "c1116")->isEnabled());
  // PBM by Enter, then Enter moves on to the number; the number checked by
  // Enter moves to "Pesquisa", whose Enter searches.
  Child(screen, kPbmButton)->setFocus();
  Key(Qt::Key_Return);
  QTRY_VERIFY(Child(screen, "number")->isEnabled());
  QVERIFY(!Child(screen, "ecf")->isEnabled());
  Key(Qt::Key_Return);
  QTRY_COMPARE(QApplication::focusWidget(), Child(screen, "number"));
  Type(WithDigit(auth));
  Key(Qt::Key_Return);
  QTRY_COMPARE(QApplication::focusWidget(), Child(screen, kSearchButton));
  Key(Qt::Key_Return);

  // The products granted, with their prices; the focus on the ECF number.
  auto* grid = Child<QTableWidget>(screen, "products");
  QTRY_COMPARE_WITH_TIMEOUT(grid->rowCount(), 2, 30000);
  QTRY_COMPARE(QApplication::focusWidget(), Child(screen, "ecf"));
  QCOMPARE(Rows(grid), (QStringList{QStringLiteral("7891192601815|LOSARTANA POTÁSSICA 50MG 30 CPR|2|24,89|17,99|16,18"),
                                    QStringLiteral("7891199083010|CLORIDRATO DE METFORMINA 850MG 30 CPR|1|12,90|9,33|7,74")}));
  QCOMPARE(Child<QLineEdit>(screen, "quantity0")->text(), QStringLiteral("2"));
  QCOMPARE(Child<QLineEdit>(screen, "quantity1")->text(), QStringLiteral("1"));
  // The search asked the host for the authorization by its 12 digits, the
  // bytes a query command file sends, not as typed.
  const std::vector<nlohmann::json> asked = central.Requests("0100");
  QCOMPARE(asked.size(), std::size_t{2});
  QCOMPARE(QString::fromStdString(asked[1]["fields"].value("3", "")), QStringLiteral("001000"));
  QCOMPARE(QString::fromStdString(asked[1]["fields"].value("60", "")), QString::asprintf("%012u", auth));

  // Every quantity 0: nothing to sell, the screen stays as it is.
  Child<QLineEdit>(screen, "quantity0")->setText(QStringLiteral("0"));
  Child<QLineEdit>(screen, "quantity1")->setText(QStringLiteral("0"));
  auto nothing = AnswerNextBox(QStringLiteral("OK"));
  QTest::keyClick(screen, Qt::Key_F12);
  QTRY_VERIFY(nothing->seen);
  QCOMPARE(nothing->caption, QStringLiteral("Venda"));
  QCOMPARE(nothing->text, QStringLiteral("Nenhum item para venda."));
  QVERIFY(Child(screen, "c1116")->isEnabled());
  QVERIFY(central.Requests("0200").empty());

  // ECF, coupon and quantities by Enter; each field's text selected on the
  // way, so typing replaces it. The metformina stays at 0: not sold.
  QVERIFY(QTest::qWaitForWindowActive(screen));
  Child(screen, "ecf")->setFocus();
  Type(QStringLiteral("12"));
  Key(Qt::Key_Return);
  QTRY_COMPARE(QApplication::focusWidget(), Child(screen, "coupon"));
  Type(QStringLiteral("4521"));
  Key(Qt::Key_Return);
  QTRY_COMPARE(QApplication::focusWidget(), Child(screen, "quantity0"));
  QTRY_COMPARE(Child<QLineEdit>(screen, "quantity0")->selectedText(), QStringLiteral("0"));
  Type(QStringLiteral("1"));
  Key(Qt::Key_Return);
  QTRY_COMPARE(QApplication::focusWidget(), Child(screen, "quantity1"));
  Key(Qt::Key_Return);
  QTRY_COMPARE(QApplication::focusWidget(), Child(screen, "c1116"));

  // "Venda concluída" with the sale's number; its receipt on the preview.
  QString number;
  QStringList receipt;
  auto shown = OnNextDialog(
      QStringLiteral("VENDA_SHOW"),
      [&](QWidget* w) {
        number = Child<QLabel>(w, "number")->text();
        OnNextDialog(QStringLiteral("PRINTDLG"), [&receipt](QWidget* p) {
          auto* lines = Child<QListWidget>(p, "c1012");
          for (int i = 0; i < lines->count(); ++i) receipt << lines->item(i)->text();
          Child<QPushButton>(p, "c1")->click();
        });
        Child<QPushButton>(w, "print")->click();
        Child<QPushButton>(w, "c1")->click();
      },
      30000);
  Key(Qt::Key_Return);
  QTRY_VERIFY_WITH_TIMEOUT(shown->seen, 30000);
  QTRY_VERIFY_WITH_TIMEOUT(!t.window().ActiveScreen(), 10000);

  // Stored: the sale with its ECF, coupon and host number, and only the
  // product sold, in the quantity typed.
  const LotRec sale = Lots().back();
  QCOMPARE(static_cast<int>(sale.LOT_TIPOTR), TIPOTR_SALE);
  QCOMPARE(static_cast<int>(sale.LOT_ECF), 12);
  QCOMPARE(static_cast<std::uint32_t>(sale.LOT_CUPOM), 4521u);
  QCOMPARE(number, WithDigit(sale.LOT_NSUHOST));
  QCOMPARE(QString::fromLatin1(ThisTransaction().authNumber), QString::asprintf("%012u", sale.LOT_NSUHOST));
  QCOMPARE(StoredProducts(sale.LOT_NSUPOS), (std::vector<std::pair<std::string, int>>{{kLosartana, 1}}));
  // Sent: the authorization sold, the product and quantity, the sale number.
  const std::vector<nlohmann::json> sales = central.Requests("0200");
  QCOMPARE(sales.size(), std::size_t{1});
  QCOMPARE(QString::fromStdString(sales[0]["fields"].value("60", "")), QString::asprintf("%012u", auth));
  QCOMPARE(QString::fromStdString(sales[0]["fields"].value("61", "")), QLatin1String(kLosartana) + "01");
  QCOMPARE(QString::fromStdString(sales[0]["fields"].value("62", "")), QStringLiteral("0012004521"));
  // The linked coupon: the sale's receipt and the host's text.
  const QString lines = receipt.join(QLatin1Char('\n'));
  QVERIFY2(lines.contains(QStringLiteral("*** Cupom Vinculado ***")), qPrintable(lines));
  // Lines cut at the receipt's 24 columns: one product of 16,18 sold.
  QVERIFY2(lines.contains(QStringLiteral("TOTAL A PAGAR: R$ 16,18")), qPrintable(lines));
  QVERIFY2(lines.contains(QStringLiteral("LOSARTANA")) && !lines.contains(QStringLiteral("METFORMINA")),
           qPrintable(lines));
  central.Stop();
  t.Stop();
}

void SaleTest::searchesWithNothingToSell() {
  Terminal t;
  QVERIFY(t.started());
  tx_test::Central central;
  QVERIFY(central.Start(t.dir(), {}));
  QVERIFY(UseHost(central.Address()));
  const std::uint32_t refused = Authorize(t, {{kUnknown, "1"}});
  QVERIFY(refused != 0);
  SaleDialog* screen = OpenSale(t);
  QVERIFY(screen);

  // A number the host does not know: its text on the status line, back to
  // the number.
  auto report = AnswerNextBox(QStringLiteral("OK"), 30000);
  Search(screen, WithDigit(999));
  QTRY_VERIFY_WITH_TIMEOUT(report->seen, 30000);
  QTRY_VERIFY_WITH_TIMEOUT(!screen->searching(), 10000);
  QVERIFY2(Child<QLabel>(screen, "status")->text().startsWith(QStringLiteral("Erro: ")),
           qPrintable(Child<QLabel>(screen, "status")->text()));
  QTRY_COMPARE(QApplication::focusWidget(), Child(screen, "number"));
  QVERIFY(!Child(screen, "ecf")->isEnabled());

  // An authorization whose one product was not granted.
  auto none = AnswerNextBox(QStringLiteral("OK"), 30000);
  Search(screen, WithDigit(refused));
  QTRY_VERIFY_WITH_TIMEOUT(none->seen, 30000);
  QCOMPARE(none->caption, QStringLiteral("Venda"));
  QCOMPARE(none->text,
           QStringLiteral("Esta receita possui 1 itens, porém nenhum foi autorizado, ou todos já foram vendidos."));
  QTRY_COMPARE(QApplication::focusWidget(), Child(screen, "number"));
  QCOMPARE(Child<QTableWidget>(screen, "products")->rowCount(), 0);
  QVERIFY(!Child(screen, "c1116")->isEnabled());
  QVERIFY(central.Requests("0200").empty());
  QVERIFY(Leave(t));
  central.Stop();
  t.Stop();
}

void SaleTest::refusedSaleCanBeSoldAgain() {
  Terminal t;
  QVERIFY(t.started());
  tx_test::Central central;
  // The host refuses a sale with the metformina.
  tx_test::SimOptions options;
  options.patch = {
      {"rules", {{{"product", kMetformina}, {"mti", "0200"}, {"code", "51"}, {"text", "SISTEMA INDISPONIVEL"}}}}};
  QVERIFY(central.Start(t.dir(), options));
  QVERIFY(UseHost(central.Address()));
  const std::uint32_t auth = Authorize(t, {{kLosartana, "2"}, {kMetformina, "1"}});
  QVERIFY(auth != 0);
  SaleDialog* screen = OpenSale(t);
  QVERIFY(screen);
  Search(screen, WithDigit(auth));
  auto* grid = Child<QTableWidget>(screen, "products");
  QTRY_COMPARE_WITH_TIMEOUT(grid->rowCount(), 2, 30000);
  Child<QLineEdit>(screen, "ecf")->setText(QStringLiteral("3"));
  auto report = AnswerNextBox(QStringLiteral("OK"), 30000);
  QTest::keyClick(screen, Qt::Key_F12);
  QTRY_VERIFY_WITH_TIMEOUT(report->seen, 30000);
  QVERIFY2(report->text.contains(QStringLiteral("SISTEMA INDISPONIVEL")), qPrintable(report->text));
  QTRY_VERIFY_WITH_TIMEOUT(!screen->selling(), 10000);
  QCOMPARE(Child<QLabel>(screen, "status")->text(), QStringLiteral("Erro: 51 SISTEMA INDISPONIVEL"));
  QCOMPARE(t.window().ActiveScreen(), screen);
  QTRY_COMPARE(QApplication::focusWidget(), Child(screen, "c1116"));
  QCOMPARE(grid->rowCount(), 2);
  QCOMPARE(central.Requests("0200").size(), std::size_t{1});  // a refusal is not tried again
  QCOMPARE(QString::fromStdString(central.Requests("0200")[0]["fields"].value("62", "")),
           QStringLiteral("0003000000"));  // an empty coupon is 0

  // The same listing sold again without the metformina, no new search.
  Child<QLineEdit>(screen, "quantity1")->setText(QStringLiteral("0"));
  auto shown = OnNextDialog(QStringLiteral("VENDA_SHOW"), [](QWidget* w) { Child<QPushButton>(w, "c1")->click(); },
                            30000);
  QTest::keyClick(screen, Qt::Key_F12);
  QTRY_VERIFY_WITH_TIMEOUT(shown->seen && !t.window().ActiveScreen(), 30000);
  const std::vector<nlohmann::json> sales = central.Requests("0200");
  QCOMPARE(sales.size(), std::size_t{2});
  QCOMPARE(QString::fromStdString(sales[1]["fields"].value("61", "")), QLatin1String(kLosartana) + "02");
  const LotRec sale = Lots().back();
  QCOMPARE(static_cast<int>(sale.LOT_TIPOTR), TIPOTR_SALE);
  QCOMPARE(StoredProducts(sale.LOT_NSUPOS), (std::vector<std::pair<std::string, int>>{{kLosartana, 2}}));
  QCOMPARE(central.Requests("0100").size(), std::size_t{2});  // the authorization and one search
  central.Stop();
  t.Stop();
}

// The operator leaves while the host holds the sale's answer: the screen
// closes at once, and nothing of the answer is stored, counted or shown; the
// same authorization then sells as usual.
void SaleTest::abandonedSaleIsNeitherStoredNorShown() {
  Terminal t;
  QVERIFY(t.started());
  tx_test::Central central;
  tx_test::SimOptions options;
  options.faults = {"delay:ms=4000:mti=0200:times=1"};
  QVERIFY(central.Start(t.dir(), options));
  QVERIFY(UseHost(central.Address()));
  const std::uint32_t auth = Authorize(t, {{kLosartana, "2"}});
  QVERIFY(auth != 0);

  SaleDialog* screen = OpenSale(t);
  QVERIFY(screen);
  Search(screen, WithDigit(auth));
  auto* grid = Child<QTableWidget>(screen, "products");
  QTRY_COMPARE_WITH_TIMEOUT(grid->rowCount(), 1, 30000);
  const std::size_t lots = Lots().size();  // the search's query is stored
  const EstatisData counted = EstSnapshot();
  QTest::keyClick(screen, Qt::Key_F12);
  QTRY_VERIFY_WITH_TIMEOUT(central.Requests("0200").size() == 1, 10000);
  QVERIFY(screen->selling());
  const std::int64_t left = platform::MonotonicMs();
  QTest::keyClick(screen, Qt::Key_Escape);
  QTRY_VERIFY_WITH_TIMEOUT(!t.window().ActiveScreen(), 1000);
  QVERIFY(platform::MonotonicMs() - left < 1000);

  auto box = AnswerNextBox(QStringLiteral("OK"), 5000);
  QTRY_VERIFY_WITH_TIMEOUT(!gbEmVenda, 10000);
  QTest::qWait(5000);
  QVERIFY2(!box->seen, qPrintable(box->text));
  QCOMPARE(Lots().size(), lots);
  const EstatisData after = EstSnapshot();
  QCOMPARE(+after.EST_VENDA, +counted.EST_VENDA);
  QCOMPARE(+after.EST_TX, +counted.EST_TX);
  QCOMPARE(+after.EST_RX, +counted.EST_RX);
  QVERIFY(t.LogText().find("VendThread: transacao abandonada, resposta descartada") != std::string::npos);

  // The next sale goes as usual (another authorization: the host, which
  // answered the abandoned sale all the same, holds that one as sold).
  const std::uint32_t next = Authorize(t, {{kMetformina, "1"}});
  QVERIFY(next != 0);
  const std::size_t before = Lots().size();
  screen = OpenSale(t);
  QVERIFY(screen);
  Search(screen, WithDigit(next));
  grid = Child<QTableWidget>(screen, "products");
  QTRY_COMPARE_WITH_TIMEOUT(grid->rowCount(), 1, 30000);
  auto shown = OnNextDialog(QStringLiteral("VENDA_SHOW"), [](QWidget* w) { Child<QPushButton>(w, "c1")->click(); },
                            30000);
  QTest::keyClick(screen, Qt::Key_F12);
  QTRY_VERIFY_WITH_TIMEOUT(shown->seen && !t.window().ActiveScreen(), 30000);
  QCOMPARE(Lots().size(), before + 2);  // its search and the sale
  QCOMPARE(static_cast<int>(Lots().back().LOT_TIPOTR), TIPOTR_SALE);
  central.Stop();
  t.Stop();
}

void SaleTest::refusalsAndTheirFocus() {
  Terminal t;
  QVERIFY(t.started());
  WriteTables(false);
  SaleDialog* screen = OpenSale(t);
  QVERIFY(screen);
  Child<QRadioButton>(screen, kPbmButton)->click();
  QVERIFY(Child(screen, "number")->isEnabled());
  struct Case {
    const char* what;
    const char* number;
    Qt::Key key;  // Enter on the number, or F2
    const char* message;
  } cases[] = {
      {"empty, Enter", "", Qt::Key_Return, "Número da Autorização Inválida"},
      {"one character, F2", "4", Qt::Key_F2, "Número da Autorização Inválida"},
      {"wrong check digit, Enter", "98765-3", Qt::Key_Return, "Dígito Verificador Inválido"},
      {"wrong check digit, F2", "987655", Qt::Key_F2, "Dígito Verificador Inválido"},
  };
  const std::uint32_t nsu = Oper().OPER_NSU;
  for (const Case& c : cases) {
    Child<QLineEdit>(screen, "number")->setText(QLatin1String(c.number));
    Child(screen, "number")->setFocus();
    auto seen = AnswerNextBox(QStringLiteral("OK"));
    QTest::keyClick(QApplication::focusWidget(), c.key);
    QTRY_VERIFY2(seen->seen, c.what);
    QCOMPARE(seen->caption, QStringLiteral("ATENÇÃO"));
    QCOMPARE(seen->text, QString::fromUtf8(c.message));
    QTRY_COMPARE(QApplication::focusWidget(), Child(screen, "number"));
    QVERIFY2(!screen->searching(), c.what);
  }
  QCOMPARE(Oper().OPER_NSU, nsu);  // nothing started

  // Vodid Idoze Zovevadido without its table: refused, PBM stays chosen.
  auto vodid = AnswerNextBox(QStringLiteral("OK"));
  Child<QRadioButton>(screen, kVodidButton)->click();
  QTRY_VERIFY(vodid->seen);
  QCOMPARE(vodid->text, QStringLiteral("Código Tabela Vodid Idoze Zovevadido não Informado!"));
  QVERIFY(!Child<QRadioButton>(screen, kVodidButton)->isChecked());
  QVERIFY(Child<QRadioButton>(screen, kPbmButton)->isChecked());
  QVERIFY(Leave(t));

  // The permissions choose the payment types offered.
  struct Offer {
    const char* flags;
    bool convenio, pbm, vodid;
    bool numberAtOnce;  // PBM chosen at once
  } offers[] = {{"11111111", true, true, true, false},
                {"11111101", true, true, false, false},
                {"11111011", false, true, true, false},
                {"11111001", false, false, false, true}};
  for (const Offer& o : offers) {
    std::memcpy(EditInit()->FARM_FLAGS, o.flags, 8);
    screen = OpenSale(t);
    QVERIFY2(screen, o.flags);
    QCOMPARE(Child(screen, kConvenioButton)->isVisible(), o.convenio);
    QCOMPARE(Child(screen, kPbmButton)->isVisible(), o.pbm);
    QCOMPARE(Child(screen, kVodidButton)->isVisible(), o.vodid);
    QCOMPARE(Child(screen, "number")->isEnabled(), o.numberAtOnce);
    QVERIFY2(Leave(t), o.flags);
  }
  // Without the sale permission F8 does nothing.
  std::memcpy(EditInit()->FARM_FLAGS, "11101111", 8);
  QTest::keyClick(&t.window(), Qt::Key_F8);
  QTest::qWait(50);
  QVERIFY(!t.window().ActiveScreen());
  t.Stop();
}

QTEST_MAIN(SaleTest)
#include "sale_test.moc"
