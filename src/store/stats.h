// Daily statistics: the in-memory counter record and table ESTATIS with one
// row per day.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#pragma pack(push, 1)
struct EstatisData {
  char EST_DATE[9];               // "%Y%m%d" and a NUL
  std::uint16_t EST_INIT;         // initializations
  std::uint16_t EST_AUTO;         // authorizations
  std::uint16_t EST_RES1;
  std::uint16_t EST_VENDA;        // sales
  std::uint16_t EST_CANC;         // cancellations
  std::uint16_t EST_FECH;         // closings
  std::uint16_t EST_SALDO;        // balance queries
  std::uint16_t EST_TRANS;        // host transactions that reached an exchange
  std::uint16_t EST_TX;           // messages sent
  std::uint16_t EST_RX;           // responses received
  std::uint8_t EST_RES2[6];
  std::uint16_t EST_DISCAGENS;    // connection attempts
  std::uint16_t EST_CONEXOES;     // connections established
  std::uint16_t EST_RES3;
  std::uint16_t EST_RETRANS;      // link-level retransmissions and frame errors
};
#pragma pack(pop)
static_assert(sizeof(EstatisData) == 43);

// Which counter to add one to.
enum EstCounter {
  EST_C_INIT, EST_C_AUTO, EST_C_VENDA, EST_C_CANC, EST_C_FECH, EST_C_SALDO, EST_C_TRANS,
  EST_C_TX, EST_C_RX, EST_C_DISCAGENS, EST_C_CONEXOES, EST_C_RETRANS,
};

// Adds one to a counter of today's record (safe from any thread). On a
// thread that runs a transaction (EstTransactionCounts) the count waits for
// the transaction: the day gets it at the next EstSave, or never when the
// transaction was abandoned by its caller (base/transaction.h).
void EstCount(EstCounter counter);
class EstTransactionCounts {
 public:
  EstTransactionCounts();
  // What was not saved yet goes to the day's record (unless abandoned).
  ~EstTransactionCounts();
  EstTransactionCounts(const EstTransactionCounts&) = delete;
  EstTransactionCounts& operator=(const EstTransactionCounts&) = delete;

  std::array<unsigned, EST_C_RETRANS + 1> counts{};

 private:
  EstTransactionCounts* previous_;
};
// A copy of the counter record.
EstatisData EstSnapshot();

// Creates ESTATIS, or drops and recreates it when its stored text differs.
void EstCheckTables(unsigned dwThread);
void EstLoad(unsigned dwThread);
// The stored counter record of a day ("YYYY-MM-DD", as EstToday): true with
// it in *out; false (and *out zeroed) when the day has no row or it cannot be
// read (logged).
bool EstRead(unsigned dwThread, const std::string& day, EstatisData* out);
void EstSave(unsigned dwThread);

// Local date of today's row as stored in EST_DATA ("YYYY-MM-DD").
std::string EstToday();
// The ESTATIS create statement, and the text the database keeps for it.
const char* EstCreateStatement();
const std::string& EstStoredCreate();
