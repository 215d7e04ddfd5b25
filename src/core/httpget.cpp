/*
 * Implements the one-GET client. ParseUrl splits the URL and resolves the host. HttpConnection
 * opens a non-blocking IPv4 socket and sends the request. ReadHeader collects the header one byte
 * at a time and iHttpCheckHeader validates it. iHttpGet then streams exactly Content-Length bytes
 * into a ReplacingFile and commits it at the end. Each wait is cut into slices of at most kSliceMs
 * so that the options' cancel flag is polled between them, while the idle time-out is measured
 * against a monotonic deadline. Failures become socket result codes, most of them logged through
 * SocketResult or Refused on the way out.
 */
#include "core/httpget.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/log.h"
#include "base/records.h"
#include "platform/clock.h"
#include "platform/filereplace.h"
#include "platform/socket.h"

namespace {

// Longest single wait, so that a cancel is seen at once.
constexpr int kSliceMs = 100;
// Longest host-and-port text before the path's slash; ParseUrl checks it before copying anything.
constexpr std::size_t kHostPartMax = 250;
// Longest Content-Length value accepted before its trailing blanks and tabs are trimmed; the
// 18-digit limit is applied after trimming.
constexpr std::size_t kLengthTextMax = 20;

// Logs the line of a named result code with the socket error behind it and
// returns the code.
int SocketResult(unsigned dwThread, int result, int error) {
  // Only the codes named below and those at or below -100 get a log line; any other result (-15,
  // -20, -24) is returned without one.
  const char* name = nullptr;
  switch (result) {
    case SOCKET_ERR_INVCALL: name = "SOCKET_ERR_INVCALL"; break;
    case SOCKET_ERR_INVPARAM: name = "SOCKET_ERR_INVPARAM"; break;
    case SOCKET_ERR_NO_CONNECTION: name = "SOCKET_ERR_NO_CONNECTION"; break;
    case SOCKET_ERR_BUF_OVERFLOW: name = "SOCKET_ERR_BUF_OVERFLOW"; break;
    case SOCKET_ERR_RX_TIMEOUT: name = "SOCKET_ERR_RX_TIMEOUT"; break;
    case SOCKET_ERR_SERVER_NOTFOUND: name = "SOCKET_ERR_SERVER_NOTFOUND"; break;
    default:
      if (result <= SOCKET_ERR_WINDOWS) name = "SOCKET_ERR_WINDOWS";
  }
  if (name) Log(dwThread, "\r\n[W32Sock] lErrorCode %s (%d)", name, error);
  return result;
}

// Winsock error to the client's result code.
int FromWinsock(int code) {
  // Specific Winsock codes collapse into the client's coarse codes; anything else falls through to
  // the arithmetic mapping below.
  switch (code) {
    case platform::WSAENOTSOCK: return SOCKET_ERR_INVCALL;
    case platform::WSAEADDRNOTAVAIL: return SOCKET_ERR_INVPARAM;
    case platform::WSAENETRESET: return SOCKET_ERR_NET_RESET;
    case platform::WSAECONNABORTED:
    case platform::WSAECONNRESET:
    case platform::WSAENOTCONN:
    case platform::WSAESHUTDOWN:
    case platform::WSAETIMEDOUT:
    case platform::WSAECONNREFUSED:
    case platform::WSAEHOSTUNREACH:
    case platform::WSAENETUNREACH: return SOCKET_ERR_NO_CONNECTION;
  }
  // Codes 10000-10399 become 9900 - code, so 10040 gives -140. The range covers -100 to -499, all
  // at or below SOCKET_ERR_WINDOWS; a code outside it becomes -100 itself.
  return code >= 10000 && code <= 10399 ? 9900 - code : SOCKET_ERR_WINDOWS;
}

// Logs the reason with the quoted text and returns -20, the code for anything wrong in the URL or
// the response.
int Refused(unsigned dwThread, const char* why, const std::string& what) {
  Log(dwThread, "\r\n[W32Sock] resposta HTTP recusada: %s %s", why, what.c_str());
  return SOCKET_ERR_HTTP;
}

bool StartsWithNoCase(const std::string& text, std::size_t at, const char* word) {
  const std::size_t n = std::strlen(word);
  if (at + n > text.size()) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != std::tolower(static_cast<unsigned char>(word[i])))
      return false;
  return true;
}

