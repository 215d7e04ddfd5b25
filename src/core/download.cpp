#include "core/download.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/log.h"
#include "base/records.h"
#include "base/textformat.h"
#include "platform/clock.h"
#include "platform/filereplace.h"
#include "platform/fs.h"
#include "platform/socket.h"

namespace {

constexpr std::size_t kHostPartMax = 250;
// Longest header of one response. Servers of today send more than a few
// lines (security headers, caches), but a header without end is refused.
constexpr std::size_t kHeaderMax = 16384;
// Longest body of an answer other than 200 (a redirect, an error page) that
// is read and thrown away.
constexpr std::int64_t kDiscardMax = 65536;

void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Logs the line of a named result code with the error behind it and returns
// the code.
int SocketResult(unsigned dwThread, int result, int error) {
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

// Winsock error to the result code.
int FromWinsock(int code) {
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
  return code >= 10000 && code <= 10399 ? 9900 - code : SOCKET_ERR_WINDOWS;
}

bool StartsWithNoCase(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(word[i])))
      return false;
  return true;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(char* s) const { curl_free(s); }
};
using CurlHandle = std::unique_ptr<CURL, CurlFree>;
using CurlUrl = std::unique_ptr<CURLU, CurlFree>;
using CurlText = std::unique_ptr<char, CurlFree>;

// Scheme, host and port of an absolute URL, as libcurl reads them (lower
// case; the scheme's port when none is written); false when it is no URL.
struct Server {
  std::string scheme, host, port;
  bool operator==(const Server&) const = default;
};
bool ServerOf(const std::string& url, Server* out) {
  CurlUrl u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  auto part = [&u](CURLUPart which, unsigned flags, std::string* text) {
    char* got = nullptr;
    if (curl_url_get(u.get(), which, &got, flags) != CURLUE_OK) return false;
    CurlText owned(got);
    *text = owned.get();
    for (char& c : *text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return true;
  };
  return part(CURLUPART_SCHEME, 0, &out->scheme) && part(CURLUPART_HOST, 0, &out->host) &&
         part(CURLUPART_PORT, CURLU_DEFAULT_PORT, &out->port);
}

// A text of the server's (a Location) as printable ASCII: any other byte as
// "\xNN", so that neither a log line nor an administrator's terminal takes
// it for a control sequence.
std::string Printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out += Fmt("\\x%02X", static_cast<unsigned>(c));
    }
  }
  return out;
}

// Where the body goes: a text in memory, or a staged file the caller keeps.
struct Sink {
  std::string* text = nullptr;
  platform::ReplacingFile* file = nullptr;
};

// One transfer with its redirects.
class Transfer {
 public:
  Transfer(unsigned dwThread, const DownloadOptions& options, Sink* sink)
      : t_(dwThread), o_(options), sink_(sink) {}

  int Run(const std::string& first_url, DownloadError* error) {
    InitCurl();
    curl_.reset(curl_easy_init());
    if (!curl_) return SocketResult(t_, SOCKET_ERR_WINDOWS, ENOMEM);
    const std::int64_t start = platform::MonotonicMs();
    std::string url = first_url;
    int rc = 0;
    for (int redirects = 0;; ++redirects) {
      int timeout = 0;
      if (o_.deadlineMs > 0) {
        const std::int64_t left = o_.deadlineMs - (platform::MonotonicMs() - start);
        if (left <= 0) {
          rc = Stop(SOCKET_ERR_RX_TIMEOUT, Fmt("prazo de %d ms esgotado", o_.deadlineMs), false);
          break;
        }
        timeout = static_cast<int>(left);
      }
      rc = Perform(url, timeout);
      if (rc != 0 || !IsRedirect(status_)) break;
      char* location = nullptr;
      curl_easy_getinfo(curl_.get(), CURLINFO_REDIRECT_URL, &location);
      const std::string next = location ? location : "";
      if (next.empty()) {
        rc = Stop(SOCKET_ERR_HTTP, Fmt("status %ld sem Location", status_), false);
        break;
      }
      if (redirects == HTTP_MAX_REDIRECTS) {
        rc = Stop(SOCKET_ERR_HTTP, Fmt("mais de %d redirecionamentos", HTTP_MAX_REDIRECTS), true);
        break;
      }
      if (!RedirectAllowed(url, next)) {
        rc = Stop(SOCKET_ERR_HTTP, "redirecionamento recusado para " + Printable(next), true);
        break;
      }
      Log(t_, "\r\n[W32Sock] redirecionado para %s", Printable(next).c_str());
      url = next;
    }
    if (rc == 0 && status_ != 200) rc = Stop(SOCKET_ERR_HTTP, Fmt("status %ld", status_), false);
    if (rc == 0 && received_ != length_) rc = Stop(SOCKET_ERR_NO_CONNECTION, "corpo incompleto", false);
    if (rc == 0) {
      Report();  // the last whole steps, when libcurl ended before telling them
      if (Cancelled()) rc = Stop(SOCKET_ERR_CANCELLED, "", false);
    }
    if (rc != 0 && sink_->text) sink_->text->clear();
    if (error) error->refusal = rc != 0 ? refusal_ : std::string();
    return rc;
  }

