#include "platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

bool Executable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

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

int SpawnDetached(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options,
                  pid_t* pid) {
  std::string path = FindProgram(program);
  if (path.empty()) return ENOENT;
  // The parent's descriptors are first copied above the numbers the child
  // gets, so that no mapping overwrites a source still to be mapped.
  std::vector<UniqueFd> copies;
  for (const auto& m : options.fds) {
    int fd = ::fcntl(m.second, F_DUPFD_CLOEXEC, 64);
    if (fd < 0) return errno;
    copies.emplace_back(fd);
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  bool stdinGiven = false;
  for (std::size_t i = 0; i < options.fds.size(); ++i) {
    posix_spawn_file_actions_adddup2(&fa, copies[i].get(), options.fds[i].first);
    if (options.fds[i].first == 0) stdinGiven = true;
  }
  if (!stdinGiven && !options.keepStdin) posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t dfl;
  sigemptyset(&dfl);
  sigaddset(&dfl, SIGPIPE);
  sigaddset(&dfl, SIGTERM);
  sigaddset(&dfl, SIGINT);
  sigaddset(&dfl, SIGHUP);
  posix_spawnattr_setsigdefault(&attr, &dfl);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string var = *e;
    bool replaced = false;
    for (const std::string& add : options.env) {
      std::size_t eq = add.find('=');
      if (eq != std::string::npos && var.compare(0, eq + 1, add, 0, eq + 1) == 0) replaced = true;
    }
    if (!replaced) env.push_back(var);
  }
  env.insert(env.end(), options.env.begin(), options.env.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = Argv(program, args);
  int rc = posix_spawn(pid, path.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc;
}

bool ReapChild(pid_t pid, int* status) {
  int st = 0;
  pid_t r = ::waitpid(pid, &st, WNOHANG);
  if (r == pid) {
    *status = StatusOf(st);
    return true;
  }
  if (r < 0 && errno == ECHILD) {
    *status = -1;
    return true;
  }
  return false;
}

bool SignalProcess(pid_t pid, int sig) { return pid > 0 && ::kill(pid, sig) == 0; }

bool ProcessAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

bool MakePipe(UniqueFd* readEnd, UniqueFd* writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd->reset(fds[0]);
  writeEnd->reset(fds[1]);
  return true;
}

std::string FindProgram(const std::string& name, const std::vector<std::string>& extraDirs) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return Executable(name) ? name : std::string();
  std::vector<std::string> dirs;
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "";
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    if (end > start) dirs.push_back(p.substr(start, end - start));
    start = end + 1;
  }
  dirs.insert(dirs.end(), extraDirs.begin(), extraDirs.end());
  for (const std::string& d : dirs) {
    std::string candidate = JoinPath(d, name);
    if (Executable(candidate)) return candidate;
  }
  return {};
}

std::vector<ProcessInfo> ListProcesses() {
  std::vector<ProcessInfo> out;
  for (const std::string& name : ListDir("/proc")) {
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline;
    if (!ReadFile("/proc/" + name + "/cmdline", &cmdline) || cmdline.empty()) continue;
    ProcessInfo info;
    info.pid = static_cast<pid_t>(std::atol(name.c_str()));
    // "Uid:\treal\teffective\tsaved\tfs"
    std::string status;
    if (ReadFile("/proc/" + name + "/status", &status)) {
      const std::size_t at = status.find("\nUid:");
      if (at != std::string::npos) {
        char* end = nullptr;
        std::strtoul(status.c_str() + at + 5, &end, 10);
        if (end && *end) {
          char* after = nullptr;
          unsigned long uid = std::strtoul(end, &after, 10);
          if (after != end) info.uid = static_cast<uid_t>(uid);
        }
      }
    }
    std::size_t start = 0;
    while (start < cmdline.size()) {
      std::size_t end = cmdline.find('\0', start);
      if (end == std::string::npos) end = cmdline.size();
      info.args.push_back(cmdline.substr(start, end - start));
      start = end + 1;
    }
    out.push_back(std::move(info));
  }
  return out;
}

uid_t ProcessUser() { return ::geteuid(); }

int ReplaceProcess(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv = Argv(program, args);
  ::execv(program.c_str(), argv.data());
  return errno;
}

}  // namespace platform
