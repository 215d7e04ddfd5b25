// The service manager of a terminal run as a notify service (systemd): its
// readiness, a status line, its stop, and the watchdog's keep-alives. Every
// call does nothing when the process was not started by a service manager
// that listens (no NOTIFY_SOCKET), so the terminal calls them everywhere.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Start-up has ended and the terminal works; `status` is its first status
// line.
void ServiceReady(const std::string& status);
// What the terminal is doing, for `systemctl status`; sent only when it
// differs from the last one sent, and not after ServiceStopping.
void ServiceStatus(const std::string& status);
// The orderly stop has begun: "Encerrando" is the status line from now on
// (the keep-alives of the stop's waits carry no other).
void ServiceStopping();
// The terminal could not start and ends with a failure status: the reason
// as its status line, with the system error (ERRNO=) when there is one.
void ServiceStartFailed(const std::string& status, int error);

// Standard error as the journal takes it. Under systemd the service's
// standard error is a stream of the journal (JOURNAL_STREAM names it), which
// reads a "<N>" prefix as the line's priority (syslog's: 3 error, 4
// warning); elsewhere (a terminal, a file) the line starts with the
// program's name instead ("zolt-pdv: ...", a warning "zolt-pdv: aviso: ...").
constexpr int PRIORITY_ERROR = 3;
constexpr int PRIORITY_WARNING = 4;
// Whether standard error is the journal's stream.
bool StandardErrorIsJournal();
// Writes one line (the text without a line break) to standard error with its
// priority.
void WriteStandardError(int priority, const std::string& text);

// The watchdog. One thread keeps the service alive: the one that called
// BecomeWatchdogKeeper (the poll thread). ServiceKeepAlive from that thread
// tells the manager that it still turns, at most once per keep-alive
// interval (a quarter of the manager's watchdog time, at most a second);
// from any other thread, or without a watchdog, it does nothing. A keeper
// that stops turning stops the keep-alives, and the manager restarts the
// service.
void BecomeWatchdogKeeper();
void LeaveWatchdogKeeper();
bool WatchdogKeeper();
void ServiceKeepAlive();
// The keeper's status line, looked at with each keep-alive, so that the
// status follows a long transaction too (sent when it changed). It must read
// only what no wait of the keeper holds. Null: none.
void SetServiceStatusSource(std::string (*source)());
// The longest the keeper may wait before its next keep-alive, in
// milliseconds: 0 without a watchdog.
std::int64_t KeepAliveIntervalMs();

}  // namespace platform
