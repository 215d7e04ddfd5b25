// PROGRESSDLG, "Progresso da Comunicação": while an authorization request
// runs, every activity text of the terminal as a new line of its list, and a
// bar that counts the seconds up to the host's answer time-out and starts
// again. "Ocultar" (or closing it) only hides the window; the request goes
// on.
#pragma once

#include <QDialog>
#include <QTimer>

class MainWindow;
class QListWidget;
class QProgressBar;

class ProgressDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kName = "PROGRESSDLG";
  // Receives the activity texts of `window` while it exists.
  ProgressDialog(QWidget* parent, MainWindow* window);
  ~ProgressDialog() override;
  // One step of the bar: it shows the counter, which then grows by one and
  // goes back to 0 after the time-out. The window's own timer steps it every
  // second; the request screen's progress timer steps it as well.
  void Step();
  QListWidget* list() const { return list_; }
  int counter() const { return counter_; }

 private:
  MainWindow* window_;
  QListWidget* list_;
  QProgressBar* bar_;
  QTimer timer_;
  int counter_ = 0;
  int timeout_;
};
