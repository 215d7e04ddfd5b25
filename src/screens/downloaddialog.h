// The update's download window (HTTPDOWNLOAD, "File Download"): shown, not
// modal, while an update the operator started brings the new executable. A
// progress bar, the server's message ("Mensagem do IE:") and the state of the
// transfer ("Situação atual:"). Cancel asks the update to stop and closes the
// window; whatever progress still arrives after that finds no window.
#pragma once

#include <functional>

#include "screens/screen.h"

class QLabel;
class QProgressBar;

class DownloadDialog : public OperatorScreen {
  Q_OBJECT

 public:
  static constexpr const char* kName = "HTTPDOWNLOAD";
  DownloadDialog(QWidget* parent, int param);
  friend struct ScreenPictures;

  // Called once when the operator cancels (Cancel, Esc or the window's
  // close box).
  void SetOnCancel(std::function<void()> on_cancel) { on_cancel_ = std::move(on_cancel); }
  // percent: 0..100 (out-of-range values are held at the ends).
  void ShowProgress(int percent, const QString& status, const QString& message);
  // The end of the transfer: the window closes without cancelling.
  void Finish();

  void reject() override;

 private:
  QProgressBar* bar_;
  QLabel* message_;
  QLabel* status_;
  std::function<void()> on_cancel_;
  bool finished_ = false;
};
