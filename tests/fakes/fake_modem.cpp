// fake-modem: a Hayes modem on a pseudo-terminal, for the tests of the modem
// link. It answers AT commands (echo until E0, OK, the dial's result code
// chosen on the command line) and, once a call is "connected", plays the far
// end: the own central (ENQ, then the bytes bridged to a host on TCP) or the
// packet network's PAD (prompt, profile, call confirmation, then bridged).
// It leaves data mode on "+++", hangs up on ATH, can refuse a command and can
// drop the carrier in the middle of the host's answer.
//
//   fake-modem --ready-file F [--events F] [--capture F] [--on-dial MODE]
//              [--silent] [--refuse PREFIX] [--far none|enq|pad] [--host A.B.C.D:PORT]
//              [--pad-profile ok|mute] [--pad-confirm ok|refuse]
//              [--drop-after N] [--npp1]
//
// --on-dial: connect (default), busy, no-dialtone, no-answer, no-carrier,
// error, mute (no result at all). --silent: never answers anything.
// --refuse: answers ERROR to every command that begins with PREFIX (an
// initialization string this modem does not take).
// --npp1: on connecting to the host, offer NPP1 and swallow the answer (an
// own central that speaks the block protocol to its host).
// The ready file receives the slave device's path; the events file one line
// per thing worth knowing (commands, dial, hang-up, drop); the capture file
// every byte the terminal sent after CONNECT.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

struct Options {
  std::string ready, events, capture, onDial = "connect", far = "none", host, padProfile = "ok",
                                          padConfirm = "ok", refuse;
  bool silent = false;
  bool npp1 = false;
  long dropAfter = -1;
};

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

Options g_opt;
int g_master = -1;
int g_host = -1;

void Event(const std::string& text) {
  if (g_opt.events.empty()) return;
  FILE* f = std::fopen(g_opt.events.c_str(), "a");
  if (!f) return;
  std::fprintf(f, "%s\n", text.c_str());
  std::fclose(f);
}

void Capture(const char* bytes, size_t n) {
  if (g_opt.capture.empty() || n == 0) return;
  FILE* f = std::fopen(g_opt.capture.c_str(), "ab");
  if (!f) return;
  std::fwrite(bytes, 1, n, f);
  std::fclose(f);
}

void WriteAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n > 0) {
      off += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else {
      return;
    }
  }
}

void ToTerminal(const std::string& s) { WriteAll(g_master, s); }

bool ConnectHost() {
  const std::string& h = g_opt.host;
  size_t colon = h.find(':');
  if (colon == std::string::npos) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::atoi(h.c_str() + colon + 1)));
  if (::inet_pton(AF_INET, h.substr(0, colon).c_str(), &a.sin_addr) != 1) return false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return false;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  g_host = fd;
  Event("host connected");
  if (g_opt.npp1) {
    WriteAll(g_host, std::string("\x1FNPP1\r"));
    std::string reply;
    while (reply.size() < 6) {
      pollfd p{g_host, POLLIN, 0};
      if (::poll(&p, 1, 3000) <= 0) break;
      char c;
      if (::read(g_host, &c, 1) != 1) break;
      reply.push_back(c);
    }
    Event(reply == std::string("\x06NPP1\r") ? "host npp1 accepted" : "host npp1 refused");
  }
  return true;
}

void CloseHost() {
  if (g_host >= 0) {
    ::close(g_host);
    g_host = -1;
    Event("host closed");
  }
}

enum class Mode { kCommand, kData };
enum class Pad { kOff, kPrompt, kProfile, kAddress, kBridged };

Mode g_mode = Mode::kCommand;
Pad g_pad = Pad::kOff;
bool g_call = false;  // a call is up (possibly with the modem in command mode after "+++")
bool g_echo = true;
std::string g_line;
long g_passed = 0;    // host bytes passed to the terminal during this call

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void Result(const std::string& code) { ToTerminal("\r\n" + code + "\r\n"); }

void DropCall(const char* why) {
  CloseHost();
  g_call = false;
  g_mode = Mode::kCommand;
  g_pad = Pad::kOff;
  Event(why);
}

