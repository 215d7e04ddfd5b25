/*
 * Opens, follows, reuses and closes the connection to the host for a transaction, and answers the
 * poll thread's questions about it. iTalkHost reuses an open connection that still polls as
 * connected; otherwise it dials the primary through iDialHost, moves to the secondary after a
 * primary time-out, and follows the call with FollowCall. iDialHost picks the protocol word from
 * the connection type, opens the channel and dials by dial-up network, modem or TCP. Process-wide
 * atomics hold the open flag, the last dial result, the last-activity time and the idle limit, and
 * CloseHost resets them. CloseHost, LinkState and IdleClose take one recursive mutex, so the poll
 * thread's reads and idle close do not interleave with a close.
 */
#include "hostlink/connection.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "base/log.h"
#include "base/state.h"
#include "base/textformat.h"
#include "base/ui.h"
#include "hostlink/dialup.h"
#include "hostlink/modem.h"
#include "hostlink/tcp.h"
#include "hostlink/timings.h"
#include "iso8583/codec.h"
#include "iso8583/errors.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "store/stats.h"

// A function-local static, created on first use; ReadStatus reads it in place of the channel while
// a dial-up connection exists.
std::atomic<int>& ConnStatus() {
  static std::atomic<int> status{0};
  return status;
}

namespace {

// Passed to ISO8583_Open only for the two modem types; the other types open with speed 0.
constexpr int kModemSpeed = 9600;
// Width of the fixed-length COM_TEL fields, which are read as exactly this many characters.
constexpr int kNumberLength = 20;
// Attempts given to ISO8583_ConnectRetry for each modem dial.
constexpr int kConnectAttempts = 3;
// Number of CONN_PROFILE_ERROR answers FollowCall tolerates within one call, pausing between them,
// before the call counts as failed.
constexpr int kProfileErrorLimit = 5;
constexpr int kFailedCall = -1;  // FollowCall: the call failed, try the secondary
constexpr int kFollowTimeouts = 2;  // FollowCall: connect timeouts a call may take

// Set by iDialHost after a modem or TCP dial whatever its result, or after a successful dial-up
// dial; cleared only by CloseHost.
std::atomic<bool> g_open{false};
// Result of the last iDialHost; a reused connection hands it back to iTalkHost as if it had just
// been dialed.
std::atomic<int> g_last_result{0};
// Monotonic ms of the last host exchange; 0 means none and keeps IdleClose from acting.
std::atomic<std::int64_t> g_last_activity{0};
// Idle limit in ms, stored here on dial-up and modem dials from HoldTimeMs; 0 keeps IdleClose from
// acting.
std::atomic<std::uint32_t> g_idle_limit{0};
// CloseHost runs on the worker and on the poll thread (idle close, cancel).
std::recursive_mutex g_close_lock;

void Status(const std::string& text) { GetUi().StatusText(0, text); }

// Connection 2 uses COM_TIPOCON2; any other number, including 1, uses COM_TIPOCON1.
char TypeOf(int connection) { return connection == 2 ? Init().COM_TIPOCON2 : Init().COM_TIPOCON1; }

// The status of the call: the dial-up network's while one exists, else the
// channel's. 0 or the failure of CheckConnection.
int ReadStatus(unsigned dwThread, int* status) {
  if (GetDialUp().HasConnection()) {
    *status = ConnStatus().load();
    return 0;
  }
  return CheckConnection(dwThread, status);
}

enum class Poll { kConnected, kClosed, kCancelled };

// Polls an open connection until it is usable, no longer in progress, or the
// operator cancels.
Poll PollOpenConnection(unsigned dwThread, int* status) {
  // At most statusPolls polls with statusPollMs between them; a failed status read counts as
  // CONN_OFF, so a broken channel ends the poll as closed.
  for (int i = 0; i < CurrentLinkTimings().statusPolls; ++i) {
    if (TakeCancelRequest()) return Poll::kCancelled;
    if (ReadStatus(dwThread, status) != 0) *status = CONN_OFF;
    if (*status == CONN_CONNECT) return Poll::kConnected;
    if (*status != CONN_PROGRESS) return Poll::kClosed;
    // When the pause is cut short, the connection is treated as closed.
    if (!PauseUnlessStopped(CurrentLinkTimings().statusPollMs)) return Poll::kClosed;
  }
  return Poll::kClosed;
}

// Reads two ASCII digits of a fixed field; any non-digit makes the whole value 0, e.g. "45" gives
// 45 and "4 " gives 0.
int TwoDigits(const char* field) {
  int value = 0;
  for (int i = 0; i < 2; ++i) {
    if (field[i] < '0' || field[i] > '9') return 0;
    value = value * 10 + (field[i] - '0');
  }
  return value;
}

struct DialParams {
  std::string number;
  int timeoutSec = 60;
  int attempts = 1;
};

// An empty number, or on connection 2 a field of twenty '0's, falls back to PFIX_TEL1. A timeout
// of 0 or non-digits becomes 60 seconds, and a non-digit or '0' attempt count becomes 1.
DialParams ReadDialParams(int connection) {
  DialParams p;
  std::string number = FixedTextTrimEnd(connection == 2 ? Init().COM_TEL2 : Init().COM_TEL1, kNumberLength);
  bool useFallback = number.empty();
  if (connection == 2 && std::string(Init().COM_TEL2, kNumberLength) == std::string(kNumberLength, '0')) {
    useFallback = true;
  }
  p.number = useFallback ? FixedTextTrimEnd(Pfix().PFIX_TEL1, sizeof Pfix().PFIX_TEL1) : number;
  p.timeoutSec = TwoDigits(connection == 2 ? Init().COM_TOUTCON2 : Init().COM_TOUTCON1);
  char tries = connection == 2 ? Init().COM_NTENT2 : Init().COM_NTENT1;
  p.attempts = (tries >= '0' && tries <= '9') ? tries - '0' : 0;
  if (p.attempts < 1) p.attempts = 1;
  if (p.timeoutSec < 1) p.timeoutSec = 60;
  return p;
}

// Only for LINK_TYPE_RENPAC is an address (at most 8 characters of COM_ENDRPAC1 plus CR) passed to
// the connect; otherwise it stays empty. The idle limit is stored after the connect returns,
// whatever its result.
int DialModem(unsigned dwThread, char type, const DialParams& p) {
  char address[16] = "";
  if (type == LINK_TYPE_RENPAC) {
    std::snprintf(address, sizeof address, "%.8s\r", Init().COM_ENDRPAC1);
    Log(dwThread, "Util: iDialHost Renpac:%s", address);
  }
  Log(dwThread, "Util: iDialHost Discando:%s", p.number.c_str());
  std::string prefix = FixedTextTrimEnd(Pfix().PFIX_PREF, sizeof Pfix().PFIX_PREF);
  std::uint32_t hold = HoldTimeMs();
  int rc = ISO8583_ConnectRetry(dwThread, prefix.c_str(), p.number.c_str(), Pfix().PFIX_TOUTDT,
                                Pfix().PFIX_DIAL ? 1 : 0, address, kConnectAttempts, p.timeoutSec,
                                static_cast<int>(hold));
  g_idle_limit.store(hold);
  return rc;
}

// Draws 1 to 5 marks, the mark changing every five steps: step 7 gives 7%5+1 = 3 marks of 'o' (7/5
// = 1), and step 15 gives one '.'.
std::string DialAnimation(int step) {
  static const char kMarks[] = {'.', 'o', 'O'};
  return "Discando " + std::string(static_cast<std::size_t>(step % 5 + 1), kMarks[(step / 5) % 3]);
}

// Follows the call of the given connection until it is usable (1), ends
// (0, already reported) or fails (kFailedCall). A call that neither comes up
// nor ends within twice its connect timeout has failed: the modem or the
// dial-up network would otherwise keep the transaction waiting for ever.
int FollowCall(unsigned dwThread, int connection, bool* dialToneShown) {
  int profileErrors = 0;
  // The give-up time is twice the connection's connect timeout, e.g. 60 s gives 120000 ms after
  // now; step 0 is never timed out, so at least one status is read.
  const std::int64_t giveUp =
      platform::MonotonicMs() + kFollowTimeouts * 1000LL * ReadDialParams(connection).timeoutSec;
  for (int step = 0;; ++step) {
    if (TakeCancelRequest()) {
      Log(dwThread, "Util: iTalkHost cancelada 2");
      CloseHost(dwThread);
      return 0;
    }
    if (StopRequested()) {
      Log(dwThread, "Util: iTalkHost: terminal encerrando");
      CloseHost(dwThread);
      return 0;
    }
    if (step > 0 && platform::MonotonicMs() > giveUp) {
      Log(dwThread, "Util: iTalkHost: chamada nao completada");
      return kFailedCall;
    }
    // Sampled on each step; while a dial-up connection exists the dial animation is not drawn.
    bool dialup = GetDialUp().HasConnection();
    int status = CONN_OFF;
    int rc = ReadStatus(dwThread, &status);
    // A failed status read closes the call and reports its own error, so the caller gets 0 rather
    // than kFailedCall and tries no secondary.
    if (rc != 0) {
      CloseHost(dwThread);
      ISO8583_Error(dwThread, rc);
      return 0;
    }
    switch (status) {
      case CONN_CONNECT:
        Log(dwThread, "Util: CheckConnection: CONNECT");
        // On a dial-up type, CONNECT only means the network is up; the TCP connection to the host
        // is made over it, and a failure there counts as a failed call.
        if (TypeOf(connection) == LINK_TYPE_DIALUP) {
          if (iTCPConnect(dwThread, connection) != 0) {
            CloseHost(dwThread);
            return kFailedCall;
          }
        } else {
          Status("Conectado !!!");
        }
        Log(dwThread, "Util: iTalkHost OK");
        return 1;
      case CONN_PROGRESS:
        if (!dialup) Status(DialAnimation(step));
        PauseUnlessStopped(CurrentLinkTimings().followPollMs);
        break;
      case CONN_OFF:
        Log(dwThread, "Util: CheckConnection: ST_OFF");
        // The flag belongs to the caller and spans both connections, so the dial-tone message and
        // its wait happen at most once per iTalkHost.
        if (!*dialToneShown) {
          *dialToneShown = true;
          Status("Aguardando tom\rde linha");
          PauseUnlessStopped(CurrentLinkTimings().dialToneWaitMs);
        }
        return kFailedCall;
      case CONN_NOANSWER:
        Log(dwThread, "Util: CheckConnection: NOANSWER");
        Status("NOANSWER");
        return kFailedCall;
      case CONN_BUSY:
        Log(dwThread, "Util: CheckConnection: BUSY");
        Status("BUSY");
        return kFailedCall;
      case CONN_NODIALTONE:
        Log(dwThread, "Util: CheckConnection: NODIALTONE");
        Status("NODIALTONE");
        return kFailedCall;
      case CONN_SYNCERROR:
        Log(dwThread, "Util: CheckConnection: SYNCERROR");
        return kFailedCall;
      case CONN_PROFILE_ERROR:
        Log(dwThread, "Util: CheckConnection: PROFILE ERROR %d", ++profileErrors);
        if (profileErrors >= kProfileErrorLimit) return kFailedCall;
        PauseUnlessStopped(CurrentLinkTimings().followPollMs);
        break;
      // Any other status is shown and polled again until the give-up time.
      default:
        Status("Estado: " + std::to_string(status));
        PauseUnlessStopped(CurrentLinkTimings().followPollMs);
        break;
    }
  }
}

// iTalkHost step 2: an open connection is polled; 1 to go on with the last
// dial result in *result, 0 when the operator cancelled.
int ReuseOrRedial(unsigned dwThread, int* result) {
  Log(dwThread, "Util: iTalkHost detectou conexao");
  int status = CONN_OFF;
  Poll poll = PollOpenConnection(dwThread, &status);
  if (poll == Poll::kCancelled) {
    Log(dwThread, "Util: iTalkHost cancelada 1");
    CloseHost(dwThread);
    return 0;
  }
  if (poll == Poll::kConnected) {
    *result = g_last_result.load();
    return 1;
  }
  // The open connection is not usable: it is closed and the primary redialed, and that dial's
  // result carries on as if it were the first.
  Log(dwThread, "Util: iTalkHost Fechando comunicao");
  Log(dwThread, "Util: iTalkHost Fechando Comunicacao");
  CloseHost(dwThread);
  *result = iDialHost(dwThread, 1);
  return 1;
}

}  // namespace

