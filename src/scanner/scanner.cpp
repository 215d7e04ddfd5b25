#include "scanner/scanner.h"

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/cp1252.h"
#include "base/log.h"
#include "base/state.h"
#include "base/textformat.h"
#include "base/ui.h"
#include "platform/clock.h"
#include "store/settings.h"

namespace {

// The reader logs and reads its settings with the index of the screens that
// start it.
constexpr unsigned kThread = THREAD_GUI;
constexpr std::size_t kCodeMax = 99;
// How long a new reader waits for the previous one to free the port, and
// how often it looks.
constexpr int kOwnerWaitMs = 15000;
constexpr int kOwnerPollMs = 25;
// The product code field of the screens a reader types into: 13 digits.
constexpr std::size_t kFieldLen = 13;

std::mutex gMu;
bool gRun = false;               // the scanner-run flag
std::uint64_t gStops = 0;        // stop requests so far
std::atomic<int> gReaders{0};   // readers that exist (the reader-running flag)
// Held by the reader that owns the port, from before it opens the port
// until it has closed it: a new reader waits for the previous one to end.
std::mutex gPortOwner;
std::shared_ptr<ScanTestTarget> gTest;

std::shared_ptr<ScanTestTarget> TestTarget() {
  std::lock_guard<std::mutex> lock(gMu);
  return gTest;
}

bool Reading() {
  std::lock_guard<std::mutex> lock(gMu);
  return gRun;
}

bool StopAsked(std::uint64_t since) {
  std::lock_guard<std::mutex> lock(gMu);
  return gStops != since;
}

std::string Setting(const char* key, const char* def) {
  return GetProfileString(kThread, "Scanner", key, def, 10);
}

// One code: the bytes after the preamble, up to the first pause, without the
// trailer. False when the reading has to end (a preamble byte that did not
// come, or the port gone).
bool ReadCode(platform::SerialPort* port, unsigned char first, int pre, int post, std::string* code) {
  unsigned char byte = first;
  for (int i = 0; i < pre; ++i) {
    if (POS_iSerialReadByte(port, 100, &byte) != 0) return false;
  }
  std::string got(1, static_cast<char>(byte));
  while (got.size() < kCodeMax) {
    int rc = POS_iSerialReadByte(port, 100, &byte);
    if (rc == SERIAL_DEVICE) return false;  // a code cut by a vanished port is not entered
    if (rc != 0) break;
    got.push_back(static_cast<char>(byte));
  }
  const std::size_t drop = static_cast<std::size_t>(post);
  *code = got.size() > drop ? got.substr(0, got.size() - drop) : std::string();
  return true;
}

// A code as the log shows it: bytes outside printable ASCII as \xNN, so
// that a CR or LF read from the line cannot break the log's line.
std::string Shown(const std::string& code) {
  std::string out;
  for (unsigned char c : code)
    out += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : Fmt("\\x%02X", c);
  return out;
}

void Deliver(const std::shared_ptr<ScanTarget>& target, const std::string& code) {
  if (auto test = TestTarget()) {
    test->ShowTestCode(code);
    return;
  }
  if (code.size() < 6 || !target) return;
  // What goes into the product field passes the check of a typed code:
  // digits only, no longer than the field. Anything else (a trailer byte
  // the settings do not drop, line noise) would travel on into the price
  // exchange file and the host's message.
  if (code.size() > kFieldLen || !DigitsOnly(code)) {
    Log(kThread, "Scanner: código recusado (%zu bytes): %s", code.size(), Shown(code).c_str());
    GetUi().Beep(1000, 200);
    return;
  }
  target->EnterProduct(ZeroPadded(code, kFieldLen), "1",
                       GetProfileString(kThread, "Diretorios", "QuantRecDefault", "1", 20));
}

void ScanThread(std::shared_ptr<ScanTarget> target, std::uint64_t stops) {
  Log(kThread, "Inicializando ScanThread");
  const std::string portText = Setting("Port", "0");
  if (portText.empty() || portText[0] < '1' || portText[0] > '9') {
    Log(kThread, "Finalizando ScanThread 1");
    --gReaders;
    return;
  }
  const int portNumber = portText[0] - '0';
  const int speed = std::atoi(Setting("Speed", "9600").c_str());
  const unsigned options = ScannerOptions(Setting("Bits", "8"), Setting("Parity", "Par"), Setting("StopBits", "1"));
  const int pre = std::atoi(Setting("Pre", "0").c_str());
  const int post = std::atoi(Setting("Pos", "0").c_str());

  // The previous reader was asked to stop when this one was started; it
  // frees the port within a code's time (99 bytes, 100 ms apart at most).
  std::unique_lock<std::mutex> owner(gPortOwner, std::defer_lock);
  for (int waited = 0; !owner.try_lock(); waited += kOwnerPollMs) {
    if (StopAsked(stops) || waited >= kOwnerWaitMs) {
      Log(kThread, "Finalizando ScanThread 2 (%d)", SERIAL_DEVICE);
      --gReaders;
      return;
    }
    platform::SleepMs(kOwnerPollMs);
  }

  platform::SerialPort port;
  int rc = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (attempt > 0) platform::SleepMs(250);
    if (StopAsked(stops)) break;
    rc = POS_iSerialOpen(kThread, portNumber, speed, options, &port);
    if (rc == 0) break;
    Log(kThread, "Erro em POS_iSerialOpen: %d", rc);
  }
  if (rc != 0 || !port.is_open()) {
    Log(kThread, "Finalizando ScanThread 2 (%d)", rc);
    --gReaders;
    return;
  }
  POS_iSerialPurge(&port);
  {
    // A stop asked while the port was being opened ends this reader now.
    std::lock_guard<std::mutex> lock(gMu);
    gRun = gStops == stops;
  }

