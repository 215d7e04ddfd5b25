// Helpers shared by the tests: a temporary terminal directory, a user
// interface that records what it was asked, and file helpers.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/ui.h"
#include "platform/clock.h"

namespace testing_support {

// A field of a packed record as a value (a reference to it may be misaligned).
template <typename T>
T Val(T value) {
  return value;
}

// A fresh directory under the system's temporary directory, removed with its
// contents at the end of the test. Setting it as the terminal's directory
// points WorkingDir() at it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }  // with trailing '/'
  std::string File(const std::string& name) const { return path_ + name; }
  void UseAsWorkingDir() const;

 private:
  std::string path_;
};

// Records every call; message boxes answer `answer` (default: the box's
// default button as the headless interface would).
class RecordingUi : public Ui {
 public:
  struct Box {
    std::string text, caption;
    unsigned style;
  };
  void StatusText(int part, const std::string& text) override;
  int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
  void Beep(unsigned, unsigned) override;
  void MenuState(int command, bool enabled) override;
  int ChooseDependent(const std::vector<std::string>& names) override;
  void Quit() override;
  int ManualPrice(std::int64_t* cents) override;
  void DownloadOpen() override;
  void DownloadProgress(int percent, const std::string& status, const std::string& message) override;
  void DownloadClose() override;
  bool OperatorPresent() override { return operator_present; }
  void PostCommand(int command) override;

  std::vector<Box> boxes() const;
  std::vector<int> posted() const;
  std::vector<std::string> statuses() const;
  int MenuEnabled(int command) const;  // -1 never set, 0 greyed, 1 enabled
  int beeps() const;
  int quits() const;
  int manual_prices() const;  // times the manual price screen was opened
  // The download window's calls: "open", "<percent>% <status> | <message>",
  // "close".
  std::vector<std::string> downloads() const;

  int answer = 0;            // 0: default button
  std::deque<int> answers;   // taken first, one per message box
  int dependent_choice = -1;
  std::int64_t manual_price = -1;  // typed on the manual price screen; -1 cancels
  // Run at each step of the download window (the operator's Cancel).
  std::function<void()> on_download_progress;
  std::atomic<bool> operator_present{false};

 private:
  mutable std::mutex mu_;
  std::vector<Box> boxes_;
  std::vector<std::string> statuses_;
  std::vector<std::pair<int, bool>> menus_;
  std::vector<int> posted_;
  int beeps_ = 0;
  int quits_ = 0;
  int manual_prices_ = 0;
  std::vector<std::string> downloads_;
};

// Installs a UI for the life of the object.
class ScopedUi {
 public:
  explicit ScopedUi(Ui* ui) { SetUi(ui); }
  ~ScopedUi() { SetUi(nullptr); }
};

// Installs a fixed clock for the life of the object.
class ScopedClock {
 public:
  ScopedClock() { platform::SetClock(&clock); }
  ~ScopedClock() { platform::SetClock(nullptr); }
  platform::FixedClock clock;
};

// Fills a fixed-width record field with a UTF-8 text as Windows-1252, the
// rest NUL; a longer text is cut.
void PutField(char* field, std::size_t width, const std::string& utf8);
template <std::size_t N>
void PutField(char (&field)[N], const std::string& utf8) {
  PutField(field, N, utf8);
}

std::string ReadAll(const std::string& path);
// Today's log with the date, time and thread of each line taken away and the
// pieces put back together, so that a message longer than one line can be
// looked for whole (the blanks that ended a piece are lost).
std::string JoinedLog();
std::vector<std::string> ReadLines(const std::string& path, const std::string& separator = "\r\n");

}  // namespace testing_support
