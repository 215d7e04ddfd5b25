#include "screens/serialdialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/state.h"
#include "base/ui.h"
#include "platform/clock.h"
#include "scanner/scanner.h"
#include "screens/guithread.h"
#include "screens/messagebox.h"
#include "screens/setupmaindialog.h"
#include "screens/widgets.h"

namespace {

// The window as the reader's test target: codes cross to the GUI thread.
class TestField : public ScanTestTarget {
 public:
  explicit TestField(SerialDialog* dialog) : dialog_(dialog) {}
  void ShowTestCode(const std::string& code) override {
    const QString text = QString::fromLatin1(code.data(), static_cast<int>(code.size()));
    QPointer<SerialDialog> dialog = dialog_;
    if (!dialog) return;
    PostToGui(qApp, [dialog, text] {
      if (dialog) dialog->ShowCode(text);
    });
  }

 private:
  QPointer<SerialDialog> dialog_;
};

// A count of bytes: two digits.
QLineEdit* Count(QWidget* parent, const char* name, const std::string& stored) {
  return TextField(parent, name, stored, 2, "[0-9]{0,2}", 50);
}

// Waits (at most 3 s) for the reader to end.
void WaitReaderEnded() {
  for (int i = 0; i < 300 && ScannerRunning(); ++i) platform::SleepMs(10);
}

}  // namespace

SerialDialog::SerialDialog(QWidget* parent, int) : OperatorScreen(parent, kName) {
  setWindowTitle(QStringLiteral("Leitor de Código de Barras"));
  const SerialValues v = SerialStored(THREAD_GUI);

  port_ = new QComboBox(this);
  port_->setObjectName(QStringLiteral("port"));
  port_->addItem(QStringLiteral("nenhum"));
  for (int n = 1; n <= 9; ++n) port_->addItem(QStringLiteral("COM%1").arg(n));
  port_->setCurrentIndex(v.port[0] - '0');
  speed_ = ChoiceList(this, "speed", {"300", "1200", "2400", "4800", "9600", "19200"}, v.speed);
  bits_ = ChoiceList(this, "bits", {"5", "6", "7", "8"}, v.bits);
  parity_ = ChoiceList(this, "parity", {"Par", "Impar", "Nenhuma"}, v.parity);
  stopBits_ = ChoiceList(this, "stopBits", {"1", "2"}, v.stopBits);
  pre_ = Count(this, "pre", v.pre);
  pos_ = Count(this, "pos", v.pos);
  test_ = new QLineEdit(this);
  test_->setObjectName(QStringLiteral("test"));
  test_->setReadOnly(true);
  test_->setMinimumWidth(200);
  test_->setFocusPolicy(Qt::ClickFocus);

  auto* grid = new QGridLayout;
  int row = 0;
  for (auto [text, field] : {std::pair<const char*, QWidget*>{"Porta Serial", port_}, {"Velocidade", speed_},
                             {"Nº de Bits", bits_}, {"Paridade", parity_}, {"Stop Bits", stopBits_},
                             {"Nº de bytes de Preâmbulo", pre_}, {"Nº de bytes no Final", pos_}, {"Teste:", test_}})
    AddLabelledRow(grid, row++, text, field);

  const OkCancelButtons buttons = MakeOkCancel(this, "&OK");
  ok_ = buttons.ok;
  ok_->setEnabled(false);
  connect(ok_, &QPushButton::clicked, this, &SerialDialog::Confirm);
  connect(buttons.cancel, &QPushButton::clicked, this, &SerialDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(TerminalNumberRow(this));
  layout->addLayout(grid);
  layout->addWidget(buttons.box);

  for (QComboBox* list : {port_, speed_, bits_, parity_, stopBits_})
    connect(list, &QComboBox::activated, this, &SerialDialog::Changed);
  for (QLineEdit* edit : {pre_, pos_}) connect(edit, &QLineEdit::textEdited, this, &SerialDialog::Changed);
  for (QWidget* w : {static_cast<QWidget*>(speed_), static_cast<QWidget*>(bits_), static_cast<QWidget*>(parity_),
                     static_cast<QWidget*>(stopBits_), static_cast<QWidget*>(pre_), static_cast<QWidget*>(pos_)})
    w->setEnabled(port_->currentIndex() != 0);

  // The window is the scanner's test target while it is open; with a port
  // set the reader starts at once for its test field.
  target_ = std::make_shared<TestField>(this);
  SetScanTestTarget(target_);
  if (v.port != "0") {
    WaitReaderEnded();  // a screen's reader that is still ending
    if (!StartScanThread(nullptr))
      ShowMessageBox(this, "Erro ao criar o processo ScanThread !", "Atenção", MB_OK | MB_ICONINFORMATION);
  }
  port_->setFocus();
}

SerialDialog::~SerialDialog() { Leave(); }

void SerialDialog::ShowCode(const QString& code) {
  test_->setText(code);
  StopScanner();  // one code shows that the scanner works
}

void SerialDialog::Changed() {
  ok_->setEnabled(true);
  StopScanner();
  const bool port = port_->currentIndex() != 0;
  for (QWidget* w : {static_cast<QWidget*>(speed_), static_cast<QWidget*>(bits_), static_cast<QWidget*>(parity_),
                     static_cast<QWidget*>(stopBits_), static_cast<QWidget*>(pre_), static_cast<QWidget*>(pos_)})
    w->setEnabled(port);
}

void SerialDialog::Confirm() {
  SerialValues v;
  v.port = std::to_string(port_->currentIndex());
  v.speed = speed_->currentText().toStdString();
  v.bits = bits_->currentText().toStdString();
  v.parity = parity_->currentText().toStdString();
  v.stopBits = stopBits_->currentText().toStdString();
  v.pre = pre_->text().isEmpty() ? "0" : pre_->text().toStdString();
  v.pos = pos_->text().isEmpty() ? "0" : pos_->text().toStdString();
  if (SerialSave(THREAD_GUI, v) != 0) {
    ShowMessageBox(this, "Erro na gravação da configuração do leitor", "Atenção", MB_OK | MB_ICONERROR);
    return;
  }
  // The reader starts again on the settings saved: the test reading stops
  // and, once that reader has ended and freed the port, a new one opens it.
  // The window then stops being the test target; the new reader outlives it
  // until a screen starts its own.
  StopScanner();
  WaitReaderEnded();
  if (v.port != "0" && !StartScanThread(nullptr))
    ShowMessageBox(this, "Erro ao criar o processo ScanThread !", "Atenção", MB_OK | MB_ICONINFORMATION);
  SetScanTestTarget(nullptr);
  left_ = true;
  done(1);
}

void SerialDialog::done(int result) {
  Leave();
  OperatorScreen::done(result);
}

// The test reading ends and the window stops being the reader's target;
// the port is free once the reader has ended, for the next screen's reader.
void SerialDialog::Leave() {
  if (left_) return;
  left_ = true;
  StopScanner();
  SetScanTestTarget(nullptr);
  WaitReaderEnded();
}
