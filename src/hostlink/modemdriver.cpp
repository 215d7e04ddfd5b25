/*
 * Drives a Hayes-style modem on a serial device. Dial opens the port picked from the modem
 * settings, wakes the modem with AT, sends the init string and the S registers, then dials with
 * ATD; from then on a reader thread and a writer thread own the device I/O. The reader splits
 * input by mode: in command mode it builds result lines that move the call state and feed the
 * queue Command waits on, and in data mode it fills the RxRing that callers pop byte by byte.
 * Every end of a call passes through CallEnded, and HangUp drops DTR or sends the escape and ATH
 * before closing the line.
 */
#include "hostlink/modemdriver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/state.h"
#include "base/ui.h"
#include "hostlink/timings.h"
#include "platform/clock.h"

namespace {

// Each port read waits at most this long, so the reader rechecks running_, the mode and the line
// about every 20 ms.
constexpr int kReadSliceMs = 20;  // reader: one wait on the device
constexpr int kWakeAttempts = 3;  // "AT" sent this often before the modem counts as silent
// Searched for in the last data-mode bytes, because a modem that loses the carrier prints this and
// returns to command mode.
const char kNoCarrier[] = "\r\nNO CARRIER\r";

// Trailing CR and LF are cut so texts ending in "\n" log as one line.
void DriverLog(const std::string& text) {
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  LogModem("[TAPI] %s", t.c_str());
}

void Status(const std::string& text) { GetUi().StatusText(0, text); }

// Kinds of open failure not listed fall back to the generic notice.
const char* OpenFailureText(platform::SerialError e) {
  switch (e) {
    case platform::SerialError::kMissing: return "Linha selecionada está desconectada";
    case platform::SerialError::kDenied: return "Incapaz de usar Linha";
    case platform::SerialError::kInUse: return "Linha solicitada está em uso";
    case platform::SerialError::kNotTerminal: return "A linha selecionada não suporta a classe de device COMM/DATAMODEM";
    case platform::SerialError::kBadSpeed: return "A linha selecionada é incompatível com esta aplicação";
    default: return "Incapaz de usar Linha";
  }
}

// rfind from position 0 can only match at the start, so the string is never searched further.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

// Stores bytes after the last unread one, wrapping modulo kSize, until the ring is full, and
// returns how many were taken. Waiters are notified after the lock is released.
int RxRing::Push(const unsigned char* bytes, int n) {
  int taken = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    while (taken < n && count_ < kSize) {
      // Example: read_ = kSize - 2 and count_ = 3 give slot 1.
      buf_[(read_ + count_) % kSize] = bytes[taken++];
      ++count_;
    }
  }
  cv_.notify_all();
  return taken;
}

// Returns 1 with a byte, 0 when the time ran out, -1 when gone() holds and the ring is empty.
// Bytes already in the ring are still delivered after the call has ended.
int RxRing::Pop(unsigned char* out, int timeoutMs, const std::function<bool()>& gone) {
  std::unique_lock<std::mutex> lock(mu_);
  // A negative timeout counts as zero: the ring is checked once, then the first wait times out at
  // once and 0 is returned.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    if (count_ > 0) {
      *out = buf_[read_];
      read_ = (read_ + 1) % kSize;
      --count_;
      lock.unlock();
      cv_.notify_all();
      return 1;
    }
    if (gone && gone()) return -1;
    // A bounded slice, so that the end of the call is seen even without a wake.
    auto slice = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    // Any wake loops back to recheck the ring and gone(); 0 comes only after the whole deadline
    // with nothing read, and count_ == 0 keeps a byte that arrived at the last moment.
    if (cv_.wait_until(lock, slice) == std::cv_status::timeout && std::chrono::steady_clock::now() >= until &&
        count_ == 0) {
      return 0;
    }
  }
}

int RxRing::Free() {
  std::lock_guard<std::mutex> lock(mu_);
  return kSize - count_;
}

// Returns after timeoutMs even if the ring is still full, so the caller must recheck.
void RxRing::WaitFree(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return count_ < kSize; });
}

// Unread bytes are dropped; the notify frees a reader blocked in WaitFree.
void RxRing::Clear() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    read_ = 0;
    count_ = 0;
  }
  cv_.notify_all();
}

