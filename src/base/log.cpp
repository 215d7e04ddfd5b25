#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/cp1252.h"
#include "base/state.h"
#include "base/ui.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/sysinfo.h"

namespace {

constexpr std::size_t kFormatScan = 10000;
constexpr std::size_t kMessageMax = 10000;
constexpr std::size_t kPiece = 60;

std::mutex g_log_lock;
bool g_blank_line = false;  // guarded by g_log_lock

std::mutex g_last_error_lock;
char g_last_error[LAST_ERROR_LEN + 1] = {};

bool DebugMirror() {
  static const bool on = std::getenv("ZOLT_DEBUG") != nullptr;
  return on;
}

// "%f" becomes "&f" (no floating-point value is ever logged); "%%" is kept as
// the escape it is, so "%%f" still prints "%f".
std::string FixFormat(const char* format) {
  std::string f(format, strnlen(format, kFormatScan));
  for (std::size_t i = 0; i + 1 < f.size(); ++i) {
    if (f[i] != '%') continue;
    if (f[i + 1] == '%') {
      ++i;
    } else if (f[i + 1] == 'f') {
      f[i] = '&';
    }
  }
  if (std::strlen(format) > kFormatScan) f.append(format + kFormatScan);
  return f;
}

std::string FormatMessage(const char* format, va_list args, std::size_t max) {
  std::string fmt = FixFormat(format);
  std::string msg(max, '\0');
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::vsnprintf(msg.data(), max, fmt.c_str(), args);
#pragma GCC diagnostic pop
  if (n < 0) n = 0;
  msg.resize(std::min<std::size_t>(static_cast<std::size_t>(n), max - 1));
  return msg;
}

// Length in bytes of the first `chars` characters of s (a UTF-8 sequence
// counts as one character; stray bytes count one each).
std::size_t PieceLength(const std::string& s, std::size_t from, std::size_t chars) {
  std::size_t i = from, count = 0;
  while (i < s.size() && count < chars) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return i - from;
}

void AppendLine(std::string* out, unsigned dwThread, const std::string& piece) {
  platform::LocalTime t = platform::NowLocal();
  char head[64];
  std::snprintf(head, sizeof head, "\r\n%02d-%02d-%02d %02d:%02d:%02d.%03d %u>> ", t.day, t.month, t.year, t.hour,
                t.minute, t.second, t.millisecond, dwThread);
  std::string line = head;
  line += piece;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  out->append(line);
}

void WriteMessage(unsigned dwThread, std::string msg) {
  while (!msg.empty() && (msg.back() == '\r' || msg.back() == '\n')) msg.pop_back();
  std::lock_guard<std::mutex> lock(g_log_lock);
  std::string out;
  if (g_blank_line) {
    out = "\r\n";
    g_blank_line = false;
  }
  for (std::size_t pos = 0; pos < msg.size();) {
    std::size_t len = PieceLength(msg, pos, kPiece);
    AppendLine(&out, dwThread, msg.substr(pos, len));
    pos += len;
  }
  const std::string path = LogFilePath();
  if (!out.empty() && !path.empty()) platform::AppendFile(path, out);
  if (DebugMirror()) {
    msg.push_back('\n');
    std::fwrite(msg.data(), 1, msg.size(), stderr);
  }
}

}  // namespace

std::string LogFilePath() {
  if (gszWorkingDir.empty()) return {};
  platform::LocalTime t = platform::NowLocal();
  char name[32];
  std::snprintf(name, sizeof name, "%04d-%02d-%02d.F00", t.year, t.month, t.day);
  return gszWorkingDir + name;
}

void LogV(unsigned dwThread, const char* format, va_list args) {
  WriteMessage(dwThread, FormatMessage(format, args, kMessageMax));
}

void Log(unsigned dwThread, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(dwThread, format, args);
  va_end(args);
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

void ErrorReport(unsigned dwThread, const char* message) {
  if (!message) message = "";
  Log(dwThread, "Error: %s", message);
  SetLastErrorText(message);
  if (gstPfix.PFIX_OPMODE != 1 && !gbSilencioso.load()) {
    GetUi().MessageBox(message, "ATENÇÃO", MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL);
  }
  GetUi().Beep(2, 1);
  platform::SleepMs(120);
}

void SetLastErrorText(const char* message) {
  // Kept as single-byte text so that every character takes one column in the
  // response files; accented letters become blanks.
  std::string bytes = Utf8ToCp1252(message ? message : "");
  std::lock_guard<std::mutex> lock(g_last_error_lock);
  std::memset(g_last_error, ' ', LAST_ERROR_LEN);
  g_last_error[LAST_ERROR_LEN] = '\0';
  for (std::size_t i = 0; i < bytes.size() && i < LAST_ERROR_LEN; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    g_last_error[i] = (c < 32 || c > 126) ? ' ' : static_cast<char>(c);
  }
}

std::string LastErrorText() {
  std::lock_guard<std::mutex> lock(g_last_error_lock);
  if (g_last_error[0] == '\0') return std::string(LAST_ERROR_LEN, ' ');
  return std::string(g_last_error, LAST_ERROR_LEN);
}

void ClearLastError() {
  std::lock_guard<std::mutex> lock(g_last_error_lock);
  std::memset(g_last_error, ' ', LAST_ERROR_LEN);
  g_last_error[LAST_ERROR_LEN] = '\0';
}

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
  if (gszWorkingDir.empty()) return;  // no directory of the terminal: nothing of its own to clean
  std::string cutoff = LogCleanupCutoff(file_number, days);
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, ".F%02d", file_number);
  const std::size_t slen = std::strlen(suffix);
  for (const std::string& name : platform::ListDir(gszWorkingDir)) {
    if (name.size() < slen || name.compare(name.size() - slen, slen, suffix) != 0) continue;
    if (name.compare(cutoff) <= 0) platform::POS_iDeleteFile(gszWorkingDir + name);
  }
}

void LogModem(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string msg = FormatMessage(format, args, 1024);
  va_end(args);
  std::size_t start = msg.find_first_not_of("\r\n");
  Log(0, "%s", start == std::string::npos ? "" : msg.c_str() + start);
}
