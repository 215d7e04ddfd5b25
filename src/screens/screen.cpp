#include "screens/screen.h"

#include <QAbstractButton>

#include "forms/commands.h"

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
