// TCP sockets over IPv4: non-blocking connect and I/O with poll-based waits,
// host name lookup, and the mapping of errno and lookup failures to the
// Winsock error codes the terminal reports ("Socket Error: %s"). Sending never
// raises SIGPIPE. Every function returns 0 or a Winsock code (10000 and up).
#pragma once

#include <cstdint>
#include <string>

#include "platform/fs.h"

namespace platform {

// Winsock error codes used by the host link.
constexpr int WSA_UNKNOWN = 10000;  // an errno without a Winsock counterpart
constexpr int WSAEINTR = 10004;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// errno value to its Winsock code (WSA_UNKNOWN when there is none).
int WinsockFromErrno(int err);
// getaddrinfo failure (EAI_*) to its Winsock code.
int WinsockFromLookup(int gai_error);

// A new IPv4 stream socket.
int SocketOpenStream(UniqueFd* out);
int SocketSetNonBlocking(int fd);
// Starts a connect to addr:port (addr in host byte order). 0 when connected
// at once, WSAEWOULDBLOCK while it is under way, else the failure.
int SocketConnectStart(int fd, std::uint32_t addr, std::uint16_t port);
// Waits up to timeout_ms for a connect under way. *done is false while it is
// still pending; when done, the result is 0 for a connection or the failure
// of the connect. A failure of the wait itself is returned with *done true
// and *wait_failed true.
int SocketConnectWait(int fd, int timeout_ms, bool* done, bool* wait_failed);
// Zero-timeout test of an established connection: writable, no error
// pending and not closed by the peer. Returns 0 or the failure of the test.
int SocketUsable(int fd, bool* usable);

// Sends all bytes, waiting up to timeout_ms for room when the socket buffer
// is full (WSAETIMEDOUT then), on blocking and non-blocking sockets alike.
// *sent counts the bytes sent.
int SocketSendAll(int fd, const void* data, int length, int timeout_ms, int* sent);
// One receive call on a non-blocking socket: 0 with *got > 0 for data, 0 with
// *got == 0 when the peer closed the connection, else the failure
// (WSAEWOULDBLOCK when nothing is there yet).
int SocketRecv(int fd, void* buffer, int capacity, int* got);
// Waits up to timeout_ms until the socket has data (or a close or error) to
// report; *ready false on time-out.
int SocketWaitReadable(int fd, int timeout_ms, bool* ready);
// Closes the socket; the descriptor is released even when close reports an
// error.
int SocketClose(UniqueFd* fd);
// Makes the close of the socket a reset instead of the orderly close: the
// peer's next receive fails with a connection reset.
int SocketResetOnClose(int fd);
// Dotted address and port of the connected peer.
int SocketPeer(int fd, char* address, int size, int* port);
// Dotted local address of the socket.
int SocketLocal(int fd, char* address, int size);

// Resolves a host name to its first IPv4 address (host byte order) and its
// official name (cut to size - 1 characters).
int ResolveIPv4(const char* name, std::uint32_t* addr, char* official, int size);
// Parses "a.b.c.d" into a host-order address; false when it is not one.
bool ParseDottedIPv4(const char* text, std::uint32_t* addr);

// Whether the network interface is up and running with an IPv4 address
// (its dotted address in *address when given).
bool InterfaceUpWithIPv4(const std::string& name, std::string* address = nullptr);
// Whether a network interface of that name exists.
bool InterfaceExists(const std::string& name);

// Server side, for the host simulator and the test hosts: a listening socket
// on the dotted address and port (0: any free port), and accept with a
// bounded wait (WSAETIMEDOUT when nobody came, or when the connection went
// away before it was taken). The accepted socket is blocking and sends
// without delay (no coalescing of small writes).
int SocketListen(const char* address, std::uint16_t port, int backlog, UniqueFd* out, std::uint16_t* bound_port);
int SocketAccept(int fd, int timeout_ms, UniqueFd* out);
// Blocking-mode switch for accepted sockets used by simple servers.
int SocketSetBlocking(int fd);
// Connects to addr:port (host byte order) within timeout_ms, WSAETIMEDOUT
// when it takes longer; the connected socket is blocking and sends without
// delay. For clients that need none of the host link's attempts and logs.
int SocketConnect(std::uint32_t addr, std::uint16_t port, int timeout_ms, UniqueFd* out);
// Ends both directions of a connection, waking any thread that waits on it;
// the descriptor stays open.
void SocketShutdown(int fd);

}  // namespace platform
