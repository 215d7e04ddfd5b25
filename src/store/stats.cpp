/*
 * Keeps the day's statistics counters in one process-wide record guarded by a mutex. The record is
 * stored in table ESTATIS as one row per day, holding the record as hexadecimal text. EstCount
 * adds to the record directly or, while an EstTransactionCounts object lives on the thread, to
 * that object's per-thread counts. Those counts reach the record when the object is destroyed or
 * EstSave runs, unless the transaction was cancelled. EstCheckTables makes the table match its
 * create statement, EstLoad fills the record from today's row and EstSave writes it back, all
 * through iDb_Query, iDb_Step and iDb_Exec on the thread's slot.
 */
#include "store/stats.h"

#include "base/transaction.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/log.h"
#include "base/transaction.h"
#include "platform/clock.h"
#include "store/connection.h"
#include "store/database.h"
#include "store/sql.h"

using namespace store;

namespace {

constexpr const char* kCreateEstatis =
    "create  table ESTATIS(    /* Tabela de Estatisticas -------------------- */\r\n"
    "EST_DATA      smalldate,  /* Data desta transacao                        */\r\n"
    "EST_INFO      TEXT,       /* Estrutura ESTATIS_DATA em formato hexadecim.*/\r\n"
    "EST_SENT      BYTE DEFAULT 0 /* Flag indicando se ja foi enviado ou nao  */\r\n"
    ")";

struct OwnTable {
  const char* create;
  const char* name;
};
// The entry with a null create statement ends EstCheckTables' loop.
constexpr OwnTable kTables[] = {{kCreateEstatis, "ESTATIS"}, {nullptr, nullptr}};

// The counter record, shared by every thread.
std::mutex g_est_lock;
// Counters are 16-bit values inside EstatisData, and every read or write of g_est holds
// g_est_lock.
EstatisData g_est{};

// Offset of a counter in the record (the record is packed: counters are
// read and written through memcpy, never through a pointer to the field).
std::size_t CounterOffset(EstCounter c) {
  switch (c) {
    case EST_C_INIT: return offsetof(EstatisData, EST_INIT);
    case EST_C_AUTO: return offsetof(EstatisData, EST_AUTO);
    case EST_C_VENDA: return offsetof(EstatisData, EST_VENDA);
    case EST_C_CANC: return offsetof(EstatisData, EST_CANC);
    case EST_C_FECH: return offsetof(EstatisData, EST_FECH);
    case EST_C_SALDO: return offsetof(EstatisData, EST_SALDO);
    case EST_C_TRANS: return offsetof(EstatisData, EST_TRANS);
    case EST_C_TX: return offsetof(EstatisData, EST_TX);
    case EST_C_RX: return offsetof(EstatisData, EST_RX);
    case EST_C_DISCAGENS: return offsetof(EstatisData, EST_DISCAGENS);
    case EST_C_CONEXOES: return offsetof(EstatisData, EST_CONEXOES);
    case EST_C_RETRANS: return offsetof(EstatisData, EST_RETRANS);
  }
  // Offset 0 stands for no counter, and AddLocked skips it.
  return 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

namespace {

// The counts of the transaction the thread runs, while it has not ended.
thread_local EstTransactionCounts* t_counts = nullptr;

void AddLocked(EstCounter counter, unsigned n) {
  const std::size_t at = CounterOffset(counter);
  if (at == 0 || n == 0) return;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&g_est);
  std::uint16_t value;
  std::memcpy(&value, bytes + at, sizeof value);
  // Counters wrap at 16 bits: 65535 plus 2 stores 1.
  value = static_cast<std::uint16_t>(value + n);
  std::memcpy(bytes + at, &value, sizeof value);
}

// Adds the thread's transaction's counts to the day's, unless it was
// abandoned, and starts them again.
void TakeTransactionCounts() {
  if (!t_counts) return;
  // A cancelled transaction's counts are dropped but still zeroed below, so they are never added
  // later.
  if (!TransactionCancelled()) {
    std::lock_guard<std::mutex> l(g_est_lock);
    for (std::size_t c = 0; c < t_counts->counts.size(); ++c) AddLocked(static_cast<EstCounter>(c), t_counts->counts[c]);
  }
  t_counts->counts.fill(0);
}

}  // namespace

// These objects stack. Each saves the thread's current counts object and becomes current, and its
// destructor adds its counts and restores the previous one, so nested objects must end in reverse
// order, as scopes do.
EstTransactionCounts::EstTransactionCounts() : previous_(t_counts) { t_counts = this; }

EstTransactionCounts::~EstTransactionCounts() {
  TakeTransactionCounts();
  t_counts = previous_;
}

void EstCount(EstCounter counter) {
  if (t_counts) {
    // Thread-local counts need no lock; they reach the shared record later in one locked pass.
    ++t_counts->counts[static_cast<std::size_t>(counter)];
    return;
  }
  std::lock_guard<std::mutex> l(g_est_lock);
  AddLocked(counter, 1);
}

EstatisData EstSnapshot() {
  std::lock_guard<std::mutex> l(g_est_lock);
  return g_est;
}

std::string EstToday() {
  platform::LocalTime t = platform::NowLocal();
  char text[16];
  // Gives a four-digit year and two-digit month and day joined by hyphens, the value used as
  // EST_DATA.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
  return text;
}

const char* EstCreateStatement() { return kCreateEstatis; }

// The database keeps a create statement with its leading keywords rewritten;
// the text it keeps for ours is learnt once from a scratch database.
const std::string& EstStoredCreate() {
  // Built once, on first use, by creating the table in an in-memory database and reading back the
  // text SQLite records for it. If any step fails, the statement as written is used instead.
  static const std::string stored = [] {
    std::string text;
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) == SQLITE_OK &&
        sqlite3_exec(db, kCreateEstatis, nullptr, nullptr, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE tbl_name = 'ESTATIS'", -1, &st, nullptr) ==
              SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
        text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return text.empty() ? std::string(kCreateEstatis) : text;
  }();
  return stored;
}

void EstCheckTables(unsigned dwThread) {
  for (const OwnTable* t = kTables; t->create; ++t) {
    const std::string expected = t->create == kCreateEstatis ? EstStoredCreate() : std::string(t->create);
    int rc = iDb_Query(dwThread, "SELECT sql FROM sqlite_master WHERE  tbl_name = ?", {t->name});
    // With no stored row or a failed lookup, create stays set and the table is made. A differing
    // stored text sets both drop and create, and equal text sets neither. Text over 4095
    // characters is cut by the buffer and so compares unequal.
    bool create = true, drop = false;
    if (rc == SQLITE_OK && iDb_Step(dwThread) == DB_ROW) {
      char sql[4096];
      int length = 0;
      iDb_GetData(dwThread, 1, DB_TYPE_TEXT, sql, sizeof sql, &length);
      if (length >= 0) {
        create = drop = expected != sql;
      }
    }
    // The lookup is finished before the DROP and CREATE run on the same slot.
    iDb_Finalize(dwThread);
    bool ok = true;
    if (drop) {
      Log(dwThread, "EstCheckTables: tabela %s diferente, recriando", t->name);
      const std::string statement = std::string("DROP TABLE '") + t->name + "'";
      ok = iDb_Exec(dwThread, statement.c_str()) == SQLITE_OK;
    }
    if (ok && create) ok = iDb_Exec(dwThread, t->create) == SQLITE_OK;
    // The first failure logs the slot's error and leaves the remaining tables unchecked.
    if (!ok) {
      iDB_GetError(dwThread, nullptr, 0);
      break;
    }
  }
}

void EstLoad(unsigned dwThread) {
  {
    // The record is zeroed first, so when today has no row or the read fails, counting starts from
    // zero.
    std::lock_guard<std::mutex> l(g_est_lock);
    g_est = EstatisData{};
  }
  EstatisData loaded{};
  if (!EstRead(dwThread, EstToday(), &loaded)) return;
  std::lock_guard<std::mutex> l(g_est_lock);
  g_est = loaded;
}

bool EstRead(unsigned dwThread, const std::string& day, EstatisData* out) {
  *out = EstatisData{};
  bool found = false;
  int rc = iDb_Query(dwThread, "select EST_INFO from   ESTATIS where  EST_DATA = ?", {day});
  if (rc == SQLITE_OK) rc = iDb_Step(dwThread);
  if (rc == DB_ROW) {
    char hex[201];
    int length = 0;
    // The 201-byte buffer holds at most 200 hex digits, which is 100 bytes. A NULL column gives
    // empty text.
    iDb_GetData(dwThread, 1, DB_TYPE_TEXT, hex, sizeof hex, &length);
    std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(out);
    const std::size_t n = std::strlen(hex);
    // Decoding stops at the record's size or at the last complete pair of digits, whichever comes
    // first. A non-hex digit counts as 0, so "1G" gives 0x10, and bytes not covered stay zero from
    // the reset above.
    for (std::size_t i = 0; i < sizeof *out && 2 * i + 1 < n; ++i) {
      int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
      bytes[i] = static_cast<std::uint8_t>((hi < 0 ? 0 : hi) * 16 + (lo < 0 ? 0 : lo));
    }
    // A row counts as found even when its text was empty or short.
    found = true;
  } else if (rc != DB_DONE) {
    iDB_GetError(dwThread, nullptr, 0);
  }
  iDb_Finalize(dwThread);
  return found;
}

void EstSave(unsigned dwThread) {
  // The thread's pending transaction counts are added first, so the saved record includes them.
  TakeTransactionCounts();
  EstatisData copy;
  {
    std::lock_guard<std::mutex> l(g_est_lock);
    platform::LocalTime t = platform::NowLocal();
    char date[16];
    // EST_DATE gets the date as eight digits without separators, with the rest of the field
    // zeroed.
    std::snprintf(date, sizeof date, "%04d%02d%02d", t.year, t.month, t.day);
    std::memset(g_est.EST_DATE, 0, sizeof g_est.EST_DATE);
    std::memcpy(g_est.EST_DATE, date, 8);
    copy = g_est;
  }
  char hex[2 * sizeof copy + 1];
  const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(&copy);
  // Each byte becomes two uppercase hex digits. Every snprintf writes a terminator that the next
  // pair overwrites, and the last one ends the string.
  for (std::size_t i = 0; i < sizeof copy; ++i) std::snprintf(hex + 2 * i, 3, "%02X", bytes[i]);
  const std::string today = EstToday();

  // The lookup and the insert are one step for other connections, so a day
  // never gets two rows. Inside a transaction the thread holds (a worker's),
  // they join it as a savepoint and are stored with it.
  const bool nested = POS_bInTransaction(dwThread);
  // If the transaction or savepoint cannot be opened, the error is logged and nothing is saved.
  if (iDb_Exec(dwThread, nested ? "SAVEPOINT statistics" : "BEGIN IMMEDIATE") != SQLITE_OK) {
    iDB_GetError(dwThread, nullptr, 0);
    return;
  }
  int rc = iDb_Query(dwThread, "select EST_INFO from   ESTATIS where  EST_DATA = ?", {today});
  if (rc == SQLITE_OK) rc = iDb_Step(dwThread);
  if (rc == DB_ROW) {
    // iDb_Exec finishes the pending lookup before it runs, so no statement stays open during the
    // write.
    rc = iDb_Exec(dwThread, "update ESTATIS set    EST_INFO = ? where  EST_DATA = ?", {hex, today});
  } else if (rc == DB_DONE) {
    rc = iDb_Exec(dwThread, "insert into ESTATIS (EST_DATA, EST_INFO) values (?, ?)", {today, hex});
  }
  // A failed lookup step also lands here, since its code is neither a row nor done.
  if (rc != SQLITE_OK) {
    iDB_GetError(dwThread, nullptr, 0);
    iDb_Finalize(dwThread);
    // In a savepoint, rolling back to it undoes the write and releasing it then removes it, so the
    // outer transaction can carry on.
    if (nested) iDb_Exec(dwThread, "ROLLBACK TO statistics");
    iDb_Exec(dwThread, nested ? "RELEASE statistics" : "ROLLBACK");
    return;
  }
  if (iDb_Exec(dwThread, nested ? "RELEASE statistics" : "COMMIT") != SQLITE_OK) {
    iDB_GetError(dwThread, nullptr, 0);
    iDb_Exec(dwThread, "ROLLBACK");
  }
}
