#include "hostlink/modem.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "base/carddata.h"
#include "base/log.h"
#include "base/transaction.h"
#include "base/secrets.h"
#include "base/state.h"
#include "hostlink/framing.h"
#include "hostlink/modemdriver.h"
#include "hostlink/status.h"
#include "hostlink/timings.h"
#include "iso8583/codec.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace {

constexpr std::size_t kModemLogPiece = 50;
constexpr std::size_t kModemLogMax = 1000;
constexpr std::size_t kTxLogMax = 450;
constexpr int kPadCollect = 64;      // bytes the PAD dialogue collects per round
constexpr int kPadConfirm = 256;     // bytes it collects while waiting for "COM"
constexpr int kPadRounds = 3;        // CR CR and the profile are sent at most this often
constexpr int kEnqWaits = 3;         // own central: at most this many byte waits of chatter
constexpr unsigned char kEnq = 0x05;
constexpr unsigned char kNpp1Init[] = {0x1F, 'N', 'P', 'P', '1', 0x0D};

std::mutex g_modem_log_lock;

// "%f" in a text is written "&f", as in the diagnostic log.
std::string FixPercentF(std::string text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '%' && text[i + 1] == 'f') text[i] = '&';
  }
  return text;
}

unsigned char EvenParity(unsigned char b) {
  unsigned char low = b & 0x7F;
  return (__builtin_popcount(low) & 1) ? static_cast<unsigned char>(low | 0x80) : low;
}

std::string WithParity(const std::string& text) {
  std::string out;
  for (char c : text) out.push_back(static_cast<char>(EvenParity(static_cast<unsigned char>(c))));
  return out;
}

std::string StripParity(const std::string& bytes) {
  std::string out;
  for (char c : bytes) out.push_back(static_cast<char>(c & 0x7F));
  return out;
}

bool HasPrompt(const std::string& bytes) { return bytes.find(std::string("\n\0\0\0\0", 5)) != std::string::npos; }