// Lets Pop waiters see at once that the call has gone.
void RxRing::Wake() { cv_.notify_all(); }

// The threads are stopped first so none is left reading a closed port.
ModemDriver::~ModemDriver() {
  StopThreads();
  port_.Close();
}

// Succeeds when at least one listed device file exists; whether deviceId points at one is checked
// only in Dial.
bool ModemDriver::Initialize(unsigned dwThread) {
  ModemSettings s = ReadModemSettings(dwThread);
  int present = 0;
  for (const std::string& d : s.devices) {
    if (platform::FileExists(d)) ++present;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    settings_ = s;
  }
  if (present == 0) {
    DriverLog("Nenhum modem instalado.\n");
    initialized_ = false;
    return false;
  }
  initialized_ = true;
  DriverLog("Tapi initialized.\n");
  return true;
}

void ModemDriver::Shutdown() {
  // exchange makes only the first Shutdown after a successful Initialize log anything.
  if (!initialized_.exchange(false)) return;
  DriverLog("TAPI uninitialized.\n");
}

// Always logged; the message box is shown only outside PDV mode and when not silent.
void ModemDriver::Notice(unsigned dwThread, const char* text) {
  (void)dwThread;
  DriverLog(text);
  if (!InPdvMode() && !gbSilencioso.load()) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    GetUi().MessageBox(t, "Aviso", MB_OK | MB_ICONWARNING | MB_TASKMODAL);
  }
}

ModemSettings ModemDriver::Settings() {
  std::lock_guard<std::mutex> lock(mu_);
  return settings_;
}

CallInfo ModemDriver::Call() {
  std::lock_guard<std::mutex> lock(mu_);
  return CallInfo{state_, reason_};
}

bool ModemDriver::LineOpen() { return port_.is_open(); }

// True in every state but connected, including before and during dialling.
bool ModemDriver::CallGone() {
  std::lock_guard<std::mutex> lock(mu_);
  return state_ != CallState::kConnected;
}

void ModemDriver::StartThreads() {
  running_ = true;
  reader_ = std::thread([this] { ReaderLoop(); });
  writer_ = std::thread([this] { WriterLoop(); });
}

// Clearing running_ ends both loops: the writer wakes through jobsCv_, the reader leaves within
// one read slice, and Pop waiters are woken.
void ModemDriver::StopThreads() {
  running_ = false;
  jobsCv_.notify_all();
  ring_.Wake();
  if (reader_.joinable()) reader_.join();
  if (writer_.joinable()) writer_.join();
  // Blocks handed over but never written fail.
  std::lock_guard<std::mutex> lock(mu_);
  for (WriteJob* job : jobs_) job->done = true;
  jobs_.clear();
  jobsCv_.notify_all();
}

// Resets the command-line parser and the data tail so the next call starts clean; the call state
// is reset by HangUp, not here.
void ModemDriver::CloseLine() {
  StopThreads();
  port_.Close();
  std::lock_guard<std::mutex> lock(mu_);
  dataMode_ = false;
  line_.clear();
  results_.clear();
  tail_.clear();
}

// Writes directly, bypassing the writer thread, for AT commands; writeMu_ keeps this from
// interleaving with a block the writer thread is sending.
bool ModemDriver::WriteRaw(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(writeMu_);
  int err = 0;
  bool ok = port_.Write(bytes.data(), bytes.size(), CurrentLinkTimings().modemWriteMs, &err);
  if (!ok) DriverLog("Escrita na linha falhou: " + platform::SerialErrorText(err));
  return ok;
}

// Result lines other than OK and ERROR (RING, CONNECT, BUSY) are consumed and skipped; "" means no
// final answer in time.
std::string ModemDriver::WaitResult(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mu_);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    while (!results_.empty()) {
      std::string r = results_.front();
      results_.pop_front();
      if (r == "OK" || r == "ERROR") return r;
    }
    // Returns "" only when the deadline passed with the queue empty; otherwise it loops to read
    // the new lines.
    if (cv_.wait_until(lock, until) == std::cv_status::timeout && results_.empty()) return "";
  }
}

