// The scanner setup screen (SERIALDLG, "Leitor de Código de Barras"): the
// serial port and line settings of the barcode scanner, and a test field
// that shows the first code the scanner reads while the window is open (the
// window is the reader's test target meanwhile). "nenhum" disables the
// rest; any change stops the test reading, since the port or its settings
// are no longer those the reader opened. OK saves the settings and starts
// the reader again on them.
#pragma once

#include <memory>

#include "forms/setupforms.h"
#include "screens/screen.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class ScanTestTarget;

class SerialDialog : public OperatorScreen {
  Q_OBJECT

 public:
  static constexpr const char* kName = "SERIALDLG";
  SerialDialog(QWidget* parent, int param);
  ~SerialDialog() override;
  friend struct ScreenPictures;

  void done(int result) override;
  // A code read by the scanner (GUI thread).
  void ShowCode(const QString& code);

 private:
  void Changed();
  void Confirm();
  void Leave();

  QComboBox* port_;
  QComboBox* speed_;
  QComboBox* bits_;
  QComboBox* parity_;
  QComboBox* stopBits_;
  QLineEdit* pre_;
  QLineEdit* pos_;
  QLineEdit* test_;
  QPushButton* ok_;
  std::shared_ptr<ScanTestTarget> target_;
  bool left_ = false;
};