void Connected() {
  Sleep(30);
  Result("CONNECT 9600");
  g_mode = Mode::kData;
  g_call = true;
  g_passed = 0;
  Event("connected");
  if (g_opt.far == "enq") {
    if (!g_opt.host.empty() && !ConnectHost()) Event("host connect failed");
    ToTerminal(std::string("\x05"));
  } else if (g_opt.far == "pad") {
    g_pad = Pad::kPrompt;
    g_line.clear();
  }
}

void Dial(const std::string& cmd) {
  Event("dial " + cmd.substr(3));
  const std::string& m = g_opt.onDial;
  if (m == "mute") return;
  Sleep(30);
  if (m == "connect") {
    Connected();
  } else if (m == "busy") {
    Result("BUSY");
  } else if (m == "no-dialtone") {
    Result("NO DIALTONE");
  } else if (m == "no-answer") {
    Result("NO ANSWER");
  } else if (m == "no-carrier") {
    Result("NO CARRIER");
  } else {
    Result("ERROR");
  }
}

void Command(const std::string& raw) {
  std::string cmd;
  for (char c : raw) cmd.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c & 0x7F))));
  // Like a real modem, everything before "AT" is ignored.
  std::size_t at = cmd.find("AT");
  if (at == std::string::npos) return;
  cmd.erase(0, at);
  Event("cmd " + cmd);
  if (!g_opt.refuse.empty() && cmd.rfind(g_opt.refuse, 0) == 0) {
    Result("ERROR");
    return;
  }
  if (cmd.find("E0") != std::string::npos) g_echo = false;
  if (cmd.find("E1") != std::string::npos) g_echo = true;
  if (cmd.rfind("ATD", 0) == 0) {
    Dial(cmd);
    return;
  }
  if (cmd.rfind("ATH", 0) == 0) {
    if (g_call) DropCall("hangup");
    Result("OK");
    return;
  }
  if (cmd.rfind("ATO", 0) == 0 && g_call) {
    Result("CONNECT 9600");
    g_mode = Mode::kData;
    return;
  }
  Result("OK");
}

void CommandBytes(const char* bytes, size_t n) {
  if (g_opt.silent) return;
  if (g_echo) ToTerminal(std::string(bytes, n));
  for (size_t i = 0; i < n; ++i) {
    char c = bytes[i];
    if (c == '\r') {
      std::string line;
      line.swap(g_line);
      Command(line);
    } else if (c != '\n' && g_line.size() < 256) {
      g_line.push_back(c);
    }
  }
}

std::string Stripped(const std::string& s) {
  std::string out;
  for (char c : s) out.push_back(static_cast<char>(c & 0x7F));
  return out;
}

const std::string kPrompt("\n\0\0\0\0", 5);

// The PAD: a line at a time (bit 7 is parity).
void PadLine(const std::string& raw) {
  std::string line = Stripped(raw);
  switch (g_pad) {
    case Pad::kPrompt:
    case Pad::kProfile:
      if (line == "PROF3") line = "prof3";
      if (line == "prof3") {
        Event("pad profile");
        if (g_opt.padProfile == "ok") ToTerminal("\r\n" + kPrompt);
        g_pad = Pad::kAddress;
      } else {
        // CR CR of the terminal: the PAD's name and prompt.
        ToTerminal("\r\nRENPAC 0001\r\n" + kPrompt);
        g_pad = Pad::kProfile;
      }
      break;
    case Pad::kAddress:
      if (line == "prof3") {
        Event("pad profile");
        if (g_opt.padProfile == "ok") ToTerminal("\r\n" + kPrompt);
        break;
      }
      if (line.empty()) break;
      Event("pad address " + line);
      if (g_opt.padConfirm != "ok") {
        ToTerminal(std::string("\r\nCLR OCC\x01\r\n"));
        break;
      }
      if (!g_opt.host.empty() && !ConnectHost()) {
        ToTerminal("\r\nCLR DER\r\n");
        break;
      }
      ToTerminal("\r\nCOM\r\n");
      g_pad = Pad::kBridged;
      break;
    default:
      break;
  }
}

