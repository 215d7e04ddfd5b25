#include "platform/filereplace.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace platform {

namespace {

bool Fail(int* error, int err = errno) {
  if (error) *error = err;
  return false;
}

std::string DirOf(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

}  // namespace

ReplacingFile::~ReplacingFile() { Abandon(); }

bool ReplacingFile::Open(const std::string& path, unsigned mode, int* error, std::string_view temp_prefix) {
  Abandon();
  const std::string dir = DirOf(path);
  // The name cannot be guessed, and a name that is taken (planted, or left
  // by a killed run) is never opened or followed: O_EXCL refuses it and
  // another is drawn.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return Fail(error);
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random));
    std::string tmp = dir + std::string(temp_prefix) + suffix;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      fd_.reset(fd);
      path_ = path;
      tmp_ = tmp;
      return true;
    }
    if (errno != EEXIST) return Fail(error);
  }
  return Fail(error, EEXIST);
}

bool ReplacingFile::Write(std::string_view data, int* error) {
  if (!fd_.valid()) return Fail(error, EBADF);
  while (!data.empty()) {
    ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(error);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ReplacingFile::Commit(int* error) {
  if (!fd_.valid()) return Fail(error, EBADF);
  if (::fsync(fd_.get()) != 0 || ::close(fd_.release()) != 0 || ::rename(tmp_.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    Abandon();
    return Fail(error, err);
  }
  tmp_.clear();
  SyncDirectory(DirOf(path_));
  return true;
}

void ReplacingFile::Abandon() {
  fd_.reset();
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
  tmp_.clear();
}

bool LinkPath(const std::string& existing, const std::string& link, int* error) {
  return ::link(existing.c_str(), link.c_str()) == 0 || Fail(error);
}

int FileMode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

bool SetFileMode(const std::string& path, unsigned mode, int* error) {
  return ::chmod(path.c_str(), mode) == 0 || Fail(error);
}

bool SyncDirectory(const std::string& dir) {
  UniqueFd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return d.valid() && ::fsync(d.get()) == 0;
}

bool RemovePath(const std::string& path, int* error) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT || Fail(error);
}

}  // namespace platform
