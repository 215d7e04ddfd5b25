/*
 * Opens an ICMP echo socket, raw when the process may and datagram otherwise, and wraps the calls
 * a ping needs, each returning 0 or errno. Open must come first: it fills fd_, which every other
 * method uses, and sets raw_, which decides how Identifier finds the echo identifier.
 * InternetChecksum is independent of the socket and computes the checksum that goes in each echo
 * request.
 */
#include "platform/icmp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// Linux's filter of a raw ICMP socket (linux/icmp.h): a bit set drops that
// type. Only echo replies (type 0) are let through, so that the requests
// seen on loopback and other programs' traffic stay out.
constexpr int kIcmpFilter = 1;
struct IcmpFilter {
  std::uint32_t data;
};

timeval Timeval(int ms) {
  timeval tv;
  // Splits milliseconds into seconds and microseconds, e.g. 1500 ms gives 1 s and 500000 µs.
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return tv;
}

}  // namespace

int IcmpSocket::Open() {
  fd_.reset(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (fd_.valid()) {
    raw_ = true;
    // ~1u sets every bit but bit 0, so the kernel drops all ICMP types except 0; the setsockopt
    // result is not checked.
    IcmpFilter filter{~1u};
    ::setsockopt(fd_.get(), SOL_RAW, kIcmpFilter, &filter, sizeof filter);
    return 0;
  }
  // Reached only when the raw socket was refused; this attempt's errno is what Open reports when
  // it fails too.
  fd_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
  raw_ = false;
  return fd_.valid() ? 0 : errno;
}

int IcmpSocket::SetReceiveTimeout(int ms) {
  timeval tv = Timeval(ms);
  return ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 ? 0 : errno;
}

int IcmpSocket::SetSendTimeout(int ms) {
  timeval tv = Timeval(ms);
  return ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 ? 0 : errno;
}

int IcmpSocket::SendTo(std::uint32_t addr, const void* data, int length, int* sent) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // addr arrives in host byte order and is converted here.
  to.sin_addr.s_addr = htonl(addr);
  ssize_t n = ::sendto(fd_.get(), data, static_cast<std::size_t>(length), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to);
  *sent = n < 0 ? 0 : static_cast<int>(n);
  return n < 0 ? errno : 0;
}

int IcmpSocket::WaitReadable(int timeoutMs, bool* ready) {
  pollfd p{fd_.get(), POLLIN, 0};
  int rc = ::poll(&p, 1, timeoutMs);
  *ready = rc > 0;
  // An interrupted poll counts as a wait that ended with nothing ready, not as an error.
  return rc < 0 && errno != EINTR ? errno : 0;
}

int IcmpSocket::ReceiveFrom(void* buffer, int capacity, int* got, std::uint32_t* from) {
  sockaddr_in src{};
  socklen_t len = sizeof src;
  ssize_t n = ::recvfrom(fd_.get(), buffer, static_cast<std::size_t>(capacity), 0, reinterpret_cast<sockaddr*>(&src),
                         &len);
  // EWOULDBLOCK is reported as EAGAIN, so a caller tests one code for the time-out set by
  // SetReceiveTimeout.
  if (n < 0) return errno == EWOULDBLOCK ? EAGAIN : errno;
  *got = static_cast<int>(n);
  *from = ntohl(src.sin_addr.s_addr);
  return 0;
}

std::uint16_t IcmpSocket::Identifier(std::uint16_t own) const {
  if (raw_) return own;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  // A datagram socket's local port is the identifier the kernel puts in its echo requests; if
  // getsockname fails, own is returned.
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) return own;
  return ntohs(local.sin_port);
}

std::uint16_t InternetChecksum(const void* data, int length) {
  const auto* b = static_cast<const unsigned char*>(data);
  std::uint32_t sum = 0;
  int i = 0;
  // Sums 16-bit big-endian words: bytes 08 00 add 0x0800.
  for (; i + 1 < length; i += 2) sum += static_cast<std::uint32_t>((b[i] << 8) | b[i + 1]);
  // An odd last byte counts as the high byte of a word padded with a zero byte.
  if (i < length) sum += static_cast<std::uint32_t>(b[i] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace platform
