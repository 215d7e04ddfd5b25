/*
 * Runs the dial-up link through the system's pppd and reports its progress. Dial first looks for a
 * pppd already running with "call <entry>" and adopts it, then polls its state until it is up,
 * gone, cancelled or out of time. Only when no link is adopted does Start spawn pppd, feeding it
 * the credentials through a pipe, and start a Monitor thread that turns pppd's output lines into
 * states. Both paths keep a single PppdLink under PppdNetwork's mutex, and RasDialFunc maps each
 * state to ConnStatus(), the status line and the log. GetDialUp returns NoDialUp until LoadDialUp
 * finds pppd and installs the one PppdNetwork.
 */
#include "hostlink/dialup.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/secrets.h"
#include "base/state.h"
#include "base/ui.h"
#include "hostlink/connection.h"
#include "hostlink/status.h"
#include "hostlink/timings.h"
#include "iso8583/codec.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/socket.h"
#include "platform/spawn.h"
#include "store/settings.h"

// A function-local static, so the paths exist on first use from any caller; every lookup below
// reads the fields afresh, so a change takes effect on the next call.
DialUpPaths& CurrentDialUpPaths() {
  static DialUpPaths paths;
  return paths;
}

namespace {

constexpr unsigned kLogThread = THREAD_WORKER;
// The poll timeout for pppd's output. When the output pipe is closed it is also the sleep between
// checks for pppd's exit, so an exit is noticed within about this long.
constexpr int kOutputSliceMs = 100;
constexpr int kAdoptRounds = 3;     // adopt, find it down, look again: at most this often
// RasErrorText cuts every error text to this length.
constexpr std::size_t kErrorTextMax = 80;
// Searched after the program's own name, both by Start and by LoadDialUp, so the two agree on
// whether pppd is present.
const std::vector<std::string> kSbinDirs = {"/usr/sbin", "/sbin"};

struct StateText {
  unsigned state;
  const char* text;
  int status;
};

// RasStateText and RasStateStatus search this table one entry at a time. The status is the
// ConnStatus() value that RasDialFunc sets: 1 for the intermediate states, 2 for RAS_CONNECTED and
// 0 for RAS_DISCONNECTED. A state missing from the table also gives 0.
constexpr StateText kStates[] = {
    {0, "Conexão Internet sendo aberta", 1},
    {1, "Conexão Internet aberta", 1},
    {2, "Conexão Internet sendo efetuada", 1},
    {3, "Conexão Internet estabelecida", 1},
    {4, "Conexão física estabelecida", 1},
    {5, "Autenticando", 1},
    {6, "Efetuando autenticação", 1},
    {7, "Nova tentiva de autenticação", 1},
    {8, "Solicitado número de callback", 1},
    {9, "Solicitada troca de senha", 1},
    {10, "Estabelecendo protocolo de comunicação", 1},
    {11, "Iniciando cálculo de velocidade do link", 1},
    {12, "Autenticação foi aceita", 1},
    {13, "Iniciando re-autenticação", 1},
    {14, "Autenticação bem sucedida", 1},
    {15, "Preparando-se para callback", 1},
    {16, "Aguardando reset do modem", 1},
    {17, "Aguardando callback", 1},
    {18, "Recebida projeção", 1},
    {19, "Iniciando Autenticação", 1},
    {20, "Callback Completado", 1},
    {21, "Iniciando Logon na Rede", 1},
    {RAS_CONNECTED, "Conexão bem sucedida", 2},
    {RAS_DISCONNECTED, "Desconexão ou falha na conexão", 0},
};

// pppd's exit statuses.
constexpr const char* kErrorTexts[] = {
    "",
    "Erro fatal do pppd",
    "Erro nas opções do pppd ou na entrada de conexão",
    "O pppd não tem permissão (setuid-root) para este usuário",
    "O kernel não suporta PPP",
    "O pppd foi encerrado por um sinal",
    "A porta serial não pôde ser travada",
    "A porta serial não pôde ser aberta",
    "O script de conexão falhou",
    "O comando pty não pôde ser executado",
    "A negociação PPP falhou",
    "O servidor não se autenticou",
    "Conexão encerrada por inatividade",
    "Tempo máximo de conexão atingido",
    "Callback negociado",
    "O servidor não responde",
    "O modem desligou",
    "Loopback serial detectado",
    "O script de inicialização falhou",
    "Falha na autenticação: usuário ou senha recusados",
};

// Starts at ~0u, a value outside the table, so the first report differs from it and its text is
// shown.
std::atomic<unsigned> g_last_state{~0u};

// The cast to unsigned char keeps std::tolower defined for bytes above 0x7F, such as UTF-8
// accents.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Compared case-insensitively, so "Nenhuma", "NONE" and the empty string all mean that no entry is
// set. "nenhuma" is also the default Dial reads when the profile has no RAS entry.
bool NoEntry(const std::string& name) {
  std::string n = Lower(name);
  return n.empty() || n == "nenhuma" || n == "none";
}

// A peer name pppd takes without looking outside its peers folder.
bool SafeEntryName(const std::string& name) {
  // A leading dot rejects ".", ".." and hidden files. Because only letters, digits, '_', '-' and
  // '.' are allowed, no slash can appear, so the name stays inside peersDir.
  if (name.empty() || name[0] == '.') return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
  }
  return true;
}