std::string ModemDriver::Command(const std::string& text, int timeoutMs) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Cleared first so a stale OK from an earlier command cannot answer this one.
    results_.clear();
  }
  DriverLog("Comando: " + text);
  if (!WriteRaw(text + "\r")) return "";
  std::string r = WaitResult(timeoutMs);
  DriverLog("Resposta: " + (r.empty() ? std::string("(nenhuma)") : r));
  return r;
}

int ModemDriver::Dial(unsigned dwThread, bool tone, int dialToneWaitSec, int timeoutSec) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A second dial is refused while a call on the open port is dialling or connected.
    if (port_.is_open() && (state_ == CallState::kDialing || state_ == CallState::kConnected)) {
      DriverLog("A call is already being handled\n");
      return -1;
    }
  }
  // An open port in any other state (an ended call) is closed and its threads stopped before
  // reopening.
  if (port_.is_open()) CloseLine();
  if (!initialized_ && !Initialize(dwThread)) return -1;
  ModemSettings s = ReadModemSettings(dwThread);
  {
    std::lock_guard<std::mutex> lock(mu_);
    settings_ = s;
    state_ = CallState::kNone;
    reason_ = DisconnectReason::kNone;
  }
  if (s.deviceId < 0 || s.deviceId >= static_cast<int>(s.devices.size())) {
    DriverLog("lineOpen: DeviceID " + std::to_string(s.deviceId) + " fora da lista de linhas");
    Notice(dwThread, "Erro na linha solicitada");
    return -1;
  }
  const std::string& device = s.devices[static_cast<std::size_t>(s.deviceId)];
  // A speed in the settings wins over linkSpeed_.
  int speed = s.speed > 0 ? s.speed : linkSpeed_;
  int err = 0;
  platform::SerialError e = port_.Open(device, speed, &err);
  // A foreign lock file stays until someone removes it: said once, not at
  // every call.
  if (!port_.lock_note().empty()) LogOnce(dwThread, "[TAPI] " + port_.lock_note());
  if (e != platform::SerialError::kNone) {
    DriverLog("lineOpen " + device + ": " + platform::SerialErrorText(err));
    Notice(dwThread, OpenFailureText(e));
    return -1;
  }
  DriverLog("Linha aberta: " + device + " a " + std::to_string(speed) + " bps");
  // Cleared before the threads start, so nothing from an earlier call can be read.
  ring_.Clear();
  StartThreads();
  port_.SetDtr(true);

  bool awake = false;
  // Up to three tries; the echoed "AT" line is skipped by ResultLine, so only an OK counts.
  for (int i = 0; i < kWakeAttempts && !awake; ++i) awake = Command("AT", CurrentLinkTimings().modemReplyMs) == "OK";
  if (!awake) {
    DriverLog("Modem nao responde em " + device);
    Notice(dwThread, "Esta linha não está disponivel no momento.\n");
    DriverLog("DialCallInParts failed.\n");
    HangUp(dwThread);
    return -1;
  }
  if (Command(s.init, CurrentLinkTimings().modemReplyMs) != "OK") {
    Notice(dwThread, "A linha selecionada é incompatível com esta aplicação");
    DriverLog("DialCallInParts failed.\n");
    HangUp(dwThread);
    return -1;
  }
  // The modem's own waits: S7 for the carrier, S6 for the dial tone.
  std::string regs = "ATS7=" + std::to_string(std::clamp(timeoutSec, 1, 255));
  if (dialToneWaitSec > 0) regs += "S6=" + std::to_string(std::clamp(dialToneWaitSec, 2, 255));
  Command(regs, CurrentLinkTimings().modemReplyMs);
  if (s.dialAddr.empty()) {
    Notice(dwThread, "Sem Número");
    DriverLog("DialCallInParts failed.\n");
    HangUp(dwThread);
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // ResultLine acts on call codes only while dialling, so the state is set before ATD goes out.
    // Example: timeoutSec 60 gives a deadline of now plus 60000 ms plus the margin, after which
    // CheckLine abandons the dial.
    state_ = CallState::kDialing;
    dialDeadline_ = platform::MonotonicMs() + 1000LL * std::max(timeoutSec, 1) + CurrentLinkTimings().modemDialMarginMs;
    results_.clear();
  }
  Status("Discando");
  DriverLog("Discando " + s.dialAddr);
  // Tone gives "ATDT", pulse "ATDP". A 0 result means the dial was sent; the outcome arrives later
  // through the call state.
  if (!WriteRaw(std::string("ATD") + (tone ? "T" : "P") + s.dialAddr + "\r")) {
    DriverLog("DialCallInParts failed.\n");
    HangUp(dwThread);
    return -1;
  }
  DriverLog("DialCallInParts succeeded.\n");
  return 0;
}

