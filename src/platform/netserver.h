// Loopback TCP sockets for the host simulator and its test clients: a
// listening socket on 127.0.0.1, accepting and connecting with bounded waits,
// reading what has arrived, sending everything, and the stop signals
// (SIGINT, SIGTERM) of a server process. Sending never raises SIGPIPE.
#pragma once

#include <cstddef>

#include "platform/fs.h"

namespace platform {

// Listens on 127.0.0.1:port (0: a free port chosen by the system). False when
// the socket cannot be bound; *bound_port receives the port in use.
bool ListenLoopback(int port, UniqueFd* out, int* bound_port);

// Waits up to timeout_ms for a connection: 1 with the accepted socket in
// *out, 0 when none came, -1 on an error of the listening socket.
int AcceptConnection(int listen_fd, int timeout_ms, UniqueFd* out);

// Connects to 127.0.0.1:port within timeout_ms; false when refused or late.
bool ConnectLoopback(int port, int timeout_ms, UniqueFd* out);

// 1 when data (or the peer's close) can be read within timeout_ms, 0 when
// nothing came, -1 on a socket error.
int WaitReadable(int fd, int timeout_ms);

// Reads what has arrived, at most capacity bytes: the count, 0 when the peer
// closed the connection, -1 on an error.
long ReceiveSome(int fd, void* buffer, std::size_t capacity);

// Sends every byte; false when the connection failed.
bool SendAll(int fd, const void* data, std::size_t length);

// Ends both directions of a connection, waking any thread that waits on it.
void ShutdownSocket(int fd);

// SIGINT and SIGTERM set the stop flag instead of ending the process, and
// SIGPIPE is ignored.
void InstallStopSignals();
bool StopSignalled();

}  // namespace platform