// A value in pppd's options syntax: in double quotes, with backslash
// escapes; line breaks cannot be part of it.
std::string Quoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    // For example, the user ab"c becomes "ab\"c". A backslash is doubled in the same way.
    if (c == '\r' || c == '\n') continue;
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// The interface of a pppd from the "<interface>.pid" files it writes.
std::string InterfaceOf(pid_t pid) {
  for (const std::string& name : platform::ListDir(CurrentDialUpPaths().runDir)) {
    // Only names ending in ".pid" that are longer than the suffix itself are read, and names
    // starting with "ppp-" are skipped. For example, "ppp0.pid" holding "1234" maps pid 1234 to
    // "ppp0".
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".pid") != 0 || name.rfind("ppp-", 0) == 0) continue;
    std::string text;
    if (!platform::ReadFile(platform::JoinPath(CurrentDialUpPaths().runDir, name), &text)) continue;
    // atol stops at the newline after the number. A file whose text does not parse gives 0 and
    // matches no real pid.
    if (std::atol(text.c_str()) == static_cast<long>(pid)) return name.substr(0, name.size() - 4);
  }
  return {};
}

// Compares only the part after the last slash, so "/usr/sbin/pppd" and "pppd" match while "pppd2"
// and "xpppd" do not.
bool IsPppd(const std::string& arg) {
  std::size_t slash = arg.rfind('/');
  return arg.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, "pppd") == 0;
}

// A running pppd that was called for the entry; *count receives how many
// pppd processes run. Only a pppd of the terminal's own user or of root is
// taken: any local user can start a program named pppd with "call <entry>",
// and adopting it would keep the terminal from dialling.
pid_t FindPppd(const std::string& entry, unsigned long* count) {
  pid_t found = 0;
  *count = 0;
  const uid_t self = platform::ProcessUser();
  for (const platform::ProcessInfo& p : platform::ListProcesses()) {
    if (p.uid != self && p.uid != 0) continue;
    // "pppd ..." or an interpreter running a pppd script.
    std::size_t first = 0;
    while (first < p.args.size() && first < 2 && !IsPppd(p.args[first])) ++first;
    // pppd must be argv[0] or argv[1]; "sh /usr/sbin/pppd call isp" counts with first set to 1.
    // The count includes pppds of every entry, not only the one asked for.
    if (first >= p.args.size() || first >= 2) continue;
    ++*count;
    for (std::size_t i = first + 1; i + 1 < p.args.size(); ++i) {
      // The entry is matched case-insensitively after a "call" argument. The found == 0 guard
      // keeps the first matching process; later ones are only counted.
      if (p.args[i] == "call" && Lower(p.args[i + 1]) == Lower(entry) && found == 0) found = p.pid;
    }
  }
  return found;
}

