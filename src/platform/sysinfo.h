// Facts about the machine and the process: host name, memory figures, and
// whether the session has a display for the screens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

std::string ComputerName();

// Memory figures in bytes (load in percent), read from /proc.
struct MemoryStatus {
  std::int64_t load_percent = 0;
  std::int64_t total_phys = 0;
  std::int64_t avail_phys = 0;
  std::int64_t total_pagefile = 0;  // physical memory plus swap
  std::int64_t avail_pagefile = 0;
  std::int64_t total_virtual = 0;   // address space of the process
  std::int64_t avail_virtual = 0;
};
MemoryStatus GetMemoryStatus();

// True when the session names a display for windows: an X or Wayland display,
// or a Qt platform chosen explicitly (the offscreen platform of the tests).
bool DisplayAvailable();
// The value of an environment variable; empty when it is not set.
std::string EnvironmentValue(const char* name);
// Ends the process at once with SIGKILL, as a power cut would: nothing is
// flushed or closed.
[[noreturn]] void KillSelf();

// The arguments a process was started with (/proc/<pid>/cmdline), the
// program first; empty when they cannot be read (the process has ended, or
// the system hides other users' processes).
std::vector<std::string> ProcessArguments(int pid);
// Whether a process of that id exists, also one of another user.
bool ProcessExists(int pid);

}  // namespace platform