char Printable(unsigned char c) { return (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.'; }

// The modem link of the terminal: the byte-level link over the modem
// driver, its log, and the handshakes that follow a connected call.
class SerialModemLink : public ModemLink {
 public:
  int Open(unsigned dwThread, int speed) override {
    ModemDriver& driver = GetModemDriver();
    driver.SetLinkSpeed(speed);
    if (!driver.Initialize(dwThread)) return ISO8583_HWERR;
    ModemLogEntry(std::string(51, '*'));
    ModemLogEntry("Modem opened");
    ClearRing();
    return 0;
  }

  int Close(unsigned dwThread) override {
    ModemDriver& driver = GetModemDriver();
    if (driver.LineOpen()) driver.HangUp(dwThread);
    driver.Shutdown();
    // Written on every close, whether or not the line was ever opened, so
    // that each attempt starts visibly in the modem log.
    ModemLogEntry("Modem Closed");
    ClearRing();
    return 0;
  }

  int Dial(unsigned dwThread, const ModemDial& dial) override {
    ModemLogEntry("Modem dialing " + std::string(dial.number));
    if (GetModemDriver().Dial(dwThread, dial.dialMode == 1, dial.dialToneWaitSec, dial.timeoutSec) != 0) {
      return ISO8583_HWERR;
    }
    ModemLogEntry("Modem connected");
    return 0;
  }

  int HangUp(unsigned dwThread) override {
    GetModemDriver().HangUp(dwThread);
    ModemLogEntry("Modem hanguped");
    return 0;
  }

  int CallStatus(unsigned) override {
    CallInfo call = GetModemDriver().Call();
    switch (call.state) {
      case CallState::kNone: return CONN_OFF;
      case CallState::kConnected: return CONN_CONNECT;
      case CallState::kBusy: return CONN_BUSY;
      case CallState::kDisconnected:
        if (call.reason == DisconnectReason::kNoAnswer) return CONN_NOANSWER;
        if (call.reason == DisconnectReason::kNoDialTone) return CONN_NODIALTONE;
        return CONN_OFF;
      default: return CONN_PROGRESS;
    }
  }

  int Handshake(unsigned dwThread, int iProtocol, const char* linkAddress) override {
    if (iProtocol & PROT_ENQ) return WaitEnq(dwThread);
    if (iProtocol & PROT_RENPAC) return PadDialogue(dwThread, linkAddress ? linkAddress : "");
    return CONN_CONNECT;
  }

  void Flush(unsigned dwThread) override {
    ClearRing();
    unsigned char b;
    while (Rx(dwThread, CurrentLinkTimings().modemFlushMs, &b, false) == 0) {
    }
  }

  // POS_iModemTxBlkEx
  int SendBlock(unsigned, const unsigned char* bytes, int length) override {
    std::string text = "Sending   ";
    char hex[8];
    for (int i = 0; i < length && text.size() < kTxLogMax; ++i) {
      std::snprintf(hex, sizeof hex, "[%02X]", bytes[i]);
      text += hex;
    }
    ModemLogEntry(text);
    return Write(bytes, length, "POS_iModemTxBlkEx");
  }

  // POS_iModemRx
  int ReadByte(unsigned dwThread, int timeoutMs, unsigned char* out) override {
    return Rx(dwThread, timeoutMs, out, true);
  }

 private:
  static void ClearRing() {
    GetModemDriver().Ring().Clear();
    ModemLogEntry("Buffer cleared");
  }

  // Writes bytes already logged by the caller (`who` names it in the log).
  static int Write(const unsigned char* bytes, int length, const char* who) {
    ModemDriver& driver = GetModemDriver();
    // After the call dropped the modem is back in command mode: what would
    // go out now would only confuse it.
    if (driver.CallGone()) {
      ModemLogEntry(std::string(who) + ": chamada desconectada");
      return ISO8583_NOCONN;
    }
    return driver.WriteBlock(bytes, length) == 0 ? 0 : ISO8583_HWERR;
  }

  static int Rx(unsigned, int timeoutMs, unsigned char* out, bool logByte) {
    ModemDriver& driver = GetModemDriver();
    // Once the call has dropped, what is left in the ring is the end of a
    // message that can no longer be answered (and the modem's own words).
    // An abandoned transaction waits no longer for its answer.
    int rc = driver.CallGone() ? -1
                               : driver.Ring().Pop(out, timeoutMs,
                                                   [&] { return driver.CallGone() || TransactionCancelled(); });
    if (rc < 0 && TransactionCancelled()) return ISO8583_CANCEL;
    if (rc == 0) {
      ModemLogEntry("POS_iModemRx timed out!", "[TAPI] ");
      return ISO8583_TIMEOUT;
    }
    if (rc < 0) {
      // Nothing more can come: waiting out the time-out would only delay
      // the failure.
      ModemLogEntry("POS_iModemRx: chamada desconectada");
      return ISO8583_NOCONN;
    }
    if (logByte) {
      unsigned char b = *out;
      unsigned char low = b & 0x7F;
      char text[64];
      std::snprintf(text, sizeof text, "Received char %c=%03u (%c=%03u/%02X)", Printable(b), b, Printable(low), low,
                    low);
      ModemLogEntry(text);
    }
    return 0;
  }

  // POS_iModemTx for each byte of a text: every byte is logged on its own
  // line, and the text goes to the line in one write.
  int Tx(unsigned, const std::string& bytes) {
    for (char c : bytes) {
      unsigned char b = static_cast<unsigned char>(c);
      char text[48];
      std::snprintf(text, sizeof text, "Sending char %c=%03u (%c=%03u)", Printable(b), b, Printable(b & 0x7F),
                    b & 0x7F);
      ModemLogEntry(text);
    }
    int rc =
        Write(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), "POS_iModemTx");
    if (rc != 0) ModemLogEntry("POS_iModemTx Error");
    return rc;
  }

  // Collects bytes, each within timeoutMs, until a read fails or `limit`
  // bytes are in; the failure (0 when the limit ended it) is returned.
  int Collect(unsigned dwThread, int timeoutMs, int limit, std::string* got, const char* until = nullptr) {
    got->clear();
    while (static_cast<int>(got->size()) < limit) {
      unsigned char b = 0;
      int rc = Rx(dwThread, timeoutMs, &b, false);
      if (rc != 0) {
        std::string shown = *got;
        for (char& c : shown) c = Printable(static_cast<unsigned char>(c));
        ModemLogEntry("Received data  " + shown);
        return rc;
      }
      got->push_back(static_cast<char>(b));
      if (until && StripParity(*got).find(until) != std::string::npos) return 0;
    }
    return 0;
  }

  // Own central: it announces itself with ENQ; other bytes (a banner, line
  // noise) are passed over, each within the byte wait, for at most a few
  // byte waits in all.
  int WaitEnq(unsigned dwThread) {
    const std::int64_t end = platform::MonotonicMs() + static_cast<std::int64_t>(CurrentLinkTimings().enqWaitMs) * kEnqWaits;
    for (;;) {
      std::int64_t left = end - platform::MonotonicMs();
      if (left <= 0) return CONN_SYNCERROR;
      unsigned char b = 0;
      int rc = Rx(dwThread, static_cast<int>(std::min<std::int64_t>(left, CurrentLinkTimings().enqWaitMs)), &b, true);
      if (rc != 0) return CONN_SYNCERROR;
      if (b == kEnq) return CONN_CONNECT;
    }
  }

  int PadDialogue(unsigned dwThread, const std::string& address) {
    Log(dwThread, "[ISO8583] RENPAC - Waiting for prompt");
    Log(dwThread, "[ISO8583] Entrando no Loop 1");
    std::string got;
    std::string all;
    for (int round = 0;; ++round) {
      int rc = Tx(dwThread, "\r\r");
      if (rc != 0) {
        Log(dwThread, "[ISO8583] RENPAC - Sync Error 0:%d", rc);
        return CONN_SYNCERROR;
      }
      Log(dwThread, "[ISO8583] Entrando loop com iLength:%d", kPadCollect);
      rc = Collect(dwThread, CurrentLinkTimings().padPromptMs, kPadCollect, &got);
      Log(dwThread, "[ISO8583] Saindo loop por break i:%d,iSt:%d", static_cast<int>(got.size()), rc);
      all += got;
      if (HasPrompt(got)) {
        Log(dwThread, "[ISO8583] RENPAC - Prompt Renpac found 1");
        break;
      }
      if (rc == ISO8583_TIMEOUT) {
        Log(dwThread, "[ISO8583] RENPAC - Timeout");
        break;
      }
      if (rc != 0) {
        Log(dwThread, "[ISO8583] RENPAC - Sync Error 1:%d", rc);
        return CONN_SYNCERROR;
      }
      // The collection filled up: the PAD is talking; its name is enough.
      if (StripParity(got).find("PAC") != std::string::npos || round + 1 >= kPadRounds) break;
    }
    Log(dwThread, "[ISO8583] Saiu do Loop 1");
    if (!all.empty()) {
      LogHexDump(dwThread, "[ISO8583] RENPAC - Received ", reinterpret_cast<const unsigned char*>(all.data()),
                 static_cast<int>(all.size()));
    }

    Log(dwThread, "[ISO8583] RENPAC - Setting profile");
    for (int round = 0;; ++round) {
      Flush(dwThread);
      int rc = Tx(dwThread, WithParity("prof3\r"));
      if (rc != 0) {
        Log(dwThread, "[ISO8583] RENPAC - Sync Error 2:%d", rc);
        return CONN_SYNCERROR;
      }
      rc = Collect(dwThread, CurrentLinkTimings().padProfileMs, kPadCollect, &got);
      if (HasPrompt(got)) {
        Log(dwThread, "[ISO8583] RENPAC - Prompt Renpac found 2");
        break;
      }
      if (rc == ISO8583_TIMEOUT || round + 1 >= kPadRounds) {
        Log(dwThread, "[ISO8583] RENPAC - Timeout 2");
        return CONN_PROFILE_ERROR;
      }
      Log(dwThread, "[ISO8583] RENPAC - Received %s", StripParity(got).c_str());
    }

    std::string shown = address;
    while (!shown.empty() && (shown.back() == '\r' || shown.back() == '\n')) shown.pop_back();
    Log(dwThread, "[ISO8583] RENPAC - Sending address : %s", shown.c_str());
    Flush(dwThread);
    int rc = Tx(dwThread, WithParity(address));
    if (rc != 0) {
      Log(dwThread, "[ISO8583] RENPAC - Sync Error 3:%d", rc);
      return CONN_SYNCERROR;
    }

    Log(dwThread, "[ISO8583] RENPAC - Waiting for confirmation");
    rc = Collect(dwThread, CurrentLinkTimings().padConfirmMs, kPadConfirm, &got, "COM");
    std::string text = StripParity(got);
    if (text.find("COM") == std::string::npos) {
      for (char& c : text) c = Printable(static_cast<unsigned char>(c));
      Log(dwThread, "[ISO8583] RENPAC - Received error %s", text.c_str());
      Log(dwThread, "[ISO8583] RENPAC - Sync Error 4");
      return CONN_SYNCERROR;
    }
    Log(dwThread, "[ISO8583] RENPAC - Connection string found");
    Log(dwThread, "[ISO8583] RENPAC - Connected !");

    Log(dwThread, "[ISO8583] Sending NPP1 init string");
    rc = SendBlock(dwThread, kNpp1Init, sizeof kNpp1Init);
    if (rc != 0) {
      Log(dwThread, "[ISO8583] RENPAC - Sync Error 5:%d", rc);
      return CONN_SYNCERROR;
    }
    return CONN_CONNECT;
  }
};

SerialModemLink g_serial_modem;
std::atomic<ModemLink*> g_modem{nullptr};

}  // namespace

