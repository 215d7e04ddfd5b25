#include "base/log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "base/carddata.h"
#include "base/cp1252.h"
#include "base/secrets.h"
#include "base/state.h"
#include "base/ui.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/service.h"
#include "platform/sysinfo.h"

namespace {

constexpr std::size_t kFormatScan = 10000;
constexpr std::size_t kMessageMax = 10000;
constexpr std::size_t kPiece = 60;
constexpr std::size_t kOnceMax = 256;
constexpr int kKeepDays = 30;  // the logs kept, today's included

std::mutex g_log_lock;
// Guarded by g_log_lock: the blank line asked by the separator, the day's
// file kept open (its directory, day and path), and the text of the lines
// being written.
bool g_blank_line = false;
platform::AppendingFile g_file;
std::string g_file_dir;
int g_file_day = 0;
std::string g_file_path;
std::string g_out;


bool DebugMirror() {
  static const bool on = std::getenv("ZOLT_DEBUG") != nullptr;
  return on;
}

// "%f" becomes "&f" (no floating-point value is ever logged); "%%" is kept as
// the escape it is, so "%%f" still prints "%f". Null when the format has no
// "%f" and is used as it is.
const char* FixFormat(const char* format, std::string* fixed) {
  const std::size_t scan = strnlen(format, kFormatScan);
  bool any = false;
  for (std::size_t i = 0; i + 1 < scan && !any; ++i) {
    if (format[i] != '%') continue;
    if (format[i + 1] == '%') {
      ++i;
    } else {
      any = format[i + 1] == 'f';
    }
  }
  if (!any) return nullptr;
  fixed->assign(format, scan);
  for (std::size_t i = 0; i + 1 < fixed->size(); ++i) {
    if ((*fixed)[i] != '%') continue;
    if ((*fixed)[i + 1] == '%') {
      ++i;
    } else if ((*fixed)[i + 1] == 'f') {
      (*fixed)[i] = '&';
    }
  }
  fixed->append(format + scan);
  return fixed->c_str();
}

// The text of a message, at most max - 1 bytes: a format without a
// conversion and "%s" take no formatting; any other is formatted into a
// buffer that the thread keeps.
std::string_view FormatMessage(const char* format, va_list args, std::size_t max) {
  if (std::strchr(format, '%') == nullptr) return std::string_view(format, strnlen(format, max - 1));
  if (std::strcmp(format, "%s") == 0) {
    va_list copy;
    va_copy(copy, args);
    const char* text = va_arg(copy, const char*);
    va_end(copy);
    if (!text) text = "(null)";
    return std::string_view(text, strnlen(text, max - 1));
  }
  thread_local std::string fixed;
  thread_local std::vector<char> buffer;
  if (buffer.size() < max) buffer.resize(max);
  const char* fmt = FixFormat(format, &fixed);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::vsnprintf(buffer.data(), max, fmt ? fmt : format, args);
#pragma GCC diagnostic pop
  if (n < 0) n = 0;
  return std::string_view(buffer.data(), std::min<std::size_t>(static_cast<std::size_t>(n), max - 1));
}

// Length in bytes of the first `chars` characters of s (a UTF-8 sequence
// counts as one character; stray bytes count one each).
std::size_t PieceLength(std::string_view s, std::size_t from, std::size_t chars) {
  std::size_t i = from, count = 0;
  while (i < s.size() && count < chars) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return i - from;
}

// At least `width` decimal digits, zero-filled (as "%0Nd" writes them).
void AppendNumber(std::string* out, int value, int width) {
  char digits[12];
  int n = 0;
  unsigned v = static_cast<unsigned>(value < 0 ? 0 : value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = n; i < width; ++i) out->push_back('0');
  while (n > 0) out->push_back(digits[--n]);
}

// "\r\nDD-MM-YYYY HH:MM:SS.": the part of a line's head that changes once
// a second.
void AppendDate(std::string* out, const platform::LocalTime& t) {
  out->append("\r\n");
  AppendNumber(out, t.day, 2);
  out->push_back('-');
  AppendNumber(out, t.month, 2);
  out->push_back('-');
  AppendNumber(out, t.year, 2);
  out->push_back(' ');
  AppendNumber(out, t.hour, 2);
  out->push_back(':');
  AppendNumber(out, t.minute, 2);
  out->push_back(':');
  AppendNumber(out, t.second, 2);
  out->push_back('.');
}

bool ControlChar(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// What may need more than the cut into lines: card data noted, a word that
// names a password, a control character.
bool NeedsCleaning(std::string_view msg) {
  if (CardDataNoted() || SecretKey(msg)) return true;
  for (char c : msg)
    if (ControlChar(c)) return true;
  return false;
}

// Adds the lines of one message to g_out: 60-character pieces, each after
// the head, trailing blanks removed.
void AppendMessage(std::string_view head, std::string_view msg) {
  // Line breaks around the message make no lines of their own.
  while (!msg.empty() && (msg.back() == '\r' || msg.back() == '\n')) msg.remove_suffix(1);
  while (!msg.empty() && (msg.front() == '\r' || msg.front() == '\n')) msg.remove_prefix(1);
  // Card numbers, tracks and passwords are masked in the whole message,
  // before it is cut into lines that could split them; control characters
  // (from a host, a file, a device or another program) are written as
  // escapes, so that no text can end a line and forge the next.
  thread_local std::string cleaned;
  if (NeedsCleaning(msg)) {
    cleaned.assign(msg);
    if (CardDataNoted()) MaskCardData(cleaned);
    MaskSecrets(cleaned);
    EscapeControlChars(&cleaned);
    msg = cleaned;
  }
  if (g_blank_line) {
    g_out.append("\r\n");
    g_blank_line = false;
  }
  for (std::size_t pos = 0; pos < msg.size();) {
    const std::size_t len = PieceLength(msg, pos, kPiece);
    const std::size_t line = g_out.size();
    g_out.append(head);
    g_out.append(msg.substr(pos, len));
    while (g_out.size() > line && g_out.back() == ' ') g_out.pop_back();
    pos += len;
  }
  if (DebugMirror()) {
    std::string mirror(msg);
    mirror.push_back('\n');
    std::fwrite(mirror.data(), 1, mirror.size(), stderr);
  }
}

// Writes g_out to the day's file with one write, opening the file again when
// the day changed or the file was moved or removed. Called with the lock.
void WriteOut(const platform::LocalTime& t) {
  if (g_out.empty() || WorkingDir().empty()) return;
  const int day = t.year * 10000 + t.month * 100 + t.day;
  const bool samePath = g_file.open() && day == g_file_day && g_file_dir == WorkingDir();
  // A terminal that runs for months cleans its old logs up whenever the day
  // changes, not only when it starts.
  const bool newDay = g_file_day != 0 && day > g_file_day && g_file_dir == WorkingDir();
  if (!samePath) {
    char name[32];
    std::snprintf(name, sizeof name, "%04d-%02d-%02d.F00", t.year, t.month, t.day);
    g_file_dir = WorkingDir();
    g_file_day = day;
    g_file_path = g_file_dir + name;
  }
  if (!samePath || g_file.Gone(g_file_path)) g_file.Open(g_file_path);
  if (g_file.open() && !g_file.Append(g_out)) g_file.Close();
  if (newDay) LogCleanup(0, kKeepDays);
}

bool Enabled() { return !WorkingDir().empty() || DebugMirror(); }

// The head of the lines of a call ("\r\nDD-MM-YYYY HH:MM:SS.mmm T>> "); its
// date and time up to the second is made again only when the second
// changes.
std::string_view Head(const platform::LocalTime& t, unsigned dwThread) {
  thread_local std::string head;
  thread_local platform::LocalTime made{0, 0, 0, -1, -1, -1, 0, 0};
  thread_local std::size_t dateLength = 0;
  if (t.second != made.second || t.minute != made.minute || t.hour != made.hour || t.day != made.day ||
      t.month != made.month || t.year != made.year) {
    head.clear();
    AppendDate(&head, t);
    made = t;
    dateLength = head.size();
  }
  head.resize(dateLength);
  AppendNumber(&head, t.millisecond, 3);
  head.push_back(' ');
  AppendNumber(&head, static_cast<int>(dwThread), 1);
  head.append(">> ");
  return head;
}

}  // namespace

void LogV(unsigned dwThread, const char* format, va_list args) {
  if (!Enabled()) return;
  const std::string_view msg = FormatMessage(format, args, kMessageMax);
  // The time is taken under the lock, so that the lines of the file keep
  // the order of their times.
  std::lock_guard<std::mutex> lock(g_log_lock);
  const platform::LocalTime t = platform::NowLocal();
  const std::string_view head = Head(t, dwThread);
  g_out.clear();
  AppendMessage(head, msg);
  WriteOut(t);
}

bool LogEnabled() { return Enabled(); }

std::string LogFilePath() {
  if (WorkingDir().empty()) return {};
  platform::LocalTime t = platform::NowLocal();
  char name[32];
  std::snprintf(name, sizeof name, "%04d-%02d-%02d.F00", t.year, t.month, t.day);
  return WorkingDir() + name;
}

void Log(unsigned dwThread, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(dwThread, format, args);
  va_end(args);
}

LogBlock::~LogBlock() {
  if (lines_.empty() || !Enabled()) return;
  std::lock_guard<std::mutex> lock(g_log_lock);
  const platform::LocalTime t = platform::NowLocal();
  const std::string_view head = Head(t, thread_);
  g_out.clear();
  std::size_t from = 0;
  for (std::size_t end : ends_) {
    AppendMessage(head, std::string_view(lines_).substr(from, end - from));
    from = end;
  }
  WriteOut(t);
}

void LogBlock::Line(std::string_view text) {
  lines_.append(text.substr(0, kMessageMax - 1));
  ends_.push_back(lines_.size());
}

void EscapeControlChars(std::string* text) {
  std::size_t i = 0;
  while (i < text->size() && !ControlChar((*text)[i])) ++i;
  if (i == text->size()) return;
  std::string out = text->substr(0, i);
  for (; i < text->size(); ++i) {
    const char c = (*text)[i];
    if (!ControlChar(c)) {
      out.push_back(c);
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += hex;
    }
  }
  *text = std::move(out);
}

bool LogOnce(unsigned dwThread, const std::string& text) {
  static std::mutex mu;
  static std::set<std::string> logged;
  {
    std::lock_guard<std::mutex> lock(mu);
    // Bounded: texts that differ every time (a pid, a time) cannot make it grow for ever.
    if (logged.size() >= kOnceMax) logged.clear();
    if (!logged.insert(text).second) return false;
  }
  Log(dwThread, "%s", text.c_str());
  return true;
}

void LogSeparator(unsigned dwThread, const char* text) {
  {
    std::lock_guard<std::mutex> lock(g_log_lock);
    g_blank_line = true;
  }
  Log(dwThread, "__________________________________________________");
  Log(dwThread, "%s", text);
}

void LogMemoryStatus(unsigned dwThread, const char* source_file, int line) {
  platform::MemoryStatus m = platform::GetMemoryStatus();
  std::string file = source_file ? platform::BaseName(source_file) : std::string();
  Log(dwThread, "Memory Status: %s(%d)", file.c_str(), line);
  Log(dwThread, "dwMemoryLoad    = %ld", static_cast<long>(m.load_percent));
  Log(dwThread, "dwTotalPhys     = %ld", static_cast<long>(m.total_phys));
  Log(dwThread, "dwAvailPhys     = %ld", static_cast<long>(m.avail_phys));
  Log(dwThread, "dwTotalPageFile = %ld", static_cast<long>(m.total_pagefile));
  Log(dwThread, "dwAvailPageFile = %ld", static_cast<long>(m.avail_pagefile));
  Log(dwThread, "dwTotalVirtual  = %ld", static_cast<long>(m.total_virtual));
  Log(dwThread, "dwAvailVirtual  = %ld", static_cast<long>(m.avail_virtual));
}

namespace {

std::atomic<bool> g_to_stderr{false};

// What went to standard error last, to count a text said again at once.
std::mutex g_stderr_lock;
std::string g_stderr_last;
int g_stderr_last_priority = 0;
std::int64_t g_stderr_last_at = 0;
int g_stderr_repeats = 0;
constexpr std::int64_t kRepeatWindowMs = 60000;

void ToStandardError(int priority, std::string text) {
  if (!g_to_stderr.load()) return;
  if (CardDataNoted()) MaskCardData(text);
  MaskSecrets(text);
  // One line: the host's texts put a CR between code and text.
  for (char& c : text)
    if (ControlChar(c)) c = ' ';
  std::lock_guard<std::mutex> lock(g_stderr_lock);
  const std::int64_t now = platform::MonotonicMs();
  if (text == g_stderr_last && priority == g_stderr_last_priority && now - g_stderr_last_at < kRepeatWindowMs) {
    ++g_stderr_repeats;
    return;
  }
  if (g_stderr_repeats > 0)
    platform::WriteStandardError(g_stderr_last_priority,
                                 "mensagem anterior repetida " + std::to_string(g_stderr_repeats) + " vezes");
  platform::WriteStandardError(priority, text);
  g_stderr_last = std::move(text);
  g_stderr_last_priority = priority;
  g_stderr_last_at = now;
  g_stderr_repeats = 0;
}

void Report(unsigned dwThread, const char* message, bool fault) {
  if (!message) message = "";
  Log(dwThread, "Error: %s", message);
  SetLastErrorText(message);
  // Quiet: an attempt that is not the last, the automatic initialization, a
  // transaction its screen abandoned.
  const bool quiet = ThisTransaction().quiet || TransactionCancelled();
  if (fault) ToStandardError(quiet ? platform::PRIORITY_WARNING : platform::PRIORITY_ERROR, message);
  if (!InPdvMode() && !quiet) {
    BeforeOperatorWait(dwThread);
    GetUi().MessageBox(message, "ATENÇÃO", MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL);
  }
  GetUi().Beep(2, 1);
  platform::SleepMs(120);
}

void LogWith(int priority, unsigned dwThread, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  LogV(dwThread, format, args);
  if (g_to_stderr.load()) ToStandardError(priority, std::string(FormatMessage(format, copy, kMessageMax)));
  va_end(copy);
}

}  // namespace

void ErrorReport(unsigned dwThread, const char* message) { Report(dwThread, message, true); }

void RefusalReport(unsigned dwThread, const char* message) { Report(dwThread, message, false); }

void SetErrorsToStandardError(bool on) { g_to_stderr = on; }

void LogError(unsigned dwThread, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogWith(platform::PRIORITY_ERROR, dwThread, format, args);
  va_end(args);
}

void LogWarning(unsigned dwThread, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogWith(platform::PRIORITY_WARNING, dwThread, format, args);
  va_end(args);
}

void SetLastErrorText(const char* message) {
  // Kept as single-byte text so that every character takes one column in the
  // response files; accented letters become blanks.
  std::string bytes = Utf8ToCp1252(message ? message : "");
  std::string text(LAST_ERROR_LEN, ' ');
  for (std::size_t i = 0; i < bytes.size() && i < LAST_ERROR_LEN; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    text[i] = (c < 32 || c > 126) ? ' ' : static_cast<char>(c);
  }
  ThisTransaction().lastError = std::move(text);
}

std::string LastErrorText() {
  const std::string& text = ThisTransaction().lastError;
  return text.empty() ? std::string(LAST_ERROR_LEN, ' ') : text;
}

void ClearLastError() { ThisTransaction().lastError.assign(LAST_ERROR_LEN, ' '); }

std::string LogCleanupCutoff(int file_number, int days) {
  platform::LocalTime t = platform::NowLocal();
  int year = t.year, month = t.month, day = t.day;
  int left = days;
  while (left > 0) {
    if (left < day) {
      day -= left;
      left = 0;
    } else {
      if (--month == 0) {
        month = 12;
        --year;
      }
      left -= day;
      day = 31;
    }
  }
  char name[32];
  std::snprintf(name, sizeof name, "%04d-%02d-%02d.F%02d", year, month, day, file_number);
  return name;
}

void LogCleanup(int file_number, int days) {
  if (WorkingDir().empty()) return;  // no directory of the terminal: nothing of its own to clean
  std::string cutoff = LogCleanupCutoff(file_number, days);
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ".F%02d", file_number);
  const std::size_t slen = std::strlen(suffix);
  for (const std::string& name : platform::ListDir(WorkingDir())) {
    if (name.size() < slen || name.compare(name.size() - slen, slen, suffix) != 0) continue;
    if (name.compare(cutoff) <= 0) platform::POS_iDeleteFile(WorkingDir() + name);
  }
}

void LogModem(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string msg(FormatMessage(format, args, 1024));
  va_end(args);
  std::size_t start = msg.find_first_not_of("\r\n");
  Log(0, "%s", start == std::string::npos ? "" : msg.c_str() + start);
}
