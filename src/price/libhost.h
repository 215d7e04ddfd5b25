// The helper process that runs the price libraries and the chains'
// components for the terminal. A library is foreign code: when it faults,
// hangs or scribbles, only the helper goes, and the lookup that used it ends
// with its error. The terminal side (LibraryHost) starts the helper, sends
// it one request at a time over a pipe and waits for the answer within a
// time-out; the helper side (RunLibraryHost, the whole of the helper
// program) loads what it is told to and calls it.
//
// A message is an operation, a few integers and a few byte strings; a frame
// carries one message behind a fixed magic, a sequence number and a length,
// so that anything else found on the pipe is recognised as garbage.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class ChildProcess;
}

// Operations of the helper, with what they carry (ints; texts) and answer.
enum class HostOp : std::uint8_t {
  kOpen = 1,        // (; path) -> (0 loaded / 1 not, errno; loader text)
  kSymbol,          // (; name) -> (1 present / 0 missing)
  kChdir,           // (; dir) -> (0 / 1, errno)
  kRestoreDir,      // () -> (0 / 1, errno): back to the helper's first directory
  kClose,           // () -> (0)
  kLogon,           // (; entry, logon text) -> (result)
  kLogoff,          // (; entry) -> (0 / -1 no such entry)
  kCepPrice,        // (; entry, category, product) -> (result; 74-character price text)
  kRecordPrice,     // (; entry, 79-byte record) -> (result; record)
  kComponentPrice,  // (; product) -> (result; 74-character price text)
  kFindCustomer,    // () -> (result)
  kComponentText,   // (size; entry) -> (result; text)
};

struct HostMessage {
  std::uint8_t op = 0;  // a HostOp in requests, 0 in answers
  std::vector<std::int32_t> ints;
  std::vector<std::string> texts;
};

// Frames: "ZPH1", sequence number and body length (32-bit little-endian
// each), then the body: op, count and values of the ints, count and values
// (length, bytes) of the texts.
constexpr std::size_t kHostHeaderLen = 12;
constexpr std::size_t kHostMaxBody = 64 * 1024;
std::string EncodeHostFrame(std::uint32_t seq, const HostMessage& m);
// Header: false unless the magic is right and the length within bounds.
bool DecodeHostHeader(const char* header, std::uint32_t* seq, std::uint32_t* length);
// Body: false unless it is one whole message and nothing more.
bool DecodeHostBody(const std::string& body, HostMessage* m);

// The terminal's side of one helper process.
class LibraryHost {
 public:
  enum class Failure { kNone, kStart, kDied, kTimeout, kGarbage, kCancelled };

  // `cancel`, when given, is watched while a call waits: once it is raised
  // the call ends at once with kCancelled (and the helper, which may be
  // stuck inside a library, is ended), and so does every later call.
  explicit LibraryHost(const std::atomic<bool>* cancel = nullptr);
  ~LibraryHost();
  LibraryHost(const LibraryHost&) = delete;
  LibraryHost& operator=(const LibraryHost&) = delete;

  // Starts the helper when it is not running.
  Failure Start();
  bool running() const;
  // Sends the request and waits up to timeout_ms for its answer. On any
  // failure the helper is ended (it is started again by the next Start).
  Failure Call(HostOp op, std::vector<std::int32_t> ints, std::vector<std::string> texts, int timeout_ms,
               HostMessage* answer);
  // Ends the helper: it is asked to go and, after a short wait, killed.
  void Stop();
  // What the last failure was, for the log ("terminou com o sinal 11").
  const std::string& failure_text() const { return failure_text_; }

 private:
  Failure Fail(Failure f, const std::string& text);
  std::unique_ptr<platform::ChildProcess> child_;
  const std::atomic<bool>* cancel_;
  std::uint32_t seq_ = 0;
  std::string failure_text_;
};

// Where the helper program is: the one set (tests point it at the built
// one), or else LibraryHostProgramFor the running executable's directory.
void SetLibraryHostProgram(const std::string& path);
std::string LibraryHostProgram();
// The helper of an executable in `exe_dir`: "zolt-pdv-pricehost" beside it
// when that is an executable file (the build tree), else the one in the
// libexec directory of the same prefix, as the package installs it
// ("/usr/bin/" gives "/usr/libexec/zolt-pdv/zolt-pdv-pricehost"; an
// unpacked copy of the package finds its own).
std::string LibraryHostProgramFor(const std::string& exe_dir);

// The helper program: serves requests from in_fd, answering on out_fd,
// until the request pipe closes or the terminal (process `parent`, the
// helper's only argument) ends. Returns the process's exit status.
int RunLibraryHost(int in_fd, int out_fd, int parent);
