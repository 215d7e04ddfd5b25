/*
 * Default command routing for operator screens, and the completion that posts a transaction's
 * outcome to the GUI thread for a screen still alive.
 */
#include "screens/screen.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QPointer>

#include "forms/commands.h"
#include "screens/guithread.h"

OperatorScreen::OperatorScreen(QWidget* parent, const char* name) : QDialog(parent) { setObjectName(name); }

void OperatorScreen::OnCommand(int id) {
  if (id == IDC_OK) {
    accept();
  } else if (id == IDC_CANCEL) {
    reject();
  } else if (auto* button = findChild<QAbstractButton*>(QStringLiteral("c%1").arg(id))) {
    emit button->clicked(false);
  }
}

Completion CompletionOn(QObject* screen, std::function<void(const TransactionOutcome&)> done) {
  // The guard turns null once the screen is destroyed, so a late outcome is dropped.
  QPointer<QObject> guard(screen);
  return [guard, done = std::move(done)](const TransactionOutcome& outcome) {
    PostToGui(qApp, [guard, done, outcome] {
      if (guard) done(outcome);
    });
  };
}
