/*
 * Builds DEPDLG, which lets the operator pick the patient from a list of dependents' names.
 * ChooseDependentOnScreen runs it modally and returns the index of the chosen name, or -1 when
 * cancelled. Every name is added in order and none is skipped, so a combo index is also the index
 * into names.
 */
#include "screens/dependentdialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/cp1252.h"
#include "base/log.h"
#include "base/state.h"
#include "base/ui.h"
#include "screens/mainwindow.h"
#include "screens/messagebox.h"
#include "screens/widgets.h"

DependentDialog::DependentDialog(QWidget* parent, const std::vector<std::string>& names)
    : OperatorScreen(parent, kName) {
  setWindowTitle(QStringLiteral("Seleção de Dependentes"));
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(
      QStringLiteral("ATENÇÃO!\nSELECIONE O PACIENTE DE ACORDO\nCOM A CARTEIRINHA E A RECEITA MÉDICA APRESENTADAS"),
      this);
  text->setAlignment(Qt::AlignCenter);
  QFont bold = text->font();
  bold.setBold(true);
  text->setFont(bold);
  layout->addWidget(text);
  list_ = new QComboBox(this);
  list_->setObjectName(QStringLiteral("c1070"));
  for (const std::string& name : names) {
    // Each name is cut to 24 bytes and loses its trailing spaces and NULs before the CP1252
    // conversion. For example, "ANA" padded with spaces to 30 bytes shows as "ANA".
    std::string shown = name.substr(0, 24);
    while (!shown.empty() && (shown.back() == ' ' || shown.back() == '\0')) shown.pop_back();
    list_->addItem(QString::fromStdString(Cp1252ToUtf8(shown)));
  }
  // The operator must make an explicit choice; Confirm refuses while the index is -1.
  list_->setCurrentIndex(-1);  // nothing chosen yet
  layout->addWidget(list_);
  const OkCancelButtons buttons = MakeOkCancel(this, "&OK");
  connect(buttons.ok, &QPushButton::clicked, this, &DependentDialog::Confirm);
  connect(buttons.cancel, &QPushButton::clicked, this, &DependentDialog::reject);
  layout->addWidget(buttons.box);
  list_->setFocus();
}

void DependentDialog::Confirm() {
  // The warning leaves the screen open with focus back on the list.
  if (list_->currentIndex() < 0) {
    ShowMessageBox(this, "Dependente Inválido", "ATENÇÃO", MB_OK | MB_ICONWARNING);
    list_->setFocus();
    return;
  }
  choice_ = list_->currentIndex();
  done(0);
}

void DependentDialog::reject() {
  Log(THREAD_GUI, "PDV_iGetDep Solicitado CANCEL");
  // QDialog also calls reject for Escape and for closing the window, so each of these ends with
  // the choice at -1.
  choice_ = -1;
  done(-1);
}

int ChooseDependentOnScreen(QWidget* owner, const std::vector<std::string>& names) {
  Log(THREAD_GUI, "PDV_iGetDep Acionada");
  DependentDialog dialog(owner, names);
  // rc is exec's result, 0 after OK and -1 after cancel. It is only logged; the caller gets
  // choice().
  const int rc = dialog.exec();
  Log(THREAD_GUI, "PDV_iGetDep: Retorno: %d", rc);
  // The request screen behind gets the keys again.
  if (auto* window = qobject_cast<MainWindow*>(owner))
    if (QWidget* screen = window->ActiveScreen()) screen->activateWindow();
  return dialog.choice();
}
