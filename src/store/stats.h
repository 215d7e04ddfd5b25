// Daily statistics: the in-memory counter record, table ESTATIS with one row
// per day, and the small statement interface (one compiled query per
// connection slot) the statistics use.
#pragma once

#include <cstdint>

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

// Adds one to a counter of today's record (safe from any thread).
void EstCount(EstCounter counter);
// A copy of the counter record.
EstatisData EstSnapshot();

// Creates ESTATIS, or drops and recreates it when its stored text differs.
void EstCheckTables(unsigned dwThread);
void EstLoad(unsigned dwThread);
void EstSave(unsigned dwThread);
