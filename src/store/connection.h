// Inside the store: the connection slots, a slot held for one operation (with
// its lazy open), prepared statements kept per slot, and the busy retry.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/clock.h"

namespace store {

// One connection slot: its handle, its cached statements, the pending query
// of the statement interface and the error text of its last statement.
struct Slot {
  std::recursive_mutex mu;
  sqlite3* db = nullptr;
  bool aside = false;  // set aside for the legacy back end
  bool holding = false;  // a worker holds its writes together (POS_HoldStart)
  bool held = false;     // the write transaction it holds is open
  std::string error;
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  std::unordered_map<const char*, Cached> stmts;
  sqlite3_stmt* query = nullptr;        // pending query of the statement interface
  std::vector<std::string> query_args;  // its bound values, for log lines
  std::string query_sql;
  bool query_row = false;               // a row is available
};

Slot& SlotOf(unsigned dwThread);
// Opens a connection on path with the terminal's settings (synchronous FULL);
// null with *error filled when it fails.
sqlite3* OpenConnection(const std::string& path, bool create, std::string* error);
// Opens a read-only connection on path (POS_iDBOpenReadOnly); null with the
// SQLite code in *code and *error filled when it fails.
sqlite3* OpenReadOnlyConnection(const std::string& path, int busyMs, int* code, std::string* error);
// Closes a slot's connection and everything prepared on it.
void CloseSlot(Slot& slot);

// Holds the slot of a thread for one operation; opens it lazily. db() null
// means the operation takes the legacy back end.
class SlotLock {
 public:
  explicit SlotLock(unsigned dwThread);
  SlotLock(const SlotLock&) = delete;
  SlotLock& operator=(const SlotLock&) = delete;
  sqlite3* db() const { return slot_.aside ? nullptr : slot_.db; }
  Slot& slot() { return slot_; }

 private:
  Slot& slot_;
  std::lock_guard<std::recursive_mutex> lock_;
};

using SqlValue = std::variant<long long, std::string_view>;

// A prepared statement of the slot (kept prepared between uses), with its
// values bound in order; reset when it goes out of scope.
class Stmt {
 public:
  Stmt(SlotLock& lock, const char* sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& Bind(long long value);
  Stmt& Bind(std::string_view text);
  // The value bound last is a secret (a password, its length): Text() shows
  // it as "****".
  Stmt& Secret();
  // One step: SQLITE_ROW, SQLITE_DONE or the error code (kept as the slot's
  // error text). After SQLITE_BUSY the statement can be stepped again.
  int Step();
  // Steps to the end (a statement without rows).
  int Run();
  void Reset();
  // The statement with its values in place ('text' quoted), for log lines.
  std::string Text() const;
  bool ColumnNull(int col) const;
  std::string_view ColumnText(int col) const;
  long long ColumnInt(int col) const;

 private:
  int Prepare();

  Slot& slot_;
  const char* sql_;
  sqlite3_stmt* stmt_ = nullptr;
  bool cached_ = false;
  std::vector<SqlValue> values_;
  std::vector<bool> secret_;  // per value
};

// Renders a statement with '?' replaced by the values, for log lines; the
// values marked in `secret` (when given) as "****".
std::string RenderSql(std::string_view sql, const std::vector<SqlValue>& values,
                      const std::vector<bool>& secret = {});

int BusyLimitMs();

// Repeats attempt() while it answers SQLITE_BUSY, pausing pause_ms between
// tries and calling on_busy() for each busy answer, for at most the busy
// limit; returns the last answer.
template <typename Attempt, typename OnBusy>
int RetryBusy(int pause_ms, Attempt&& attempt, OnBusy&& on_busy) {
  const std::int64_t end = platform::MonotonicMs() + BusyLimitMs();
  for (;;) {
    int rc = attempt();
    if (rc != SQLITE_BUSY) return rc;
    on_busy(rc);
    if (platform::MonotonicMs() >= end) return rc;
    platform::SleepMs(pause_ms);
  }
}

}  // namespace store
