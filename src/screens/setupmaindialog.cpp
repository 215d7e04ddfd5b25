/*
 * Builds the main setup screen from what SetupMainStored returns, with the fields and sub-screen
 * buttons on the left and a read-only summary of the whole configuration on the right. OK stays
 * disabled until the operator edits a field or picks a list entry. Each sub-screen button runs its
 * screen modally through OpenSubScreen, which deletes it and rebuilds the summary, so what a
 * sub-screen saved shows at once. Confirm gathers the fields into SetupMainValues for
 * SetupMainConfirm: a refusal is shown with its field focused and the screen stays open, while
 * success writes back the terminal text it returns and closes with 1.
 */
#include "screens/setupmaindialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

#include "base/state.h"
#include "base/ui.h"
#include "core/config.h"
#include "forms/setupchecks.h"
#include "screens/messagebox.h"
#include "screens/printerdevice.h"
#include "screens/serialdialog.h"
#include "screens/setupcommdialog.h"
#include "screens/setupoperdialog.h"
#include "screens/widgets.h"

void ShowSetupRefusal(QWidget* owner, const SetupRefusal& refusal, QWidget* field) {
  // error_box chooses between an error box captioned "Atenção" and a warning captioned "ATENÇÃO";
  // both offer only OK.
  if (refusal.error_box)
    ShowMessageBox(owner, refusal.message.c_str(), "Atenção", MB_OK | MB_ICONERROR);
  else
    ShowMessageBox(owner, refusal.message.c_str(), "ATENÇÃO", MB_OK | MB_ICONWARNING);
  // A refusal with no widget to point at ends after its message.
  if (!field) return;
  field->setFocus();
  // Only a line edit gets its text selected; any other widget just takes the focus.
  if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
}

QHBoxLayout* TerminalNumberRow(QWidget* parent) {
  // Plain text, so that the stored text is never read as rich text.
  auto* number = new QLabel(QString::fromStdString(TerminalNumberText()), parent);
  number->setObjectName(QStringLiteral("terminal"));
  number->setTextFormat(Qt::PlainText);
  QFont bold = number->font();
  bold.setBold(true);
  number->setFont(bold);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("Número do terminal:"), parent));
  row->addWidget(number);
  row->addStretch(1);
  return row;
}

