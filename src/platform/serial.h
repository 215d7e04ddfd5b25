// Serial devices (termios): an exclusive open of a character device as a raw
// line at a given speed (8N1 unless other line settings are given), reads and writes bounded by a wait, the modem
// control lines (DTR out, carrier in) where the device has them, and the
// check of a device before it is used. Pseudo-terminals work too; they have
// no modem control lines.
#pragma once

#include <cstddef>
#include <string>

#include "platform/fs.h"
#include "platform/linelock.h"

namespace platform {

// Why a device could not be opened.
enum class SerialError {
  kNone,
  kMissing,      // no such device
  kDenied,       // no permission (not in the device's group)
  kInUse,        // another program holds it (device lock, exclusive open)
  kNotTerminal,  // not a serial line
  kBadSpeed,     // speed the device does not take
  kOther,
};

// Text of the system error behind an open failure, for the logs.
std::string SerialErrorText(int err);

// Line settings beyond the speed. With parity, a byte that arrives with a
// parity or framing error reads as 0xFF (ReadByte).
struct SerialLine {
  int data_bits = 8;  // 5 to 8
  char parity = 'n';  // 'n' none, 'e' even, 'o' odd
  int stop_bits = 1;  // 1 or 2
};

class SerialPort {
 public:
  SerialPort() = default;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort() { Close(); }

  // Opens the device exclusively (its UUCP lock file taken first, then a
  // lock on the device and an exclusive open), raw 8N1 at `speed` bits per
  // second, receiver on, modem control lines ignored while the call is set
  // up. *err receives errno of a failure (EBUSY for a line another program
  // holds); lock_note() says what the lock file showed.
  SerialError Open(const std::string& path, int speed, int* err = nullptr);
  // The same with other line settings (kBadSpeed also for settings the
  // device does not take).
  SerialError Open(const std::string& path, int speed, const SerialLine& line, int* err = nullptr);
  void Close();
  bool is_open() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  // What the last Open found worth logging about the line's lock file (a
  // stale lock removed, the holder, a foreign file); empty when nothing.
  const std::string& lock_note() const { return lock_note_; }

  // Reads what is there (at most `capacity` bytes), waiting up to timeout_ms
  // for the first byte. Returns the count (0 on time-out), or -1 when the
  // device failed or hung up (*err receives errno, 0 for a hang-up).
  int Read(void* buffer, std::size_t capacity, int timeout_ms, int* err = nullptr);
  // Reads one byte, waiting up to timeout_ms: 1 when one came, 0 on
  // time-out, -1 when the device failed or hung up. With parity, the error
  // marks of the system are undone.
  int ReadByte(unsigned char* byte, int timeout_ms, int* err = nullptr);
  // Writes all bytes within timeout_ms; false on failure or time-out.
  bool Write(const void* bytes, std::size_t length, int timeout_ms, int* err = nullptr);
  // Drops what is waiting in both directions: bytes received and not yet
  // read, and bytes written and not yet sent.
  void Purge();

  // Raises or drops DTR (RTS); false when the device has no modem control
  // lines.
  bool SetDtr(bool on);
  bool SetRts(bool on);
  // Whether the device reports its carrier line (*known false: it cannot).
  bool Carrier(bool* known);

 private:
  UniqueFd fd_;
  LineLock lock_;
  std::string lock_note_;
  std::string path_;
  bool marked_ = false;  // parity errors are marked in the input
};

// Whether a speed is one the serial layer can set.
bool SerialSpeedSupported(int speed);

}  // namespace platform
