// The password screen and the setup screens driven as the operator drives
// them, and what they store.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "base/state.h"
#include "core/commands.h"
#include "fixture.h"
#include "screens/passworddialog.h"

using screens_testing::AnswerNextBox;
using screens_testing::Terminal;

class SetupTest : public QObject {
  Q_OBJECT

 private slots:
  void passwordScreen();
};

void SetupTest::passwordScreen() {
  struct Case {
    int command;
    std::uint16_t stored;
    const char* typed;
    Qt::Key key;
    const char* title;
    const char* box;  // null: none
    int result;
  } cases[] = {
      {IDM_SETUP, 0, "4817", Qt::Key_Return, "Configuração", nullptr, 0},
      {IDM_SETUP, 0, "0", Qt::Key_Return, "Configuração", "Senha não confere", 1},
      {IDM_CANCELAUTO, 1234, "1234", Qt::Key_Return, "Cancelamento", nullptr, 0},
      {IDM_CANCELAUTO, 1234, "4817", Qt::Key_Return, "Cancelamento", "Senha não confere", 1},
      {IDM_SETUP, 1234, "", Qt::Key_Return, "Configuração", "Senha Inválida", 1},
      {IDM_SETUP, 1234, "1234", Qt::Key_Escape, "Configuração", nullptr, 1},
      {IDM_SETUP, 1234, "12a34", Qt::Key_Return, "Configuração", nullptr, 0},  // only digits go in
  };
  for (const Case& c : cases) {
    gstPfix.PFIX_SENHA = c.stored;
    PasswordDialog screen(nullptr, c.command);
    QCOMPARE(screen.windowTitle(), QString::fromUtf8(c.title));
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    auto* field = screen.findChild<QLineEdit*>(QStringLiteral("password"));
    QCOMPARE(field->echoMode(), QLineEdit::Password);
    // Armed only when a box is due, so that it cannot take a later one.
    auto seen = c.box ? AnswerNextBox(QStringLiteral("OK"), 5000) : std::make_shared<screens_testing::Seen>();
    QTest::keyClicks(field, QString::fromUtf8(c.typed));
    QVERIFY(field->text().size() <= 4);
    QTest::keyClick(field, c.key);
    QTRY_VERIFY(!screen.isVisible());
    QCOMPARE(screen.result(), c.result);
    if (c.box) {
      QVERIFY(seen->seen);
      QCOMPARE(seen->text, QString::fromUtf8(c.box));
      QCOMPARE(seen->caption, QStringLiteral("ATENÇÃO"));
    }
  }
  gstPfix.PFIX_SENHA = 0;
}

QTEST_MAIN(SetupTest)
#include "setup_test.moc"
