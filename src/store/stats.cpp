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
constexpr OwnTable kTables[] = {{kCreateEstatis, "ESTATIS"}, {nullptr, nullptr}};

// The counter record, shared by every thread.
std::mutex g_est_lock;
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
  return 0;
}

// Finishes the pending query of a slot; its error code, or 0.
int FinishQuery(Slot& slot) {
  if (!slot.query) return SQLITE_OK;
  int rc = sqlite3_finalize(slot.query);
  slot.query = nullptr;
  slot.query_row = false;
  slot.query_args.clear();
  return rc;
}

void BindArgs(sqlite3_stmt* st, std::initializer_list<DbArg> args, std::vector<SqlValue>* shown) {
  int index = 1;
  for (const DbArg& a : args) {
    if (const long long* n = std::get_if<long long>(&a.value)) {
      sqlite3_bind_int64(st, index, *n);
      shown->emplace_back(*n);
    } else {
      const std::string& t = std::get<std::string>(a.value);
      sqlite3_bind_text(st, index, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
      shown->emplace_back(std::string_view(t));
    }
    ++index;
  }
}

int NoConnection(Slot& slot) {
  slot.error = "sem conexao com o banco de dados";
  return SQLITE_CANTOPEN;
}

// What Exec and Query share: finishes the slot's pending query, prepares the
// statement on the slot's connection and binds the values (kept in *shown
// for log lines). The SQLite code; on failure *st stays null.
int PrepareOnSlot(SlotLock& lock, const char* statement, std::initializer_list<DbArg> args, sqlite3_stmt** st,
                  std::vector<SqlValue>* shown) {
  Slot& slot = lock.slot();
  if (!lock.db()) return NoConnection(slot);
  int rc = FinishQuery(slot);
  if (rc != SQLITE_OK) return rc;
  slot.error.clear();
  rc = sqlite3_prepare_v2(lock.db(), statement, -1, st, nullptr);
  if (rc != SQLITE_OK) {
    slot.error = sqlite3_errmsg(lock.db());
    sqlite3_finalize(*st);
    *st = nullptr;
    return rc;
  }
  BindArgs(*st, args, shown);
  return SQLITE_OK;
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
  value = static_cast<std::uint16_t>(value + n);
  std::memcpy(bytes + at, &value, sizeof value);
}

// Adds the thread's transaction's counts to the day's, unless it was
// abandoned, and starts them again.
void TakeTransactionCounts() {
  if (!t_counts) return;
  if (!bTransactionCancelled()) {
    std::lock_guard<std::mutex> l(g_est_lock);
    for (std::size_t c = 0; c < t_counts->counts.size(); ++c) AddLocked(static_cast<EstCounter>(c), t_counts->counts[c]);
  }
  t_counts->counts.fill(0);
}

}  // namespace

EstTransactionCounts::EstTransactionCounts() : previous_(t_counts) { t_counts = this; }

EstTransactionCounts::~EstTransactionCounts() {
  TakeTransactionCounts();
  t_counts = previous_;
}

void EstCount(EstCounter counter) {
  if (t_counts) {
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
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
  return text;
}

const char* EstCreateStatement() { return kCreateEstatis; }

// The database keeps a create statement with its leading keywords rewritten;
// the text it keeps for ours is learnt once from a scratch database.
const std::string& EstStoredCreate() {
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
    bool create = true, drop = false;
    if (rc == SQLITE_OK && iDb_Step(dwThread) == DB_ROW) {
      char sql[4096];
      int length = 0;
      iDb_GetData(dwThread, 1, DB_TYPE_TEXT, sql, sizeof sql, &length);
      if (length >= 0) {
        create = drop = expected != sql;
      }
    }
    iDb_Finalize(dwThread);
    bool ok = true;
    if (drop) {
      Log(dwThread, "EstCheckTables: tabela %s diferente, recriando", t->name);
      const std::string statement = std::string("DROP TABLE '") + t->name + "'";
      ok = iDb_Exec(dwThread, statement.c_str()) == SQLITE_OK;
    }
    if (ok && create) ok = iDb_Exec(dwThread, t->create) == SQLITE_OK;
    if (!ok) {
      iDB_GetError(dwThread, nullptr, 0);
      break;
    }
  }
}

