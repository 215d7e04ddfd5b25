// Fetching one file of the update server, through libcurl: HTTP or HTTPS
// (the server's certificate checked against the system's certificate
// authorities), redirects followed only to the same server (scheme, host and
// port) or to HTTPS, an idle time-out and a deadline for the whole file, a
// size limit, and for a file on disk a check that it leaves enough free space
// before a byte is written. A file on disk is written into a staged file the
// caller created and keeps: it is the caller that checks it and puts it in
// place. Results are the terminal's own socket result codes, each logged
// with its line.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/filereplace.h"

// Socket result codes of the update's downloads.
constexpr int SOCKET_ERR_INVCALL = -1;           // invalid socket
constexpr int SOCKET_ERR_INVPARAM = -2;          // bad address or port, address not available
constexpr int SOCKET_ERR_NO_CONNECTION = -10;    // refused, reset, timed out connecting, closed, TLS failed
constexpr int SOCKET_ERR_BUF_OVERFLOW = -11;     // response header too long
constexpr int SOCKET_ERR_RX_TIMEOUT = -12;       // no byte for the idle time-out, or the deadline passed
constexpr int SOCKET_ERR_SERVER_NOTFOUND = -14;  // name lookup failed
constexpr int SOCKET_ERR_NET_RESET = -15;        // network dropped the connection
constexpr int SOCKET_ERR_HTTP = -20;             // malformed URL, status not 200, no or bad Content-Length
constexpr int SOCKET_ERR_CANCELLED = -24;        // download cancelled
constexpr int SOCKET_ERR_WINDOWS = -100;         // any other failure (Winsock code w: 9900 - w)

constexpr int HTTP_IDLE_TIMEOUT_MS = 10000;
constexpr int HTTP_PROGRESS_STEP = 10240;
constexpr int HTTP_MAX_REDIRECTS = 3;
// Free space a downloaded file must leave on its file system.
constexpr std::int64_t DOWNLOAD_MIN_FREE_BYTES = 64LL * 1024 * 1024;

struct DownloadOptions {
  // Longest wait for the connection and for each further byte.
  int idleTimeoutMs = HTTP_IDLE_TIMEOUT_MS;
  // Longest time for the whole file, redirects included; 0: none.
  int deadlineMs = 0;
  // A body announced longer than this is refused; 0: no limit.
  std::int64_t maxBody = 0;
  // A file on disk is refused when it would leave less than this free.
  std::int64_t minFreeBytes = DOWNLOAD_MIN_FREE_BYTES;
  // Seen while the transfer runs; when set it ends with -24.
  const std::atomic<bool>* cancel = nullptr;
  // Called each time another 10 240 bytes of the body have arrived, with the
  // count so far and the announced length.
  std::function<void(std::int64_t received, std::int64_t total)> progress;
  // A bundle of certificate authorities trusted besides the system's (a
  // publisher's staging server, the tests). Empty: the system's only.
  std::string extraCaFile;
};

// What ended a transfer that did not succeed: `refusal` is set when the
// server or the way to it was refused (certificate not trusted, a redirect
// to another server over plain HTTP, a body over the limit or over the free
// space), as opposed to a failure of the network or the server. Whatever of
// the server's own words it quotes (a Location) is escaped to printable
// ASCII, so that it can be shown on a terminal.
struct DownloadError {
  std::string refusal;
};

// Downloads url into `file`, open and empty, whose target's directory is
// the one whose free space counts; 0 or a socket result code. The file is
// neither committed nor abandoned here.
int DownloadFile(unsigned dwThread, const std::string& url, platform::ReplacingFile* file,
                  const DownloadOptions& options, DownloadError* error = nullptr);
// Downloads url into *body (options.minFreeBytes does not apply).
int DownloadText(unsigned dwThread, const std::string& url, std::string* body, const DownloadOptions& options,
                  DownloadError* error = nullptr);

// Checks a base URL of the update server without a connection:
// "http://" or "https://", a host of at most 250 characters (a name, or four
// dotted numbers 0-255 when it starts with a digit), a port of 0-65535
// (required), then the path from its "/"; no blank or control character.
// 0, -2 (bad address or port) or -20 (malformed), after the log line.
int CheckUpdateUrl(unsigned dwThread, const std::string& url);