// Retries StartsWithNoCase at each offset and returns the first match, or npos.
std::size_t FindNoCase(const std::string& text, const char* word) {
  for (std::size_t at = 0; at < text.size(); ++at)
    if (StartsWithNoCase(text, at, word)) return at;
  return std::string::npos;
}

// Where ParseUrl leaves the target: Connect uses addr and port, while host_part and path go
// verbatim into the request.
struct Target {
  std::string host_part;  // as written in the URL, with its port (the Host header)
  std::string path;
  std::uint32_t addr = 0;
  std::uint16_t port = 0;
};

// "http://" host ":" port path. The port is required; a host that starts
// with a digit is a dotted IPv4 address, anything else a name to look up.
int ParseUrl(unsigned dwThread, const std::string& url, Target* out) {
  // The URL goes into the request line: a blank or a control character would
  // end that line or add lines of its own.
  for (unsigned char c : url)
    if (c <= ' ' || c == 0x7F) return Refused(dwThread, "URL com caractere invalido:", url);
  std::size_t scheme = FindNoCase(url, "http://");
  if (scheme == std::string::npos) return Refused(dwThread, "URL invalida:", url);
  std::string rest = url.substr(scheme + 7);
  std::size_t slash = rest.find('/');
  // A path is required. Since slash is also the length of host and port, this check bounds
  // host_part to kHostPartMax characters.
  if (slash == std::string::npos || slash > kHostPartMax) return Refused(dwThread, "URL invalida:", url);
  out->host_part = rest.substr(0, slash);
  out->path = rest.substr(slash);

  std::size_t colon = out->host_part.find(':');
  std::string name = out->host_part.substr(0, colon);
  if (colon == std::string::npos) return SocketResult(dwThread, SOCKET_ERR_INVPARAM, 0);
  std::string port = out->host_part.substr(colon + 1);
  // Allowing at most five digits keeps stol in range, so it is the 65535 check that refuses values
  // such as 65536 or 99999.
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit) || std::stol(port) > 65535)
    return SocketResult(dwThread, SOCKET_ERR_INVPARAM, 0);
  out->port = static_cast<std::uint16_t>(std::stol(port));

  if (name.empty()) return SocketResult(dwThread, SOCKET_ERR_INVPARAM, 0);
  // A leading digit selects the dotted-number parser, so a name like 1host fails as an address
  // rather than being looked up.
  if (!std::isdigit(static_cast<unsigned char>(name[0]))) {
    char official[256];
    int rc = platform::ResolveIPv4(name.c_str(), &out->addr, official, sizeof official);
    if (rc != 0) return SocketResult(dwThread, SOCKET_ERR_SERVER_NOTFOUND, rc);
  } else if (!platform::ParseDottedIPv4(name.c_str(), &out->addr)) {
    return SocketResult(dwThread, SOCKET_ERR_INVPARAM, 0);
  }
  return 0;
}

// One connection to the server; closed hard whatever happens.
class HttpConnection {
 public:
  // Keeps a reference to the options, so they must outlive the connection; in iHttpGet they are
  // the caller's and do.
  HttpConnection(unsigned dwThread, const HttpGetOptions& options) : t_(dwThread), o_(options) {}
  ~HttpConnection() {
    // A reset on close is asked for only while the socket is open; the descriptor is then closed
    // in every case.
    if (fd_.valid()) platform::SocketResetOnClose(fd_.get());
    platform::SocketClose(&fd_);
  }

  int Connect(std::uint32_t addr, std::uint16_t port) {
    int rc = platform::SocketOpenStream(&fd_);
    if (rc != 0) return SocketResult(t_, FromWinsock(rc), rc);
    rc = platform::SocketSetNonBlocking(fd_.get());
    if (rc != 0) {
      Log(t_, "\r\n[W32Sock] ioctlsocket(): WSAGetLastError() -> %d (0x%X)", rc, static_cast<unsigned>(rc));
      return SocketResult(t_, FromWinsock(rc), rc);
    }
    rc = platform::SocketConnectStart(fd_.get(), addr, port);
    // The idle time-out bounds the whole connect, measured from here, not each slice.
    const std::int64_t deadline = platform::MonotonicMs() + o_.idleTimeoutMs;
    while (rc == platform::WSAEWOULDBLOCK) {
      if (Cancelled()) return SOCKET_ERR_CANCELLED;
      const std::int64_t left = deadline - platform::MonotonicMs();
      if (left <= 0) {
        // Running out of time is reported as a Winsock time-out, which FromWinsock turns into -10.
        rc = platform::WSAETIMEDOUT;
        break;
      }
      bool done = false, wait_failed = false;
      int result = platform::SocketConnectWait(fd_.get(), static_cast<int>(std::min<std::int64_t>(left, kSliceMs)),
                                               &done, &wait_failed);
      // The connect's own result replaces WSAEWOULDBLOCK only when the wait reports it finished;
      // otherwise the loop waits another slice.
      if (done) rc = result;
    }
    return rc == 0 ? 0 : SocketResult(t_, FromWinsock(rc), rc);
  }

