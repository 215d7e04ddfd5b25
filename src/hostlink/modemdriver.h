// The modem driver: a Hayes-compatible modem on a serial line device. It
// chooses and checks the line device, wakes and initializes the modem,
// dials the configured dialable address, follows the call from the modem's
// result codes and from the carrier line where the device has one, tells
// the operator the call's progress on the status line, runs the reader and
// writer threads of the line (the reader fills the receive ring), and hangs
// up (DTR drop, then the escape "+++" and ATH). Driver diagnostics go to the
// diagnostic log as "[TAPI] ...".
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "hostlink/modemsettings.h"
#include "platform/serial.h"

enum class CallState { kNone, kDialing, kConnected, kBusy, kDisconnected };

enum class DisconnectReason { kNone, kNormal, kUnknown, kNoAnswer, kNoDialTone, kBadAddress, kUnavailable };

struct CallInfo {
  CallState state = CallState::kNone;
  DisconnectReason reason = DisconnectReason::kNone;
};

// The receive ring between the reader thread and the byte reader of the
// link: 1024 bytes, one writer and one reader. When it is full the reader
// thread leaves the bytes with the device until there is room again, so
// nothing is lost.
class RxRing {
 public:
  static constexpr int kSize = 1024;
  // Takes as many bytes as there is room for; returns how many.
  int Push(const unsigned char* bytes, int n);
  // One byte within timeoutMs: 1; 0 on time-out; -1 as soon as gone()
  // holds while the ring is empty.
  int Pop(unsigned char* out, int timeoutMs, const std::function<bool()>& gone);
  int Free();
  // Waits up to timeoutMs for room.
  void WaitFree(int timeoutMs);
  void Clear();
  // Wakes a waiting reader (the call ended).
  void Wake();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  unsigned char buf_[kSize];
  int read_ = 0;
  int count_ = 0;
};

class ModemDriver {
 public:
  ModemDriver() = default;
  ModemDriver(const ModemDriver&) = delete;
  ModemDriver& operator=(const ModemDriver&) = delete;
  ~ModemDriver();

  // Finds the line devices of the settings; false when none exists
  // ("Nenhum modem instalado.").
  bool Initialize(unsigned dwThread);
  void Shutdown();
  bool initialized() const { return initialized_.load(); }
  // The line's speed when the settings name none.
  void SetLinkSpeed(int speed) { linkSpeed_ = speed; }

  // Opens and checks the line device, wakes and initializes the modem and
  // starts dialling "DialAddr" (tone or pulse). 0 once the call has been
  // placed; -1 when it could not be (the reason has been shown).
  int Dial(unsigned dwThread, bool tone, int dialToneWaitSec, int timeoutSec);
  // Drops the call, stops the line's threads and closes the device.
  void HangUp(unsigned dwThread);
  CallInfo Call();
  bool LineOpen();

  // Hands a block to the writer thread and waits until it has been written;
  // 0, or -1 when the line failed or is not open.
  int WriteBlock(const unsigned char* bytes, int length);
  RxRing& Ring() { return ring_; }
  // Whether the call has ended (for the byte reader).
  bool CallGone();
  // The settings read at the last dial.
  ModemSettings Settings();

 private:
  struct WriteJob {
    const unsigned char* bytes;
    int length;
    bool done = false;
    bool ok = false;
  };

  void ReaderLoop();
  void WriterLoop();
  void CommandBytes(const unsigned char* bytes, int n);
  void ResultLine(const std::string& line);
  void DataBytes(const unsigned char* bytes, int n);
  void CheckLine();
  void CallEnded(CallState state, DisconnectReason reason, const char* text);
  // Sends an AT command and waits for its final result ("OK", "ERROR"; ""
  // when none came within timeoutMs).
  std::string Command(const std::string& text, int timeoutMs);
  bool WriteRaw(const std::string& bytes);
  std::string WaitResult(int timeoutMs);
  void StartThreads();
  void StopThreads();
  void CloseLine();
  // Tells the operator (unless no operator is expected) and logs.
  void Notice(unsigned dwThread, const char* text);

  std::atomic<bool> initialized_{false};
  int linkSpeed_ = 9600;
  ModemSettings settings_;
  platform::SerialPort port_;
  RxRing ring_;

  std::mutex mu_;  // everything below
  std::condition_variable cv_;
  CallState state_ = CallState::kNone;
  DisconnectReason reason_ = DisconnectReason::kNone;
  bool dataMode_ = false;    // bytes go to the ring
  bool skipLf_ = false;      // the LF that ends the CONNECT line
  bool carrierSeen_ = false; // the carrier line went up during the call
  bool hangingUp_ = false;
  std::int64_t dialDeadline_ = 0;
  std::string line_;         // result line being collected
  std::deque<std::string> results_;
  std::string tail_;         // last bytes of the data stream
  std::deque<WriteJob*> jobs_;
  std::condition_variable jobsCv_;

  std::mutex writeMu_;       // one writer on the device at a time
  std::atomic<bool> running_{false};
  std::thread reader_;
  std::thread writer_;
};

// The terminal's modem driver.
ModemDriver& GetModemDriver();