 private:
  static bool IsRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  }

  // Onward only to HTTPS, or over plain HTTP to the same server (scheme,
  // host and port): a plain HTTP answer may come from anyone on the way, and
  // must not send the terminal elsewhere, not even to another service of
  // the same machine; an HTTPS answer never sends it to plain HTTP.
  static bool RedirectAllowed(const std::string& from, const std::string& to) {
    Server here, there;
    if (!ServerOf(from, &here) || !ServerOf(to, &there)) return false;
    if (there.scheme == "https") return true;
    return there.scheme == "http" && there == here;
  }

  int Perform(const std::string& url, int timeout_ms) {
    status_ = 0;
    length_ = -1;
    received_ = 0;
    discarded_ = 0;
    header_bytes_ = 0;
    accepted_ = false;
    reported_ = 0;
    last_count_ = -1;
    last_activity_ = platform::MonotonicMs();
    errbuf_[0] = '\0';

    CURL* c = curl_.get();
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // HTTP and HTTPS only, whatever else the library could fetch.
    if (curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK)
      return Stop(SOCKET_ERR_WINDOWS, "libcurl sem CURLOPT_PROTOCOLS_STR", false);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The terminal speaks to the update server itself, whatever proxy the
    // environment names.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_USERAGENT, (std::string("POS/PDV Versao ") + PROG_VERSION).c_str());
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // The bundle goes beside the system's directory of authorities, which
    // stays trusted.
    if (!o_.extraCaFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, o_.extraCaFile.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o_.idleTimeoutMs));
    if (timeout_ms > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);

    const CURLcode rc = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status_);
    // A header that no byte of the body followed (the length is 0, or the
    // server closed or stalled at once) is checked as well: a length over the
    // limit or the free space is a refusal, not a lost connection.
    if (stop_ == 0 && status_ == 200 && !accepted_) Accept();
    if (stop_ != 0) return stop_;
    return rc == CURLE_OK ? 0 : FromCurl(rc);
  }

  // A libcurl failure to the result code, with its lines.
  int FromCurl(CURLcode rc) {
    const std::string text = errbuf_[0] ? errbuf_ : curl_easy_strerror(rc);
    Log(t_, "\r\n[W32Sock] libcurl %d: %s", static_cast<int>(rc), text.c_str());
    long os_errno = 0;
    curl_easy_getinfo(curl_.get(), CURLINFO_OS_ERRNO, &os_errno);
    const int wsa = os_errno ? platform::WinsockFromErrno(static_cast<int>(os_errno)) : 0;
    switch (rc) {
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_URL_MALFORMAT:
      case CURLE_WEIRD_SERVER_REPLY:
      case CURLE_HTTP_RETURNED_ERROR:
      case CURLE_BAD_CONTENT_ENCODING:
      case CURLE_TOO_MANY_REDIRECTS:
        return SOCKET_ERR_HTTP;
      case CURLE_FILESIZE_EXCEEDED:
        refusal_ = "tamanho acima do limite";
        return SOCKET_ERR_HTTP;
      case CURLE_COULDNT_RESOLVE_HOST:
        return SocketResult(t_, SOCKET_ERR_SERVER_NOTFOUND, platform::WSAHOST_NOT_FOUND);
      case CURLE_OPERATION_TIMEDOUT:
        return SocketResult(t_, SOCKET_ERR_RX_TIMEOUT, platform::WSAETIMEDOUT);
      case CURLE_COULDNT_CONNECT:
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
        return SocketResult(t_, wsa ? FromWinsock(wsa) : SOCKET_ERR_NO_CONNECTION,
                            wsa ? wsa : platform::WSAECONNRESET);
      case CURLE_GOT_NOTHING:
      case CURLE_PARTIAL_FILE:
        Log(t_, "\r\n[W32Sock] recv ERR_NO_CONNECTION");
        return SocketResult(t_, SOCKET_ERR_NO_CONNECTION, 0);
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS:
        refusal_ = "certificado do servidor não confiável (" + text + ")";
        return SocketResult(t_, SOCKET_ERR_NO_CONNECTION, static_cast<int>(rc));
      case CURLE_SSL_CONNECT_ERROR:
        return SocketResult(t_, SOCKET_ERR_NO_CONNECTION, static_cast<int>(rc));
      default:
        return SocketResult(t_, SOCKET_ERR_WINDOWS, static_cast<int>(rc));
    }
  }

  // Ends the transfer from one of the callbacks (or between redirects) with
  // a result of our own; `refused` marks a refusal of the server.
  int Stop(int result, const std::string& why, bool refused) {
    if (stop_ != 0) return stop_;
    stop_ = result;
    if (result == SOCKET_ERR_CANCELLED) return result;
    if (refused) {
      refusal_ = why;
      Log(t_, "\r\n[W32Sock] recusado: %s", why.c_str());
    } else if (!why.empty()) {
      Log(t_, "\r\n[W32Sock] %s", why.c_str());
    }
    SocketResult(t_, result, result == SOCKET_ERR_RX_TIMEOUT ? platform::WSAETIMEDOUT : 0);
    return result;
  }

  bool Cancelled() const { return o_.cancel != nullptr && o_.cancel->load(); }

  // The header of the 200 answer has arrived: its length is checked, and
  // for a file the free space, before a byte of the body is written.
  bool Accept() {
    if (accepted_) return true;
    curl_off_t length = -1;
    curl_easy_getinfo(curl_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length < 0) return Stop(SOCKET_ERR_HTTP, "sem Content-Length", false), false;
    if (length == 0) return Stop(SOCKET_ERR_HTTP, "Content-Length: 0", false), false;
    if (o_.maxBody > 0 && length > o_.maxBody)
      return Stop(SOCKET_ERR_HTTP,
                  Fmt("tamanho %lld acima do limite de %lld", static_cast<long long>(length),
                      static_cast<long long>(o_.maxBody)),
                  true),
             false;
    if (!sink_->text) {
      const std::string& target = sink_->file->target();
      const std::string dir = target.substr(0, target.find_last_of('/') + 1);
      platform::VolumeInfo volume;
      if (platform::GetVolumeInfo(dir.empty() ? "." : dir, &volume)) {
        const auto free_bytes = static_cast<long double>(volume.free_blocks) * volume.block_size;
        if (free_bytes < static_cast<long double>(length) + o_.minFreeBytes)
          return Stop(SOCKET_ERR_HTTP,
                      Fmt("espaço livre insuficiente para %lld bytes em %s (%.0Lf livres)",
                          static_cast<long long>(length), dir.c_str(), free_bytes),
                      true),
                 false;
      }
    } else {
      sink_->text->clear();
    }
    length_ = length;
    accepted_ = true;
    return true;
  }

  // The steps of 10 240 bytes passed since the last report.
  void Report() {
    if (!o_.progress || !accepted_) return;
    for (std::int64_t next = reported_ + HTTP_PROGRESS_STEP; next <= received_; next += HTTP_PROGRESS_STEP) {
      if (Cancelled()) return;
      o_.progress(next, length_);
      reported_ = next;
    }
  }

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::size_t bytes = size * n;
    const std::string_view line(data, bytes);
    if (StartsWithNoCase(line, "HTTP/")) t->header_bytes_ = 0;  // a new answer (after a 100, a redirect)
    t->header_bytes_ += bytes;
    if (t->header_bytes_ > kHeaderMax) {
      t->Stop(SOCKET_ERR_BUF_OVERFLOW, "", false);
      return 0;
    }
    return bytes;
  }

  static std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::size_t bytes = size * n;
    if (t->Cancelled()) return t->Stop(SOCKET_ERR_CANCELLED, "", false), 0;
    long status = 0;
    curl_easy_getinfo(t->curl_.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
      // A redirect's or an error's page: read and dropped.
      t->discarded_ += static_cast<std::int64_t>(bytes);
      if (t->discarded_ > kDiscardMax) return t->Stop(SOCKET_ERR_HTTP, Fmt("status %ld", status), false), 0;
      return bytes;
    }
    if (!t->Accept()) return 0;
    if (t->received_ + static_cast<std::int64_t>(bytes) > t->length_)
      return t->Stop(SOCKET_ERR_HTTP, "corpo maior que o Content-Length", false), 0;
    if (t->sink_->text) {
      t->sink_->text->append(data, bytes);
    } else {
      int err = 0;
      if (!t->sink_->file->Write(std::string_view(data, bytes), &err)) {
        Log(t->t_, "\r\n[W32Sock] erro %d gravando arquivo %s", err, t->sink_->file->temp_path().c_str());
        return t->Stop(SOCKET_ERR_WINDOWS, "", false), 0;
      }
    }
    t->received_ += static_cast<std::int64_t>(bytes);
    return bytes;
  }

  // libcurl calls this often while bytes flow and about once a second while
  // none do: the operator's Cancel, the idle time-out and the progress of
  // the download window.
  static int OnProgress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(self);
    if (t->Cancelled()) return t->Stop(SOCKET_ERR_CANCELLED, "", false), 1;
    const std::int64_t now = platform::MonotonicMs();
    const std::int64_t count = dlnow + ulnow;
    if (count != t->last_count_) {
      t->last_count_ = count;
      t->last_activity_ = now;
    } else if (now - t->last_activity_ >= t->o_.idleTimeoutMs) {
      return t->Stop(SOCKET_ERR_RX_TIMEOUT, Fmt("nenhum byte em %d ms", t->o_.idleTimeoutMs), false), 1;
    }
    if (!t->accepted_ && dltotal > 0) {
      long status = 0;
      curl_easy_getinfo(t->curl_.get(), CURLINFO_RESPONSE_CODE, &status);
      if (status == 200 && !t->Accept()) return 1;
    }
    t->Report();
    if (t->Cancelled()) return t->Stop(SOCKET_ERR_CANCELLED, "", false), 1;
    return 0;
  }

  unsigned t_;
  const DownloadOptions& o_;
  Sink* sink_;
  CurlHandle curl_;
  char errbuf_[CURL_ERROR_SIZE] = {};
  long status_ = 0;
  std::int64_t length_ = -1;
  std::int64_t received_ = 0;
  std::int64_t discarded_ = 0;
  std::size_t header_bytes_ = 0;
  bool accepted_ = false;
  std::int64_t reported_ = 0;
  std::int64_t last_count_ = -1;
  std::int64_t last_activity_ = 0;
  int stop_ = 0;
  std::string refusal_;
};

