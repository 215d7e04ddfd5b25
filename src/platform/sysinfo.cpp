#include "platform/sysinfo.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace platform {

std::string ComputerName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

namespace {

// Reads "Key: value kB" lines of a /proc file; values are returned in bytes.
std::int64_t ProcValue(const char* file, const char* key) {
  FILE* f = std::fopen(file, "r");
  if (!f) return 0;
  char line[256];
  std::int64_t value = 0;
  size_t klen = std::strlen(key);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, key, klen) == 0 && line[klen] == ':') {
      long long v = 0;
      std::sscanf(line + klen + 1, "%lld", &v);
      value = static_cast<std::int64_t>(v) * 1024;
      break;
    }
  }
  std::fclose(f);
  return value;
}

}  // namespace

MemoryStatus GetMemoryStatus() {
  MemoryStatus m;
  m.total_phys = ProcValue("/proc/meminfo", "MemTotal");
  m.avail_phys = ProcValue("/proc/meminfo", "MemAvailable");
  std::int64_t swap_total = ProcValue("/proc/meminfo", "SwapTotal");
  std::int64_t swap_free = ProcValue("/proc/meminfo", "SwapFree");
  m.total_pagefile = m.total_phys + swap_total;
  m.avail_pagefile = m.avail_phys + swap_free;
  if (m.total_phys > 0) m.load_percent = (m.total_phys - m.avail_phys) * 100 / m.total_phys;
  struct rlimit rl;
  std::int64_t vm_size = ProcValue("/proc/self/status", "VmSize");
  if (::getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
    m.total_virtual = static_cast<std::int64_t>(rl.rlim_cur);
  } else {
    m.total_virtual = std::int64_t{1} << 47;  // user address space of x86-64
  }
  m.avail_virtual = m.total_virtual - vm_size;
  return m;
}

}  // namespace platform
