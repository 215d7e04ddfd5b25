#include "platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/clock.h"

extern char** environ;

namespace platform {

namespace {

std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

int StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for one descriptor event before the deadline: 1 ready, 0 time-out,
// -1 error.
int WaitFd(int fd, short events, std::int64_t deadline_ms) {
  for (;;) {
    std::int64_t left = deadline_ms - MonotonicMs();
    if (left < 0) left = 0;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left > 60000 ? 60000 : left));
    if (n > 0) return 1;
    if (n < 0 && errno != EINTR) return -1;
    if (n == 0 && MonotonicMs() >= deadline_ms) return 0;
  }
}

// SIGPIPE held back for the calling thread while it writes to a pipe whose
// reader may be gone; a SIGPIPE raised meanwhile is taken before the mask is
// restored, so that the process never sees it.
class NoSigpipe {
 public:
  NoSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~NoSigpipe() {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_, old_;
};

}  // namespace

int SpawnAndWait(const std::string& program, const std::vector<std::string>& args, int* error) {
  std::vector<char*> argv = Argv(program, args);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    if (error) *error = rc;
    return -1;
  }
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, 0) >= 0) break;
    if (errno != EINTR) {
      if (error) *error = errno;
      return -1;
    }
  }
  // posix_spawn reports an exec failure of a missing program as exit 127.
  return StatusOf(status);
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args, int* error) {
  Kill();
  int req[2], ans[2];
  if (::pipe2(req, O_CLOEXEC) != 0) {
    *error = errno;
    return false;
  }
  if (::pipe2(ans, O_CLOEXEC) != 0) {
    *error = errno;
    ::close(req[0]);
    ::close(req[1]);
    return false;
  }
  UniqueFd req_read(req[0]), req_write(req[1]), ans_read(ans[0]), ans_write(ans[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, req_read.get(), 3);
  posix_spawn_file_actions_adddup2(&actions, ans_write.get(), 4);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  posix_spawn_file_actions_addclosefrom_np(&actions, 5);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv = Argv(program, args);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    *error = rc;
    return false;
  }
  pid_ = pid;
  to_child_ = std::move(req_write);
  from_child_ = std::move(ans_read);
  // A program that could not be run ends at once with 127.
  return true;
}

ChildProcess::Io ChildProcess::Send(const void* data, std::size_t size, std::int64_t deadline_ms) {
  if (!to_child_.valid()) return Io::kClosed;
  NoSigpipe guard;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    int ready = WaitFd(to_child_.get(), POLLOUT, deadline_ms);
    if (ready == 0) return Io::kTimeout;
    if (ready < 0) return Io::kError;
    ssize_t n = ::write(to_child_.get(), p, size);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno == EPIPE ? Io::kClosed : Io::kError;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return Io::kOk;
}

ChildProcess::Io ChildProcess::Receive(void* data, std::size_t size, std::int64_t deadline_ms) {
  if (!from_child_.valid()) return Io::kClosed;
  char* p = static_cast<char*>(data);
  while (size > 0) {
    int ready = WaitFd(from_child_.get(), POLLIN, deadline_ms);
    if (ready == 0) return Io::kTimeout;
    if (ready < 0) return Io::kError;
    ssize_t n = ::read(from_child_.get(), p, size);
    if (n == 0) return Io::kClosed;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Io::kError;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return Io::kOk;
}

int ChildProcess::Collect(bool wait) {
  if (pid_ <= 0) return -1;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, wait ? 0 : WNOHANG);
    if (r == pid_) break;
    if (r == 0) return -2;  // still running
    if (errno != EINTR) {
      pid_ = -1;
      return -1;
    }
  }
  pid_ = -1;
  return StatusOf(status);
}

int ChildProcess::Kill() {
  to_child_.reset();
  from_child_.reset();
  if (pid_ <= 0) return -1;
  int done = Collect(false);
  if (done != -2) return done;
  ::kill(pid_, SIGKILL);
  return Collect(true);
}

int ChildProcess::Stop(int timeout_ms) {
  to_child_.reset();
  const std::int64_t end = MonotonicMs() + timeout_ms;
  while (pid_ > 0) {
    int done = Collect(false);
    if (done != -2) {
      from_child_.reset();
      return done;
    }
    if (MonotonicMs() >= end) break;
    SleepMs(5);
  }
  return Kill();
}

bool ReadExact(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::read(fd, p, size);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteExact(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int ProcessId() { return static_cast<int>(::getpid()); }

void EndWithParent(int parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have gone before the request took effect.
  if (parent > 0 && ::getppid() != parent) ::_exit(0);
}

}  // namespace platform
