/*
 * POSIX file-system helpers, most of which return false and leave the cause in errno or *error.
 * UniqueFd closes the descriptor it owns. FileLock holds a non-blocking exclusive flock on a lock
 * file and writes a note into it, and FileLockHolder finds the holder by parsing /proc/locks.
 * AppendingFile appends to a file and uses an inotify watch on it to tell when its name no longer
 * leads to that file. Whole-file replacement goes through a random temporary name renamed over the
 * target. New files and directories get kFileMode and kDirMode narrowed by the creation mask,
 * unless WriteTempFile is given a mode.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// Files and directories are created with every permission the process's
// file-creation mask leaves: the terminal sets that mask for its directory
// (only the owner, or the owner and the directory's group).
constexpr mode_t kFileMode = 0666;
constexpr mode_t kDirMode = 0777;

}  // namespace

// Any descriptor held is closed before fd is taken; a negative fd leaves nothing owned.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool FileLock::Acquire(const std::string& path, int* error) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  // LOCK_NB makes a lock held through another open file fail at once (EWOULDBLOCK) instead of
  // waiting; the descriptor is kept only when the lock is taken.
  if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (error) *error = errno;
    return false;
  }
  fd_ = std::move(fd);
  return true;
}

bool FileLock::Note(std::string_view text) {
  if (!fd_.valid()) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    // Written from offset 0 and then truncated to the text's length, so a shorter note leaves
    // nothing of a longer earlier one.
    const ssize_t n = ::pwrite(fd_.get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return ::ftruncate(fd_.get(), static_cast<off_t>(text.size())) == 0;
}

LockState FileLockHolder(const std::string& path, int pidHint, int* pid) {
  *pid = 0;
  struct stat st;
  std::string table;
  // Anything but a regular file at path, or an unreadable lock table, gives kUnknown.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !ReadFile("/proc/locks", &table))
    return LockState::kUnknown;
  // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:11018705 0 EOF", with "->" after
  // the number for a waiter (which holds nothing); the device as hexadecimal
  // major:minor, the inode in decimal.
  const unsigned major_no = major(st.st_dev), minor_no = minor(st.st_dev);
  bool inode_only = false;
  int inode_pid = 0;
  std::size_t at = 0;
  while (at < table.size()) {
    std::size_t end = table.find('\n', at);
    if (end == std::string::npos) end = table.size();
    const std::string line = table.substr(at, end - at);
    at = end + 1;
    char kind[16] = "", mode[16] = "", access[16] = "";
    int holder = 0;
    unsigned maj = 0, min = 0;
    unsigned long long ino = 0;
    if (line.find("->") != std::string::npos) continue;
    if (std::sscanf(line.c_str(), "%*[^:]: %15s %15s %15s %d %x:%x:%llu", kind, mode, access, &holder, &maj, &min,
                    &ino) != 7)
      continue;
    // Only an exclusive flock on this inode counts; POSIX record locks and shared flocks are
    // passed over.
    if (std::strcmp(kind, "FLOCK") != 0 || std::strcmp(access, "WRITE") != 0 ||
        ino != static_cast<unsigned long long>(st.st_ino))
      continue;
    // Device and inode both match, so this is the file; the holder is reported, or 0 when the
    // number is not positive.
    if (maj == major_no && min == minor_no) {
      *pid = holder > 0 ? holder : 0;
      return LockState::kHeld;
    }
    // The same inode under another device number is taken only when its holder is pidHint, and the
    // scan goes on in case an exact match follows. For example, inode 11018705 held by 1234 under
    // another device, with pidHint 1234, ends as kHeld with pid 1234.
    if (pidHint > 0 && holder == pidHint) {
      inode_only = true;
      inode_pid = holder;
    }
  }
  // No match at all, or inode matches only from other processes, means free.
  if (!inode_only) return LockState::kFree;
  *pid = inode_pid;
  return LockState::kHeld;
}

bool AppendingFile::Open(const std::string& path) {
  Close();
  fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  struct stat st;
  if (!fd_.valid() || ::fstat(fd_.get(), &st) != 0) {
    fd_.reset();
    return false;
  }
  device_ = static_cast<std::uint64_t>(st.st_dev);
  inode_ = static_cast<std::uint64_t>(st.st_ino);
  // A removal changes the link count (IN_ATTRIB), a rename moves the file;
  // without a watch every look goes to the path.
  if (!watch_.valid()) watch_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  // A failed inotify_add_watch leaves watched_ at -1, and Gone then examines the path on every
  // call; Open succeeds either way.
  if (watch_.valid()) watched_ = ::inotify_add_watch(watch_.get(), path.c_str(), IN_ATTRIB | IN_MOVE_SELF | IN_DONT_FOLLOW);
  return true;
}

void AppendingFile::Close() {
  // Removing the watch stops its events on the inotify descriptor, which a later Open reuses.
  if (watched_ >= 0) ::inotify_rm_watch(watch_.get(), watched_);
  watched_ = -1;
  fd_.reset();
}

bool AppendingFile::Append(std::string_view data) {
  while (!data.empty()) {
    // With O_APPEND each write lands at the current end of the file, even when another process
    // appends to it too.
    const ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool AppendingFile::Gone(const std::string& path) {
  if (!fd_.valid()) return true;
  if (watched_ < 0) return !StillAt(path);
  alignas(struct inotify_event) char events[4096];
  bool any = false;
  while (::read(watch_.get(), events, sizeof events) > 0) any = true;
  return any && !StillAt(path);
}

bool AppendingFile::StillAt(const std::string& path) const {
  struct stat st;
  // Compares the name itself (lstat), so a symbolic link put at the path counts as a different
  // file.
  return fd_.valid() && ::lstat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == device_ &&
         static_cast<std::uint64_t>(st.st_ino) == inode_;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::int64_t FileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

namespace {

bool WriteAll(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// flags chooses truncation or appending. close is checked because it can report a delayed write
// error.
bool WriteWithFlags(const std::string& path, std::string_view data, int flags, bool sync) {
  UniqueFd fd(::open(path.c_str(), flags | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  if (!fd.valid()) return false;
  if (!WriteAll(fd.get(), data)) return false;
  if (sync && ::fsync(fd.get()) != 0) return false;
  return ::close(fd.release()) == 0;
}

}  // namespace

bool ReadFile(const std::string& path, std::string* out) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  out->clear();
  // A failed read returns false with the bytes read so far left in out.
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  return true;
}

UniqueFd OpenSharedFile(const std::string& path, int* error) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  int err = 0;
  if (!fd.valid()) {
    err = errno;
  } else if (::fstat(fd.get(), &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
  } else {
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // Blocking mode comes back once the file is known to be regular, so later reads wait for data
    // as usual.
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
  }
  if (error) *error = err;
  // errno is set as well, for callers that pass no error pointer.
  errno = err;
  return UniqueFd();
}

bool ReadSharedFile(const std::string& path, std::string* out, int* error) {
  UniqueFd fd = OpenSharedFile(path, error);
  if (!fd.valid()) return false;
  out->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = errno;
      return false;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  return true;
}

bool WriteFile(const std::string& path, std::string_view data) {
  return WriteWithFlags(path, data, O_CREAT | O_TRUNC, false);
}

bool WriteFileAtomic(const std::string& path, std::string_view data, bool sync, int mode) {
  const std::string::size_type slash = path.find_last_of('/');
  // "a/b" gives "a/" and a bare name gives "."; WriteTempFile joins either into the same
  // directory, e.g. "a/.tmp-" plus the random suffix.
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string tmp;
  if (!WriteTempFile(dir, ".tmp-", data, sync, &tmp, mode)) return false;
  // rename replaces the target in one step. On failure the temporary is removed, and the rename's
  // errno is restored because unlink may overwrite it.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(tmp.c_str());
    errno = error;
    return false;
  }
  if (sync) {
    // With sync the directory is flushed too, making the rename durable; a failure there is not
    // reported.
    UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.valid()) ::fsync(d.get());
  }
  return true;
}

bool WriteTempFile(const std::string& dir, const std::string& prefix, std::string_view data, bool sync,
                   std::string* temp, int mode) {
  // Eight random names are tried; only a collision (EEXIST) moves on, and eight collisions end
  // with errno EEXIST.
  for (int tries = 0; tries < 8; ++tries) {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random));
    const std::string path = JoinPath(dir.empty() ? "." : dir, prefix + suffix);
    UniqueFd fd(::open(path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, kFileMode));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return false;
    }
    // fchmod sets mode exactly, free of the creation mask that narrowed kFileMode at open. A
    // failure in any later step removes the half-written file and keeps that step's errno.
    if ((mode >= 0 && ::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) || !WriteAll(fd.get(), data) || (sync && ::fsync(fd.get()) != 0) || ::close(fd.release()) != 0) {
      const int error = errno;
      ::unlink(path.c_str());
      errno = error;
      return false;
    }
    *temp = path;
    return true;
  }
  errno = EEXIST;
  return false;
}

bool AppendFile(const std::string& path, std::string_view data) {
  return WriteWithFlags(path, data, O_CREAT | O_APPEND, false);
}

bool ReadFileAt(const std::string& path, std::int64_t offset, std::size_t size, std::string* out) {
  out->clear();
  // out is cleared first in every case; a negative offset fails before anything is opened.
  if (offset < 0) return false;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  out->resize(size);
  std::size_t got = 0;
  // Reading stops at end of file, so out may be shorter than size; an offset at or past the end
  // gives an empty string and true.
  while (got < size) {
    ssize_t n = ::pread(fd.get(), out->data() + got, size - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      out->clear();
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out->resize(got);
  return true;
}

bool WriteFileAt(const std::string& path, std::int64_t offset, std::string_view data) {
  if (offset < 0) return false;
  // There is no O_TRUNC: bytes outside the written range stay, and writing past the end extends
  // the file, the gap reading as zeros.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  if (!fd.valid()) return false;
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd.get(), data.data() + done, data.size() - done,
                         static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd.release()) == 0;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return names;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    names.push_back(std::move(n));
  }
  ::closedir(d);
  // std::sort compares bytewise, so "B" comes before "a"; readdir's own order is unspecified.
  std::sort(names.begin(), names.end());
  return names;
}

bool MakeDirs(const std::string& dir) {
  if (dir.empty()) return false;
  std::string path;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Each slash after the first character ends a prefix to create: "a/b/c" makes "a", "a/b", then
    // "a/b/c". For "/x/y" the search starts past the leading slash, so "/" itself is never
    // created.
    pos = dir.find('/', pos + 1);
    path = dir.substr(0, pos);
    if (path.empty()) continue;
    // EEXIST is accepted for every prefix; the closing IsDirectory check turns a non-directory at
    // the full path into false.
    if (::mkdir(path.c_str(), kDirMode) != 0 && errno != EEXIST) return false;
  }
  return IsDirectory(dir);
}

bool DirectoryWritable(const std::string& dir, int* error) {
  // mkstemp replaces the six X's in place, hence a writable string; the probe is unlinked as soon
  // as it exists.
  std::string probe = JoinPath(dir.empty() ? "." : dir, ".zolt-probe-XXXXXX");
  UniqueFd fd(::mkstemp(probe.data()));
  if (!fd.valid()) {
    if (error) *error = errno;
    return false;
  }
  ::unlink(probe.c_str());
  return true;
}

bool WriteHandOverFile(const std::string& path, std::string_view data) {
  const std::string::size_type slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  return WriteFileAtomic(path, data, false, static_cast<int>(HandOverMode(dir)));
}

bool GroupSharedDirectory(const std::string& dir) {
  struct stat st;
  return ::stat(dir.empty() ? "." : dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISGID) != 0;
}

bool ShareWithGroup(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return false;
  // A set-group-ID directory gives new entries in it the directory's group; the other bits are
  // kept, and a bit already set needs no change.
  return (st.st_mode & S_ISGID) != 0 || ::fchmod(fd.get(), (st.st_mode & 07777) | S_ISGID) == 0;
}

// umask returns the mask it replaces, so a caller can restore it later.
unsigned SetCreationMask(unsigned mask) { return static_cast<unsigned>(::umask(static_cast<mode_t>(mask))); }

bool ChangeFileMode(const std::string& path, unsigned mode, bool (*wanted)(unsigned current, unsigned mode),
                    unsigned* was) {
  // O_NONBLOCK keeps a FIFO from blocking the open. The mode is changed through this descriptor,
  // so the file found regular is the file changed.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const unsigned current = static_cast<unsigned>(st.st_mode) & 07777;
  // False also when nothing changes: the mode is already there, or wanted rejects the step. *was
  // is written only after a successful fchmod.
  if (current == mode || !wanted(current, mode)) return false;
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return false;
  *was = current;
  return true;
}

bool CreateEmptyFile(const std::string& path, int* error) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  if (!fd.valid() || ::close(fd.release()) != 0) {
    if (error) *error = errno;
    return false;
  }
  return true;
}

bool MayReadDirectory(const std::string& dir, int* error) {
  // AT_EACCESS checks against the effective user and group IDs, not the real ones.
  if (::faccessat(AT_FDCWD, dir.c_str(), R_OK | X_OK, AT_EACCESS) != 0) {
    if (error) *error = errno;
    return false;
  }
  return true;
}

bool MayWrite(const std::string& path, int* error) {
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    if (error) *error = errno;
    return false;
  }
  return true;
}

// Keeps the directory's group read/write and others' read: a directory of 0775 gives 0664, 0750
// gives 0640, and one that cannot be examined gives 0600.
unsigned HandOverMode(const std::string& dir) {
  struct stat st;
  if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0) return 0600;
  return 0600 | (static_cast<unsigned>(st.st_mode) & 0064);
}

bool RenamePath(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool CopyFile(const std::string& from, const std::string& to) {
  std::string data;
  // The whole file is held in memory; the destination is truncated and does not take the source's
  // mode.
  return ReadFile(from, &data) && WriteFile(to, data);
}

// The unlink result is not examined; 0 comes back in every case.
int POS_iDeleteFile(const std::string& path) {
  ::unlink(path.c_str());
  return 0;
}

namespace {

void Describe(const struct stat& st, FileStat* out) {
  out->regular = S_ISREG(st.st_mode);
  out->symlink = S_ISLNK(st.st_mode);
  out->directory = S_ISDIR(st.st_mode);
  out->size = static_cast<std::int64_t>(st.st_size);
  // For example, 2 s and 5 ns give 2000000005.
  out->mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out->device = static_cast<std::uint64_t>(st.st_dev);
  out->inode = static_cast<std::uint64_t>(st.st_ino);
}

}  // namespace

bool StatPath(const std::string& path, FileStat* out, int* error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (error) *error = errno;
    return false;
  }
  Describe(st, out);
  return true;
}

bool StatEntry(const std::string& path, FileStat* out, int* error) {
  struct stat st;
  // lstat describes a symbolic link itself, so symlink can be true here, while StatPath's stat
  // never reports it.
  if (::lstat(path.c_str(), &st) != 0) {
    if (error) *error = errno;
    return false;
  }
  Describe(st, out);
  return true;
}

std::string WithTrailingSlash(std::string_view dir) {
  std::string s(dir);
  // An empty string becomes "/"; JoinPath returns the bare name for an empty dir rather than
  // coming here.
  if (s.empty() || s.back() != '/') s.push_back('/');
  return s;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string s = WithTrailingSlash(dir);
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  s.append(name);
  return s;
}

std::string BaseName(std::string_view path) {
  // Backslash and colon also end a directory part: "C:\x\y.txt" gives "y.txt".
  size_t p = path.find_last_of("/\\:");
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

std::string ResolvedPath(const std::string& path) {
  char buf[PATH_MAX];
  // When realpath fails, for instance on a path that does not exist, the input comes back
  // unchanged.
  return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

namespace {

// The kernel names the image a process runs; once that file has been
// replaced (an update renamed a new executable over it) the name reads
// "PATH (deleted)". The file the terminal means is the one at PATH.
std::string RunningImagePath() {
  char buf[PATH_MAX];
  // readlink writes no terminator, so n gives the length; a failure or an empty result gives an
  // empty path.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  // The suffix is stripped only when the full name, " (deleted)" included, does not exist, so a
  // file whose real name ends that way keeps it.
  if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0 &&
      ::access(path.c_str(), F_OK) != 0)
    path.resize(path.size() - kDeleted.size());
  return path;
}

}  // namespace

std::string ExecutablePath() {
  // Taken once: the path the process was started from, whatever an update
  // does to the file later.
  static const std::string path = RunningImagePath();
  return path;
}

std::string ExecutableDir() {
  std::string p = ExecutablePath();
  // With no slash, npos + 1 wraps to 0 and the result is empty; "/opt/app/run" gives "/opt/app/".
  return p.substr(0, p.find_last_of('/') + 1);
}

bool GetVolumeInfo(const std::string& path, VolumeInfo* out) {
  struct statvfs vfs;
  if (::statvfs(path.c_str(), &vfs) != 0) return false;
  out->free_blocks = vfs.f_bavail;
  // f_bavail counts in f_frsize units; f_bsize stands in when f_frsize is 0.
  out->block_size = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  // The file-system ID is folded to 32 bits by XORing its upper half into its lower half:
  // 0x0000000100000002 gives 3.
  out->serial = static_cast<std::uint32_t>(vfs.f_fsid ^ (static_cast<std::uint64_t>(vfs.f_fsid) >> 32));
  return true;
}

}  // namespace platform
