#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/service.h"

namespace platform {

namespace {

struct SpeedCode {
  int speed;
  speed_t code;
};

constexpr SpeedCode kSpeeds[] = {
    {300, B300},       {1200, B1200},     {2400, B2400},     {4800, B4800},   {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200}, {230400, B230400},
};

bool SpeedCodeOf(int speed, speed_t* code) {
  for (const SpeedCode& s : kSpeeds) {
    if (s.speed == speed) {
      *code = s.code;
      return true;
    }
  }
  return false;
}

SerialError FromErrno(int e) {
  switch (e) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return SerialError::kMissing;
    case EACCES:
    case EPERM:
      return SerialError::kDenied;
    case EBUSY:
    case EWOULDBLOCK:
      return SerialError::kInUse;
    case ENOTTY:
      return SerialError::kNotTerminal;
    default:
      return SerialError::kOther;
  }
}

}  // namespace

std::string SerialErrorText(int err) { return err == 0 ? std::string() : std::string(std::strerror(err)); }

bool SerialSpeedSupported(int speed) {
  speed_t code;
  return SpeedCodeOf(speed, &code);
}

SerialError SerialPort::Open(const std::string& path, int speed, int* err) {
  return Open(path, speed, SerialLine{}, err);
}

SerialError SerialPort::Open(const std::string& path, int speed, const SerialLine& line, int* err) {
  Close();
  auto fail = [&](int e) {
    if (err) *err = e;
    fd_.reset();
    lock_.Release();
    return FromErrno(e);
  };
  speed_t code;
  const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  const bool line_ok = line.data_bits >= 5 && line.data_bits <= 8 &&
                       (line.parity == 'n' || line.parity == 'e' || line.parity == 'o') &&
                       (line.stop_bits == 1 || line.stop_bits == 2);
  if (!SpeedCodeOf(speed, &code) || !line_ok) {
    if (err) *err = EINVAL;
    return SerialError::kBadSpeed;
  }
  // The line's lock file comes before the device is opened: opening it
  // already raises DTR on a line another program may be using.
  if (lock_.Acquire(path, &lock_note_) != LineLock::Result::kTaken) return fail(EBUSY);
  // Non-blocking, so that a line without carrier does not hold the open.
  fd_.reset(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd_.valid()) return fail(errno);
  if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno);
  termios tio;
  if (::tcgetattr(fd_.get(), &tio) != 0) return fail(errno);
  // Further opens of the line fail while this one holds it (root excepted;
  // the lock above covers that case).
  ::ioctl(fd_.get(), TIOCEXCL);
  ::cfmakeraw(&tio);
  // No software flow control at all, whatever an earlier user of the line
  // left set: an XOFF byte in the data would stop the line.
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_cflag |= CLOCAL | CREAD | HUPCL;
  tio.c_cflag &= ~(CSTOPB | PARENB | PARODD | CRTSCTS | CSIZE);
  tio.c_cflag |= sizes[line.data_bits - 5];
  if (line.stop_bits == 2) tio.c_cflag |= CSTOPB;
  marked_ = line.parity != 'n';
  if (marked_) {
    // Bytes with an error arrive marked ("\377\0" before them) and a real
    // 0xFF doubled, so that ReadByte can tell them apart.
    tio.c_cflag |= PARENB | (line.parity == 'o' ? PARODD : 0);
    tio.c_iflag |= INPCK | PARMRK;
    tio.c_iflag &= ~(IGNPAR | ISTRIP);
  }
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, code) != 0 || ::cfsetospeed(&tio, code) != 0) {
    if (err) *err = EINVAL;
    fd_.reset();
    lock_.Release();
    return SerialError::kBadSpeed;
  }
  if (::tcsetattr(fd_.get(), TCSANOW, &tio) != 0) {
    // A pseudo-terminal has no parity to set and the C library reports the
    // parity bit it dropped as an error; the rest of the settings took.
    termios now;
    const int e = errno;
    if (!(e == EINVAL && marked_ && ::tcgetattr(fd_.get(), &now) == 0 && (now.c_iflag & PARMRK) &&
          (now.c_cflag & CSIZE) == (tio.c_cflag & CSIZE)))
      return fail(e);
  }
  ::tcflush(fd_.get(), TCIOFLUSH);
  path_ = path;
  if (err) *err = 0;
  return SerialError::kNone;
}