  while (Reading()) {
    unsigned char first = 0;
    rc = POS_iSerialReadByte(&port, 500, &first);
    if (rc == SERIAL_TIMEOUT) continue;
    if (rc != 0) {
      Log(kThread, "Scanner: porta perdida (%d)", rc);
      break;
    }
    std::string code;
    if (!ReadCode(&port, first, pre, post, &code)) break;
    Log(kThread, "Lido do scanner:%s", Cp1252ToUtf8(code).c_str());
    Deliver(target, code);
  }
  POS_iSerialClose(&port);
  Log(kThread, "Finalizando ScanThread 3");
  {
    // A reader that ended by itself (port gone, broken preamble) no longer reads.
    std::lock_guard<std::mutex> lock(gMu);
    gRun = false;
  }
  --gReaders;
}  // the port's ownership goes last, once this reader no longer touches the flags

}  // namespace

unsigned SerialOptions(int dataBits, char parity, int stopBits) {
  unsigned bits = dataBits >= 5 && dataBits <= 8 ? static_cast<unsigned>(8 - dataBits) : 0xF;
  unsigned stop = stopBits == 2 ? 1 : 0;
  unsigned par = parity == 'e' ? 1 : parity == 'o' ? 2 : 0;
  return bits | stop << 4 | par << 8;
}

unsigned ScannerOptions(const std::string& bits, const std::string& parity, const std::string& stopBits) {
  const char p = parity.empty() ? ' ' : parity[0];
  const char par = p == 'P' || p == 'p' ? 'e' : p == 'I' || p == 'i' ? 'o' : 'n';
  return SerialOptions(std::atoi(bits.c_str()), par, stopBits == "2" ? 2 : 1);
}

std::string ScannerDevice(unsigned dwThread, int port) {
  const std::string key = Fmt("COM%d", port);
  return GetProfileString(dwThread, "Scanner", key.c_str(), port == 2 ? "/dev/ttyS1" : "/dev/ttyS0", 260);
}

int POS_iSerialOpen(unsigned dwThread, int port, int speed, unsigned options, platform::SerialPort* handle) {
  if (port != 1 && port != 2) return SERIAL_BADPORT;
  const unsigned bits = options & 0xF, stop = (options >> 4) & 0xF, par = (options >> 8) & 0xFF;
  if (bits > 3 || stop > 1 || par > 2) return SERIAL_BADOPTIONS;
  platform::SerialLine line;
  line.data_bits = 8 - static_cast<int>(bits);
  line.stop_bits = stop == 1 ? 2 : 1;
  line.parity = par == 1 ? 'e' : par == 2 ? 'o' : 'n';
  int err = 0;
  platform::SerialError e = handle->Open(ScannerDevice(dwThread, port), speed, line, &err);
  if (!handle->lock_note().empty()) LogOnce(dwThread, "Scanner: " + handle->lock_note());
  if (e == platform::SerialError::kBadSpeed) return SERIAL_BADOPTIONS;
  if (e != platform::SerialError::kNone) return SERIAL_DEVICE;
  // No flow control; DTR and RTS up (a device without those lines has
  // nothing to raise).
  handle->SetDtr(true);
  handle->SetRts(true);
  return 0;
}

int POS_iSerialPurge(platform::SerialPort* handle) {
  if (!handle->is_open()) return SERIAL_CLOSE;
  handle->Purge();
  return 0;
}

int POS_iSerialReadByte(platform::SerialPort* handle, int timeout_ms, unsigned char* byte) {
  if (!handle->is_open()) return SERIAL_DEVICE;
  int n = handle->ReadByte(byte, timeout_ms);
  if (n == 1) return 0;
  return n == 0 ? SERIAL_TIMEOUT : SERIAL_DEVICE;
}

int POS_iSerialClose(platform::SerialPort* handle) {
  if (!handle->is_open()) return SERIAL_CLOSE;
  handle->Close();
  return 0;
}

void SetScanTestTarget(std::shared_ptr<ScanTestTarget> target) {
  std::lock_guard<std::mutex> lock(gMu);
  gTest = std::move(target);
}

bool StartScanThread(std::shared_ptr<ScanTarget> target) {
  std::uint64_t stops;
  {
    std::lock_guard<std::mutex> lock(gMu);
    stops = gStops;
    gRun = false;  // set again by the new reader once its port is open
  }
  ++gReaders;
  try {
    std::thread(ScanThread, std::move(target), stops).detach();
  } catch (const std::system_error&) {
    --gReaders;
    return false;
  }
  return true;
}

void StopScanner() {
  std::lock_guard<std::mutex> lock(gMu);
  gRun = false;
  ++gStops;
}

bool ScannerRunning() { return gReaders > 0; }
bool ScannerReading() { return Reading(); }
