/*
 * Reports facts about the machine and the process, mostly from /proc text and the environment.
 * GetMemoryStatus reads /proc/meminfo and /proc/self/status through ProcText and ProcValue, so an
 * unreadable file gives zero figures rather than an error.
 */
#include "platform/sysinfo.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fs.h"

namespace platform {

std::string ComputerName() {
  char buf[256] = {};
  // Passing one byte less than the buffer keeps its last zeroed byte as a terminator even when a
  // long name is cut without one.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

namespace {

// Value of a "Key: value kB" line of a /proc file's text, in bytes; 0 when
// the key is not there.
std::int64_t ProcValue(const std::string& text, const char* key) {
  const std::size_t klen = std::strlen(key);
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    // The length test keeps the colon index inside the line; the colon test stops a key from
    // matching a longer key it begins, such as "Swap" against "SwapTotal".
    if (end - pos > klen && text.compare(pos, klen, key) == 0 && text[pos + klen] == ':') {
      long long v = 0;
      std::sscanf(text.c_str() + pos + klen + 1, "%lld", &v);
      // "MemTotal:  8000 kB" gives 8000 * 1024 = 8192000; the unit itself is not checked.
      return static_cast<std::int64_t>(v) * 1024;
    }
    pos = end + 1;
  }
  return 0;
}

std::string ProcText(const char* file) {
  std::string text;
  if (!ReadFile(file, &text)) text.clear();
  return text;
}

}  // namespace

MemoryStatus GetMemoryStatus() {
  MemoryStatus m;
  const std::string meminfo = ProcText("/proc/meminfo");
  m.total_phys = ProcValue(meminfo, "MemTotal");
  m.avail_phys = ProcValue(meminfo, "MemAvailable");
  std::int64_t swap_total = ProcValue(meminfo, "SwapTotal");
  std::int64_t swap_free = ProcValue(meminfo, "SwapFree");
  m.total_pagefile = m.total_phys + swap_total;
  m.avail_pagefile = m.avail_phys + swap_free;
  // With 8192000 total and 2048000 available: (8192000 - 2048000) * 100 / 8192000 = 75.
  if (m.total_phys > 0) m.load_percent = (m.total_phys - m.avail_phys) * 100 / m.total_phys;
  struct rlimit rl;
  std::int64_t vm_size = ProcValue(ProcText("/proc/self/status"), "VmSize");
  if (::getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
    m.total_virtual = static_cast<std::int64_t>(rl.rlim_cur);
  } else {
    m.total_virtual = std::int64_t{1} << 47;  // user address space of x86-64
  }
  // An unreadable status file gives VmSize 0, so all of total_virtual counts as available.
  m.avail_virtual = m.total_virtual - vm_size;
  return m;
}

bool DisplayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void KillSelf() {
  ::kill(::getpid(), SIGKILL);
  std::abort();
}

std::vector<std::string> ProcessArguments(int pid) {
  std::vector<std::string> args;
  std::string text;
  if (pid <= 0 || !ReadFile("/proc/" + std::to_string(pid) + "/cmdline", &text)) return args;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    args.push_back(text.substr(at, end - at));
    // Arguments are NUL-separated; the trailing NUL ends the loop without an empty last argument,
    // so "a\0b\0" gives {"a", "b"}.
    at = end + 1;
  }
  return args;
}

bool ProcessExists(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace platform
