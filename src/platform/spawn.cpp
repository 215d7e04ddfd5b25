#include "platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/clock.h"
#include "platform/service.h"

// environ: <unistd.h> declares it (g++ defines _GNU_SOURCE).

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
    ServiceKeepAlive();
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

// How a child is started.
struct LaunchPlan {
  std::string path;                            // the program's file
  std::vector<std::string> argv;               // argv[0] included
  const std::vector<std::string>* env = nullptr;  // the parent's environment when null
  std::vector<std::pair<int, int>> fds;        // (child's number, parent's descriptor)
  bool nullStdin = false;                      // standard input from /dev/null (unless in fds)
  bool stdoutToStderr = false;
  bool ownGroup = false;                       // a process group of its own
  std::vector<int> defaults;                   // signals given back their default action
};

std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const std::string& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

// Ends a child whose set-up or exec failed, telling the parent errno.
[[noreturn]] void ReportAndExit(int report) {
  const int e = errno;
  ssize_t ignored = ::write(report, &e, sizeof e);
  (void)ignored;
  ::_exit(127);
}

// The child's side between fork and exec: only calls that are safe after a
// fork of a threaded process (no allocation, no lock). Reports a failure's
// errno on `report` and ends with 127.
[[noreturn]] void BecomeChild(const LaunchPlan& plan, const int* sources, int devnull, int top, int report,
                              char* const* argv, char* const* envp) {
  auto fail = [report] { ReportAndExit(report); };
  // Handlers of the terminal do not belong in the child: every handled
  // signal, and the listed ones, back to their default action.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction now;
    if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &now) != 0) continue;
    if (now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN) ::sigaction(sig, &dfl, nullptr);
  }
  for (int sig : plan.defaults) ::sigaction(sig, &dfl, nullptr);
  if (plan.ownGroup && ::setpgid(0, 0) != 0) fail();
  if (devnull >= 0 && ::dup2(devnull, 0) < 0) fail();
  for (std::size_t i = 0; i < plan.fds.size(); ++i)
    if (::dup2(sources[i], plan.fds[i].first) < 0) fail();
  if (plan.stdoutToStderr && ::dup2(2, 1) < 0) fail();
  // Every other descriptor is closed, whatever its close-on-exec flag: a
  // library of the terminal may have opened one without it (the database,
  // a socket to the host, a log). The report pipe goes with the exec.
  for (int fd = 3; fd <= top; ++fd) {
    bool given = false;
    for (const auto& m : plan.fds) given = given || m.first == fd;
    if (!given) ::close(fd);
  }
  if (report > top + 1) ::close_range(static_cast<unsigned>(top + 1), static_cast<unsigned>(report - 1), 0);
  if (::close_range(static_cast<unsigned>(report + 1), ~0U, 0) != 0) fail();
  // The capabilities the service grants the terminal (CAP_LEASE) stay with
  // it: none is passed on to a program it runs.
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) fail();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.path.c_str(), argv, envp);
  ReportAndExit(report);
}

// Starts a child as planned; 0 with its pid, or errno (of the fork, or of
// the child's set-up or exec, when it could not run the program).
int Launch(const LaunchPlan& plan, pid_t* pid) {
  int top = 2;
  for (const auto& m : plan.fds) top = m.first > top ? m.first : top;
  // What the child gets is first copied above every number it gets, so that
  // no mapping overwrites a source still to be mapped.
  std::vector<UniqueFd> copies;
  std::vector<int> sources;
  bool stdinGiven = false;
  for (const auto& m : plan.fds) {
    int fd = ::fcntl(m.second, F_DUPFD_CLOEXEC, top + 1);
    if (fd < 0) return errno;
    copies.emplace_back(fd);
    sources.push_back(fd);
    stdinGiven = stdinGiven || m.first == 0;
  }
  UniqueFd devnull;
  if (plan.nullStdin && !stdinGiven) {
    UniqueFd opened(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!opened.valid()) return errno;
    devnull.reset(::fcntl(opened.get(), F_DUPFD_CLOEXEC, top + 1));
    if (!devnull.valid()) return errno;
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return errno;
  UniqueFd reportRead(pipeFds[0]), reportPipe(pipeFds[1]);
  UniqueFd report(::fcntl(reportPipe.get(), F_DUPFD_CLOEXEC, top + 1));
  if (!report.valid()) return errno;
  reportPipe.reset();

  std::vector<char*> argv = Pointers(plan.argv);
  std::vector<char*> envp;
  if (plan.env) envp = Pointers(*plan.env);
  char* const* env = plan.env ? envp.data() : environ;

  // No signal handler of the terminal may run in the child before it has
  // set its own dispositions.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t child = ::fork();
  if (child == 0) BecomeChild(plan, sources.data(), devnull.get(), top, report.get(), argv.data(), env);
  const int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  report.reset();
  if (child < 0) return forkError;
  int childError = 0;
  ssize_t n;
  do n = ::read(reportRead.get(), &childError, sizeof childError);
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof childError)) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return childError;
  }
  *pid = child;
  return 0;
}

}  // namespace

int SpawnAndWait(const std::string& program, const std::vector<std::string>& args, int* error) {
  LaunchPlan plan;
  plan.path = program;
  plan.argv = args;
  plan.argv.insert(plan.argv.begin(), program);
  pid_t pid = -1;
  int rc = Launch(plan, &pid);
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

  LaunchPlan plan;
  plan.path = program;
  plan.argv = args;
  plan.argv.insert(plan.argv.begin(), program);
  plan.fds = {{3, req_read.get()}, {4, ans_write.get()}};
  plan.nullStdin = true;
  plan.stdoutToStderr = true;
  plan.ownGroup = true;
  plan.defaults = {SIGPIPE, SIGINT, SIGTERM};
  pid_t pid = -1;
  int rc = Launch(plan, &pid);
  if (rc != 0) {
    *error = rc;
    return false;
  }
  pid_ = pid;
  to_child_ = std::move(req_write);
  from_child_ = std::move(ans_read);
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
  LaunchPlan plan;
  plan.path = path;
  plan.argv = args;
  plan.argv.insert(plan.argv.begin(), program);
  plan.env = &env;
  plan.fds = options.fds;
  plan.nullStdin = !options.keepStdin;
  plan.defaults = {SIGPIPE, SIGTERM, SIGINT, SIGHUP};
  return Launch(plan, pid);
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

void SetEnvironmentVariable(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnvironmentVariable(const std::string& name) { ::unsetenv(name.c_str()); }

int ReplaceProcess(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv = Argv(program, args);
  ::execv(program.c_str(), argv.data());
  return errno;
}

}  // namespace platform
