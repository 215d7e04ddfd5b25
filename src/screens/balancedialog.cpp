/*
 * Runs the card balance query screen. The identifier list comes from BalanceIdentifiers, and Enter
 * walks from identifier to card to the query. Query checks the card with PrepareBalance before it
 * starts the balance transaction, and Done turns that transaction's outcome into the two result
 * lines. running_ holds a query from its start until its outcome arrives, so only one runs at a
 * time.
 */
#include "screens/balancedialog.h"

#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "base/cp1252.h"
#include "base/log.h"
#include "base/state.h"
#include "base/ui.h"
#include "forms/consultation.h"
#include "screens/messagebox.h"
#include "screens/widgets.h"

namespace {

QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace

BalanceDialog::BalanceDialog(QWidget* parent, int) : OperatorScreen(parent, kName) {
  setWindowTitle(QStringLiteral("Consulta de Saldo"));
  auto* layout = new QVBoxLayout(this);
  identifiers_ = new QComboBox(this);
  identifiers_->setObjectName(QStringLiteral("c1040"));
  std::vector<std::string> entries;
  BalanceIdentifiers(THREAD_GUI, &entries);
  for (const std::string& entry : entries) {
    // Each entry's first 80 characters hold the name padded with spaces, so trimming trailing
    // spaces from position 79 back gives the shown name. An all-space name gives npos + 1 = 0, an
    // empty text. The whole entry stays as the item's data for PrepareBalance.
    const std::string name = entry.substr(0, entry.find_last_not_of(' ', 79) + 1);
    identifiers_->addItem(Q(Cp1252ToUtf8(name)), QByteArray::fromStdString(entry));
  }
  if (identifiers_->count() > 0) identifiers_->setCurrentIndex(0);
  layout->addWidget(BuddyLabel(this, "&Identificador", identifiers_));
  layout->addWidget(identifiers_);

  card_ = DigitsField(this, "c1041", 19);
  layout->addWidget(BuddyLabel(this, "Nú&mero do cartão", card_));
  layout->addWidget(card_);

  auto* group = new QGroupBox(QStringLiteral("Resultado"), this);
  auto* groupLayout = new QVBoxLayout(group);
  first_ = PlainLabel(group);
  first_->setObjectName(QStringLiteral("c1042"));
  QFont big(QStringLiteral("DejaVu Sans"));
  big.setPixelSize(30);
  big.setBold(true);
  first_->setFont(big);
  first_->setMinimumHeight(40);
  second_ = PlainLabel(group);
  second_->setObjectName(QStringLiteral("c1043"));
  second_->setMinimumWidth(360);
  groupLayout->addWidget(first_);
  groupLayout->addWidget(second_);
  layout->addWidget(group);

  query_ = new QPushButton(QStringLiteral("&Consulta"), this);
  query_->setObjectName(QStringLiteral("c1"));
  query_->setDefault(true);
  query_->setAutoDefault(true);
  auto* close = new QPushButton(QStringLiteral("Fecha (Esc)"), this);
  close->setObjectName(QStringLiteral("c2"));
  close->setAutoDefault(false);
  layout->addLayout(ButtonRow({query_, close}, ButtonsAt::kRight));
  connect(query_, &QPushButton::clicked, this, &BalanceDialog::Advance);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  identifiers_->installEventFilter(this);
  card_->installEventFilter(this);
  identifiers_->setFocus();
  setMinimumWidth(420);
}

// Enter in the list or the card field is taken here, before the widget sees it, and moves on
// through Advance; other keys and widgets go on to OperatorScreen's filter.
bool BalanceDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && (watched == identifiers_ || watched == card_)) {
      Advance();
      return true;
    }
  }
  return OperatorScreen::eventFilter(watched, event);
}

void BalanceDialog::Advance() {
  QWidget* focus = focusWidget();
  if (focus == identifiers_) {
    card_->setFocus();
  } else if (focus == card_) {
    query_->setFocus();
  } else {
    Query();
  }
}

void BalanceDialog::Query() {
  // A query started while another is still running is ignored.
  if (running_) return;
  // The focus goes back to the list, so the next Enter starts the walk again from the identifier.
  identifiers_->setFocus();
  Log(THREAD_GUI, "Iniciando pesquisa do saldo");
  // A transaction under way (a command file's) goes first: the query waits
  // for its turn at the link.
  StartWorker();
}

void BalanceDialog::StartWorker() {
  first_->clear();
  second_->setText(QStringLiteral("Consultando..."));
  const std::string entry = identifiers_->currentData().toByteArray().toStdString();
  const int rc = PrepareBalance(THREAD_GUI, card_->text().toStdString(), entry);
  // A bad card shows its refusal in the second result line. Any code other than BALANCE_READY
  // starts nothing and leaves "Consultando..." shown.
  if (rc == BALANCE_BAD_CARD) {
    second_->setText(QStringLiteral("Número de cartão inválido"));
    card_->setFocus();
    return;
  }
  if (rc != BALANCE_READY) return;
  // The outcome reaches Done on the GUI thread, and Done clears running_ so that a new query can
  // start.
  running_ = StartBalance(CompletionOn(this, [this](const TransactionOutcome& o) { Done(o); }));
  // When the transaction cannot start, the screen closes after the error box.
  if (!running_) {
    ShowMessageBox(this, "Erro ao criar o processo SaldThread !", "Zoltara - Sistema PDV", MB_OK | MB_ICONERROR);
    reject();
  }
}

void BalanceDialog::Done(const TransactionOutcome& outcome) {
  running_.reset();
  std::string first, second;
  BalanceResultLines(outcome, &first, &second);
  first_->setText(Q(first));
  second_->setText(Q(second));
}