bool TakeCancelRequest() {
  // The transaction that makes the call was abandoned: the call ends.
  if (TransactionCancelled()) return true;
  // Only ISO8583_CANCEL is swapped for 0, atomically; any other value is left alone, and only one
  // caller can take a given cancel.
  int expected = ISO8583_CANCEL;
  return giPedidoCancela.compare_exchange_strong(expected, 0);
}

// The dial-up word equals the TCP word, and the CSI and SCOPE words are the TCP word with 0x10000
// or 0x20000 added.
int ProtocolForType(char type) {
  switch (type) {
    case LINK_TYPE_OWN_CENTRAL: return 0x3600;
    case LINK_TYPE_RENPAC: return 0x3300;
    case LINK_TYPE_TCP: return 0x4200;
    case LINK_TYPE_SITEF: return 0xC200;
    case LINK_TYPE_DIALUP: return 0x4200;
    case LINK_TYPE_CSI: return 0x14200;
    case LINK_TYPE_SCOPE: return 0x24200;
    default: return -1;
  }
}

// PFIX_LINHA may hold a number or its digit character, with the same result: 3 or '3' gives 120000
// ms, and any other value gives 15000.
std::uint32_t HoldTimeMs() {
  switch (Pfix().PFIX_LINHA) {
    case 1: case '1': return 30000;
    case 2: case '2': return 60000;
    case 3: case '3': return 120000;
    case 4: case '4': return 600000;
    default: return 15000;
  }
}

