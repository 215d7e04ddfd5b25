// Dial-up networking as the connection manager sees it: dial (or adopt) the
// configured connection, whether a connection exists and is up, and hang it
// up. The built-in implementation has no dial-up networking and answers a
// hardware error; the dial-up layer installs the real one, tests install
// fakes. The status of the connection is giConnStatus (status.h).
#pragma once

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