void ModemDriver::HangUp(unsigned dwThread) {
  (void)dwThread;
  // Without an open port only the state is reset.
  if (!port_.is_open()) {
    std::lock_guard<std::mutex> lock(mu_);
    state_ = CallState::kNone;
    reason_ = DisconnectReason::kNone;
    return;
  }
  DriverLog("Stopping Call in progress\n");
  bool online = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // While set, CallEnded logs but leaves the status text alone.
    hangingUp_ = true;
    online = dataMode_;
  }
  if (online) {
    // DTR low hangs up a modem set to do so; a line without modem control
    // lines (or a modem that ignores DTR) gets the escape and ATH.
    if (port_.SetDtr(false)) {
      platform::SleepMs(CurrentLinkTimings().modemDtrDropMs);
      port_.SetDtr(true);
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Rechecked because the DTR drop may already have ended the call, in which case CallEnded
      // cleared dataMode_ and no escape is needed.
      online = dataMode_;
    }
    if (online) {
      platform::SleepMs(CurrentLinkTimings().modemGuardMs);
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Command mode is set before "+++" so the reader parses the modem's OK as a result line
        // for WaitResult; the guard silence surrounds the escape.
        dataMode_ = false;
        results_.clear();
        line_.clear();
      }
      WriteRaw("+++");
      platform::SleepMs(CurrentLinkTimings().modemGuardMs);
      WaitResult(CurrentLinkTimings().modemReplyMs);
    }
  } else {
    std::lock_guard<std::mutex> lock(mu_);
    // A dial under way is cut short by any character.
    if (state_ == CallState::kDialing) {
      state_ = CallState::kNone;
    }
  }
  // When ATH gets no answer at all, a bare CR is sent.
  if (Command("ATH", CurrentLinkTimings().modemReplyMs) == "") WriteRaw("\r");
  DriverLog("Call Dropped.\n");
  DriverLog("Call Deallocated.\n");
  CloseLine();
  DriverLog("Line Closed.\n");
  DriverLog("Call stopped\n");
  {
    // Reset after CloseLine, so the call reads as none once the hang-up has finished.
    std::lock_guard<std::mutex> lock(mu_);
    state_ = CallState::kNone;
    reason_ = DisconnectReason::kNone;
    hangingUp_ = false;
  }
  Status("Pronto para iniciar discagem.");
}

// The caller's buffer is written in place; the job lives on this stack until the writer thread or
// StopThreads marks it done. Without an open port or running threads it fails at once.
int ModemDriver::WriteBlock(const unsigned char* bytes, int length) {
  if (!port_.is_open() || !running_) return -1;
  WriteJob job{bytes, length};
  std::unique_lock<std::mutex> lock(mu_);
  jobs_.push_back(&job);
  jobsCv_.notify_all();
  jobsCv_.wait(lock, [&] { return job.done; });
  return job.ok ? 0 : -1;
}

void ModemDriver::WriterLoop() {
  for (;;) {
    WriteJob* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(mu_);
      jobsCv_.wait(lock, [&] { return !jobs_.empty() || !running_; });
      if (jobs_.empty()) return;
      job = jobs_.front();
      jobs_.pop_front();
    }
    DriverLog("Writing to comm port\n");
    // The time the bytes take on the line at its speed, and some room.
    int speed = std::max(linkSpeed_, 300);
    // Ten bits per byte: 100 bytes at 1200 bps give 100 * 10 * 1000 / 1200 = 833 ms plus
    // modemWriteMs; speeds below 300 count as 300.
    int ms = static_cast<int>(static_cast<long long>(job->length) * 10 * 1000 / speed) + CurrentLinkTimings().modemWriteMs;
    bool ok;
    {
      std::lock_guard<std::mutex> w(writeMu_);
      int err = 0;
      ok = port_.Write(job->bytes, static_cast<std::size_t>(job->length), ms, &err);
      if (!ok) DriverLog("WriteFile failed: " + platform::SerialErrorText(err));
    }
    std::lock_guard<std::mutex> lock(mu_);
    job->ok = ok;
    job->done = true;
    jobsCv_.notify_all();
  }
}