bool ConnectionOpen() { return g_open.load(); }
void MarkLinkActivity() { g_last_activity.store(platform::MonotonicMs()); }
std::int64_t LinkLastActivity() { return g_last_activity.load(); }
std::uint32_t LinkIdleLimit() { return g_idle_limit.load(); }

void SetLinkIdle(std::int64_t lastActivityMs, std::uint32_t idleLimitMs) {
  g_last_activity.store(lastActivityMs);
  g_idle_limit.store(idleLimitMs);
}

int CheckConnection(unsigned dwThread, int* statusOut) {
  if (dwThread >= ISO8583_CHANNELS) return ISO8583_BADPARAM;
  ISO8583_CHANNEL& ch = Channel(dwThread);
  if (ch.iProtocol == -1 || !(ch.mode & MODE_CONNECTED)) return ISO8583_STATE;
  // For TCP the status comes from the socket alone: a known peer and a usable socket give
  // CONN_CONNECT, anything else CONN_OFF, and the return is still 0.
  if (ch.iProtocol & PROT_TCP) {
    char address[64];
    int port = 0;
    bool usable = false;
    if (ch.socket >= 0 && platform::SocketPeer(ch.socket, address, sizeof address, &port) == 0 &&
        platform::SocketUsable(ch.socket, &usable) == 0 && usable) {
      Log(dwThread, "[ISO8583] SOCKET - Connected to : %s:%d", address, port);
      *statusOut = CONN_CONNECT;
    } else {
      Log(dwThread, "[ISO8583] SOCKET - No connection");
      *statusOut = CONN_OFF;
    }
    return 0;
  }
  ModemLink& modem = GetModemLink();
  int status = modem.CallStatus(dwThread);
  // A modem call reported up becomes CONN_CONNECT only after the handshake with the channel's
  // protocol and address; the ready mark then spares later checks the handshake.
  if (status == CONN_CONNECT && !(ch.mode & MODE_LINK_READY)) {
    status = modem.Handshake(dwThread, ch.iProtocol, ch.link_address);
    if (status == CONN_CONNECT) SetChannelLinkReady(dwThread);
  }
  *statusOut = status;
  return 0;
}