// One dial-up connection: a pppd the terminal started (with the thread that
// follows its output and its interface), or one of another program.
struct PppdLink {
  pid_t pid = -1;
  // True only for a pppd spawned by Start. End signals only such a link, and State trusts the
  // state field only for such a link.
  bool own = false;
  std::string entry;
  std::string secret;  // masked in the lines of pppd that are logged
  platform::UniqueFd output;
  std::thread monitor;
  // Set by End before it signals pppd, so neither Report nor Monitor's exit path calls RasDialFunc
  // during a hang-up.
  std::atomic<bool> stopping{false};
  // Set by Monitor once it has reaped pppd. End waits on this flag instead of reaping pppd itself.
  std::atomic<bool> ended{false};
  // Written by the Monitor thread and read by State() on the caller's thread, hence atomic.
  std::atomic<unsigned> state{RAS_OPENPORT};
  std::mutex mu;
  // Set from pppd's "using interface" line for an own link, or through InterfaceOf for an adopted
  // one.
  std::string ifname;  // under mu

  std::string Interface() {
    std::lock_guard<std::mutex> lock(mu);
    return ifname;
  }
};

void Report(PppdLink* link, unsigned state) {
  // exchange returns the previous state, so several pppd lines that map to the same state are
  // reported only once.
  if (link->state.exchange(state) == state) return;
  if (!link->stopping) RasDialFunc(state, 0);
}

void PppdLine(PppdLink* link, std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.empty()) return;
  if (!link->secret.empty()) {
    // The password is masked wherever it appears, because pppd may echo it inside other text.
    for (std::size_t pos = line.find(link->secret); pos != std::string::npos; pos = line.find(link->secret, pos)) {
      line.replace(pos, link->secret.size(), SECRET_MASK);
    }
  }
  // pppd's own echo of an option ("password xyz") whatever its value.
  MaskSecrets(line, true);
  Log(kLogThread, "pppd: %s", line.c_str());
  std::string l = Lower(line);
  // The tests are tried in order and the first match wins, so a line triggers at most one state.
  if (l.find("serial connection established") != std::string::npos) {
    Report(link, RAS_DEVICECONNECTED);
  } else if (l.rfind("using interface ", 0) == 0) {
    {
      std::lock_guard<std::mutex> lock(link->mu);
      // 16 is the length of "using interface ". The original line, not the lowercased one, keeps
      // the interface name's case.
      link->ifname = line.substr(16);
    }
    Report(link, RAS_ALLDEVICESCONNECTED);
  } else if (l.rfind("connect: ", 0) == 0) {
    Report(link, RAS_AUTHENTICATE);
  } else if (l.find("authentication succeeded") != std::string::npos) {
    Report(link, RAS_AUTHENTICATED);
  } else if (l.find("local ") != std::string::npos && l.find("ip address") != std::string::npos) {
    Report(link, RAS_PROJECTED);
  }
}

