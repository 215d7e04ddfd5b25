#include "simlog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "base/carddata.h"
#include "platform/clock.h"

namespace centralsim {

namespace {

std::mutex g_lock;
std::atomic<bool> g_quiet{false};

void Write(const char* level, const char* format, va_list args) {
  char text[2048];
  std::vsnprintf(text, sizeof text, format, args);
  // The card numbers and tracks of the requests served are noted: the log
  // shows them masked as the terminal's own log does.
  const std::string shown = MaskedCardData(text);
  platform::LocalTime t = platform::ToLocal(platform::NowMs());
  std::lock_guard<std::mutex> lock(g_lock);
  std::fprintf(stderr, "%02d:%02d:%02d.%03d central-sim%s %s\n", t.hour, t.minute, t.second, t.millisecond, level,
               shown.c_str());
  std::fflush(stderr);
}

}  // namespace

void SetLogQuiet(bool quiet) { g_quiet.store(quiet); }

void SimLog(const char* format, ...) {
  if (g_quiet.load()) return;
  va_list args;
  va_start(args, format);
  Write(":", format, args);
  va_end(args);
}

void SimWarn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(" warning:", format, args);
  va_end(args);
}

}  // namespace centralsim
