/*
 * Implements the shared test helpers: a temporary directory made with mkdtemp and removed
 * recursively, a UI double that records each call, and readers that split files into lines and
 * strip log prefixes. Every recorded list and counter of RecordingUi is guarded by the one mutex
 * mu_. Accessors return copies taken under that lock, so a test can read them while worker threads
 * still call the UI. Message boxes answer from the queue, then the fixed answer, then the style's
 * default button.
 */
#include "support/testing.h"

#include <stdlib.h>

#include <filesystem>

#include <algorithm>
#include <cstring>

#include "base/cp1252.h"
#include "base/log.h"
#include "base/state.h"
#include "platform/fs.h"

namespace testing_support {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // TMPDIR counts only when set and non-empty; mkdtemp rewrites the six X's in place, which is why
  // the template is a mutable std::string.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zolt-test-XXXXXX";
  char* made = ::mkdtemp(tmpl.data());
  // When mkdtemp fails the path falls back to "/tmp/", which the destructor's length check then
  // declines to remove.
  path_ = platform::WithTrailingSlash(made ? made : "/tmp");
}

TempDir::~TempDir() {
  std::error_code ec;
  // "/tmp/" is exactly 5 characters, so the fallback never has all of /tmp removed; errors land in
  // ec so the destructor never throws.
  if (path_.size() > 5) std::filesystem::remove_all(path_, ec);
}

void TempDir::UseAsWorkingDir() const { UseWorkingDir(path_); }

void RecordingUi::StatusText(int part, const std::string& text) {
  std::lock_guard<std::mutex> l(mu_);
  // Only the first status part is recorded; other parts are dropped.
  if (part == 0) statuses_.push_back(text);
}

int RecordingUi::MessageBox(const std::string& text, const std::string& caption, unsigned style) {
  std::lock_guard<std::mutex> l(mu_);
  boxes_.push_back({text, caption, style});
  // Answer order: a queued answer first, then a nonzero fixed answer, then the default button;
  // e.g. an MB_YESNO box with MB_DEFBUTTON2 answers IDNO.
  if (!answers.empty()) {
    int a = answers.front();
    answers.pop_front();
    return a;
  }
  if (answer) return answer;
  // The low four bits of a Windows style select the button set; any set other than Yes/No answers
  // IDOK.
  if ((style & 0xF) == MB_YESNO) return (style & MB_DEFBUTTON2) ? IDNO : IDYES;
  return IDOK;
}

void RecordingUi::Beep(unsigned, unsigned) {
  std::lock_guard<std::mutex> l(mu_);
  ++beeps_;
}

void RecordingUi::MenuState(int command, bool enabled) {
  std::lock_guard<std::mutex> l(mu_);
  menus_.emplace_back(command, enabled);
}

int RecordingUi::ChooseDependent(const std::vector<std::string>&) { return dependent_choice; }

void RecordingUi::Quit() {
  std::lock_guard<std::mutex> l(mu_);
  ++quits_;
}

int RecordingUi::ManualPrice(std::int64_t* cents) {
  std::lock_guard<std::mutex> l(mu_);
  ++manual_prices_;
  // A negative manual_price acts as the operator cancelling: 0 is returned and *cents is left as
  // it was, but the screen is still counted.
  if (manual_price < 0) return 0;
  *cents = manual_price;
  return 1;
}

int RecordingUi::manual_prices() const {
  std::lock_guard<std::mutex> l(mu_);
  return manual_prices_;
}

void RecordingUi::PostCommand(int command) {
  std::lock_guard<std::mutex> l(mu_);
  posted_.push_back(command);
}

std::vector<int> RecordingUi::posted() const {
  std::lock_guard<std::mutex> l(mu_);
  return posted_;
}

std::vector<RecordingUi::Box> RecordingUi::boxes() const {
  std::lock_guard<std::mutex> l(mu_);
  return boxes_;
}

std::vector<std::string> RecordingUi::statuses() const {
  std::lock_guard<std::mutex> l(mu_);
  return statuses_;
}

int RecordingUi::MenuEnabled(int command) const {
  std::lock_guard<std::mutex> l(mu_);
  // Scanned newest first, so the latest MenuState call for a command decides.
  for (auto it = menus_.rbegin(); it != menus_.rend(); ++it)
    if (it->first == command) return it->second ? 1 : 0;
  return -1;
}

int RecordingUi::beeps() const {
  std::lock_guard<std::mutex> l(mu_);
  return beeps_;
}

int RecordingUi::quits() const {
  std::lock_guard<std::mutex> l(mu_);
  return quits_;
}

void RecordingUi::DownloadOpen() {
  std::lock_guard<std::mutex> l(mu_);
  downloads_.push_back("open");
}

void RecordingUi::DownloadProgress(int percent, const std::string& status, const std::string& message) {
  {
    std::lock_guard<std::mutex> l(mu_);
    downloads_.push_back(std::to_string(percent) + "% " + status + " | " + message);
  }
  // The callback runs after the lock is released, so it may call the recording accessors, which
  // take mu_ again, without deadlocking.
  if (on_download_progress) on_download_progress();
}

void RecordingUi::DownloadClose() {
  std::lock_guard<std::mutex> l(mu_);
  downloads_.push_back("close");
}

std::vector<std::string> RecordingUi::downloads() const {
  std::lock_guard<std::mutex> l(mu_);
  return downloads_;
}

std::string ReadAll(const std::string& path) {
  std::string s;
  platform::ReadFile(path, &s);
  return s;
}

std::vector<std::string> ReadLines(const std::string& path, const std::string& sep) {
  std::string s = ReadAll(path);
  std::vector<std::string> lines;
  std::size_t pos = 0;
  // A trailing separator yields no empty last line, while empty lines between separators are kept;
  // e.g. "a\r\n\r\nb\r\n" gives "a", "", "b", and an empty file gives nothing.
  while (pos <= s.size()) {
    std::size_t next = s.find(sep, pos);
    if (next == std::string::npos) {
      if (pos < s.size()) lines.push_back(s.substr(pos));
      break;
    }
    lines.push_back(s.substr(pos, next - pos));
    pos = next + sep.size();
  }
  return lines;
}

void PutField(char* field, std::size_t width, const std::string& utf8) {
  const std::string text = Utf8ToCp1252(utf8);
  std::memset(field, 0, width);
  // A shorter text leaves the rest NUL; a text as long as the field or longer fills it with no
  // terminating NUL.
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

std::string JoinedLog() {
  std::string out;
  for (const std::string& line : ReadLines(LogFilePath())) {
    // Everything up to and including the first ">> " is dropped; a line without it is kept whole,
    // and the pieces are joined with no separator.
    std::size_t head = line.find(">> ");
    out += head == std::string::npos ? line : line.substr(head + 3);
  }
  return out;
}

}  // namespace testing_support
