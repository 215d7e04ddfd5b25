/*
 * Implements the terminal side of the helper process and the frame format that both sides share.
 * EncodeHostFrame and the two decoders turn a HostMessage into a magic-prefixed, little-endian
 * frame and back. LibraryHost::Call sends one frame through the ChildProcess and reads the
 * answer's header and body within a single deadline, checking that the answer carries the
 * request's sequence number. Call sends every failure it reports through Fail, which kills the
 * helper, so the next Start launches a fresh one. The helper's path comes from
 * SetLibraryHostProgram when one was set, else from the executable's directory; gProgramMu guards
 * it.
 */
#include "price/libhost.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/textformat.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/spawn.h"

namespace {

constexpr char kMagic[4] = {'Z', 'P', 'H', '1'};

void PutU32(std::string* s, std::uint32_t v) {
  // Least significant byte first: 79 is pushed as 4F 00 00 00.
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t GetU32(const char* p) {
  std::uint32_t v = 0;
  // Reads back what PutU32 wrote: bytes 4F 00 00 00 give 79.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

std::mutex gProgramMu;
std::string gProgram;

constexpr const char* kHelperName = "zolt-pdv-pricehost";

bool ExecutableFile(const std::string& path) {
  struct stat st;
  // The path must be a regular file that the process may execute; a directory or a non-executable
  // file with the helper's name is passed over.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string LibraryHostProgramFor(const std::string& exe_dir) {
  const std::string dir = platform::WithTrailingSlash(exe_dir);
  const std::string beside = dir + kHelperName;
  if (ExecutableFile(beside)) return beside;
  // The prefix of the executable's directory: "/usr/bin/" gives "/usr".
  std::string prefix = dir.substr(0, dir.size() - 1);
  // The trailing slash has been dropped first, so "/bin/" gives an empty prefix and the path
  // "/libexec/zolt-pdv/zolt-pdv-pricehost".
  const std::size_t slash = prefix.find_last_of('/');
  prefix.resize(slash == std::string::npos ? 0 : slash);
  return prefix + "/libexec/zolt-pdv/" + kHelperName;
}

std::string EncodeHostFrame(std::uint32_t seq, const HostMessage& m) {
  std::string body;
  body.push_back(static_cast<char>(m.op));
  // Both counts are single bytes, so a message carries at most 255 ints and 255 texts.
  body.push_back(static_cast<char>(m.ints.size()));
  for (std::int32_t v : m.ints) PutU32(&body, static_cast<std::uint32_t>(v));
  body.push_back(static_cast<char>(m.texts.size()));
  for (const std::string& t : m.texts) {
    PutU32(&body, static_cast<std::uint32_t>(t.size()));
    body += t;
  }
  // The header is the magic, then seq and the body length: 12 bytes, matching kHostHeaderLen.
  std::string frame(kMagic, sizeof kMagic);
  PutU32(&frame, seq);
  PutU32(&frame, static_cast<std::uint32_t>(body.size()));
  return frame + body;
}

bool DecodeHostHeader(const char* header, std::uint32_t* seq, std::uint32_t* length) {
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return false;
  *seq = GetU32(header + 4);
  *length = GetU32(header + 8);
  // 3 is the smallest body: op, an int count and a text count, with no values.
  return *length >= 3 && *length <= kHostMaxBody;
}

bool DecodeHostBody(const std::string& body, HostMessage* m) {
  std::size_t at = 0;
  // The bytes left from at onward; at is only advanced after have() succeeded, so it never passes
  // body.size() and the subtraction cannot wrap.
  auto have = [&](std::size_t n) { return body.size() - at >= n; };
  if (!have(2)) return false;
  m->op = static_cast<std::uint8_t>(body[at++]);
  std::size_t nints = static_cast<unsigned char>(body[at++]);
  m->ints.clear();
  for (std::size_t i = 0; i < nints; ++i) {
    if (!have(4)) return false;
    m->ints.push_back(static_cast<std::int32_t>(GetU32(body.data() + at)));
    at += 4;
  }
  if (!have(1)) return false;
  std::size_t ntexts = static_cast<unsigned char>(body[at++]);
  m->texts.clear();
  for (std::size_t i = 0; i < ntexts; ++i) {
    if (!have(4)) return false;
    std::size_t len = GetU32(body.data() + at);
    at += 4;
    if (!have(len)) return false;
    m->texts.emplace_back(body, at, len);
    at += len;
  }
  // Trailing bytes after the last text make the body invalid.
  return at == body.size();
}

void SetLibraryHostProgram(const std::string& path) {
  std::lock_guard<std::mutex> lock(gProgramMu);
  gProgram = path;
}

std::string LibraryHostProgram() {
  std::lock_guard<std::mutex> lock(gProgramMu);
  // With no program set, the path is worked out again on every call.
  return gProgram.empty() ? LibraryHostProgramFor(platform::ExecutableDir()) : gProgram;
}

LibraryHost::LibraryHost(const std::atomic<bool>* cancel)
    : child_(std::make_unique<platform::ChildProcess>()), cancel_(cancel) {}
LibraryHost::~LibraryHost() { Stop(); }

bool LibraryHost::running() const { return child_->running(); }

LibraryHost::Failure LibraryHost::Fail(Failure f, const std::string& text) {
  // Kill runs on every failure. For kDied, its status tells a signal from an exit code: 139 is
  // above 128 and is logged as signal 11, while 1 is logged as exit 1.
  int status = child_->Kill();
  failure_text_ = text;
  if (f == Failure::kDied && status > 128) failure_text_ += Fmt(" (sinal %d)", status - 128);
  else if (f == Failure::kDied && status >= 0) failure_text_ += Fmt(" (saída %d)", status);
  return f;
}

LibraryHost::Failure LibraryHost::Start() {
  // A helper that is already running is kept, together with whatever library it has loaded.
  if (child_->running()) return Failure::kNone;
  std::string program = LibraryHostProgram();
  int error = 0;
  // The helper is given the terminal's process id as its only argument, so that it can end
  // together with the terminal.
  if (!child_->Start(program, {std::to_string(platform::ProcessId())}, &error))
    return Fail(Failure::kStart, Fmt("processo auxiliar %s não iniciado (%d)", program.c_str(), error));
  return Failure::kNone;
}

LibraryHost::Failure LibraryHost::Call(HostOp op, std::vector<std::int32_t> ints, std::vector<std::string> texts,
                                       int timeout_ms, HostMessage* answer) {
  // Without a cancel flag, a call is never cancelled.
  auto cancelled = [this] { return cancel_ && cancel_->load(); };
  if (cancelled()) return Fail(Failure::kCancelled, "chamada cancelada");
  if (!child_->running()) return Fail(Failure::kDied, "processo auxiliar não está em execução");
  HostMessage request;
  request.op = static_cast<std::uint8_t>(op);
  request.ints = std::move(ints);
  request.texts = std::move(texts);
  // Every call takes a new number, even one that fails later; seq_ starts at 0, so the first call
  // sends 1.
  const std::uint32_t seq = ++seq_;
  const std::string frame = EncodeHostFrame(seq, request);
  // One deadline covers the send, the wait and the reading of the whole answer.
  const std::int64_t deadline = platform::MonotonicMs() + timeout_ms;

  using Io = platform::ChildProcess::Io;
  auto failure = [&](Io io, const char* what) {
    // Any I/O result other than a time-out is taken to mean the helper died.
    if (io == Io::kTimeout) return Fail(Failure::kTimeout, Fmt("sem resposta em %d ms", timeout_ms));
    return Fail(Failure::kDied, Fmt("processo auxiliar terminou %s", what));
  };
  Io io = child_->Send(frame.data(), frame.size(), deadline);
  if (io != Io::kOk) return failure(io, "antes do pedido");

  // The library may take long or never answer: the wait for the first byte
  // of the answer goes in short steps, so that a cancel ends it at once.
  constexpr std::int64_t kStepMs = 50;
  char header[kHostHeaderLen];
  for (;;) {
    if (cancelled()) return Fail(Failure::kCancelled, "chamada cancelada");
    // Each step waits at most 50 ms and never past the deadline: with 120 ms left, the steps are
    // 50, 50 and 20.
    const std::int64_t step = std::min(deadline, platform::MonotonicMs() + kStepMs);
    io = child_->Receive(header, 1, step);
    // The loop ends on a byte, on an error, or on the time-out of the last step.
    if (io != Io::kTimeout || step >= deadline) break;
  }
  if (io != Io::kOk) return failure(io, "durante a chamada");
  // The remaining 11 bytes of the header.
  io = child_->Receive(header + 1, sizeof header - 1, deadline);
  if (io != Io::kOk) return failure(io, "durante a chamada");
  std::uint32_t got_seq = 0, length = 0;
  // A stale answer to an earlier call, or any stray output, fails here.
  if (!DecodeHostHeader(header, &got_seq, &length) || got_seq != seq)
    return Fail(Failure::kGarbage, "resposta inválida do processo auxiliar");
  // DecodeHostHeader has already bounded length by kHostMaxBody.
  std::string body(length, '\0');
  io = child_->Receive(body.data(), body.size(), deadline);
  if (io != Io::kOk) return failure(io, "durante a resposta");
  // Answers carry op 0; anything else counts as garbage.
  if (!DecodeHostBody(body, answer) || answer->op != 0)
    return Fail(Failure::kGarbage, "resposta inválida do processo auxiliar");
  return Failure::kNone;
}

void LibraryHost::Stop() {
  // This also runs from the destructor; when no helper is running it does nothing.
  if (child_->running()) child_->Stop(2000);
}
