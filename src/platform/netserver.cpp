/*
 * Implements the loopback sockets and stop signals on top of one shared wait, PollFor, which
 * retries poll() after signal interruptions against a fixed monotonic deadline; accepting,
 * connecting, waiting to read and sending under back-pressure all go through it. Sockets are made
 * close-on-exec and moved into the caller's UniqueFd only once fully set up, so a failure part way
 * leaves *out untouched. The signal handler only stores into an atomic flag that StopSignalled
 * reads, and that flag can turn true only after InstallStopSignals has run.
 */
#include "platform/netserver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "platform/clock.h"

namespace platform {

namespace {

// Set by the handler and read by StopSignalled; nothing in this file clears it, so once a stop
// signal arrives it stays set.
std::atomic<bool> g_stop{false};

extern "C" void OnStopSignal(int) { g_stop.store(true); }

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// poll() that survives signals, counting the time already spent.
int PollFor(int fd, short events, int timeout_ms) {
  // The deadline is fixed once, so a retry after EINTR waits only for what is left: a 1000 ms wait
  // interrupted at 400 ms polls again for about 600 ms. A negative timeout becomes an immediate
  // check, not poll's endless wait.
  std::int64_t end = MonotonicMs() + (timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    pollfd p{fd, events, 0};
    std::int64_t left = end - MonotonicMs();
    if (left < 0) left = 0;
    int r = ::poll(&p, 1, static_cast<int>(left));
    // Only POLLNVAL counts as an error here; POLLHUP or POLLERR return 1, so the caller's recv or
    // send reports the condition itself.
    if (r > 0) return (p.revents & (POLLNVAL)) ? -1 : 1;
    if (r == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

}  // namespace

bool ListenLoopback(int port, UniqueFd* out, int* bound_port) {
  if (port < 0 || port > 65535) return false;
  UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return false;
  // SO_REUSEADDR lets a restarted server bind a port whose old connections are still in TIME_WAIT.
  int one = 1;
  ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = LoopbackAddress(port);
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  if (::listen(s.get(), 8) != 0) return false;
  socklen_t len = sizeof a;
  // Reads back the address actually bound, so a request for port 0 reports the port the system
  // picked.
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
  if (bound_port) *bound_port = ntohs(a.sin_port);
  *out = std::move(s);
  return true;
}

int AcceptConnection(int listen_fd, int timeout_ms, UniqueFd* out) {
  int r = PollFor(listen_fd, POLLIN, timeout_ms);
  if (r <= 0) return r;
  int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    // A connection that went away before it was taken is not a failure of
    // the listening socket.
    if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED || errno == EPROTO) return 0;
    return -1;
  }
  // TCP_NODELAY sends small writes at once instead of holding them back to merge with later ones.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  out->reset(fd);
  return 1;
}

bool ConnectLoopback(int port, int timeout_ms, UniqueFd* out) {
  // Non-blocking only so that connect can be bounded by timeout_ms; blocking mode is restored
  // below before the socket is handed out.
  UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s.valid()) return false;
  sockaddr_in a = LoopbackAddress(port);
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno != EINPROGRESS) return false;
    // A pending connect finishes when the socket turns writable; SO_ERROR then tells whether it
    // succeeded or was refused.
    if (PollFor(s.get(), POLLOUT, timeout_ms) != 1) return false;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
  }
  int flags = ::fcntl(s.get(), F_GETFL);
  if (flags < 0 || ::fcntl(s.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  int one = 1;
  ::setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  *out = std::move(s);
  return true;
}

int WaitReadable(int fd, int timeout_ms) { return PollFor(fd, POLLIN, timeout_ms); }

long ReceiveSome(int fd, void* buffer, std::size_t capacity) {
  for (;;) {
    ssize_t n = ::recv(fd, buffer, capacity, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

bool SendAll(int fd, const void* data, std::size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE, even without
    // InstallStopSignals.
    ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // EAGAIN arises only on a non-blocking socket; each stall may wait up to 5 s for room before
      // the send is given up.
      if (errno == EAGAIN) {
        if (PollFor(fd, POLLOUT, 5000) != 1) return false;
        continue;
      }
      return false;
    }
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

void ShutdownSocket(int fd) {
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// sa_flags stays 0, so there is no SA_RESTART: a stop signal interrupts blocking calls with EINTR,
// which PollFor, ReceiveSome and SendAll retry.
void InstallStopSignals() {
  struct sigaction sa{};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  struct sigaction ign{};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  ::sigaction(SIGPIPE, &ign, nullptr);
}

bool StopSignalled() { return g_stop.load(); }

}  // namespace platform