// Follows a pppd of the terminal: its messages, its interface coming up,
// and its end.
void Monitor(PppdLink* link) {
  std::string pending;
  char buf[1024];
  std::int64_t nextCheck = 0;
  for (;;) {
    if (link->output.valid()) {
      pollfd p{link->output.get(), POLLIN, 0};
      // A poll timeout (0) or error leaves the buffer alone and falls through to the exit check,
      // so a silent pppd is still reaped.
      if (::poll(&p, 1, kOutputSliceMs) > 0) {
        ssize_t n = ::read(link->output.get(), buf, sizeof buf);
        if (n > 0) {
          pending.append(buf, static_cast<std::size_t>(n));
          // Only complete lines are handed on. A trailing partial line stays in pending until its
          // newline arrives.
          for (std::size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
            PppdLine(link, pending.substr(0, nl));
            pending.erase(0, nl + 1);
          }
        } else {
          // End of file or a read error closes the pipe. From then on the loop only sleeps and
          // checks whether pppd has exited.
          link->output.reset();
        }
      }
    } else {
      platform::SleepMs(kOutputSliceMs);
    }
    int status = 0;
    if (!link->ended && platform::ReapChild(link->pid, &status)) {
      // Flushes a last line that had no newline before the exit is reported.
      PppdLine(link, pending);
      link->ended = true;
      link->state = RAS_DISCONNECTED;
      // pppd's exit status becomes the error code, which RasErrorText indexes. A status of 0 or
      // below reports the disconnection with no error.
      if (!link->stopping) RasDialFunc(RAS_DISCONNECTED, status > 0 ? static_cast<unsigned long>(status) : 0);
      return;
    }
    std::int64_t now = platform::MonotonicMs();
    // The interface check runs at most once per rasPollMs and stops once the link is connected.
    if (now >= nextCheck && link->state != RAS_CONNECTED) {
      nextCheck = now + CurrentLinkTimings().rasPollMs;
      std::string ifname = link->Interface();
      // Up once pppd has its IP addresses and the interface carries one.
      if (!ifname.empty() && link->state == RAS_PROJECTED && platform::InterfaceUpWithIPv4(ifname)) {
        Report(link, RAS_CONNECTED);
      }
    }
  }
}

// Every Dial fails with ISO8583_HWERR. This is what GetDialUp returns until a network is set.
class NoDialUp : public DialUpNetwork {
 public:
  int Dial(unsigned) override { return ISO8583_HWERR; }
  bool HasConnection() override { return false; }
  bool IsConnected() override { return false; }
  void HangUp(unsigned) override {}
};

class PppdNetwork : public DialUpNetwork {
 public:
  ~PppdNetwork() override {
    std::unique_ptr<PppdLink> link;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The link is taken out under the lock and ended after it is released, so End's wait for
      // pppd does not block other callers of mu_.
      link = std::move(link_);
    }
    if (link) End(std::move(link));
  }

  int Dial(unsigned dwThread) override;

  bool HasConnection() override {
    std::lock_guard<std::mutex> lock(mu_);
    return link_ != nullptr;
  }

  bool IsConnected() override { return State() == RAS_CONNECTED; }

  void HangUp(unsigned dwThread) override {
    std::unique_ptr<PppdLink> link;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Clearing link_ first means HasConnection turns false at once, even while End is still
      // waiting for pppd to exit.
      link = std::move(link_);
    }
    if (!link) return;
    if (link->own) {
      Log(dwThread, "RasHangUp: encerrando o pppd %d (%s)", static_cast<int>(link->pid), link->entry.c_str());
    } else {
      // Only the pppd the terminal started is ended; another program's
      // connection stays up.
      Log(dwThread, "RasHangUp: conexão %s de outro programa mantida (pppd %d)", link->entry.c_str(),
          static_cast<int>(link->pid));
    }
    End(std::move(link));
    // Set for adopted links too: the terminal stops counting on a connection it has let go of.
    ConnStatus() = CONN_OFF;
  }

 private:
  // The connection's state as the platform reports it.
  unsigned State() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!link_) return RAS_DISCONNECTED;
    if (link_->own) return link_->state.load();
    // An adopted pppd has no Monitor, so its state is worked out on each call: the process must be
    // alive and its interface up.
    if (!platform::ProcessAlive(link_->pid)) return RAS_DISCONNECTED;
    std::string ifname = link_->Interface();
    // Looked up through the pid files only while unknown, then cached in the link.
    if (ifname.empty()) {
      ifname = InterfaceOf(link_->pid);
      std::lock_guard<std::mutex> l(link_->mu);
      link_->ifname = ifname;
    }
    // A live adopted pppd whose interface is not yet up reports RAS_ALLDEVICESCONNECTED, which
    // keeps Adopt waiting instead of giving up.
    return !ifname.empty() && platform::InterfaceUpWithIPv4(ifname) ? RAS_CONNECTED : RAS_ALLDEVICESCONNECTED;
  }

  // Ends the terminal's own pppd (SIGTERM, then SIGKILL when it does not
  // go) and its monitor; another program's is only forgotten.
  static void End(std::unique_ptr<PppdLink> link) {
    // An adopted link is only dropped: returning here destroys the PppdLink and leaves its process
    // running.
    if (!link->own) return;
    link->stopping = true;
    if (!link->ended) {
      platform::SignalProcess(link->pid, SIGTERM);
      std::int64_t end = platform::MonotonicMs() + CurrentLinkTimings().pppdStopMs;
      while (!link->ended && platform::MonotonicMs() < end) platform::SleepMs(20);
      if (!link->ended) platform::SignalProcess(link->pid, SIGKILL);
    }
    // The join is required before the PppdLink is destroyed, because Monitor holds a raw pointer
    // to it. After SIGKILL, Monitor returns once it reaps the process.
    if (link->monitor.joinable()) link->monitor.join();
  }

  int Adopt(unsigned dwThread);
  int Start(unsigned dwThread, const std::string& entry);

  std::mutex mu_;
  std::unique_ptr<PppdLink> link_;
};

