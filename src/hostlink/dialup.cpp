#include "hostlink/dialup.h"

#include <atomic>

#include "iso8583/codec.h"

namespace {

// A terminal without dial-up networking: dialling fails as a hardware error
// and no connection ever exists.
class NoDialUp : public DialUpNetwork {
 public:
  int Dial(unsigned) override { return ISO8583_HWERR; }
  bool HasConnection() override { return false; }
  bool IsConnected() override { return false; }
  void HangUp(unsigned) override {}
};

NoDialUp g_no_dialup;
std::atomic<DialUpNetwork*> g_dialup{nullptr};

}  // namespace

DialUpNetwork& GetDialUp() {
  DialUpNetwork* network = g_dialup.load();
  return network ? *network : g_no_dialup;
}

void SetDialUp(DialUpNetwork* network) { g_dialup.store(network); }
