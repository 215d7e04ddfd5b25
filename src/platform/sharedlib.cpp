/*
 * Wraps the dynamic loader and two process directory calls. SharedLibrary holds at most one dlopen
 * handle: Open closes any earlier one first, and Symbol answers null while none is held.
 * LibraryVersion reads the numbers after the last ".so." of the resolved file name.
 */
#include "platform/sharedlib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/fs.h"

namespace platform {

bool SharedLibrary::Open(const std::string& path, std::string* error, int* errnum) {
  Close();
  // Cleared first so that a failure which sets no errno is reported as ENOEXEC, not as a stale
  // value.
  errno = 0;
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_) return true;
  *errnum = errno != 0 ? errno : ENOEXEC;
  const char* text = ::dlerror();
  *error = text ? text : "";
  return false;
}

void* SharedLibrary::Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

void SharedLibrary::Close() {
  if (handle_) ::dlclose(handle_);
  handle_ = nullptr;
}

bool LibraryVersion(const std::string& path, int version[4]) {
  std::string name = BaseName(ResolvedPath(path));
  std::size_t so = name.rfind(".so.");
  if (so == std::string::npos) return false;
  const char* p = name.c_str() + so + 4;
  int parts[4] = {0, 0, 0, 0};
  // At most four dot-separated decimal parts. Example: "libx.so.5.0.2" gives 5, 0, 2, and the
  // missing fourth part stays 0. A fifth part fails.
  for (int i = 0; i < 4 && *p; ++i) {
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    if (end == p || v < 0 || v > INT_MAX) return false;
    parts[i] = static_cast<int>(v);
    p = end;
    if (*p == '.') ++p;
    else if (*p != '\0') return false;
  }
  if (*p != '\0') return false;
  for (int i = 0; i < 4; ++i) version[i] = parts[i];
  return true;
}

std::string CurrentDir() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

bool ChangeDir(const std::string& dir, int* errnum) {
  if (::chdir(dir.c_str()) == 0) return true;
  *errnum = errno;
  return false;
}

}  // namespace platform
