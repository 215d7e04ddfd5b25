// Running another program and waiting for its end (the transfer program of a
// pharmacy chain, for example); running a helper program of ours beside the
// terminal, spoken to over a pair of pipes; and a system program started to
// run beside the terminal (pppd) with its output on a pipe, its end reaped
// without blocking, and the list of the running programs with their
// arguments; and handing the process over to another program (the terminal
// with screens).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"

namespace platform {

// Starts `program` with `args` (argv[1] on), with the parent's environment,
// and waits for it. Returns its exit status (128 + signal when it was killed),
// or -1 when it could not be started (*error, when given, receives errno).
int SpawnAndWait(const std::string& program, const std::vector<std::string>& args, int* error = nullptr);

// The process's environment, which the programs it starts inherit.
void SetEnvironmentVariable(const std::string& name, const std::string& value);
void UnsetEnvironmentVariable(const std::string& name);


// Replaces the process image with `program` (argv[1] on from `args`), keeping
// the process id, the environment and the open descriptors. Returns only when
// that failed, with errno.
int ReplaceProcess(const std::string& program, const std::vector<std::string>& args);

// A helper program of ours. The child reads requests on descriptor 3 and
// writes answers on descriptor 4; its standard input is /dev/null and its
// standard output goes to its standard error, so that nothing it loads can
// take part in the conversation by accident. It runs in a process group of
// its own (a Ctrl+C meant for the terminal does not reach it) and ends when
// its request pipe is closed. The object ends the child when it goes.
class ChildProcess {
 public:
  enum class Io { kOk, kTimeout, kClosed, kError };

  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Kill(); }

  // False with errno in *error when the program could not be started.
  bool Start(const std::string& program, const std::vector<std::string>& args, int* error);
  bool running() const { return pid_ > 0; }

  // Writes every byte before the monotonic deadline (platform::MonotonicMs).
  // kClosed: the child no longer reads.
  Io Send(const void* data, std::size_t size, std::int64_t deadline_ms);
  // Reads exactly `size` bytes before the deadline. kClosed: the child closed
  // its end (it ended or is ending).
  Io Receive(void* data, std::size_t size, std::int64_t deadline_ms);

  // Ends the child at once and collects it. Returns its status as
  // SpawnAndWait gives it (128 + signal when killed), -1 when none ran.
  int Kill();
  // Closes the request pipe and gives the child up to timeout_ms to end by
  // itself before it is killed; its status as Kill gives it.
  int Stop(int timeout_ms);

 private:
  int Collect(bool wait);
  int pid_ = -1;
  UniqueFd to_child_;
  UniqueFd from_child_;
};

// The calling process's id.
int ProcessId();

// The child's side: blocking reads and writes of whole buffers on a
// descriptor (false at the end of the stream or on an error), and the
// request to be killed when the parent process (its id given by the parent)
// ends; the child ends at once when that parent is already gone.
bool ReadExact(int fd, void* data, std::size_t size);
bool WriteExact(int fd, const void* data, std::size_t size);
void EndWithParent(int parent);

// Every program started here (SpawnAndWait, ChildProcess, SpawnDetached)
// gets only the descriptors it is handed (every other one is closed, with or
// without its close-on-exec flag) and none of the terminal's ambient
// capabilities (the service grants CAP_LEASE for the command files); its
// signal mask is empty and the terminal's handlers are not its.
struct SpawnOptions {
  // Descriptors the child gets: (child's number, parent's descriptor);
  // standard output and error are inherited unless given here.
  std::vector<std::pair<int, int>> fds;
  // Standard input: the parent's, else /dev/null (unless given in fds).
  bool keepStdin = false;
  // NAME=VALUE added to (or replacing in) the parent's environment.
  std::vector<std::string> env;
};

// Starts `program` (looked up on PATH when it has no '/') without waiting,
// with no signals blocked whatever the calling thread blocks. 0 with the
// child's pid, or errno.
int SpawnDetached(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options,
                  pid_t* pid);
// Reaps a child started here without waiting: true with its exit status
// (128 + signal) once it has ended.
bool ReapChild(pid_t pid, int* status);
// Sends a signal to a process; false when there is no such process.
bool SignalProcess(pid_t pid, int sig);
// Whether a process exists (also one of another user).
bool ProcessAlive(pid_t pid);

// A pipe whose ends are closed on exec.
bool MakePipe(UniqueFd* readEnd, UniqueFd* writeEnd);

// The path of a program: `name` as it is when it has a '/', else the first
// executable one on PATH, then in `extraDirs`; empty when there is none.
std::string FindProgram(const std::string& name, const std::vector<std::string>& extraDirs = {});

struct ProcessInfo {
  pid_t pid = 0;
  uid_t uid = static_cast<uid_t>(-1);  // the user it acts as (effective), -1 when unknown
  std::vector<std::string> args;       // argv, argv[0] included
};
// The running processes whose arguments can be read.
std::vector<ProcessInfo> ListProcesses();
// The user this process acts as (effective).
uid_t ProcessUser();

}  // namespace platform