void EstLoad(unsigned dwThread) {
  {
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
    iDb_GetData(dwThread, 1, DB_TYPE_TEXT, hex, sizeof hex, &length);
    std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(out);
    const std::size_t n = std::strlen(hex);
    for (std::size_t i = 0; i < sizeof *out && 2 * i + 1 < n; ++i) {
      int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
      bytes[i] = static_cast<std::uint8_t>((hi < 0 ? 0 : hi) * 16 + (lo < 0 ? 0 : lo));
    }
    found = true;
  } else if (rc != DB_DONE) {
    iDB_GetError(dwThread, nullptr, 0);
  }
  iDb_Finalize(dwThread);
  return found;
}

void EstSave(unsigned dwThread) {
  TakeTransactionCounts();
  EstatisData copy;
  {
    std::lock_guard<std::mutex> l(g_est_lock);
    platform::LocalTime t = platform::NowLocal();
    char date[16];
    std::snprintf(date, sizeof date, "%04d%02d%02d", t.year, t.month, t.day);
    std::memset(g_est.EST_DATE, 0, sizeof g_est.EST_DATE);
    std::memcpy(g_est.EST_DATE, date, 8);
    copy = g_est;
  }
  char hex[2 * sizeof copy + 1];
  const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(&copy);
  for (std::size_t i = 0; i < sizeof copy; ++i) std::snprintf(hex + 2 * i, 3, "%02X", bytes[i]);
  const std::string today = EstToday();

  // The lookup and the insert are one step for other connections, so a day
  // never gets two rows. Inside a transaction the thread holds (a worker's),
  // they join it as a savepoint and are stored with it.
  const bool nested = POS_bInTransaction(dwThread);
  if (iDb_Exec(dwThread, nested ? "SAVEPOINT statistics" : "BEGIN IMMEDIATE") != SQLITE_OK) {
    iDB_GetError(dwThread, nullptr, 0);
    return;
  }
  int rc = iDb_Query(dwThread, "select EST_INFO from   ESTATIS where  EST_DATA = ?", {today});
  if (rc == SQLITE_OK) rc = iDb_Step(dwThread);
  if (rc == DB_ROW) {
    rc = iDb_Exec(dwThread, "update ESTATIS set    EST_INFO = ? where  EST_DATA = ?", {hex, today});
  } else if (rc == DB_DONE) {
    rc = iDb_Exec(dwThread, "insert into ESTATIS (EST_DATA, EST_INFO) values (?, ?)", {today, hex});
  }
  if (rc != SQLITE_OK) {
    iDB_GetError(dwThread, nullptr, 0);
    iDb_Finalize(dwThread);
    if (nested) iDb_Exec(dwThread, "ROLLBACK TO statistics");
    iDb_Exec(dwThread, nested ? "RELEASE statistics" : "ROLLBACK");
    return;
  }
  if (iDb_Exec(dwThread, nested ? "RELEASE statistics" : "COMMIT") != SQLITE_OK) {
    iDB_GetError(dwThread, nullptr, 0);
    iDb_Exec(dwThread, "ROLLBACK");
  }
}

int iDb_Exec(unsigned dwThread, const char* statement, std::initializer_list<DbArg> args) {
  SlotLock lock(dwThread);
  sqlite3_stmt* st = nullptr;
  std::vector<SqlValue> shown;
  int rc = PrepareOnSlot(lock, statement, args, &st, &shown);
  if (rc != SQLITE_OK) return rc;
  rc = RetryBusy(
      25,
      [&] {
        int r;
        while ((r = sqlite3_step(st)) == SQLITE_ROW) {
        }
        if (r == SQLITE_DONE) return SQLITE_OK;
        return sqlite3_reset(st);
      },
      [&](int code) {
        Log(dwThread, "iDb_Exec: ERRO %d em sql_exec, query:%s", code, RenderSql(statement, shown).c_str());
      });
  if (rc != SQLITE_OK) lock.slot().error = sqlite3_errmsg(lock.db());
  sqlite3_finalize(st);
  return rc;
}

