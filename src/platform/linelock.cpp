#include "platform/linelock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/fs.h"

namespace platform {

namespace {

constexpr std::size_t kLockMax = 128;  // more than any lock file a dialler writes
constexpr int kAttempts = 3;           // another program may take the line between our looks

std::mutex g_dir_mu;
std::string g_dir;  // under g_dir_mu

// What is under the lock's name.
struct Found {
  enum Kind { kNone, kLock, kForeign } kind = kNone;
  pid_t pid = 0;            // kLock: the holder (0: none could be read)
  std::string why;          // kForeign: what the entry is
  dev_t device = 0;
  ino_t inode = 0;
};

const char* KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "link simbólico";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISDIR(mode)) return "diretório";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "dispositivo";
  if (S_ISSOCK(mode)) return "socket";
  return "arquivo especial";
}

// The pid of a lock file's text: ten ASCII digits (blanks before them, a
// newline after), or the four binary bytes of the oldest diallers; 0 when
// neither.
pid_t PidOf(const char* text, std::size_t size) {
  std::size_t i = 0;
  while (i < size && text[i] == ' ') ++i;
  if (i < size && text[i] >= '0' && text[i] <= '9') {
    long pid = 0;
    for (; i < size && text[i] >= '0' && text[i] <= '9' && pid < 100000000; ++i) pid = pid * 10 + (text[i] - '0');
    return static_cast<pid_t>(pid);
  }
  if (size == sizeof(int)) {
    int binary = 0;
    std::memcpy(&binary, text, sizeof binary);
    return binary > 0 ? static_cast<pid_t>(binary) : 0;
  }
  return 0;
}

// Looks at the entry without following a link and opens it only when it is
// a regular file (non-blocking, so that a FIFO put there meanwhile cannot
// hold the open), reading at most 128 bytes.
Found Look(const std::string& path) {
  Found f;
  struct stat ls;
  if (::lstat(path.c_str(), &ls) != 0) {
    if (errno == ENOENT) return f;
    f.kind = Found::kForeign;
    f.why = std::strerror(errno);
    return f;
  }
  f.device = ls.st_dev;
  f.inode = ls.st_ino;
  f.kind = Found::kForeign;
  if (!S_ISREG(ls.st_mode)) {
    f.why = KindOf(ls.st_mode);
    return f;
  }
  if (ls.st_size > static_cast<off_t>(kLockMax)) {
    f.why = "mais de 128 bytes";
    return f;
  }
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return Found{};
    f.why = errno == ELOOP ? "link simbólico" : std::strerror(errno);
    return f;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != ls.st_ino || st.st_dev != ls.st_dev) {
    f.why = "trocado durante a leitura";
    return f;
  }
  char text[kLockMax + 1];
  std::size_t got = 0;
  while (got < sizeof text) {
    ssize_t n = ::read(fd.get(), text + got, sizeof text - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kLockMax) {
    f.why = "mais de 128 bytes";
    return f;
  }
  f.kind = Found::kLock;
  f.pid = PidOf(text, got);
  return f;
}

bool Alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::string PidText(pid_t pid) { return std::to_string(static_cast<long>(pid)); }

}  // namespace

std::string LineLockDir() {
  {
    std::lock_guard<std::mutex> lock(g_dir_mu);
    if (!g_dir.empty()) return g_dir;
  }
  const char* test = std::getenv("ZOLT_TEST_LOCK_DIR");
  return test && *test ? std::string(test) : std::string("/run/lock");
}

void SetLineLockDir(const std::string& dir) {
  std::lock_guard<std::mutex> lock(g_dir_mu);
  g_dir = dir;
}

std::string LineLockName(const std::string& device) {
  std::string name = device;
  if (name.rfind("/dev/", 0) == 0) {
    name.erase(0, 5);
  } else {
    while (!name.empty() && name.front() == '/') name.erase(0, 1);
  }
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return "LCK.." + name;
}

LineLock::Result LineLock::Acquire(const std::string& device, std::string* note) {
  Release();
  note->clear();
  const std::string dir = LineLockDir();
  const std::string path = JoinPath(dir, LineLockName(ResolvedPath(device)));
  const pid_t self = ::getpid();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const Found found = Look(path);
    if (found.kind == Found::kForeign) {
      *note = "Trava da linha invalida em " + path + " (" + found.why + "): linha considerada em uso";
      return Result::kForeign;
    }
    if (found.kind == Found::kLock) {
      if (found.pid > 0 && (found.pid == self || Alive(found.pid))) {
        *note = "Linha em uso pelo processo " + PidText(found.pid) + " (" + path + ")";
        return Result::kHeld;
      }
      // The holder is gone. Removed only when it is still the file that was
      // read, so that a lock another program has just made stays.
      struct stat now;
      if (::lstat(path.c_str(), &now) == 0 && now.st_ino == found.inode && now.st_dev == found.device) {
        ::unlink(path.c_str());
        *note = "Trava antiga removida: " + path +
                (found.pid > 0 ? " (processo " + PidText(found.pid) + " encerrado)" : " (sem processo)");
      }
      continue;
    }
    // Our lock: written whole under a temporary name, then given the lock's
    // name with link(), which never replaces a lock made meanwhile. Readable
    // by every program that checks the line.
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(self));
    std::string tmp;
    if (!WriteTempFile(dir, ".LCK-", text, false, &tmp, 0644)) {
      *note = "Trava da linha nao criada em " + dir + ": " + std::strerror(errno);
      return Result::kTaken;
    }
    const int rc = ::link(tmp.c_str(), path.c_str());
    const int err = errno;
    ::unlink(tmp.c_str());
    if (rc == 0) {
      path_ = path;
      return Result::kTaken;
    }
    if (err != EEXIST) {
      *note = "Trava da linha nao criada em " + path + ": " + std::strerror(err);
      return Result::kTaken;
    }
  }
  *note = "Linha em uso (" + path + ")";
  return Result::kHeld;
}

void LineLock::Release() {
  if (path_.empty()) return;
  const Found found = Look(path_);
  if (found.kind == Found::kLock && found.pid == ::getpid()) ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace platform