  int Send(const std::string& request) {
    Log(t_, "\r\n[W32Sock] send plain (%d):", static_cast<int>(request.size()));
    int sent = 0;
    int rc = platform::SocketSendAll(fd_.get(), request.data(), static_cast<int>(request.size()), o_.idleTimeoutMs,
                                     &sent);
    if (rc == 0) return 0;
    Log(t_, "\r\n[W32Sock] send plain(): WSAGetLastError() -> %d (0x%X)", rc, static_cast<unsigned>(rc));
    return SocketResult(t_, FromWinsock(rc), rc);
  }

  // At least one byte (at most capacity) within the idle time-out. The
  // server closing the connection before that is a lost connection.
  int Receive(char* buffer, int capacity, int* got) {
    // The deadline is per call, so each successful receive restarts the idle time-out.
    const std::int64_t deadline = platform::MonotonicMs() + o_.idleTimeoutMs;
    for (;;) {
      if (Cancelled()) return SOCKET_ERR_CANCELLED;
      int rc = platform::SocketRecv(fd_.get(), buffer, capacity, got);
      // Zero with bytes is data. Zero with no bytes is the peer's orderly close, taken as a lost
      // connection because every caller still expects bytes.
      if (rc == 0 && *got > 0) return 0;
      if (rc == 0) {
        Log(t_, "\r\n[W32Sock] recv ERR_NO_CONNECTION");
        return SocketResult(t_, SOCKET_ERR_NO_CONNECTION, 0);
      }
      if (rc != platform::WSAEWOULDBLOCK) return SocketResult(t_, FromWinsock(rc), rc);
      const std::int64_t left = deadline - platform::MonotonicMs();
      // The time-out is logged with WSAETIMEDOUT as its socket error but returned as -12.
      if (left <= 0) return SocketResult(t_, SOCKET_ERR_RX_TIMEOUT, platform::WSAETIMEDOUT);
      bool ready = false;
      rc = platform::SocketWaitReadable(fd_.get(), static_cast<int>(std::min<std::int64_t>(left, kSliceMs)), &ready);
      if (rc != 0) return SocketResult(t_, FromWinsock(rc), rc);
    }
  }

 private:
  bool Cancelled() const { return o_.cancel != nullptr && o_.cancel->load(); }

  unsigned t_;
  // The cancel pointer and the time-out are read from the caller's options through this reference.
  const HttpGetOptions& o_;
  platform::UniqueFd fd_;
};

// The header, byte by byte, up to and including the blank line that ends it.
int ReadHeader(HttpConnection& conn, unsigned dwThread, std::string* head) {
  // Reading one byte per call stops exactly at the blank line, so no body byte is consumed into
  // the header.
  head->clear();
  while (head->size() < 4 || head->compare(head->size() - 4, 4, "\r\n\r\n") != 0) {
    // The check comes before each read, so head holds at most HTTP_HEADER_MAX bytes. A header of
    // exactly 1024 bytes ending in its blank line is still accepted.
    if (head->size() >= static_cast<std::size_t>(HTTP_HEADER_MAX))
      return SocketResult(dwThread, SOCKET_ERR_BUF_OVERFLOW, static_cast<int>(head->size()));
    char c;
    int got = 0;
    int rc = conn.Receive(&c, 1, &got);
    if (rc != 0) return rc;
    head->push_back(c);
  }
  return 0;
}

}  // namespace