void SerialPort::Close() {
  if (fd_.valid()) ::ioctl(fd_.get(), TIOCNXCL);
  fd_.reset();
  lock_.Release();
  path_.clear();
}

int SerialPort::Read(void* buffer, std::size_t capacity, int timeout_ms, int* err) {
  if (err) *err = 0;
  if (!fd_.valid()) {
    if (err) *err = EBADF;
    return -1;
  }
  pollfd p{fd_.get(), POLLIN, 0};
  int rc = ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
  ServiceKeepAlive();
  if (rc < 0) {
    if (errno == EINTR) return 0;
    if (err) *err = errno;
    return -1;
  }
  if (rc == 0) return 0;
  if (p.revents & POLLIN) {
    ssize_t n = ::read(fd_.get(), buffer, capacity);
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    // 0 bytes from a readable terminal: it hung up.
    if (err) *err = n < 0 ? errno : 0;
    return -1;
  }
  // Hang-up or error without data.
  return -1;
}

int SerialPort::ReadByte(unsigned char* byte, int timeout_ms, int* err) {
  const std::int64_t end = MonotonicMs() + (timeout_ms < 0 ? 0 : timeout_ms);
  auto next = [&](unsigned char* b) {
    std::int64_t left = end - MonotonicMs();
    return Read(b, 1, static_cast<int>(left < 0 ? 0 : left), err);
  };
  int n = next(byte);
  if (n != 1 || !marked_ || *byte != 0xFF) return n;
  // A mark: "\377\377" is the byte 0xFF, "\377\0" and one more byte a byte
  // received with an error, which reads as 0xFF.
  unsigned char second = 0;
  n = next(&second);
  if (n != 1) return n;
  if (second == 0) {
    unsigned char spoiled = 0;
    n = next(&spoiled);
    if (n != 1) return n;
  }
  *byte = 0xFF;
  return 1;
}

bool SerialPort::Write(const void* bytes, std::size_t length, int timeout_ms, int* err) {
  if (err) *err = 0;
  const char* p = static_cast<const char*>(bytes);
  std::int64_t end = MonotonicMs() + timeout_ms;
  while (length > 0) {
    ssize_t n = ::write(fd_.get(), p, length);
    if (n > 0) {
      p += n;
      length -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      if (err) *err = errno;
      return false;
    }
    std::int64_t left = end - MonotonicMs();
    if (left <= 0) {
      if (err) *err = ETIMEDOUT;
      return false;
    }
    pollfd q{fd_.get(), POLLOUT, 0};
    if (::poll(&q, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
      if (err) *err = errno;
      return false;
    }
    if (q.revents & (POLLHUP | POLLERR)) {
      if (err) *err = EIO;
      return false;
    }
  }
  return true;
}

void SerialPort::Purge() {
  if (fd_.valid()) ::tcflush(fd_.get(), TCIOFLUSH);
}

bool SerialPort::SetDtr(bool on) {
  if (!fd_.valid()) return false;
  int bits = TIOCM_DTR;
  return ::ioctl(fd_.get(), on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

bool SerialPort::SetRts(bool on) {
  if (!fd_.valid()) return false;
  int bits = TIOCM_RTS;
  return ::ioctl(fd_.get(), on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

bool SerialPort::Carrier(bool* known) {
  int bits = 0;
  *known = fd_.valid() && ::ioctl(fd_.get(), TIOCMGET, &bits) == 0;
  return *known && (bits & TIOCM_CAR) != 0;
}

}  // namespace platform