int iDialHost(unsigned dwThread, int connection) {
  // Once a stop is asked no connection begins, nor for an abandoned
  // transaction.
  if (StopRequested()) {
    Log(dwThread, "Util: iDialHost: terminal encerrando");
    return ISO8583_CANCEL;
  }
  if (TransactionCancelled()) {
    Log(dwThread, "Util: iDialHost: transacao abandonada");
    return ISO8583_CANCEL;
  }
  EstCount(EST_C_DISCAGENS);
  Log(dwThread, "Util: iDialHost Acionada %d", connection);
  // An open connection that still polls as connected is kept, and 0 is returned without dialing; a
  // cancel during the poll closes it and also returns 0.
  if (g_open.load()) {
    int status = CONN_OFF;
    Poll poll = PollOpenConnection(dwThread, &status);
    if (poll == Poll::kConnected) {
      Log(dwThread, "Util: iDialHost Saindo");
      return 0;
    }
    if (poll == Poll::kCancelled) {
      Log(dwThread, "Util: iDialHost cancelada");
      CloseHost(dwThread);
      return 0;
    }
    Log(dwThread, "Util: iDialHost Fechando comunicao (giConnStatus=%d)", status);
    CloseHost(dwThread);
  }
  GetUi().Beep(1000, 50);
  char type = TypeOf(connection);
  int word = ProtocolForType(type);
  // An unknown type character fails with ISO8583_BADPARAM before any channel is opened.
  if (word < 0) {
    Log(dwThread, "Util: COM_TIPOCON%d:%c", connection, type);
    CloseHost(dwThread);
    return ISO8583_BADPARAM;
  }
  bool modem = type == LINK_TYPE_OWN_CENTRAL || type == LINK_TYPE_RENPAC;
  int rc = ISO8583_Open(dwThread, word, modem ? kModemSpeed : 0);
  if (rc != 0) {
    CloseHost(dwThread);
    ISO8583_Error(dwThread, rc);
    return rc;
  }
  DialParams params = ReadDialParams(connection);
  Log(dwThread, connection == 2 ? "Util: Connect 2" : "Util: Connect 1");
  // A failed dial-up dial returns before the open flag is set; modem and TCP results are recorded
  // below whatever they are, and iTalkHost acts on them.
  if (type == LINK_TYPE_DIALUP) {
    rc = GetDialUp().Dial(dwThread);
    PauseUnlessStopped(CurrentLinkTimings().managerPauseMs);
    if (rc != 0) return rc;
    g_idle_limit.store(HoldTimeMs());
  } else if (modem) {
    rc = DialModem(dwThread, type, params);
  } else {
    rc = iTCPConnect(dwThread, connection);
  }
  Log(dwThread, "Util: iDialHost OK");
  g_open.store(true);
  g_last_result.store(rc);
  EstCount(EST_C_CONEXOES);
  return rc;
}

