// The main window of the terminal with screens ("Zoltara - Sistema PDV"):
// menu 101, the accelerators of table 121 and the main-window keys, the
// command table's dispatch with its conditions, the button bar, the status
// bar 1301 with the activity text, the notification-area icon with menu 105,
// the white background with our picture, the busy cursor, the placement of
// [Tela], the housekeeping timer, the service reset and the orderly exit with
// the poll thread's handshake. It runs the start-up sequence and owns the one
// open modeless screen (ghDlgAtivo).
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <initializer_list>
#include <map>
#include <vector>

#include "forms/commands.h"
#include "screens/screen.h"

class ButtonBar;
class QAction;
class QListWidget;
class QMenu;
class QSystemTrayIcon;
class QtUi;
struct CommandSpec;

// An item of a menu: its command id and text (id 0: a separator).
struct MenuItem {
  int id;
  const char* text;
};

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QtUi* ui);
  ~MainWindow() override;

  // The one main window (null before it is made and after it is gone).
  static MainWindow* Instance();

  // Runs the start-up sequence: log clean-up and banner, then the sequence
  // with the window's own steps (frame, setup request, placement, shown).
  // 0; 1 when the database cannot be opened; 2 when a thread of the
  // terminal could not be created (the window is then already left).
  int Start();

  // Runs a command as the menus, accelerators, tray and button bar do.
  void Command(int id);
  // A command posted from another thread (the poll thread's IDM_SETUP).
  void RunPostedCommand(int id);
  // Ends the terminal without the exit question (a worker could not be
  // started, a stop signal): the poll thread is told, then the window goes.
  void LeaveWithoutAsking();
  // Restored, in front and active (a second start, the tray's double-click).
  void BringBack();

  // What the Ui shows (GUI thread).
  void ShowStatus(int part, const QString& text);
  void SetCommandEnabled(int id, bool enabled);
  QString StatusText(int part) const;

  // Opens a modeless screen as the open screen (ghDlgAtivo), with the
  // command's parameter; it stays the open screen until it finishes.
  void OpenModeless(const ScreenKind& kind, int param);
  // The open modeless screen (ghDlgAtivo), or null.
  OperatorScreen* ActiveScreen() const { return active_screen_; }
  // The progress screen's list, which receives a copy of every activity
  // text while it is open (null: none).
  void SetProgressList(QListWidget* list);
  ButtonBar* buttonBar() const { return button_bar_; }
  QMenu* trayMenu() const { return tray_menu_; }
  // The menu or tray action of a command (the first one made).
  QAction* action(int id) const;

  // The housekeeping timer (every 5 minutes: the daily closing check).
  QTimer& housekeepingTimer() { return housekeeping_; }

 signals:
  // The window has done the orderly stop; the process ends with this code.
  void terminated(int exitCode);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  enum class State { kStarting, kRunning, kRestarting, kLeaving, kGone };

  // Start-up steps the sequence calls through its hooks.
  void CreateFrame();
  void ShowFrame();
  void BuildMenus();
  void AddItems(QMenu* menu, std::initializer_list<MenuItem> items, const char* prefix);
  void BuildStatusBar();
  void BuildTray();

  // Command table actions.
  void Run(const CommandSpec& c);
  int OpenModal(const ScreenKind& kind, int param);
  bool ScreenAvailable(const ScreenKind& kind);
  void PostToScreen(int id);
  void Exit();
  void Disconnect();
  void ResetWindow();
  void Update();
  void ShowCancelResultPreview();
  friend const std::vector<CommandSpec>& CommandTable();

  // Keys.
  bool Accelerator(QKeyEvent* key, QObject* target);
  void KeyClick();
  void ServiceKey(int digit);

  void RefreshActivity();
  void WatchActivity();
  void Housekeeping();
  void SavePlacement();
  void ApplyPlacement();
  void WaitForPollThread(void (MainWindow::*then)());
  void OnStopWait();
  void Restart();
  void Destroy();
  bool TrayAvailable() const;

  QtUi* ui_;
  State state_ = State::kStarting;
  ButtonBar* button_bar_ = nullptr;
  QLabel* status_[3] = {};
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* tray_menu_ = nullptr;
  std::multimap<int, QAction*> actions_;
  QPointer<OperatorScreen> active_screen_;
  QPointer<QListWidget> progress_list_;
  ServiceSequence service_;
  QTimer housekeeping_;  // 65524
  QTimer stop_wait_;     // 65521
  QTimer activity_watch_;
  QTimer signal_watch_;
  void (MainWindow::*after_stop_)() = nullptr;
  bool busy_shown_ = false;
  unsigned running_ = 0;  // the activity flags at the last look
  bool in_tray_ = false;
  bool no_tray_logged_ = false;
  bool setup_posted_ = false;
  QRect normal_;  // position (frame) and size of the window when last shown normal
  std::vector<const char*> missing_logged_;
};
