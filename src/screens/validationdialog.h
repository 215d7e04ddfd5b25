// VALDLG, "Validação da Comunicação": follows ValCThread, which runs an
// initialization and a closing and writes its outcome on the screen's text
// line. While it runs the button is "Cancela" and asks the worker to stop;
// afterwards it reads "OK" and closes the screen. The screen does not close
// while the worker runs.
#pragma once

#include <memory>

#include "screens/screen.h"

class QLabel;
class QPushButton;

class ValidationDialog : public OperatorScreen {
  Q_OBJECT

 public:
  static constexpr const char* kName = "VALDLG";
  ValidationDialog(QWidget* parent, int param);
  friend struct ScreenPictures;

  void reject() override;

 private:
  void Button();
  void Finished(const QString& text);

  QLabel* status_;
  QPushButton* button_;
  std::shared_ptr<RunningTransaction> running_;  // ValCThread, until it says "OK"
};