void ModemDriver::ReaderLoop() {
  unsigned char buf[256];
  bool lost = false;
  while (running_) {
    bool data;
    {
      std::lock_guard<std::mutex> lock(mu_);
      data = dataMode_;
    }
    std::size_t room = sizeof buf;
    // In data mode a read takes no more than the ring can hold; while it is full the reader waits
    // for Pop to make room, leaving further input on the device.
    if (data) {
      int free = ring_.Free();
      if (free == 0) {
        ring_.WaitFree(kReadSliceMs);
        continue;
      }
      room = std::min(room, static_cast<std::size_t>(free));
    }
    // After the device is lost the loop only idles until StopThreads.
    if (lost) {
      platform::SleepMs(kReadSliceMs);
      continue;
    }
    int err = 0;
    int n = port_.Read(buf, room, kReadSliceMs, &err);
    if (n < 0) {
      // The device went away (hung up, unplugged): whatever call there
      // was has ended.
      lost = true;
      DriverLog("Linha perdida: " + (err ? platform::SerialErrorText(err) : std::string("hang-up")));
      CallEnded(CallState::kDisconnected, DisconnectReason::kNormal, "Parte remota desconectou");
      continue;
    }
    if (n > 0) {
      if (data) {
        DataBytes(buf, n);
      } else {
        CommandBytes(buf, n);
      }
    }
    // Runs after every slice, empty reads included, so the carrier and the dial deadline are
    // checked about every 20 ms.
    CheckLine();
  }
}

void ModemDriver::DataBytes(const unsigned char* bytes, int n) {
  int start = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The CR ending the CONNECT line set skipLf_; a following LF belongs to that line and not to
    // the call's data.
    if (skipLf_ && n > 0) {
      skipLf_ = false;
      if (bytes[0] == '\n') start = 1;
    }
  }
  ring_.Push(bytes + start, n - start);
  // A modem that loses the carrier goes back to command mode and says so.
  bool dropped = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Keeping the last 32 bytes finds "NO CARRIER" even when it is split across reads; those bytes
    // still reach the ring.
    tail_.append(reinterpret_cast<const char*>(bytes + start), static_cast<std::size_t>(n - start));
    if (tail_.find(kNoCarrier) != std::string::npos) dropped = true;
    if (tail_.size() > 32) tail_.erase(0, tail_.size() - 32);
  }
  if (dropped) CallEnded(CallState::kDisconnected, DisconnectReason::kNormal, "Parte remota desconectou");
}

void ModemDriver::CommandBytes(const unsigned char* bytes, int n) {
  for (int i = 0; i < n; ++i) {
    char c = static_cast<char>(bytes[i]);
    std::string done;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // A CR or LF ends the line; an empty line, such as the LF of a CRLF, gives nothing.
      // Characters past 256 are dropped.
      if (c == '\r' || c == '\n') {
        done.swap(line_);
      } else if (line_.size() < 256) {
        line_.push_back(c);
      }
    }
    if (done.empty()) continue;
    ResultLine(done);
    bool data;
    {
      std::lock_guard<std::mutex> lock(mu_);
      data = dataMode_;
      // A line ending in CR that switched to data mode (CONNECT) sets skipLf_; when the LF is in
      // the same read, DataBytes below skips it.
      if (data && c == '\r') skipLf_ = true;
    }
    // What follows CONNECT in the same read is the call's first data.
    if (data) {
      if (i + 1 < n) DataBytes(bytes + i + 1, n - i - 1);
      return;
    }
  }
}