// Returns 0 when connected, ISO8583_CANCEL or ISO8583_HWERR, or 1 when the link went down. In that
// case the link has already been hung up, and Dial looks again.
int PppdNetwork::Adopt(unsigned dwThread) {
  Log(dwThread, "RasDial: Verificando se está conectado");
  if (State() == RAS_CONNECTED) {
    ConnStatus() = CONN_CONNECT;
    Log(dwThread, "RasDial: Saindo com estado de conectado 1");
    return 0;
  }
  const std::int64_t end = platform::MonotonicMs() + CurrentLinkTimings().rasAdoptWaitMs;
  while (platform::MonotonicMs() < end) {
    // Sleeps before each check, so a cancel request is noticed within one rasPollMs.
    platform::SleepMs(CurrentLinkTimings().rasPollMs);
    if (TakeCancelRequest()) {
      CloseHost(dwThread);
      Log(dwThread, "RasDial: Saindo por cancelamento");
      return ISO8583_CANCEL;
    }
    unsigned state = State();
    if (state == RAS_CONNECTED) {
      ConnStatus() = CONN_CONNECT;
      Log(dwThread, "RasDial: Saindo com estado de conectado 2");
      return 0;
    }
    if (state == RAS_DISCONNECTED) {
      HangUp(dwThread);
      platform::SleepMs(CurrentLinkTimings().rasHangupPauseMs);
      return 1;  // look again
    }
  }
  Log(dwThread, "RasDial: Saindo com erro 1");
  return ISO8583_HWERR;
}

int PppdNetwork::Dial(unsigned dwThread) {
  Log(dwThread, "RasDial: Entrando");
  // The profile's RAS key names the peer. "nenhuma" is returned when the key is absent.
  std::string entry = GetProfileString(dwThread, "RAS", "RAS", "nenhuma", 257);
  // A link that already exists, including one this terminal started earlier, goes straight to
  // Adopt. Without one, a running pppd for the entry is adopted. At most kAdoptRounds rounds
  // happen before dialling.
  for (int round = 0; round < kAdoptRounds; ++round) {
    if (!HasConnection()) {
      if (NoEntry(entry)) {
        Log(dwThread, "RasDial: Conexão inexistente (%s)", entry.c_str());
      } else {
        Log(dwThread, "RasDial: Verificando se conexão %s está ativa", entry.c_str());
        unsigned long count = 0;
        pid_t pid = FindPppd(entry, &count);
        Log(dwThread, "RasDial: dwRet: %lu, dwBuf: %lu, dwConn: %lu", 0ul, count, pid ? 1ul : 0ul);
        if (pid != 0) {
          auto link = std::make_unique<PppdLink>();
          link->pid = pid;
          link->entry = entry;
          link->ifname = InterfaceOf(pid);
          // The lock covers only the install into link_. The search above runs without holding it.
          std::lock_guard<std::mutex> lock(mu_);
          link_ = std::move(link);
        }
      }
    }
    // With nothing to adopt, the loop ends and Dial goes on to start pppd.
    if (!HasConnection()) break;
    int rc = Adopt(dwThread);
    if (rc != 1) return rc;
  }
  // After kAdoptRounds rounds in which the link kept going down, a configured entry is dialled
  // afresh.
  if (NoEntry(entry)) {
    Log(dwThread, "RasDial: Saindo por não encontrar conexão");
    return ISO8583_BADPARAM;
  }
  return Start(dwThread, entry);
}

