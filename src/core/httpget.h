// The update's small HTTP client: one GET of one resource into a local file,
// over IPv4, with the terminal's own socket result codes. It asks for
// "Connection: close", takes a header of at most 1 024 bytes, demands status
// 200 and a Content-Length, receives exactly that many bytes with an idle
// time-out, and can be cancelled at any wait. The file appears under its name
// only when the whole body has arrived (a failed or cancelled transfer leaves
// the previous file, or none).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// Socket result codes of the client.
constexpr int SOCKET_ERR_INVCALL = -1;           // invalid socket
constexpr int SOCKET_ERR_INVPARAM = -2;          // bad address or port, address not available
constexpr int SOCKET_ERR_NO_CONNECTION = -10;    // refused, reset, aborted, timed out, unreachable, closed
constexpr int SOCKET_ERR_BUF_OVERFLOW = -11;     // response header over 1 024 bytes
constexpr int SOCKET_ERR_RX_TIMEOUT = -12;       // no byte for the idle time-out
constexpr int SOCKET_ERR_SERVER_NOTFOUND = -14;  // name lookup failed
constexpr int SOCKET_ERR_NET_RESET = -15;        // network dropped the connection
constexpr int SOCKET_ERR_HTTP = -20;             // malformed URL, status not 200, no or bad Content-Length
constexpr int SOCKET_ERR_CANCELLED = -24;        // download cancelled
constexpr int SOCKET_ERR_WINDOWS = -100;         // any other socket error (Winsock code w: 9900 - w)

constexpr int HTTP_HEADER_MAX = 1024;
constexpr int HTTP_IDLE_TIMEOUT_MS = 10000;
constexpr int HTTP_PROGRESS_STEP = 10240;

struct HttpGetOptions {
  // Longest wait for the connection and for each byte of the answer.
  int idleTimeoutMs = HTTP_IDLE_TIMEOUT_MS;
  // A body announced longer than this is refused (-20); 0: no limit.
  std::int64_t maxBody = 0;
  // Seen at every wait; when set the transfer ends with -24.
  const std::atomic<bool>* cancel = nullptr;
  // Called each time another 10 240 bytes of the body have arrived, with the
  // count so far and the announced length.
  std::function<void(std::int64_t received, std::int64_t total)> progress;
};

// Downloads "http://host:port/path" into localPath; 0 or a socket result code.
int iHttpGet(unsigned dwThread, const std::string& url, const std::string& localPath,
             const HttpGetOptions& options = {});

// Checks a response header (up to and including its blank line): status 200
// and a Content-Length of digits only, above 0 and, when maxBody is not 0, at
// most maxBody. 0 with the length in *length, else -20.
int iHttpCheckHeader(unsigned dwThread, const std::string& head, std::int64_t maxBody, std::int64_t* length);
