#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "platform/fs.h"

extern char** environ;

namespace testing_support {

std::string BuiltExecutable(const std::string& name) { return std::string(ZOLT_BINARY_DIR) + "/" + name; }

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::string& stdout_path, const std::string& stderr_path) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!stdout_path.empty())
    posix_spawn_file_actions_addopen(&fa, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!stderr_path.empty())
    posix_spawn_file_actions_addopen(&fa, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The child starts with no signals blocked, whatever this thread blocks.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t dfl;
  sigemptyset(&dfl);
  sigaddset(&dfl, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &dfl);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) pid_ = -1;
  return rc == 0;
}

bool ChildProcess::Signal(int sig) { return pid_ > 0 && ::kill(pid_, sig) == 0; }

bool ChildProcess::Wait(int timeout_ms, int* status) {
  if (pid_ <= 0) return false;
  std::int64_t end = platform::MonotonicMs() + timeout_ms;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return true;
    }
    if (platform::MonotonicMs() > end) return false;
    platform::SleepMs(10);
  }
}

int RunProgram(const std::string& program, const std::vector<std::string>& args, int timeout_ms, std::string* out,
               std::string* err) {
  char out_tmpl[] = "/tmp/zolt-run-out-XXXXXX";
  char err_tmpl[] = "/tmp/zolt-run-err-XXXXXX";
  int ofd = ::mkstemp(out_tmpl);
  int efd = ::mkstemp(err_tmpl);
  if (ofd >= 0) ::close(ofd);
  if (efd >= 0) ::close(efd);
  ChildProcess child;
  int status = -1;
  if (child.Start(program, args, out_tmpl, err_tmpl)) {
    if (!child.Wait(timeout_ms, &status)) {
      child.Signal(SIGKILL);
      child.Wait(5000, nullptr);
      status = -1;
    }
  }
  if (out) platform::ReadFile(out_tmpl, out);
  if (err) platform::ReadFile(err_tmpl, err);
  ::unlink(out_tmpl);
  ::unlink(err_tmpl);
  return status;
}

}  // namespace testing_support