void ModemLogEntry(const std::string& text, const char* logPrefix) {
  std::string t = FixPercentF(text.substr(0, kModemLogMax));
  MaskCardData(t);
  MaskSecrets(t);
  EscapeControlChars(&t);
  if (!WorkingDir().empty()) {
    platform::LocalTime now = platform::NowLocal();
    char head[48];
    std::snprintf(head, sizeof head, "%02d-%02d-%02d %02d:%02d:%02d.%03d >>> ", now.day, now.month, now.year,
                  now.hour, now.minute, now.second, now.millisecond);
    std::string out;
    std::size_t pos = 0;
    do {
      std::string piece = t.substr(pos, kModemLogPiece);
      piece.resize(kModemLogPiece, ' ');
      out += "\r\n";
      out += head;
      out += piece;
      pos += kModemLogPiece;
    } while (pos < t.size());
    std::lock_guard<std::mutex> lock(g_modem_log_lock);
    // Kept below its size limit: the older entries go to modem.log.1 (the
    // one before is dropped), so that months of calls take a bounded space.
    const std::string path = ModemLogPath();
    if (platform::FileSize(path) >= MODEM_LOG_LIMIT) platform::RenamePath(path, path + ".1");
    platform::AppendFile(path, out);
  }
  LogModem("%s%s", logPrefix ? logPrefix : "", t.c_str());
}

std::string ModemLogPath() { return WorkingDir().empty() ? std::string() : WorkingDir() + "modem.log"; }

ModemLink& GetModemLink() {
  ModemLink* link = g_modem.load();
  return link ? *link : g_serial_modem;
}

void SetModemLink(ModemLink* link) { g_modem.store(link); }
