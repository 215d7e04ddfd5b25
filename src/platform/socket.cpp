/*
 * Wraps IPv4 TCP sockets in calls that return 0 or a Winsock code, turning errno and lookup
 * failures into those codes. Every bounded wait goes through PollOne, which keeps one deadline
 * across signal restarts and sends a watchdog keep-alive after each poll. A client connect runs
 * SocketOpenStream, SocketSetNonBlocking, SocketConnectStart and SocketConnectWait in that order,
 * then sets the socket back to blocking. Sends and receives pass MSG_DONTWAIT, so they return at
 * once in either mode.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/service.h"

namespace platform {

namespace {

// Must run straight after the failing call, before anything else can overwrite errno.
int LastError() { return WinsockFromErrno(errno); }

sockaddr_in MakeAddress(std::uint32_t addr, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(addr);
  sa.sin_port = htons(port);
  return sa;
}

// poll() on one descriptor, restarted after signals within the same bound.
int PollOne(int fd, short events, int timeout_ms, short* revents) {
  // The deadline is fixed once. A poll restarted after EINTR waits only the time left, not the
  // whole timeout again. A negative timeout gives a poll that does not wait.
  std::int64_t end = MonotonicMs() + (timeout_ms > 0 ? timeout_ms : 0);
  for (;;) {
    pollfd p{fd, events, 0};
    int left = static_cast<int>(end - MonotonicMs());
    int n = ::poll(&p, 1, left > 0 ? left : 0);
    // Runs after every poll, woken or timed out, so a keeper thread waiting on a socket keeps the
    // service alive. On other threads it does nothing.
    ServiceKeepAlive();
    if (n >= 0) {
      *revents = n > 0 ? p.revents : 0;
      return 0;
    }
    if (errno != EINTR) return LastError();
  }
}

// Small writes of the simulator and the test peers go out at once.
void SetNoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int SetFlags(int fd, bool non_blocking) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return LastError();
  flags = non_blocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(fd, F_SETFL, flags) < 0) return LastError();
  return 0;
}

}  // namespace

// Several errno values share one code: EPERM with EACCES, ENFILE with EMFILE, EBADF with ENOTSOCK,
// ENOMEM with ENOBUFS, and EPIPE with ESHUTDOWN.
int WinsockFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
    case EWOULDBLOCK: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case EPIPE:
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSA_UNKNOWN;
  }
}

int WinsockFromLookup(int gai_error) {
  switch (gai_error) {
    case 0: return 0;
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
#ifdef EAI_NODATA
    case EAI_NODATA: return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return WSANO_DATA;
#endif
    case EAI_MEMORY: return WSAENOBUFS;
    // EAI_SYSTEM leaves the real cause in errno.
    case EAI_SYSTEM: return WinsockFromErrno(errno);
    default: return WSANO_RECOVERY;
  }
}

int SocketOpenStream(UniqueFd* out) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return LastError();
  out->reset(fd);
  return 0;
}

int SocketSetNonBlocking(int fd) { return SetFlags(fd, true); }
int SocketSetBlocking(int fd) { return SetFlags(fd, false); }

int SocketConnectStart(int fd, std::uint32_t addr, std::uint16_t port) {
  sockaddr_in sa = MakeAddress(addr, port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return 0;
  // EINPROGRESS is the normal answer of a non-blocking connect, and after EINTR the connect goes
  // on by itself. Both are reported as under way, for SocketConnectWait to finish.
  if (errno == EINPROGRESS || errno == EINTR || errno == EAGAIN) return WSAEWOULDBLOCK;
  return LastError();
}

int SocketConnectWait(int fd, int timeout_ms, bool* done, bool* wait_failed) {
  *done = false;
  *wait_failed = false;
  short revents = 0;
  int rc = PollOne(fd, POLLOUT, timeout_ms, &revents);
  if (rc != 0) {
    *done = true;
    *wait_failed = true;
    return rc;
  }
  // No event within the timeout means the connect is still pending: the call returns 0 with *done
  // false.
  if (revents == 0) return 0;
  *done = true;
  int err = 0;
  socklen_t len = sizeof err;
  // A socket turns writable whether the connect succeeded or failed. SO_ERROR tells which, with 0
  // for success.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
    *wait_failed = true;
    return LastError();
  }
  return WinsockFromErrno(err);
}

int SocketUsable(int fd, bool* usable) {
  *usable = false;
  short revents = 0;
  int rc = PollOne(fd, POLLOUT | POLLIN, 0, &revents);
  if (rc != 0) return rc;
  if (revents & POLLNVAL) return WSAENOTSOCK;
  // An error, a hang-up or no room to write gives usable false, yet the test itself succeeded, so
  // it returns 0.
  if ((revents & (POLLERR | POLLHUP)) || !(revents & POLLOUT)) return 0;
  if (revents & POLLIN) {
    // Data or an orderly close is waiting; a close means the peer is gone.
    char c;
    // MSG_PEEK leaves the byte for the next real receive. A result of 0 bytes means the peer
    // closed, and EAGAIN means there was nothing to read after all.
    ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return 0;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return 0;
  }
  *usable = true;
  return 0;
}

int SocketSendAll(int fd, const void* data, int length, int timeout_ms, int* sent) {
  *sent = 0;
  const char* p = static_cast<const char*>(data);
  // One deadline covers the whole send, so time spent in partial sends counts too.
  std::int64_t end = MonotonicMs() + timeout_ms;
  while (*sent < length) {
    // MSG_DONTWAIT keeps even a blocking socket from stalling past the deadline. MSG_NOSIGNAL
    // turns a send to a closed peer into EPIPE instead of SIGPIPE.
    ssize_t n = ::send(fd, p + *sent, static_cast<std::size_t>(length - *sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      *sent += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return LastError();
    // The buffer is full. Example: of 10000 bytes, the first send takes 6000 and the next gets
    // EAGAIN. The poll waits for room with the time left, and once the deadline has passed, the
    // next EAGAIN gives WSAETIMEDOUT.
    int left = static_cast<int>(end - MonotonicMs());
    if (left <= 0) return WSAETIMEDOUT;
    short revents = 0;
    int rc = PollOne(fd, POLLOUT, left, &revents);
    if (rc != 0) return rc;
  }
  return 0;
}

int SocketRecv(int fd, void* buffer, int capacity, int* got) {
  *got = 0;
  for (;;) {
    // With nothing to read, this returns EAGAIN (WSAEWOULDBLOCK) rather than blocking; only EINTR
    // is retried.
    ssize_t n = ::recv(fd, buffer, static_cast<std::size_t>(capacity), MSG_DONTWAIT);
    if (n >= 0) {
      *got = static_cast<int>(n);
      return 0;
    }
    if (errno != EINTR) return LastError();
  }
}

int SocketWaitReadable(int fd, int timeout_ms, bool* ready) {
  short revents = 0;
  int rc = PollOne(fd, POLLIN, timeout_ms, &revents);
  *ready = rc == 0 && revents != 0;
  return rc;
}

int SocketClose(UniqueFd* fd) {
  // Released before close, so the UniqueFd no longer holds the number whatever close returns.
  // EINTR is not reported.
  int raw = fd->release();
  if (raw < 0) return WSAENOTSOCK;
  if (::close(raw) != 0 && errno != EINTR) return LastError();
  return 0;
}

int SocketResetOnClose(int fd) {
  // Linger is on with zero time, so close drops unsent data and sends a reset.
  linger hard{};
  hard.l_onoff = 1;
  hard.l_linger = 0;
  if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard) != 0) return LastError();
  return 0;
}

int SocketPeer(int fd, char* address, int size, int* port) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return LastError();
  if (!::inet_ntop(AF_INET, &sa.sin_addr, address, static_cast<socklen_t>(size))) return LastError();
  *port = ntohs(sa.sin_port);
  return 0;
}

int SocketLocal(int fd, char* address, int size) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return LastError();
  if (!::inet_ntop(AF_INET, &sa.sin_addr, address, static_cast<socklen_t>(size))) return LastError();
  return 0;
}

int ResolveIPv4(const char* name, std::uint32_t* addr, char* official, int size) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  // getaddrinfo puts the official name only in the first result, which is why res is read below,
  // not ai.
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(name, nullptr, &hints, &res);
  if (rc != 0) return WinsockFromLookup(rc);
  int result = WSANO_DATA;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    // The first AF_INET entry wins. With none, the result stays WSANO_DATA.
    if (ai->ai_family != AF_INET || !ai->ai_addr) continue;
    *addr = ntohl(reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
    const char* canon = res->ai_canonname ? res->ai_canonname : name;
    std::snprintf(official, static_cast<std::size_t>(size), "%s", canon);
    result = 0;
    break;
  }
  ::freeaddrinfo(res);
  return result;
}

bool ParseDottedIPv4(const char* text, std::uint32_t* addr) {
  std::uint32_t value = 0;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (*p != '.') return false;
      ++p;
    }
    if (*p < '0' || *p > '9') return false;
    unsigned n = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      n = n * 10 + static_cast<unsigned>(*p - '0');
      if (++digits > 3 || n > 255) return false;
      ++p;
    }
    value = (value << 8) | n;
  }
  if (*p != '\0') return false;
  *addr = value;
  return true;
}

int SocketListen(const char* address, std::uint16_t port, int backlog, UniqueFd* out, std::uint16_t* bound_port) {
  std::uint32_t addr = 0;
  if (!ParseDottedIPv4(address, &addr)) return WSAEINVAL;
  UniqueFd fd;
  int rc = SocketOpenStream(&fd);
  if (rc != 0) return rc;
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = MakeAddress(addr, port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return LastError();
  if (::listen(fd.get(), backlog) != 0) return LastError();
  socklen_t len = sizeof sa;
  // With port 0 the system picks a free port, and getsockname reads which one it chose.
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return LastError();
  if (bound_port) *bound_port = ntohs(sa.sin_port);
  *out = std::move(fd);
  return 0;
}

int SocketAccept(int fd, int timeout_ms, UniqueFd* out) {
  bool ready = false;
  int rc = SocketWaitReadable(fd, timeout_ms, &ready);
  if (rc != 0) return rc;
  if (!ready) return WSAETIMEDOUT;
  int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) {
    // A connection that went away before it was taken is not a failure of
    // the listening socket.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EPROTO)
      return WSAETIMEDOUT;
    return LastError();
  }
  SetNoDelay(c);
  out->reset(c);
  return 0;
}

int SocketConnect(std::uint32_t addr, std::uint16_t port, int timeout_ms, UniqueFd* out) {
  UniqueFd fd;
  int rc = SocketOpenStream(&fd);
  // Each step runs only while the one before returned 0. The socket is non-blocking during the
  // connect so the wait stays bounded, then blocking again.
  if (rc == 0) rc = SocketSetNonBlocking(fd.get());
  if (rc == 0) rc = SocketConnectStart(fd.get(), addr, port);
  if (rc == WSAEWOULDBLOCK) {
    bool done = false, wait_failed = false;
    rc = SocketConnectWait(fd.get(), timeout_ms, &done, &wait_failed);
    // Still pending after timeout_ms. A failed wait instead keeps its own code, since it comes
    // with *done true.
    if (!done) rc = WSAETIMEDOUT;
  }
  if (rc == 0) rc = SocketSetBlocking(fd.get());
  if (rc != 0) return rc;
  SetNoDelay(fd.get());
  *out = std::move(fd);
  return 0;
}

void SocketShutdown(int fd) {
  // Shutdown wakes threads blocked on the socket but leaves the descriptor open.
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

bool InterfaceUpWithIPv4(const std::string& name, std::string* address) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool up = false;
  // getifaddrs lists one entry per address. The loop stops at the first IPv4 entry of that name
  // that is both up and running.
  for (ifaddrs* a = list; a && !up; a = a->ifa_next) {
    if (!a->ifa_name || name != a->ifa_name || !a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_RUNNING) == 0) continue;
    up = true;
    if (address) {
      char text[INET_ADDRSTRLEN] = "";
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
      *address = text;
    }
  }
  ::freeifaddrs(list);
  return up;
}

// if_nametoindex gives 0 for an unknown name; an empty name is refused before the call.
bool InterfaceExists(const std::string& name) { return !name.empty() && ::if_nametoindex(name.c_str()) != 0; }

}  // namespace platform