void DataBytes(const char* bytes, size_t n) {
  // The escape arrives alone, after a guard time of silence.
  if (n == 3 && std::memcmp(bytes, "+++", 3) == 0) {
    Event("escape");
    Sleep(20);
    Result("OK");
    g_mode = Mode::kCommand;
    g_line.clear();
    return;
  }
  Capture(bytes, n);
  if (g_pad != Pad::kOff && g_pad != Pad::kBridged) {
    for (size_t i = 0; i < n; ++i) {
      char c = static_cast<char>(bytes[i] & 0x7F);
      if (c == '\r') {
        std::string line;
        line.swap(g_line);
        PadLine(line);
      } else if (g_line.size() < 256) {
        g_line.push_back(bytes[i]);
      }
    }
    return;
  }
  if (g_host >= 0) WriteAll(g_host, std::string(bytes, n));
}

void HostBytes(const char* bytes, size_t n) {
  if (g_opt.dropAfter >= 0 && g_passed + static_cast<long>(n) >= g_opt.dropAfter) {
    size_t part = static_cast<size_t>(g_opt.dropAfter - g_passed);
    ToTerminal(std::string(bytes, part));
    Sleep(50);
    Result("NO CARRIER");
    DropCall("carrier dropped");
    return;
  }
  g_passed += static_cast<long>(n);
  if (g_mode == Mode::kData) ToTerminal(std::string(bytes, n));
}

bool ParseArgs(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--ready-file") {
      if (!next(&g_opt.ready)) return false;
    } else if (a == "--events") {
      if (!next(&g_opt.events)) return false;
    } else if (a == "--capture") {
      if (!next(&g_opt.capture)) return false;
    } else if (a == "--on-dial") {
      if (!next(&g_opt.onDial)) return false;
    } else if (a == "--refuse") {
      if (!next(&g_opt.refuse)) return false;
    } else if (a == "--far") {
      if (!next(&g_opt.far)) return false;
    } else if (a == "--host") {
      if (!next(&g_opt.host)) return false;
    } else if (a == "--pad-profile") {
      if (!next(&g_opt.padProfile)) return false;
    } else if (a == "--pad-confirm") {
      if (!next(&g_opt.padConfirm)) return false;
    } else if (a == "--drop-after") {
      if (!next(&v)) return false;
      g_opt.dropAfter = std::atol(v.c_str());
    } else if (a == "--silent") {
      g_opt.silent = true;
    } else if (a == "--npp1") {
      g_opt.npp1 = true;
    } else {
      std::fprintf(stderr, "fake-modem: unknown option %s\n", a.c_str());
      return false;
    }
  }
  return !g_opt.ready.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (!ParseArgs(argc, argv)) {
    std::fprintf(stderr, "usage: fake-modem --ready-file F [options]\n");
    return 2;
  }
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  signal(SIGPIPE, SIG_IGN);
  g_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (g_master < 0 || ::grantpt(g_master) != 0 || ::unlockpt(g_master) != 0) {
    std::perror("fake-modem: pty");
    return 1;
  }
  std::string slave = ::ptsname(g_master);
  // Held open so that the master never sees the line hang up between the
  // terminal's opens, and raw from the start.
  int keep = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (keep < 0) {
    std::perror("fake-modem: slave");
    return 1;
  }
  termios tio;
  ::tcgetattr(keep, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(keep, TCSANOW, &tio);
  ::fcntl(g_master, F_SETFL, ::fcntl(g_master, F_GETFL) | O_NONBLOCK);
  {
    std::string tmp = g_opt.ready + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return 1;
    std::fprintf(f, "%s\n", slave.c_str());
    std::fclose(f);
    std::rename(tmp.c_str(), g_opt.ready.c_str());
  }
  char buf[4096];
  while (!g_stop) {
    pollfd p[2] = {{g_master, POLLIN, 0}, {g_host, POLLIN, 0}};
    int n = ::poll(p, g_host >= 0 ? 2 : 1, 200);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (p[0].revents & POLLIN) {
      ssize_t r = ::read(g_master, buf, sizeof buf);
      if (r > 0) {
        if (g_mode == Mode::kData) {
          DataBytes(buf, static_cast<size_t>(r));
        } else {
          CommandBytes(buf, static_cast<size_t>(r));
        }
      }
    }
    if (g_host >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t r = ::read(g_host, buf, sizeof buf);
      if (r > 0) {
        HostBytes(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        bool inCall = g_call;
        DropCall("host hung up");
        if (inCall) Result("NO CARRIER");
      }
    }
  }
  CloseHost();
  ::close(keep);
  ::close(g_master);
  return 0;
}
