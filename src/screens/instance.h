// One terminal per directory, the screens' side. The directory's lock file
// decides which process is the terminal; the terminal with screens also
// listens on a local socket named for its directory, so that a second start
// can ask it to bring its window back before leaving.
#pragma once

#include <QObject>
#include <string>

class QLocalServer;

class InstanceChannel : public QObject {
  Q_OBJECT

 public:
  explicit InstanceChannel(QObject* parent = nullptr);

  // Listens for the directory (the first terminal); false when the socket
  // cannot be made (the terminal runs on without it).
  bool Listen(const std::string& workdir);
  // The second start: asks the terminal of the directory to show its window;
  // false when none answered within timeout_ms (a terminal without screens).
  static bool AskToShow(const std::string& workdir, int timeout_ms);

 signals:
  void showRequested();

 private:
  QLocalServer* server_;
};
