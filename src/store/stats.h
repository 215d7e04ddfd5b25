// Daily statistics: the in-memory counter record, table ESTATIS with one row
// per day, and the small statement interface (one compiled query per
// connection slot) the statistics use.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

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

// Statement interface on the thread's connection slot: one pending query
// per slot. Values are bound to the '?' of the statement in order.
struct DbArg {
  DbArg(long long v) : value(v) {}
  DbArg(long v) : value(static_cast<long long>(v)) {}
  DbArg(int v) : value(static_cast<long long>(v)) {}
  DbArg(unsigned v) : value(static_cast<long long>(v)) {}
  DbArg(unsigned long v) : value(static_cast<long long>(v)) {}
  DbArg(const char* s) : value(std::string(s ? s : "")) {}
  DbArg(std::string_view s) : value(std::string(s)) {}
  DbArg(const std::string& s) : value(s) {}
  std::variant<long long, std::string> value;
};

constexpr int DB_ROW = 0;    // iDb_Step: a row is available
constexpr int DB_DONE = 100; // iDb_Step: no more rows
constexpr int DB_TYPE_TEXT = 1;
constexpr int DB_TYPE_BYTES = 2;
constexpr int DB_TYPE_INT = 3;

// Finishes the pending query (returning its error when that fails) and runs
// the statement. Returns the SQLite code (0 success).
int iDb_Exec(unsigned dwThread, const char* statement, std::initializer_list<DbArg> args = {});
// Finishes the pending query and prepares the new one. Returns the SQLite code.
int iDb_Query(unsigned dwThread, const char* statement, std::initializer_list<DbArg> args = {});
// Advances the pending query: DB_ROW, DB_DONE or the SQLite error code.
int iDb_Step(unsigned dwThread);
// Copies column `column` (from 1) of the current row: type 1 text with its
// terminator (at most size - 1 characters, *length = the text's length),
// type 2 `size` raw bytes, type 3 a decimal text as a 32-bit integer
// (*length = 4). A NULL column zero-fills out and sets *length to -1. Another
// type is logged and gives -1.
int iDb_GetData(unsigned dwThread, int column, int type, void* out, int size, int* length);
int iDb_Finalize(unsigned dwThread);
// Copies the slot's last error text (when out is given) and logs it; nothing
// when there is none.
void iDB_GetError(unsigned dwThread, char* out, int size);
