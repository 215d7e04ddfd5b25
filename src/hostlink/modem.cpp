#include "hostlink/modem.h"

#include <atomic>

#include "hostlink/status.h"
#include "iso8583/codec.h"

namespace {

// The link of a terminal without a modem: every device operation fails as a
// hardware error, and no call ever exists.
class NoModem : public ModemLink {
 public:
  int SendBlock(unsigned, const unsigned char*, int) override { return ISO8583_HWERR; }
  int ReadByte(unsigned, int, unsigned char*) override { return ISO8583_HWERR; }
  int Open(unsigned, int) override { return ISO8583_HWERR; }
  int Close(unsigned) override { return 0; }
  int Dial(unsigned, const ModemDial&) override { return ISO8583_HWERR; }
  int HangUp(unsigned) override { return 0; }
  int CallStatus(unsigned) override { return CONN_OFF; }
  int Handshake(unsigned, int, const char*) override { return CONN_SYNCERROR; }
  void Flush(unsigned) override {}
};

NoModem g_no_modem;
std::atomic<ModemLink*> g_modem{nullptr};

}  // namespace

ModemLink& GetModemLink() {
  ModemLink* link = g_modem.load();
  return link ? *link : g_no_modem;
}

void SetModemLink(ModemLink* link) { g_modem.store(link); }