SetupMainDialog::SetupMainDialog(QWidget* parent, int) : OperatorScreen(parent, kName) {
  setWindowTitle(QStringLiteral("Configuração"));
  const SetupMainValues stored = SetupMainStored();

  auto* fields = new QGridLayout;
  int row = 0;
  // Each call puts a label and its field on the next grid row; the password box and the buttons
  // below share the same `row` counter, so the order of these calls is the order on screen.
  auto add = [&](const char* text, QWidget* field) { AddLabelledRow(fields, row++, text, field); };
  terminal_ = new QLineEdit(QString::fromStdString(stored.terminal), this);
  terminal_->setObjectName(QStringLiteral("terminal"));
  terminal_->setMaxLength(9);
  add("&Número do terminal", terminal_);
  cnpj_ = new QLineEdit(QString::fromStdString(stored.cnpj), this);
  cnpj_->setObjectName(QStringLiteral("cnpj"));
  cnpj_->setMaxLength(18);
  add("&CNPJ", cnpj_);

  // The installed printers are the CUPS queues; none listed, or a list that
  // could not be read (shown), leaves "nenhuma".
  printer_ = new QComboBox(this);
  printer_->setObjectName(QStringLiteral("printer"));
  // The no-printer entry is always item 0, so it is the fallback both when the queues cannot be
  // read and when the stored printer is gone.
  printer_->addItem(QString::fromLatin1(kNoPrinter));
  const PrinterList installed = InstalledPrinters();
  if (installed.error != 0)
    ShowMessageBox(this, PrinterListFailure(installed.error).c_str(), "Atenção", MB_OK | MB_ICONERROR);
  else
    printer_->addItems(installed.names);
  const int chosen = printer_->findText(QString::fromStdString(stored.printer));
  // findText gives -1 for a stored printer that is no longer installed, which selects item 0.
  printer_->setCurrentIndex(chosen >= 0 ? chosen : 0);
  add("&Impressora Padrão", printer_);

  line_ = new QComboBox(this);
  line_->setObjectName(QStringLiteral("line"));
  for (const std::string& name : LineAvailabilityNames()) line_->addItem(QString::fromStdString(name));
  // The stored value is used directly as an index, so it must follow the order of
  // LineAvailabilityNames.
  line_->setCurrentIndex(stored.line);
  add("&Disponibilidade de Linha", line_);

  auto* passwordBox = new QGroupBox(QStringLiteral("Senha de Configuração"), this);
  auto* passwords = new QGridLayout(passwordBox);
  // Both fields start empty, masked and limited to 4 digits.
  password_ = PasswordField(passwordBox, "password", 4);
  retyped_ = PasswordField(passwordBox, "retyped", 4);
  AddLabelledRow(passwords, 0, "Digite", password_);
  AddLabelledRow(passwords, 1, "Redigite", retyped_);
  fields->addWidget(passwordBox, row++, 0, 1, 2);

  auto* comm = new QPushButton(QStringLiteral("&Parâmetros de Comunicação"), this);
  comm->setObjectName(QStringLiteral("comm"));
  auto* oper = new QPushButton(QStringLiteral("&Modos de Operação"), this);
  oper->setObjectName(QStringLiteral("oper"));
  auto* scanner = new QPushButton(QStringLiteral("&Leitor de Códigos de &Barras"), this);
  scanner->setObjectName(QStringLiteral("scanner"));
  for (QPushButton* b : {comm, oper, scanner}) {
    // With autoDefault off, Enter pressed while one of these buttons has the focus does not press
    // it.
    b->setAutoDefault(false);
    fields->addWidget(b, row++, 0, 1, 2);
  }
  // The stretch under the last button keeps the rows packed at the top of the column.
  fields->setRowStretch(row, 1);
  for (QWidget* w : {static_cast<QWidget*>(terminal_), static_cast<QWidget*>(cnpj_), static_cast<QWidget*>(printer_),
                     static_cast<QWidget*>(line_)})
    w->setMinimumWidth(170);
  connect(comm, &QPushButton::clicked, this, [this] { OpenSubScreen(new SetupCommDialog(this, 0)); });
  connect(oper, &QPushButton::clicked, this, [this] { OpenSubScreen(new SetupOperDialog(this, 0)); });
  connect(scanner, &QPushButton::clicked, this, [this] { OpenSubScreen(new SerialDialog(this, 0)); });

  summary_ = new QPlainTextEdit(this);
  summary_->setObjectName(QStringLiteral("summary"));
  summary_->setReadOnly(true);
  summary_->setLineWrapMode(QPlainTextEdit::NoWrap);
  summary_->setMinimumSize(420, 380);
  // Click focus only, so Tab never stops on the summary; the tab order below leaves it out.
  summary_->setFocusPolicy(Qt::ClickFocus);

  auto* top = new QHBoxLayout;
  top->addLayout(fields);
  top->addWidget(summary_, 1);

  const OkCancelButtons buttons = MakeOkCancel(this, "&OK");
  ok_ = buttons.ok;
  // Until Edited runs, an untouched screen can only be left through Cancel.
  ok_->setEnabled(false);
  connect(ok_, &QPushButton::clicked, this, &SetupMainDialog::Confirm);
  connect(buttons.cancel, &QPushButton::clicked, this, &SetupMainDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(buttons.box);

  // textEdited and activated fire only on operator input, not on setText, so writing back the
  // terminal number in Confirm does not enable OK again.
  for (QLineEdit* edit : {terminal_, cnpj_, password_, retyped_})
    connect(edit, &QLineEdit::textEdited, this, &SetupMainDialog::Edited);
  for (QComboBox* list : {printer_, line_})
    connect(list, &QComboBox::activated, this, &SetupMainDialog::Edited);

  setTabOrder(terminal_, cnpj_);
  setTabOrder(cnpj_, printer_);
  setTabOrder(printer_, line_);
  setTabOrder(line_, password_);
  setTabOrder(password_, retyped_);
  setTabOrder(retyped_, comm);
  setTabOrder(comm, oper);
  setTabOrder(oper, scanner);
  setTabOrder(scanner, ok_);
  setTabOrder(ok_, buttons.cancel);
  FillSummary();
  terminal_->setFocus();
}

void SetupMainDialog::FillSummary() {
  QStringList lines;
  // The whole text is replaced each time, never appended to.
  for (const std::string& line : SetupSummary(THREAD_GUI)) lines << QString::fromStdString(line);
  summary_->setPlainText(lines.join(QLatin1Char('\n')));
}

void SetupMainDialog::Edited() { ok_->setEnabled(true); }

void SetupMainDialog::OpenSubScreen(OperatorScreen* screen) {
  // exec blocks until the sub-screen closes; it is deleted here whether it was confirmed or
  // cancelled, and the summary is refreshed in both cases.
  screen->exec();
  delete screen;
  FillSummary();
}

void SetupMainDialog::Confirm() {
  SetupMainValues v;
  v.terminal = terminal_->text().toStdString();
  v.cnpj = cnpj_->text().toStdString();
  v.printer = printer_->currentText().toStdString();
  v.line = line_->currentIndex();
  v.password = password_->text().toStdString();
  v.retyped = retyped_->text().toStdString();
  std::string shown;
  // SetupMainConfirm both checks and stores; on success it fills `shown` with the terminal text to
  // display.
  const SetupRefusal refusal = SetupMainConfirm(THREAD_GUI, v, &shown);
  if (refusal) {
    // Any refused field other than the terminal number or CNPJ puts the focus on the first
    // password field.
    QWidget* field = refusal.field == SM_TERMINAL ? terminal_ : refusal.field == SM_CNPJ ? cnpj_ : password_;
    ShowSetupRefusal(this, refusal, field);
    return;
  }
  terminal_->setText(QString::fromStdString(shown));
  ok_->setEnabled(false);
  GetUi().StatusText(0, "");
  done(1);
}

// Cancel, Esc and the close button leave without saving; what the
// sub-screens stored stays stored.
void SetupMainDialog::reject() {
  GetUi().StatusText(0, "");
  done(0);
}
