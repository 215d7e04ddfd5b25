// Every control to which the terminal's texts give an id carries the
// objectName "c<id>", so that tests and support tools find it by its id:
// each screen opened as the operator opens it (a key, or the menu for the
// commands without one), each id looked for on it.
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <cstring>
#include <functional>
#include <vector>

#include "base/date6.h"
#include "base/state.h"
#include "fixture.h"
#include "forms/commands.h"
#include "screens/buttonbar.h"
#include "store/recordfile.h"

using screens_testing::OnNextDialog;
using screens_testing::Terminal;

namespace {

// The ids of `window` that are not there, as "NAME:id".
QStringList Missing(QWidget* window, const char* name, const std::vector<int>& ids) {
  QStringList missing;
  for (int id : ids)
    if (!window->findChild<QWidget*>(QStringLiteral("c%1").arg(id)))
      missing << QStringLiteral("%1:%2").arg(QLatin1String(name)).arg(id);
  return missing;
}

// The password screen in front of a command, answered.
void Password() {
  OnNextDialog(QStringLiteral("PASSDLG"), [](QWidget* w) {
    QTest::keyClicks(w->findChild<QWidget*>(QStringLiteral("password")), QStringLiteral("4817"));
    w->findChild<QPushButton*>(QStringLiteral("c1"))->click();
  });
}

// A stored authorization of today, for the list and the result screen.
void StoredAuthorization() {
  LotRec lot{};
  lot.LOT_TIPOTR = TIPOTR_AUTHORIZATION;
  lot.LOT_DATA_TRANS = Date6Now();
  lot.LOT_NSUHOST = 100001;
  lot.LOT_NSUPOS = 1;
  lot.LOT_CONVTP = TRANS_PBM;
  POS_iFileWrite(0, FILE_LOT, 0, REC_LEN_LOT, &lot);
}

}  // namespace

class IdsTest : public QObject {
  Q_OBJECT

 private slots:
  void everyScreenCarriesItsIds();
};

void IdsTest::everyScreenCarriesItsIds() {
  Terminal t;
  QVERIFY(t.started());
  StoredAuthorization();
  QStringList missing;

  // The main window's button bar: each button by its command.
  missing << Missing(&t.window(), "main window",
                     {IDM_HELP, IDM_AUTORIZA, IDM_FARM_POP, IDM_INIT, IDM_FECHAMENTO, IDM_SALDO, IDM_VENDA,
                      IDM_CANCELAUTO, IDM_EXIT});

  // The modeless screens: the payment types (1075 Convênio, 1076 PBM, 1077
  // Vodid Idoze Zovevadido) and the buttons of F2, F9 and F12 and Esc.
  struct Modeless {
    const char* name;
    Qt::Key key;
    std::vector<int> ids;
  } modeless[] = {
      {"SOLICITAV4DLG", Qt::Key_F3, {1075, 1076, 1077, IDC_INCLUI, IDC_EXCLUI, IDC_FINALIZA, IDC_CANCEL}},
      {"VENDADLG", Qt::Key_F8, {1075, 1076, 1077, IDC_INCLUI, IDC_FINALIZA, IDC_CANCEL}},
  };
  for (const Modeless& m : modeless) {
    QTest::keyClick(&t.window(), m.key);
    QWidget* screen = t.window().ActiveScreen();
    QVERIFY2(screen && screen->objectName() == QLatin1String(m.name), m.name);
    missing << Missing(screen, m.name, m.ids);
    static_cast<QDialog*>(screen)->done(QDialog::Rejected);
    QTRY_VERIFY(!t.window().ActiveScreen());
  }

  // The modal screens: OK (1) and Cancel (2), the result screen's second
  // button (2: "&Imprime" or "Confirma").
  struct Modal {
    const char* name;
    std::function<void()> open;
    std::vector<int> ids;
    const char* next = nullptr;  // opened by OK from this one
  } modal[] = {
      {"PASSDLG", [&t] { QTest::keyClick(&t.window(), Qt::Key_F10); }, {IDC_OK, IDC_CANCEL}},
      {"CANCELDLG", [&t] { Password(); QTest::keyClick(&t.window(), Qt::Key_F10); }, {IDC_OK, IDC_CANCEL}},
      {"SETUPMAIN", [&t] { Password(); t.window().Command(IDM_SETUP); }, {IDC_OK, IDC_CANCEL}},
      {"SALDODLG", [&t] { QTest::keyClick(&t.window(), Qt::Key_F7); }, {IDC_OK, IDC_CANCEL}},
      {"PRINTDLG", [&t] { QTest::keyClick(&t.window(), Qt::Key_0); }, {IDC_OK}},
      {"CONSULTDLG", [&t] { QTest::keyClick(&t.window(), Qt::Key_2); }, {IDC_OK, IDC_CANCEL}, "SHOWAUTODLG"},
      {"SHOWAUTODLG", nullptr, {IDC_OK, IDC_CANCEL}},
  };
  for (const Modal& m : modal) {
    if (!m.open) continue;
    auto seen = OnNextDialog(QLatin1String(m.name), [&](QWidget* w) {
      missing << Missing(w, m.name, m.ids);
      if (m.next) {
        // The next screen is looked at from inside this one.
        const Modal* next = nullptr;
        for (const Modal& n : modal)
          if (std::strcmp(n.name, m.next) == 0) next = &n;
        OnNextDialog(QLatin1String(m.next), [&missing, next](QWidget* n) {
          missing << Missing(n, next->name, next->ids);
          static_cast<QDialog*>(n)->done(1);
        });
        w->findChild<QPushButton*>(QStringLiteral("c1"))->click();
      }
      if (w->isVisible()) static_cast<QDialog*>(w)->done(1);
    });
    m.open();
    QTRY_VERIFY2(seen->seen, m.name);
    QTRY_VERIFY(!QApplication::activeModalWidget());
  }
  QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char(' '))));
  t.Stop();
}

QTEST_MAIN(IdsTest)
#include "ids_test.moc"
