// The terminal's user interface as seen from everything below the screens:
// status texts, message boxes, beeps, menu state, the dependent choice and
// progress. The GUI installs a Qt implementation; without it the headless
// implementation logs each call and answers message boxes with their default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Message box styles and answers, with the values the terminal has always used.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr unsigned MB_DEFBUTTON2 = 0x100;
constexpr unsigned MB_SYSTEMMODAL = 0x1000;
constexpr unsigned MB_TASKMODAL = 0x2000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

class Ui {
 public:
  virtual ~Ui() = default;
  // Text of a status-bar part (0 the activity text, 2 the third part).
  virtual void StatusText(int part, const std::string& text) = 0;
  // Shows a message box; returns IDOK, IDCANCEL, IDYES or IDNO.
  virtual int MessageBox(const std::string& text, const std::string& caption, unsigned style) = 0;
  virtual void Beep(unsigned frequency, unsigned duration_ms) = 0;
  // Enables or greys a menu command / button-bar button.
  virtual void MenuState(int command, bool enabled) = 0;
  // Asks the operator to choose a dependent; returns the index, or -1 when
  // none was chosen.
  virtual int ChooseDependent(const std::vector<std::string>& names) = 0;
  // Asks the main window to end the program (a worker could not be started).
  virtual void Quit() = 0;
  // The manual price screen: the operator types a store price. 1 with the
  // amount in cents, 0 when cancelled. Without screens nobody can type it.
  virtual int ManualPrice(std::int64_t* cents) {
    (void)cents;
    return 0;
  }
  // The update's download window ("File Download": a progress bar, the
  // "Situação atual:" and "Mensagem do IE:" texts and a Cancel button),
  // shown while an update the operator started downloads the executable.
  // Called from the update thread. Cancel asks the update to stop
  // (RequestUpdateCancel of core/update.h) and closes the window; later
  // progress calls are then ignored. Without a screen each call is logged.
  virtual void DownloadOpen();
  virtual void DownloadProgress(int percent, const std::string& status, const std::string& message);
  virtual void DownloadClose();
  // True when an operator watches the screens: the poll thread then insists on
  // what it would report only once to the log of an unattended terminal.
  virtual bool OperatorPresent() { return false; }
  // Hands a command of the main window (IDM_...) to the GUI thread, which
  // runs it as if the operator had chosen it. Nothing without screens.
  virtual void PostCommand(int command) { (void)command; }
};

// Answers as an unattended terminal would: the default button of every box,
// no dependent chosen. Each call is logged.
class HeadlessUi : public Ui {
 public:
  void StatusText(int part, const std::string& text) override;
  int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
  void Beep(unsigned frequency, unsigned duration_ms) override;
  void MenuState(int command, bool enabled) override;
  int ChooseDependent(const std::vector<std::string>& names) override;
  void Quit() override;
  int ManualPrice(std::int64_t* cents) override;
};

// The installed interface (the headless one until another is installed).
Ui& GetUi();
void SetUi(Ui* ui);