int iTalkHost(unsigned dwThread) {
  // Once a stop is asked no connection is made or reused for a new exchange,
  // nor for an abandoned transaction.
  if (StopRequested()) {
    Log(dwThread, "Util: iTalkHost: terminal encerrando");
    return 0;
  }
  if (TransactionCancelled()) {
    Log(dwThread, "Util: iTalkHost: transacao abandonada");
    return 0;
  }
  Status("Inicializando Comunicação");
  Log(dwThread, "Util: iTalkHost Acionada");
  Status("Conectando-se com a Central Quorvian");
  int connection = 1;
  int result = 0;
  if (g_open.load()) {
    if (ReuseOrRedial(dwThread, &result) == 0) return 0;
  } else {
    result = iDialHost(dwThread, 1);
  }
  // Only a primary time-out moves to the secondary at once; any other non-zero result ends in the
  // loop below with an error report.
  if (result == ISO8583_TIMEOUT && !StopRequested()) {
    connection = 2;
    result = iDialHost(dwThread, 2);
  }
  bool dialToneShown = false;
  for (;;) {
    // A dial error closes the call and is reported, unless a stop or the transaction's cancel
    // caused it.
    if (result != 0) {
      CloseHost(dwThread);
      if (!StopRequested() && !TransactionCancelled()) ISO8583_Error(dwThread, result);
      return 0;
    }
    // FollowCall's 1 and 0 are final; only kFailedCall may lead to another dial.
    int followed = FollowCall(dwThread, connection, &dialToneShown);
    if (followed != kFailedCall) return followed;
    CloseHost(dwThread);
    if (!PauseUnlessStopped(CurrentLinkTimings().managerPauseMs)) return 0;
    // After a failed call, the secondary is dialed only from the primary and only when OPER_ESTADO
    // is 1. So primary fails, secondary fails, and the second pass ends here with the failure
    // message.
    if (connection == 2 || Oper().OPER_ESTADO != 1) {
      ErrorReport(dwThread, "Falha na Conexão Tente mais tarde");
      return 0;
    }
    Status("Erro na Discagem Tentando de novo");
    connection = 2;
    result = iDialHost(dwThread, 2);
  }
}

