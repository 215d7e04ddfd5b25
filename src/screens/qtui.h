// The user interface of the terminal with screens: the Ui that the core, the
// transactions, the poll thread and the workers call, marshalled into the GUI
// thread. Status texts, beeps, menu state and posted commands are queued and
// return at once; a message box or the dependent choice asked for by another
// thread is shown by the GUI thread while the asking thread waits for the
// operator's answer (the GUI thread never waits for a worker). Called on the
// GUI thread, everything runs directly.
//
// At the end (Close) every pending question is answered as an unattended
// terminal would, and later calls go to the headless interface, so that no
// worker waits for a window that will not come.
#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/ui.h"
#include "screens/screen.h"

class DownloadDialog;
class MainWindow;

class QtUi final : public QObject, public Ui {
  Q_OBJECT

 public:
  // Lives in the calling (GUI) thread.
  QtUi();
  ~QtUi() override;

  // The window that shows the status texts, the menu state and runs posted
  // commands; message boxes are owned by it.
  void SetView(MainWindow* view);
  // The dependent screen; without one the choice answers -1.
  void SetDependentChooser(DependentChooser chooser) { chooser_ = chooser; }
  // Answers what is pending and hands every later call to the headless
  // interface. Called by the GUI thread before it waits for the threads.
  void Close();

  void StatusText(int part, const std::string& text) override;
  int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
  void Beep(unsigned frequency, unsigned duration_ms) override;
  void MenuState(int command, bool enabled) override;
  int ChooseDependent(const std::vector<std::string>& names) override;
  void Quit() override;
  int ManualPrice(std::int64_t* cents) override;
  bool OperatorPresent() override { return !closed_.load(); }
  void PostCommand(int command) override;
  // The download window, shown by the GUI thread for the update thread
  // (queued: the update never waits for the window).
  void DownloadOpen() override;
  void DownloadProgress(int percent, const std::string& status, const std::string& message) override;
  void DownloadClose() override;

 private:
  struct Pending;
  bool OnGuiThread() const;
  // Runs fn on the GUI thread later (queued), unless closed.
  void Queue(std::function<void()> fn);
  // Runs ask on the GUI thread and waits for its answer; `unattended`
  // answers when the interface is (or becomes) closed.
  int Ask(std::function<int()> ask, std::function<int()> unattended);

  QPointer<MainWindow> view_;
  QPointer<DownloadDialog> download_;
  DependentChooser chooser_ = nullptr;
  HeadlessUi headless_;
  std::atomic<bool> closed_{false};
  std::mutex mu_;
  std::vector<std::shared_ptr<Pending>> pending_;
};
