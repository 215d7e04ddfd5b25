// The daily diagnostic log (one file per day in the terminal's directory,
// "YYYY-MM-DD.F00"), the separator, the memory-status block, the error report
// with its last-error text, the clean-up of old logs and the modem driver's
// log entry. Writes are serialized by one lock; the day's file is kept open
// for appending (opened again when the day changes or the file was moved or
// removed) and every call's lines reach it with one write before the call
// returns.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr std::size_t LAST_ERROR_LEN = 255;

// printf-style; "%f" is written as the literal text "&f" and consumes no
// argument. The message is cut into 60-character lines, each with its own
// timestamp and the thread index.
void Log(unsigned dwThread, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogV(unsigned dwThread, const char* format, va_list args);

// Whether anything is logged at all: false while the terminal's directory is
// not set (and nothing is mirrored), so that callers can skip building what
// they would log.
bool LogEnabled();

// Texts logged together (the lines of one field, of one hex dump): each is
// a message as Log writes it, and all of them reach the file with one write
// when the block ends.
class LogBlock {
 public:
  explicit LogBlock(unsigned dwThread) : thread_(dwThread) {}
  ~LogBlock();
  LogBlock(const LogBlock&) = delete;
  LogBlock& operator=(const LogBlock&) = delete;
  void Line(std::string_view text);

 private:
  unsigned thread_;
  std::string lines_;
  std::vector<std::size_t> ends_;
};

// Writes the control characters of a text (bytes below 32 and DEL) as the
// escapes \r, \n, \t and \xHH (a backslash and letters), so that a text from outside (a
// host, a file, a device, another program) cannot end a log line and forge
// the next. Every log writer applies it.
void EscapeControlChars(std::string* text);

// Logs a text only the first time this process is asked to (a fault that
// would otherwise fill the log at every attempt); false when it was logged
// before.
bool LogOnce(unsigned dwThread, const std::string& text);

// Blank line, a line of 50 underscores, then the text.
void LogSeparator(unsigned dwThread, const char* text);

// "Memory Status: file(line)" followed by the memory figures.
void LogMemoryStatus(unsigned dwThread, const char* source_file, int line);
// The file's name without its directories, so that no path of the machine
// that built the program is in it.
#define LOG_MEMORY_STATUS(thread) LogMemoryStatus((thread), __FILE_NAME__, __LINE__)

// Logs "Error: <message>", keeps the message as the last-error text and, when
// an operator is expected (and the thread's transaction is not quiet), shows
// it in a message box; then beeps. The message also goes to standard error
// as an error, or as a warning while the transaction is quiet (an attempt
// that is retried, the automatic initialization).
void ErrorReport(unsigned dwThread, const char* message);
// ErrorReport for a refusal of what the terminal was asked (the host's
// answer, a command file's content, an operator's entry): told to the
// operator and the automation software as an error is, but not a fault of
// the terminal, so it stays out of standard error.
void RefusalReport(unsigned dwThread, const char* message);

// Errors and warnings of the terminal also go to standard error (the
// journal, under a service manager, with their priorities: see
// platform/service.h), card data and passwords masked as in the log and
// control characters made blanks; not the log's other lines. The same text
// again within a minute is only counted, and the count said with the next
// one. Off until the program turns it on (its entry points do; tests that
// run the terminal in their own process leave it off).
void SetErrorsToStandardError(bool on);
// Log, and the message to standard error as an error or a warning.
void LogError(unsigned dwThread, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogWarning(unsigned dwThread, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Keeps the message as the last-error text (for the automation responses)
// without a message box, a beep or an "Error:" log line.
void SetLastErrorText(const char* message);

// The last-error text of the calling thread's transaction (base/transaction.h):
// 255 characters, blank-padded, printable ASCII only.
std::string LastErrorText();
// Clears the last-error text to blanks.
void ClearLastError();

// Deletes the log files "*.F<nn>" of the terminal's directory whose names sort
// at or before the cut-off date `days` back (every month counted as 31 days).
void LogCleanup(int file_number, int days);
// The cut-off file name LogCleanup uses today.
std::string LogCleanupCutoff(int file_number, int days);

// Log entry used by the modem driver: formats into 1 024 characters, drops
// leading CR and LF and logs with thread index 0.
void LogModem(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Path of today's log file; empty while the terminal's directory is not set
// (nothing is written then).
std::string LogFilePath();