void ModemDriver::ResultLine(const std::string& raw) {
  std::string line = raw;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  // Every other non-empty line is queued for WaitResult, so a command waiting on OK sees the call
  // codes as well.
  if (line.empty() || StartsWith(line, "AT") || StartsWith(line, "at")) return;  // echo of a command
  DriverLog("Modem: " + line);
  CallState state;
  std::string display;
  {
    std::lock_guard<std::mutex> lock(mu_);
    results_.push_back(line);
    state = state_;
    display = settings_.displayAddr.empty() ? settings_.dialAddr : settings_.displayAddr;
  }
  cv_.notify_all();
  if (line == "RING") {
    Status("Linha Tocando");
    return;
  }
  // Call-progress codes count only while dialling.
  if (state != CallState::kDialing) return;
  if (StartsWith(line, "CONNECT")) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      state_ = CallState::kConnected;
      reason_ = DisconnectReason::kNone;
      // From now on the reader routes input into the ring, and the carrier tracking starts over
      // for this call.
      dataMode_ = true;
      carrierSeen_ = false;
      tail_.clear();
    }
    ring_.Clear();
    Status("Conectado a '" + display + "'");
  } else if (line == "BUSY") {
    CallEnded(CallState::kBusy, DisconnectReason::kNone, "Linha está ocupada");
  } else if (line == "NO DIALTONE" || line == "NO DIAL TONE") {
    CallEnded(CallState::kDisconnected, DisconnectReason::kNoDialTone, "Desconectado: Sem tom de linha");
  } else if (line == "NO ANSWER" || line == "NO CARRIER") {
    // Before the call is up, no carrier means nobody answered as a modem.
    CallEnded(CallState::kDisconnected, DisconnectReason::kNoAnswer, "Desconectado: Sem resposta");
  } else if (line == "ERROR") {
    // ERROR during dialling is taken as a bad number.
    CallEnded(CallState::kDisconnected, DisconnectReason::kBadAddress, "Desconectado: Endereço inválido");
  } else if (line == "DELAYED" || line == "BLACKLISTED") {
    CallEnded(CallState::kDisconnected, DisconnectReason::kUnavailable, "Desconectado: Não disponível");
  }
}

void ModemDriver::CallEnded(CallState state, DisconnectReason reason, const char* text) {
  bool quiet;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Only a dialling or connected call can end, so the first cause wins and later ones, such as
    // NO CARRIER after a dropped carrier, are ignored.
    if (state_ != CallState::kDialing && state_ != CallState::kConnected) return;
    state_ = state;
    reason_ = reason;
    dataMode_ = false;
    skipLf_ = false;
    line_.clear();
    quiet = hangingUp_;
  }
  cv_.notify_all();
  // Wakes Pop waiters so a pending read fails at once rather than timing out.
  ring_.Wake();
  if (!quiet) Status(text);
  DriverLog(std::string("Chamada encerrada: ") + text);
}

void ModemDriver::CheckLine() {
  CallState state;
  std::int64_t deadline;
  {
    std::lock_guard<std::mutex> lock(mu_);
    state = state_;
    deadline = dialDeadline_;
  }
  if (state == CallState::kConnected) {
    bool known = false;
    bool carrier = port_.Carrier(&known);
    // A port that cannot report the carrier leaves the detection to the result codes.
    if (!known) return;
    // A line that never showed the carrier (a cable without it) is
    // followed by the result codes alone.
    bool dropped = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (carrier) carrierSeen_ = true;
      // carrierSeen_ is cleared at CONNECT, so only a carrier seen high and then low during this
      // call ends it.
      dropped = carrierSeen_ && !carrier;
    }
    if (dropped) CallEnded(CallState::kDisconnected, DisconnectReason::kNormal, "Parte remota desconectou");
  } else if (state == CallState::kDialing && platform::MonotonicMs() > deadline) {
    // The modem gave no verdict in time: any character ends its dialling.
    DriverLog("Discagem sem resposta do modem");
    // Any character makes the modem abort its dialling.
    WriteRaw("\r");
    CallEnded(CallState::kDisconnected, DisconnectReason::kNoAnswer, "Desconectado: Sem resposta");
  }
}

ModemDriver& GetModemDriver() {
  // A function-local static: one driver for the process, built on first use, with initialization
  // that the language makes thread-safe.
  static ModemDriver driver;
  return driver;
}
