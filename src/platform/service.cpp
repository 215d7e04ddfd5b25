#include "platform/service.h"

#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <mutex>

#include "platform/clock.h"

namespace platform {

namespace {

std::mutex gStatusMu;
std::string gLastStatus;  // the last status line the manager received
// The orderly stop was announced: its status line stays, whatever the
// keep-alives of the stop's own waits would say (guarded by gStatusMu).
bool gStopping = false;

// Keep-alive interval of the current keeper (0: no watchdog) and the time of
// the last keep-alive sent.
std::atomic<std::int64_t> gIntervalMs{0};
std::atomic<std::int64_t> gLastKeepAlive{0};
std::atomic<std::string (*)()> gStatusSource{nullptr};
thread_local bool tKeeper = false;

// Status lines are one line: a line break would end the field.
std::string OneLine(const std::string& status) {
  std::string line = status;
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
}

// Sends `fields` (may be empty) with the status line when it differs from
// the last one the manager received. Under gStatusMu.
void NotifyWithStatus(std::string fields, const std::string& status) {
  std::string line = OneLine(status);
  const bool changed = line != gLastStatus;
  if (changed) fields += (fields.empty() ? "STATUS=" : "\nSTATUS=") + line;
  if (fields.empty()) return;
  if (sd_notify(0, fields.c_str()) > 0 && changed) gLastStatus = std::move(line);
}

}  // namespace

void ServiceReady(const std::string& status) {
  std::lock_guard<std::mutex> lock(gStatusMu);
  gLastStatus.clear();
  gStopping = false;
  NotifyWithStatus("READY=1", status);
}

void ServiceStatus(const std::string& status) {
  std::lock_guard<std::mutex> lock(gStatusMu);
  if (!gStopping) NotifyWithStatus(std::string(), status);
}

void ServiceStopping() {
  std::lock_guard<std::mutex> lock(gStatusMu);
  gLastStatus.clear();
  gStopping = true;
  NotifyWithStatus("STOPPING=1", "Encerrando");
}

void ServiceStartFailed(const std::string& status, int error) {
  std::lock_guard<std::mutex> lock(gStatusMu);
  gLastStatus.clear();
  NotifyWithStatus(error > 0 ? "ERRNO=" + std::to_string(error) : std::string(), status);
}

bool StandardErrorIsJournal() {
  // "DEVICE:INODE" of the stream systemd connected; standard error is it when
  // it was not redirected since.
  const char* stream = std::getenv("JOURNAL_STREAM");
  unsigned long long device = 0, inode = 0;
  struct stat st;
  return stream && std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 && ::fstat(STDERR_FILENO, &st) == 0 &&
         static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

void WriteStandardError(int priority, const std::string& text) {
  std::string line;
  if (StandardErrorIsJournal()) {
    line = (priority == PRIORITY_ERROR ? SD_ERR : SD_WARNING) + text;
  } else {
    line = std::string(program_invocation_short_name) + (priority == PRIORITY_ERROR ? ": " : ": aviso: ") + text;
  }
  line.push_back('\n');
  // One write, so that the lines of several threads never mix.
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void BecomeWatchdogKeeper() {
  std::uint64_t usec = 0;
  // Only a watchdog meant for this process (WATCHDOG_PID) counts.
  const bool on = sd_watchdog_enabled(0, &usec) > 0 && usec > 0;
  const std::int64_t interval = on ? std::clamp<std::int64_t>(static_cast<std::int64_t>(usec / 4000), 1, 1000) : 0;
  gIntervalMs = interval;
  gLastKeepAlive = 0;
  tKeeper = true;
  ServiceKeepAlive();
}

void LeaveWatchdogKeeper() { tKeeper = false; }

bool WatchdogKeeper() { return tKeeper; }

void ServiceKeepAlive() {
  const std::int64_t interval = gIntervalMs.load();
  if (!tKeeper || interval == 0) return;
  const std::int64_t now = MonotonicMs();
  const std::int64_t last = gLastKeepAlive.load();
  if (last != 0 && now - last < interval) return;
  gLastKeepAlive = now;
  if (std::string (*source)() = gStatusSource.load()) {
    std::lock_guard<std::mutex> lock(gStatusMu);
    if (gStopping) {
      sd_notify(0, "WATCHDOG=1");
    } else {
      NotifyWithStatus("WATCHDOG=1", source());
    }
  } else {
    sd_notify(0, "WATCHDOG=1");
  }
}

void SetServiceStatusSource(std::string (*source)()) { gStatusSource = source; }

std::int64_t KeepAliveIntervalMs() { return gIntervalMs.load(); }

}  // namespace platform
