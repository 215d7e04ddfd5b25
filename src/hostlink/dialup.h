// Dial-up networking: the connection of link type "4" to the Internet,
// made by the system's pppd from a peer of /etc/ppp/peers. Dialling (or
// adopting a connection of the same peer that another program brought up),
// following the connection's states for the operator and ConnStatus()
// (status.h), and hanging up the pppd the terminal started. The connection
// manager sees it through DialUpNetwork; without pppd the terminal runs
// with the built-in network, which answers a hardware error.
#pragma once

#include <string>
#include <vector>

class DialUpNetwork {
 public:
  virtual ~DialUpNetwork() = default;
  // 0 (connected or dialling started), ISO8583_BADPARAM, ISO8583_HWERR,
  // ISO8583_CANCEL or ISO8583_NOCONN.
  virtual int Dial(unsigned dwThread) = 0;
  // A connection handle is known (dialling or connected).
  virtual bool HasConnection() = 0;
  // The platform reports the connection up.
  virtual bool IsConnected() = 0;
  // Hangs the connection up and forgets its handle.
  virtual void HangUp(unsigned dwThread) = 0;
};

DialUpNetwork& GetDialUp();
void SetDialUp(DialUpNetwork* network);

// Where the system keeps what dial-up networking uses; tests point these
// elsewhere.
struct DialUpPaths {
  std::string program = "pppd";                   // looked up on PATH, then in the sbin folders
  std::string peersDir = "/etc/ppp/peers";        // one file per connection entry
  std::string runDir = "/run";                    // pppd's "<interface>.pid" files
};
DialUpPaths& CurrentDialUpPaths();

// Connection states (the numbers of the dial-up notifications) with their
// status-line texts and the ConnStatus() they give.
constexpr unsigned RAS_OPENPORT = 0;
constexpr unsigned RAS_DEVICECONNECTED = 3;
constexpr unsigned RAS_ALLDEVICESCONNECTED = 4;
constexpr unsigned RAS_AUTHENTICATE = 5;
constexpr unsigned RAS_AUTHENTICATED = 14;
constexpr unsigned RAS_PROJECTED = 18;
constexpr unsigned RAS_CONNECTED = 8192;
constexpr unsigned RAS_DISCONNECTED = 8193;
// "Estado desconhecido: %lu" for a state not in the table.
std::string RasStateText(unsigned state);
int RasStateStatus(unsigned state);
// The text of an error of the dial (pppd's exit status); at most 80
// characters, empty when unknown.
std::string RasErrorText(unsigned long error);

// The progress notification: ConnStatus() from the state, the state's text
// on the status line and in the log when it changed, and the error.
void RasDialFunc(unsigned state, unsigned long error);

// The connection entries the setup screen offers: the peers, sorted.
std::vector<std::string> RasEnumEntries();

// Installs the pppd network when pppd is there; false when it is not (the
// start-up then logs "Falha na carga da DLL RAS").
bool LoadDialUp();
