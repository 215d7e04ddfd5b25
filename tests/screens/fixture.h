// What the screen tests share: a terminal with screens started on a fresh
// directory and stopped in order, and helpers that answer the modal message
// boxes and dialogs a command opens (they run inside the modal loop, so the
// test arms them before it sends the key).
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "screens/mainwindow.h"
#include "screens/qtui.h"
#include "support/testing.h"

namespace screens_testing {

class Terminal {
 public:
  // ready: the day's initialization is done, the terminal is open, the link
  // configured and every permission of FARM_FLAGS granted. Otherwise the
  // terminal is as on a new database. `dir`: the terminal's directory (a
  // fresh one when empty).
  explicit Terminal(bool ready = true, const std::string& dir = "");
  ~Terminal();  // stops it when the test did not
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool started() const { return started_; }
  // The ready state: initialized today, open, configured, every permission.
  void MakeReady();
  MainWindow& window() { return *window_; }
  QtUi& ui() { return *ui_; }
  const std::string& dir() const { return path_; }
  // Today's log.
  std::string LogText() const;
  // The window's end: true when it emitted terminated within timeout_ms
  // (its code in *exit_code).
  bool WaitTerminated(int timeout_ms, int* exit_code = nullptr);
  // Leaves without the question and waits for the orderly stop.
  bool Stop(int timeout_ms = 15000);

 private:
  testing_support::TempDir temp_;
  std::string path_;
  std::unique_ptr<QtUi> ui_;
  std::unique_ptr<MainWindow> window_;
  bool started_ = false;
  bool terminated_ = false;
  int exit_code_ = -1;
};

// What a helper saw.
struct Seen {
  bool seen = false;
  QString name;      // objectName of the dialog
  QString caption;   // window title
  QString text;      // a message box's text
};

// These helpers act on a modal window only once it is the active window
// (has the keys), as the operator would.
//
// Answers the next modal message box (with this text, when `text` is given)
// by clicking the button with this label ("&Sim", "&Não", "OK"), recording
// its caption and text; `inspect` runs first, while the box is on screen.
// Gives up after timeout_ms.
std::shared_ptr<Seen> AnswerNextBox(const QString& button, int timeout_ms = 10000, const QString& text = {},
                                    std::function<void()> inspect = {});
// Runs `act` on the next modal dialog named `name`: the test's keys and
// clicks, which end it.
std::shared_ptr<Seen> OnNextDialog(const QString& name, std::function<void(QWidget*)> act, int timeout_ms = 10000);
// Closes the next modal dialog named `name` (Esc), after `inspect` looked at
// it.
std::shared_ptr<Seen> CloseNextDialog(const QString& name, std::function<void(QWidget*)> inspect = {},
                                      int timeout_ms = 10000);

// From now on prints go to the PDF file `path` instead of a printer.
void PrintToPdf(const std::string& path);

}  // namespace screens_testing
