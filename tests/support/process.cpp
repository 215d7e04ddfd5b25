/*
 * Starts project executables as child processes, waits on them with bounded polling, and runs one
 * to completion with its output captured in temporary files. ChildProcess holds one pid. Start
 * sets the pid, Wait resets it to -1 once the child is reaped, and the destructor kills and reaps
 * any child still held. As a result, a test that stops early leaves no process running.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "platform/fs.h"
#include "platform/spawn.h"

namespace testing_support {

std::string BuiltExecutable(const std::string& name) { return std::string(ZOLT_BINARY_DIR) + "/" + name; }

ChildProcess::~ChildProcess() {
  // A kill followed by a blocking waitpid, so the child is also reaped rather than left as a
  // zombie.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::string& stdout_path, const std::string& stderr_path) {
  platform::SpawnOptions options;
  platform::UniqueFd out, err;
  auto redirect = [&](const std::string& path, int number, platform::UniqueFd* fd) {
    if (path.empty()) return true;
    // Truncated so output from an earlier run is not kept. If the open fails, Start returns false
    // before anything is spawned.
    fd->reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    options.fds.emplace_back(number, fd->get());
    return fd->valid();
  };
  if (!redirect(stdout_path, 1, &out) || !redirect(stderr_path, 2, &err)) return false;
  options.keepStdin = true;
  // A spawn failure leaves pid_ at -1, so running(), Signal and Wait all report no child.
  if (platform::SpawnDetached(program, args, options, &pid_) != 0) pid_ = -1;
  return pid_ > 0;
}

bool ChildProcess::Signal(int sig) { return pid_ > 0 && ::kill(pid_, sig) == 0; }

bool ChildProcess::Wait(int timeout_ms, int* status) {
  if (pid_ <= 0) return false;
  std::int64_t end = platform::MonotonicMs() + timeout_ms;
  for (;;) {
    int st = 0;
    // WNOHANG with a 10 ms sleep keeps the wait bounded by timeout_ms.
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      // A child ended by a signal reports 128 plus the signal number, so SIGTERM gives 143.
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
  // mkstemp only creates uniquely named files. Their descriptors are closed at once, and the child
  // reopens the files by name with truncation.
  int ofd = ::mkstemp(out_tmpl);
  int efd = ::mkstemp(err_tmpl);
  if (ofd >= 0) ::close(ofd);
  if (efd >= 0) ::close(efd);
  ChildProcess child;
  int status = -1;
  if (child.Start(program, args, out_tmpl, err_tmpl)) {
    // On time-out the child is killed and reaped within 5 s, and the status is -1. A failed start
    // also leaves -1.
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