int iDb_Query(unsigned dwThread, const char* statement, std::initializer_list<DbArg> args) {
  SlotLock lock(dwThread);
  Slot& slot = lock.slot();
  std::vector<SqlValue> shown;
  int rc = PrepareOnSlot(lock, statement, args, &slot.query, &shown);
  if (rc != SQLITE_OK) return rc;
  slot.query_sql = RenderSql(statement, shown);
  return SQLITE_OK;
}

int iDb_Step(unsigned dwThread) {
  SlotLock lock(dwThread);
  Slot& slot = lock.slot();
  if (!lock.db()) return NoConnection(slot);
  if (!slot.query) return SQLITE_MISUSE;
  const bool first = !slot.query_row;
  int rc = RetryBusy(
      25,
      [&] {
        int r = sqlite3_step(slot.query);
        if (r == SQLITE_ROW || r == SQLITE_DONE) return r;
        r = sqlite3_reset(slot.query);
        // Only a query that has not yet given a row can be started again.
        return (r == SQLITE_BUSY && !first) ? SQLITE_ERROR : (r == SQLITE_OK ? SQLITE_ERROR : r);
      },
      [&](int code) { Log(dwThread, "iDb_Step: ERRO %d em sql_exec, query:%s", code, slot.query_sql.c_str()); });
  slot.query_row = rc == SQLITE_ROW;
  if (rc == SQLITE_ROW) return DB_ROW;
  if (rc == SQLITE_DONE) return DB_DONE;
  slot.error = sqlite3_errmsg(lock.db());
  return rc;
}

int iDb_GetData(unsigned dwThread, int column, int type, void* out, int size, int* length) {
  SlotLock lock(dwThread);
  Slot& slot = lock.slot();
  if (type < DB_TYPE_TEXT || type > DB_TYPE_INT) {
    Log(dwThread, "iDb_GetData: iTargetType inválido: %d", type);
    return -1;
  }
  const int zero = type == DB_TYPE_INT ? 4 : size;
  if (!slot.query || !slot.query_row || column < 1 || column > sqlite3_column_count(slot.query)) {
    if (out && zero > 0) std::memset(out, 0, static_cast<std::size_t>(zero));
    if (length) *length = -1;
    return -1;
  }
  const int col = column - 1;
  if (sqlite3_column_type(slot.query, col) == SQLITE_NULL) {
    if (out && zero > 0) std::memset(out, 0, static_cast<std::size_t>(zero));
    if (length) *length = -1;
    return 0;
  }
  const unsigned char* text = sqlite3_column_text(slot.query, col);
  const int n = sqlite3_column_bytes(slot.query, col);
  switch (type) {
    case DB_TYPE_TEXT: {
      if (size > 0) {
        const int copy = std::min(n, size - 1);
        std::memcpy(out, text, static_cast<std::size_t>(copy));
        static_cast<char*>(out)[copy] = '\0';
      }
      if (length) *length = n;
      break;
    }
    case DB_TYPE_BYTES: {
      if (size > 0) {
        std::memset(out, 0, static_cast<std::size_t>(size));
        // An empty value has no bytes (and a null pointer for them).
        const void* blob = sqlite3_column_blob(slot.query, col);
        if (blob && n > 0) std::memcpy(out, blob, static_cast<std::size_t>(std::min(n, size)));
      }
      if (length) *length = size;
      break;
    }
    default: {
      const long long v = std::strtoll(reinterpret_cast<const char*>(text), nullptr, 10);
      const std::int32_t value = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
      std::memcpy(out, &value, sizeof value);
      if (length) *length = 4;
      break;
    }
  }
  return 0;
}

int iDb_Finalize(unsigned dwThread) {
  SlotLock lock(dwThread);
  return FinishQuery(lock.slot());
}

void iDB_GetError(unsigned dwThread, char* out, int size) {
  SlotLock lock(dwThread);
  const std::string& error = lock.slot().error;
  if (error.empty()) return;
  if (out && size > 0) {
    const std::size_t n = std::min<std::size_t>(error.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(out, error.data(), n);
    out[n] = '\0';
  }
  Log(dwThread, "iDB_GetError: %s", error.c_str());
}