void CloseHost(unsigned dwThread) {
  // The mutex is recursive because IdleClose already holds it when it calls CloseHost.
  std::lock_guard<std::recursive_mutex> lock(g_close_lock);
  Log(dwThread, "CloseHost: iniciando");
  Status("Finalizando Comunicação");
  // The pinger stops before the channel closes, and a dial-up connection is then hung up with a
  // pause on each side.
  GetLinkPinger().Stop();
  ISO8583_Close(dwThread);
  DialUpNetwork& dialup = GetDialUp();
  if (dialup.HasConnection()) {
    platform::SleepMs(CurrentLinkTimings().managerPauseMs);
    Log(dwThread, "CloseHost: Desconectando RAS");
    dialup.HangUp(dwThread);
    platform::SleepMs(CurrentLinkTimings().rasHangupPauseMs);
  }
  g_open.store(false);
  // Zero activity and zero limit keep IdleClose from acting again on a closed connection.
  g_last_activity.store(0);
  g_idle_limit.store(0);
  Log(dwThread, "CloseHost: finalizando");
}

int LinkState(unsigned dwThread) {
  if (dwThread >= ISO8583_CHANNELS) return CONN_OFF;
  // While a transaction runs the channel is its own: only the
  // connection-open flag is read.
  std::lock_guard<std::recursive_mutex> lock(g_close_lock);
  if (TransactionRunning() || gbEmValidacao.load()) return g_open.load() ? CONN_CONNECT : CONN_OFF;
  DialUpNetwork& dialup = GetDialUp();
  if (Init().COM_TIPOCON1 == LINK_TYPE_DIALUP && dialup.HasConnection()) {
    return dialup.IsConnected() ? CONN_CONNECT : CONN_OFF;
  }
  // A worker may start meanwhile: the channel is looked at under its own
  // lock, which its worker takes to change or close it.
  constexpr int kModemReady = 100;
  constexpr int kModemNotReady = 101;
  const int state = LookAtChannel(dwThread, [](const ChannelLink& link) {
    if (!link.open || !link.connected) return CONN_OFF;
    if (!link.tcp) return link.linkReady ? kModemReady : kModemNotReady;
    bool usable = false;
    return link.socket >= 0 && platform::SocketUsable(link.socket, &usable) == 0 && usable ? CONN_CONNECT : CONN_OFF;
  });
  if (state != kModemReady && state != kModemNotReady) return state;
  // A call up whose handshake is not done yet is still being made.
  const int status = GetModemLink().CallStatus(dwThread);
  return status == CONN_CONNECT && state == kModemNotReady ? CONN_PROGRESS : status;
}

bool IdleClose(unsigned dwThread, std::int64_t nowMs) {
  std::lock_guard<std::recursive_mutex> lock(g_close_lock);
  std::int64_t last = g_last_activity.load();
  std::uint32_t limit = g_idle_limit.load();
  // Nothing recorded or no limit means no close; with last 10000 and limit 15000, a close comes
  // only once nowMs exceeds 25000.
  if (last == 0 || limit == 0 || nowMs <= last + limit) return false;
  // A transaction waiting for a slow response is not idle: its channel must
  // not be closed under it.
  if (TransactionRunning()) return false;
  Log(dwThread, "Fechando conexão por Inatividade");
  CloseHost(dwThread);
  return true;
}