int PppdNetwork::Start(unsigned dwThread, const std::string& entry) {
  // Reports "Erro <n> de Discagem" and returns ISO8583_NOCONN. For example, an entry with no peer
  // file gives "Erro 2 de Discagem".
  auto refuse = [&](unsigned long error) {
    char text[64];
    std::snprintf(text, sizeof text, "Erro %lu de Discagem", error);
    ErrorReport(dwThread, text);
    return ISO8583_NOCONN;
  };
  if (!SafeEntryName(entry) || !platform::IsRegularFile(platform::JoinPath(CurrentDialUpPaths().peersDir, entry))) {
    Log(dwThread, "RasDial: entrada %s inexistente em %s", entry.c_str(), CurrentDialUpPaths().peersDir.c_str());
    return refuse(2);
  }
  std::string user = GetProfileString(dwThread, "RAS", "User", "user", 257);
  std::string password = GetProfileString(dwThread, "RAS", "Password", "qzx", 257);
  bool sound = Lower(GetProfileString(dwThread, "RAS", "Sound", "on", 10)) == "on";
  bool compress = Lower(GetProfileString(dwThread, "RAS", "Compress", "on", 10)) == "on";
  Log(dwThread, "RasDial: Iniciando discagem de %s com '%s'/'%s'", entry.c_str(), user.c_str(), SECRET_MASK);
  Log(dwThread, "RasDial: Conectando %s", entry.c_str());

  // User and password reach pppd as an options file read from a pipe: they
  // are never on a command line nor on disk.
  platform::UniqueFd credRead, credWrite, outRead, outWrite;
  // errno still holds the failure of the pipe that could not be made.
  if (!platform::MakePipe(&credRead, &credWrite) || !platform::MakePipe(&outRead, &outWrite)) return refuse(errno);
  std::string credentials = "user " + Quoted(user) + "\npassword " + Quoted(password) + "\n";
  // The whole options text is written before pppd starts. A short write is refused rather than
  // giving pppd incomplete options.
  if (::write(credWrite.get(), credentials.data(), credentials.size()) != static_cast<ssize_t>(credentials.size())) {
    return refuse(errno);
  }
  // Closing the write end lets pppd see end of file after the two options.
  credWrite.reset();
  // "file /dev/fd/3" makes pppd read the credentials from descriptor 3, the pipe's read end.
  // "nodetach" keeps pppd in the foreground, so its output reaches the pipe and its exit can be
  // reaped.
  std::vector<std::string> args = {"call", entry, "file", "/dev/fd/3", "nodetach"};
  // The modem's speaker is set by the peer's chat script, which can send
  // $ZOLT_SPEAKER (chat -E); compression is pppd's own.
  if (!compress) args.push_back("noccp");
  platform::SpawnOptions options;
  // stdout and stderr share one pipe, so Monitor sees every pppd message in order.
  options.fds = {{1, outWrite.get()}, {2, outWrite.get()}, {3, credRead.get()}};
  options.env = {std::string("ZOLT_SPEAKER=") + (sound ? "ATM1" : "ATM0")};
  std::string program = platform::FindProgram(CurrentDialUpPaths().program, kSbinDirs);
  pid_t pid = -1;
  // ENOENT stands for a pppd that was not found, so it is reported through the same error path as
  // a failed spawn.
  int rc = program.empty() ? ENOENT : platform::SpawnDetached(program, args, options, &pid);
  if (rc != 0) {
    Log(dwThread, "RasDial: pppd nao iniciado: %s", std::strerror(rc));
    return refuse(static_cast<unsigned long>(rc));
  }
  auto link = std::make_unique<PppdLink>();
  link->pid = pid;
  link->own = true;
  link->entry = entry;
  // Kept so that Monitor can mask the password in logged lines.
  link->secret = password;
  link->output = std::move(outRead);
  // The pointer stays valid after the move into link_. The thread is attached only afterwards, so
  // Monitor never sees a link that is not yet installed.
  PppdLink* raw = link.get();
  {
    std::lock_guard<std::mutex> lock(mu_);
    link_ = std::move(link);
  }
  // Reported before Monitor starts, so RAS_OPENPORT is the first state the operator sees.
  RasDialFunc(RAS_OPENPORT, 0);
  raw->monitor = std::thread(Monitor, raw);
  return 0;
}

