/*
 * Runs SQL on the calling thread's connection slot, reached through SlotLock. iDb_Exec prepares,
 * binds and runs a statement to its end. iDb_Query instead leaves one prepared statement pending
 * in the slot for iDb_Step to advance and iDb_GetData to read, until iDb_Finalize or the next Exec
 * or Query finishes it. Every call that prepares first finishes the slot's pending query, so a
 * slot holds at most one. Failures put SQLite's message in the slot's error text, which
 * iDB_GetError hands out and logs, and steps go through RetryBusy with a log line that shows the
 * statement with its bound values.
 */
#include "store/sql.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "store/connection.h"

using namespace store;

namespace {

// Finishes the pending query of a slot; its error code, or 0.
int FinishQuery(Slot& slot) {
  // No pending query counts as success, so callers may finish without checking first.
  if (!slot.query) return SQLITE_OK;
  int rc = sqlite3_finalize(slot.query);
  slot.query = nullptr;
  // Clearing query_row keeps iDb_GetData from reading a row of a statement that no longer exists.
  slot.query_row = false;
  slot.query_args.clear();
  return rc;
}

void BindArgs(sqlite3_stmt* st, std::initializer_list<DbArg> args, std::vector<SqlValue>* shown) {
  // Indices start at 1, following SQLite's numbering of '?'. Numbers are bound as 64-bit integers
  // and strings as text, and SQLITE_TRANSIENT has SQLite take its own copy of the text.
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
  // If the pending query fails to finish, the new statement is not prepared and that code is
  // returned.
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

}  // namespace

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
        // Any rows the statement yields are stepped past and dropped, so a SELECT run here just
        // executes to its end.
        while ((r = sqlite3_step(st)) == SQLITE_ROW) {
        }
        if (r == SQLITE_DONE) return SQLITE_OK;
        // sqlite3_reset returns the code of the failed step, and that code is what RetryBusy sees.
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
  // The rendered text is kept for iDb_Step's log lines, because the bound values are gone once
  // this call returns.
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
        // On failure the result comes from the reset. A busy reset after rows have already been
        // given is reported as SQLITE_ERROR, and so is a reset that reports no error.
        r = sqlite3_reset(slot.query);
        // Only a query that has not yet given a row can be started again.
        return (r == SQLITE_BUSY && !first) ? SQLITE_ERROR : (r == SQLITE_OK ? SQLITE_ERROR : r);
      },
      [&](int code) { Log(dwThread, "iDb_Step: ERRO %d em sql_exec, query:%s", code, slot.query_sql.c_str()); });
  slot.query_row = rc == SQLITE_ROW;
  // SQLite's ROW and DONE are mapped to DB_ROW (0) and DB_DONE (100).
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
  // An integer target is always 4 bytes, so only 4 bytes are cleared; text and byte targets clear
  // all of size.
  const int zero = type == DB_TYPE_INT ? 4 : size;
  // There is no current row before the first step or after DB_DONE. In that case, and for a column
  // outside 1..column count, -1 is returned, out is cleared and *length is set to -1.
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
        // Example: a 10-character value with size 5 copies 4 characters plus the terminator and
        // sets *length to 10, so a caller detects truncation by *length >= size.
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
      // *length is always size, whatever the stored length, and bytes past the value stay zero.
      if (length) *length = size;
      break;
    }
    default: {
      // The text is read by strtoll and cut to its low 32 bits: "4294967297" gives 1, and text
      // with no leading digits gives 0.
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
  // An empty error text leaves out untouched and logs nothing.
  if (error.empty()) return;
  if (out && size > 0) {
    const std::size_t n = std::min<std::size_t>(error.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(out, error.data(), n);
    out[n] = '\0';
  }
  Log(dwThread, "iDB_GetError: %s", error.c_str());
}
