/*
 * Stages a replacement for a file under a random, exclusively created name beside it, then renames
 * it over the target, so a reader of the target sees either the old file or the complete new one.
 * Open must come first; then Write, ReadAt, SetMode, CopyCapabilities or Sync; then one of Commit,
 * Place or Abandon. A non-empty tmp_ means there is a temporary to remove. It is cleared after a
 * successful rename so that Abandon, which the destructor also runs, never unlinks what now sits
 * at the target.
 */
#include "platform/filereplace.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace platform {

namespace {

// Records the error and returns false, so `call() == 0 || Fail(error)` is true on success; the
// default argument takes errno as it stands at the call.
bool Fail(int* error, int err = errno) {
  if (error) *error = err;
  return false;
}

// Keeps the trailing slash so a name can be appended directly: "a/b/c" gives "a/b/", and a bare
// "c" gives "./".
std::string DirOf(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

}  // namespace

ReplacingFile::~ReplacingFile() { Abandon(); }

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::move(other.path_)), tmp_(std::move(other.tmp_)) {
  // The source keeps no names, so its destructor's Abandon unlinks nothing that now belongs here.
  other.path_.clear();
  other.tmp_.clear();
}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept {
  if (this != &other) {
    Abandon();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
    tmp_ = std::move(other.tmp_);
    other.path_.clear();
    other.tmp_.clear();
  }
  return *this;
}

bool ReplacingFile::Open(const std::string& path, unsigned mode, int* error, std::string_view temp_prefix) {
  Abandon();
  const std::string dir = DirOf(path);
  // The name cannot be guessed, and a name that is taken (planted, or left
  // by a killed run) is never opened or followed: O_EXCL refuses it and
  // another is drawn.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint64_t random = 0;
    // A short or failed draw ends Open with getrandom's errno.
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return Fail(error);
    char suffix[17];
    // Exactly 16 hex digits plus the terminator fill suffix: 255 becomes "00000000000000ff".
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random));
    std::string tmp = dir + std::string(temp_prefix) + suffix;
    int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      fd_.reset(fd);
      path_ = path;
      tmp_ = tmp;
      return true;
    }
    // Only a taken name draws again; any other error ends the attempts at once.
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
  // The data reaches disk before the rename, so the target never names a partly written file. The
  // descriptor is released before close, so after any failure Abandon has only the temporary name
  // left to unlink.
  if (::fsync(fd_.get()) != 0 || ::close(fd_.release()) != 0 || ::rename(tmp_.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    Abandon();
    return Fail(error, err);
  }
  // Cleared so the destructor leaves the renamed file alone; a failed directory sync is not
  // reported.
  tmp_.clear();
  SyncDirectory(DirOf(path_));
  return true;
}

bool ReplacingFile::ReadAt(std::int64_t offset, std::size_t size, std::string* out, int* error) const {
  if (!fd_.valid()) return Fail(error, EBADF);
  out->resize(size);
  std::size_t got = 0;
  while (got < size) {
    // pread leaves the file offset where the last Write stopped, so reading in between does not
    // move later writes.
    const ssize_t n = ::pread(fd_.get(), out->data() + got, size - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      out->clear();
      return Fail(error);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out->resize(got);
  return true;
}

std::int64_t ReplacingFile::Size() const {
  struct stat st;
  if (!fd_.valid() || ::fstat(fd_.get(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

bool ReplacingFile::SetMode(unsigned mode, int* error) {
  if (!fd_.valid()) return Fail(error, EBADF);
  return ::fchmod(fd_.get(), mode) == 0 || Fail(error);
}

bool ReplacingFile::CopyCapabilities(const std::string& from, int* error) {
  if (!fd_.valid()) return Fail(error, EBADF);
  constexpr const char* kName = "security.capability";
  char value[256];
  const ssize_t n = ::getxattr(from.c_str(), kName, value, sizeof value);
  // No capability on the source, or no extended attributes on its file system, counts as success;
  // a value longer than the 256-byte buffer fails (ERANGE).
  if (n < 0) return errno == ENODATA || errno == ENOTSUP || errno == ENOENT || Fail(error);
  return ::fsetxattr(fd_.get(), kName, value, static_cast<std::size_t>(n), 0) == 0 || Fail(error);
}

bool ReplacingFile::Sync(int* error) {
  if (!fd_.valid()) return Fail(error, EBADF);
  return ::fsync(fd_.get()) == 0 || Fail(error);
}

bool ReplacingFile::Place(int* error) {
  if (!fd_.valid()) return Fail(error, EBADF);
  struct stat ours, named;
  if (::fstat(fd_.get(), &ours) != 0) return Fail(error);
  if (::lstat(tmp_.c_str(), &named) != 0) return Fail(error);
  // The temporary name may have been replaced since Open; renaming it then would install some
  // other file.
  if (named.st_dev != ours.st_dev || named.st_ino != ours.st_ino) return Fail(error, EEXIST);
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) return Fail(error);
  tmp_.clear();
  // The file is closed without an fsync; call Sync beforehand when the data must be on disk.
  fd_.reset();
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
  // The set-user-ID, set-group-ID and sticky bits come with the permissions; a symbolic link is
  // followed.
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