NoDialUp g_no_dialup;
// Atomic, so GetDialUp may read it while SetDialUp stores it from another thread.
std::atomic<DialUpNetwork*> g_dialup{nullptr};

// A single instance, created when LoadDialUp first needs it.
PppdNetwork& Pppd() {
  static PppdNetwork network;
  return network;
}

}  // namespace

DialUpNetwork& GetDialUp() {
  DialUpNetwork* network = g_dialup.load();
  return network ? *network : g_no_dialup;
}

void SetDialUp(DialUpNetwork* network) { g_dialup.store(network); }

std::string RasStateText(unsigned state) {
  for (const StateText& s : kStates) {
    if (s.state == state) return s.text;
  }
  return "Estado desconhecido: " + std::to_string(state);
}

int RasStateStatus(unsigned state) {
  for (const StateText& s : kStates) {
    if (s.state == state) return s.status;
  }
  return 0;
}

std::string RasErrorText(unsigned long error) {
  // An error code past the end of the table gives an empty text. Code 0 also gives "" through the
  // table's first entry.
  if (error >= sizeof kErrorTexts / sizeof kErrorTexts[0]) return {};
  std::string text = kErrorTexts[error];
  return text.substr(0, kErrorTextMax);
}

void RasDialFunc(unsigned state, unsigned long error) {
  // ConnStatus() is set on every call, even when the state repeats. Only the status line and the
  // log depend on a change.
  ConnStatus() = RasStateStatus(state);
  if (g_last_state.exchange(state) != state) {
    std::string text = RasStateText(state);
    GetUi().StatusText(0, text);
    Log(kLogThread, "RasDialFunc: %s", text.c_str());
  }
  // A nonzero error forces CONN_OFF, overriding the status the state just gave.
  if (error != 0) {
    Log(kLogThread, "RasDialFunc Error: %lu/%s", error, RasErrorText(error).c_str());
    ConnStatus() = CONN_OFF;
  }
}

std::vector<std::string> RasEnumEntries() {
  std::vector<std::string> entries;
  for (const std::string& name : platform::ListDir(CurrentDialUpPaths().peersDir)) {
    // The same checks Start applies, so every entry listed here passes Start's name and file test.
    if (SafeEntryName(name) && platform::IsRegularFile(platform::JoinPath(CurrentDialUpPaths().peersDir, name))) {
      entries.push_back(name);
    }
  }
  return entries;
}

bool LoadDialUp() {
  // Checks for pppd the same way Start looks it up. Without it the fallback network stays
  // installed.
  if (platform::FindProgram(CurrentDialUpPaths().program, kSbinDirs).empty()) return false;
  SetDialUp(&Pppd());
  return true;
}