int Download(unsigned dwThread, const std::string& url, Sink* sink, const DownloadOptions& options,
             DownloadError* error) {
  if (error) error->refusal.clear();
  const int rc = CheckUpdateUrl(dwThread, url);
  if (rc != 0) return rc;
  Transfer transfer(dwThread, options, sink);
  return transfer.Run(url, error);
}

}  // namespace

int CheckUpdateUrl(unsigned dwThread, const std::string& url) {
  auto malformed = [&](const char* why) {
    Log(dwThread, "\r\n[W32Sock] resposta HTTP recusada: %s %s", why, url.c_str());
    return SOCKET_ERR_HTTP;
  };
  // A blank or a control character would end the request line or add lines
  // of its own.
  for (unsigned char c : url)
    if (c <= ' ' || c == 0x7F) return malformed("URL com caractere invalido:");
  std::size_t scheme = 0;
  if (StartsWithNoCase(url, "http://")) {
    scheme = 7;
  } else if (StartsWithNoCase(url, "https://")) {
    scheme = 8;
  } else {
    return malformed("URL invalida:");
  }
  const std::string rest = url.substr(scheme);
  const std::size_t slash = rest.find('/');
  if (slash == std::string::npos || slash > kHostPartMax) return malformed("URL invalida:");
  const std::string host_part = rest.substr(0, slash);

  const std::size_t colon = host_part.rfind(':');
  if (colon == std::string::npos) return SocketResult(dwThread, SOCKET_ERR_INVPARAM, 0);
  const std::string name = host_part.substr(0, colon);
  const std::string port = host_part.substr(colon + 1);
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit) ||
      std::stol(port) > 65535)
    return SocketResult(dwThread, SOCKET_ERR_INVPARAM, 0);
  if (name.empty()) return SocketResult(dwThread, SOCKET_ERR_INVPARAM, 0);
  std::uint32_t addr = 0;
  if (std::isdigit(static_cast<unsigned char>(name[0])) && !platform::ParseDottedIPv4(name.c_str(), &addr))
    return SocketResult(dwThread, SOCKET_ERR_INVPARAM, 0);
  return 0;
}

int DownloadFile(unsigned dwThread, const std::string& url, platform::ReplacingFile* file,
                  const DownloadOptions& options, DownloadError* error) {
  Sink sink;
  sink.file = file;
  return Download(dwThread, url, &sink, options, error);
}

int DownloadText(unsigned dwThread, const std::string& url, std::string* body, const DownloadOptions& options,
                  DownloadError* error) {
  Sink sink;
  sink.text = body;
  body->clear();
  return Download(dwThread, url, &sink, options, error);
}