int iHttpCheckHeader(unsigned dwThread, const std::string& head, std::int64_t maxBody, std::int64_t* length) {
  // The status is the three characters after the first blank of the status line. For "HTTP/1.1 200
  // OK", blank is 8, status is "200" and head[12] is the blank after it. With no blank on that
  // line, status stays empty and the header is refused.
  std::size_t blank = head.find(' ');
  std::size_t eol = head.find("\r\n");
  const std::size_t line_end = std::min(eol, head.size());
  std::string status = blank < line_end ? head.substr(blank + 1, 3) : "";
  // Three digits, then a blank or the end of the line: "2000" is no 200.
  if (status != "200" || (blank + 4 < line_end && head[blank + 4] != ' '))
    return Refused(dwThread, "status", head.substr(0, line_end));

  // Searching for the CRLF before the name keeps the match at the start of a header line and skips
  // the status line.
  std::size_t at = FindNoCase(head, "\r\nContent-Length:");
  if (at == std::string::npos) return Refused(dwThread, "sem", "Content-Length");
  at += std::strlen("\r\nContent-Length:");
  while (at < head.size() && (head[at] == ' ' || head[at] == '\t')) ++at;
  // For a header that ends in its blank line, as required, a CRLF always follows the value.
  std::string value = head.substr(at, head.find("\r\n", at) - at);
  if (value.size() > kLengthTextMax) return Refused(dwThread, "Content-Length:", value);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  // Digits only: a sign, a fraction or trailing text is a server we cannot
  // trust with the length of an executable. 18 digits cannot overflow.
  if (value.empty() || value.size() > 18 || !std::all_of(value.begin(), value.end(), ::isdigit))
    return Refused(dwThread, "Content-Length:", value);
  *length = std::stoll(value);
  // A zero length is refused too, so a successful download always has a body.
  if (*length == 0) return Refused(dwThread, "Content-Length:", value);
  // Refused before any file is opened, so an oversized body creates nothing.
  if (maxBody > 0 && *length > maxBody) return Refused(dwThread, "Content-Length acima do limite:", value);
  return 0;
}

int iHttpGet(unsigned dwThread, const std::string& url, const std::string& localPath, const HttpGetOptions& options) {
  Target target;
  int rc = ParseUrl(dwThread, url, &target);
  if (rc != 0) return rc;

  HttpConnection conn(dwThread, options);
  if ((rc = conn.Connect(target.addr, target.port)) != 0) return rc;
  // Host carries the port as written. With Connection: close, the server ends the connection after
  // the body.
  std::string request = "GET " + target.path + " HTTP/1.1\r\nHost: " + target.host_part +
                        "\r\nUser-Agent: POS/PDV Versao " + PROG_VERSION + "\r\nConnection: close\r\n\r\n";
  if ((rc = conn.Send(request)) != 0) return rc;

  std::string head;
  if ((rc = ReadHeader(conn, dwThread, &head)) != 0) return rc;
  std::int64_t total = 0;
  if ((rc = iHttpCheckHeader(dwThread, head, options.maxBody, &total)) != 0) return rc;

  platform::ReplacingFile file;
  int err = 0;
  // The file is opened only after the header has passed, so a refused response touches no file.
  if (!file.Open(localPath, 0644, &err)) {
    Log(dwThread, "\r\n[W32Sock] erro %d criando arquivo %s", err, localPath.c_str());
    return SOCKET_ERR_WINDOWS;
  }
  std::int64_t received = 0;
  char buffer[16384];
  // Exactly total bytes are read; anything the server sends beyond Content-Length is left unread.
  while (received < total) {
    // Never across a step of the progress, so that it reports whole steps.
    const std::int64_t next_step = (received / HTTP_PROGRESS_STEP + 1) * HTTP_PROGRESS_STEP;
    int want = static_cast<int>(std::min<std::int64_t>({sizeof buffer, total - received, next_step - received}));
    int got = 0;
    if ((rc = conn.Receive(buffer, want, &got)) != 0) return rc;
    if (!file.Write(std::string_view(buffer, static_cast<std::size_t>(got)), &err)) {
      Log(dwThread, "\r\n[W32Sock] erro %d gravando arquivo %s", err, localPath.c_str());
      return SOCKET_ERR_WINDOWS;
    }
    received += got;
    // Because no read crosses a step, received hits every multiple of 10240 on the way; a final
    // partial step is not reported.
    if (options.progress && received % HTTP_PROGRESS_STEP == 0) options.progress(received, total);
  }
  // Reached only after all total bytes were written; any earlier return leaves without calling
  // Commit.
  if (!file.Commit(&err)) {
    Log(dwThread, "\r\n[W32Sock] erro %d gravando arquivo %s", err, localPath.c_str());
    return SOCKET_ERR_WINDOWS;
  }
  return 0;
}
