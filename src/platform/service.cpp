#include "platform/service.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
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

bool bWatchdogKeeper() { return tKeeper; }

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
