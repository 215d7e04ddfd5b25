/*
 * Builds a fixed-size, read-only dialog that lists the function-key texts of kLines, one QLabel
 * per line inside a sunken frame, with a single OK button that accepts.
 */
#include "screens/helpdialog.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The list keeps "F4 - Consulta autorização" as the terminal always showed
// it, although F4 opens the Farmácia Popular request.
constexpr const char* kLines[] = {
    "F1 - Ajuda",
    "F2 - Acrescenta produto (Solicitação)",
    "F3 - Solicita autorização",
    "F4 - Consulta autorização",
    "F5 - Inicialização",
    "F6 - Fechamento",
    "F7 - Consulta saldo",
    "F8 - Finalização de venda",
    "F9 - Exclui produto (Solicitação)",
    "F10 - Cancela transação",
    "F11 - Valida comunicação",
    "F12 - Finaliza (Solicitação)",
    "ESC - Encerra o programa",
};

}  // namespace

HelpDialog::HelpDialog(QWidget* parent, int) : OperatorScreen(parent, kName) {
  setWindowTitle(QStringLiteral("Ajuda"));
  auto* layout = new QVBoxLayout(this);
  auto* box = new QFrame(this);
  box->setFrameShape(QFrame::StyledPanel);
  box->setFrameShadow(QFrame::Sunken);
  auto* lines = new QVBoxLayout(box);
  lines->setSpacing(4);
  // Every label shares the object name "line", so a lookup by that name finds one match per kLines
  // entry, thirteen in all.
  for (const char* line : kLines) {
    // fromUtf8 because the literals hold accented characters such as "ç" and "ã".
    auto* label = new QLabel(QString::fromUtf8(line), box);
    label->setObjectName(QStringLiteral("line"));
    lines->addWidget(label);
  }
  layout->addWidget(box);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("c1"));
  ok->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
  // Fixed to the size hint taken after all thirteen labels are in, so the window cannot be shrunk
  // to clip the list.
  setFixedSize(sizeHint());
}
