#include "platform/service.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/clock.h"

namespace platform {

namespace {

std::mutex gStatusMu;
std::string gLastStatus;

// Keep-alive interval of the current keeper (0: no watchdog) and the time of
// the last keep-alive sent.
std::atomic<std::int64_t> gIntervalMs{0};
std::atomic<std::int64_t> gLastKeepAlive{0};
std::atomic<std::string (*)()> gStatusSource{nullptr};
thread_local bool tKeeper = false;

void Notify(const std::string& state) { sd_notify(0, state.c_str()); }

// Status lines are one line: a line break would end the field.
std::string OneLine(const std::string& status) {
  std::string line = status;
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
}

}  // namespace

void ServiceReady(const std::string& status) {
  std::lock_guard<std::mutex> lock(gStatusMu);
  gLastStatus = OneLine(status);
  Notify("READY=1\nSTATUS=" + gLastStatus);
}

// The fields of a notification that sends the status when it changed.
static std::string StatusField(const std::string& status) {
  std::string line = OneLine(status);
  if (line == gLastStatus) return std::string();
  gLastStatus = std::move(line);
  return "STATUS=" + gLastStatus;
}

void ServiceStatus(const std::string& status) {
  std::lock_guard<std::mutex> lock(gStatusMu);
  const std::string field = StatusField(status);
  if (!field.empty()) Notify(field);
}

void ServiceStopping() {
  std::lock_guard<std::mutex> lock(gStatusMu);
  gLastStatus = "Encerrando";
  Notify("STOPPING=1\nSTATUS=" + gLastStatus);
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
  std::string state = "WATCHDOG=1";
  if (std::string (*source)() = gStatusSource.load()) {
    std::lock_guard<std::mutex> lock(gStatusMu);
    const std::string field = StatusField(source());
    if (!field.empty()) state += "\n" + field;
    Notify(state);
    return;
  }
  Notify(state);
}

void SetServiceStatusSource(std::string (*source)()) { gStatusSource = source; }

std::int64_t KeepAliveIntervalMs() { return gIntervalMs.load(); }

}  // namespace platform
