/*
 * Helpers for the screen tests that run against the host simulator. Authorize drives the F3
 * request screen with keys and field edits, answers its two modal results, and reads the host NSU
 * from the transaction context. Lots and StoredProducts read the record files by index, from 0 to
 * the record count.
 */
#include "hostflow.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <cstring>

#include "base/checkdigit.h"
#include "base/date6.h"
#include "base/state.h"
#include "forms/commands.h"
#include "platform/clock.h"
#include "screens/authrequestdialog.h"
#include "store/params.h"
#include "store/recordfile.h"

using testing_support::PutField;

namespace hostflow {

QString Today() {
  const platform::LocalTime now = platform::NowLocal();
  // Builds ddmmyy, with the year reduced to two digits by % 100 and each part zero-padded.
  return QString::asprintf("%02d%02d%02d", now.day, now.month, now.year % 100);
}

// Both helpers send to whichever widget has the focus, so the test must set the focus first.
void Key(Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); }
void Type(const QString& text) { QTest::keyClicks(QApplication::focusWidget(), text); }

void WriteTables(bool vodid) {
  WriteTables(testing_support::HostTables(vodid));
  // Runs after the standard tables are written, so this zero overrides their price source.
  EditPfix()->PFIX_CONS_PREC = 0;  // no price source: the host prices
}

std::uint32_t Authorize(screens_testing::Terminal& t, const std::vector<std::pair<const char*, const char*>>& products,
                        const std::function<void(QWidget*)>& inspect) {
  QTest::keyClick(&t.window(), Qt::Key_F3);
  auto* screen = qobject_cast<AuthorizationRequestDialog*>(t.window().ActiveScreen());
  // 0 is this function's failure value, returned whether the screen did not open or never became
  // active.
  if (!screen || !QTest::qWaitForWindowActive(screen)) return 0;
  Child<QRadioButton>(screen, kPbmButton)->click();
  Child<QLineEdit>(screen, "card")->setText(QLatin1String(kCard));
  Child(screen, "date")->setFocus();
  QTest::keyClicks(Child(screen, "date"), Today());
  auto* grid = Child<QTableWidget>(screen, "grid");
  for (const auto& [code, quantity] : products) {
    Child<QLineEdit>(screen, "product")->setText(QLatin1String(code));
    Child<QLineEdit>(screen, "quantity")->setText(QLatin1String(quantity));
    const int rows = grid->rowCount();
    QTest::keyClick(screen, Qt::Key_F2);
    // F2 adds the product; each product must add exactly one row within 5 s, or the whole
    // authorization counts as failed.
    if (!QTest::qWaitFor([&] { return grid->rowCount() == rows + 1; }, 5000)) return 0;
  }
  auto ok = [inspect](QWidget* w) {
    if (inspect) inspect(w);
    Child<QPushButton>(w, "c1")->click();
  };
  // Both modal dialogs are armed before F12, because they run inside the modal loop that F12
  // starts. SHOW_MSG is answered before SHOWAUTODLG, each clicking c1 after `inspect`.
  screens_testing::OnNextDialog(QStringLiteral("SHOW_MSG"), ok, 30000);
  auto result = screens_testing::OnNextDialog(QStringLiteral("SHOWAUTODLG"), ok, 30000);
  QTest::keyClick(screen, Qt::Key_F12);
  // Waits until the result dialog has been answered and the request screen has closed.
  if (!QTest::qWaitFor([&] { return result->seen && !t.window().ActiveScreen(); }, 30000)) return 0;
  return TransactionContext().LOT_NSUHOST;
}

QString WithDigit(std::uint32_t nsu) {
  // Appends Mod11Number(nsu, 12) after a dash.
  return QString::number(nsu) + QLatin1Char('-') + QString::number(Mod11Number(nsu, 12));
}

std::vector<LotRec> Lots() {
  std::vector<LotRec> lots;
  for (int i = 0; i < POS_iFileRecords(0, FILE_LOT, REC_LEN_LOT); ++i) {
    LotRec lot{};
    POS_iFileRead(0, FILE_LOT, i, REC_LEN_LOT, &lot);
    lots.push_back(lot);
  }
  return lots;
}

bool Leave(screens_testing::Terminal& t) {
  // When no screen is open, this already counts as left.
  if (!t.window().ActiveScreen()) return true;
  t.window().ActiveScreen()->OnCommand(IDC_CANCEL);
  return QTest::qWaitFor([&t] { return !t.window().ActiveScreen(); }, 10000);
}

std::vector<std::pair<std::string, int>> StoredProducts(std::uint32_t nsu) {
  std::vector<std::pair<std::string, int>> out;
  for (int i = 0; i < POS_iFileRecords(0, FILE_PRD, REC_LEN_PRD); ++i) {
    PrdRec p{};
    POS_iFileRead(0, FILE_PRD, i, REC_LEN_PRD, &p);
    // Matches on PRD_NSUPOS and takes all 13 bytes of the code.
    if (p.PRD_NSUPOS == nsu) out.emplace_back(std::string(p.PRD_CODIGO, 13), p.PRD_QTDAPROV);
  }
  return out;
}

}  // namespace hostflow
