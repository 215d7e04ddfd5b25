/*
 * Reads and writes the journal tables cmd_answered and host_pending through the calling thread's
 * slot connection. Each call takes the slot lock, prepares one statement, binds its values and
 * steps it with the busy retry. Answers are stored escaped by PosEscape and restored by
 * PosUnescape in RowOf. Writes join a transaction the caller already has open. Without a
 * connection, writes return SQLITE_CANTOPEN, the lookup returns its negative, and the listings
 * come back empty.
 */
#include "store/journal.h"

#include "base/log.h"
#include "store/connection.h"
#include "store/database.h"

using namespace store;

namespace {

// Runs a statement to its end with the busy retry; a failure is logged with
// the statement.
int Run(unsigned dwThread, Stmt& st) {
  auto log = [&](int rc) { Log(dwThread, "Journal: ERRO %d em sql_exec, query:%s", rc, st.Text().c_str()); };
  // The retry's own reporter is silent, so a failure is logged once, by the next line, after the
  // retry has ended.
  const int rc = RetryBusy(25, [&] { return st.Run(); }, [](int) {});
  if (rc != SQLITE_OK) log(rc);
  return rc;
}

// The column indexes must follow the order of the SELECT lists of POS_iJournalGet and
// POS_JournalRows: name 0 through follow_up 9.
JournalRow RowOf(const Stmt& st) {
  JournalRow row;
  row.name = std::string(st.ColumnText(0));
  row.hash = std::string(st.ColumnText(1));
  row.size = st.ColumnInt(2);
  row.mtimeNs = st.ColumnInt(3);
  row.inode = static_cast<std::uint64_t>(st.ColumnInt(4));
  row.device = static_cast<std::uint64_t>(st.ColumnInt(5));
  row.state = static_cast<int>(st.ColumnInt(6));
  const std::string_view answer = st.ColumnText(7);
  // Each escape is two characters for one byte and every other byte is kept, so the text length is
  // enough room. The string is then cut to the count written: "a\0b" is 4 characters and gives 3
  // bytes.
  row.answer.resize(answer.size());
  row.answer.resize(PosUnescape(answer, row.answer.data(), row.answer.size()));
  row.temp = std::string(st.ColumnText(8));
  row.followUp = std::string(st.ColumnText(9));
  return row;
}

}  // namespace

int POS_iJournalPut(unsigned dwThread, const JournalRow& row) {
  SlotLock lock(dwThread);
  if (!lock.db()) return SQLITE_CANTOPEN;
  Stmt st(lock, "INSERT OR REPLACE INTO cmd_answered VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  const std::string answer = PosEscape(row.answer.data(), row.answer.size());
  // The 64-bit unsigned inode and device are bound as signed values and cast back in RowOf.
  st.Bind(row.name).Bind(row.hash).Bind(row.size).Bind(row.mtimeNs).Bind(static_cast<long long>(row.inode));
  st.Bind(static_cast<long long>(row.device)).Bind(row.state).Bind(answer).Bind(row.temp).Bind(row.followUp);
  return Run(dwThread, st);
}

int POS_iJournalGet(unsigned dwThread, const std::string& name, JournalRow* out) {
  SlotLock lock(dwThread);
  // The failure code is negated so that 0 (no row) and 1 (found) stay apart from it.
  if (!lock.db()) return -SQLITE_CANTOPEN;
  Stmt st(lock, "SELECT name, hash, size, mtime, inode, device, state, answer, temp, follow_up FROM cmd_answered "
                "WHERE name = ?");
  st.Bind(name);
  const int rc = RetryBusy(25, [&] { return st.Step(); }, [](int) {});
  // A first step that ends at once means no row for the name; *out is left untouched.
  if (rc == SQLITE_DONE) return 0;
  if (rc != SQLITE_ROW) {
    Log(dwThread, "Journal: ERRO %d em sql_exec, query:%s", rc, st.Text().c_str());
    return -rc;
  }
  *out = RowOf(st);
  return 1;
}

int POS_iJournalWritten(unsigned dwThread, const std::string& name, const std::string& temp) {
  SlotLock lock(dwThread);
  if (!lock.db()) return SQLITE_CANTOPEN;
  Stmt st(lock, "UPDATE cmd_answered SET state = ?, temp = ? WHERE name = ?");
  st.Bind(JOURNAL_WRITTEN).Bind(temp).Bind(name);
  return Run(dwThread, st);
}

int POS_iJournalFollowedUp(unsigned dwThread, const std::string& name) {
  SlotLock lock(dwThread);
  if (!lock.db()) return SQLITE_CANTOPEN;
  Stmt st(lock, "UPDATE cmd_answered SET follow_up = '' WHERE name = ?");
  st.Bind(name);
  return Run(dwThread, st);
}

int POS_iJournalRemove(unsigned dwThread, const std::string& name) {
  SlotLock lock(dwThread);
  if (!lock.db()) return SQLITE_CANTOPEN;
  Stmt st(lock, "DELETE FROM cmd_answered WHERE name = ?");
  st.Bind(name);
  return Run(dwThread, st);
}

int POS_iJournalPendingAtHost(unsigned dwThread, const std::string& name, const PendingAtHost& pending) {
  SlotLock lock(dwThread);
  if (!lock.db()) return SQLITE_CANTOPEN;
  // Both or neither: the pending transaction is recorded once, whenever the
  // answer is given.
  const bool own = sqlite3_get_autocommit(lock.db()) != 0;
  int rc = SQLITE_OK;
  // With a transaction already open (autocommit off), both statements join it and commit or
  // rollback stays with the caller. Otherwise BEGIN IMMEDIATE takes the write lock before the
  // insert.
  if (own) {
    Stmt begin(lock, "BEGIN IMMEDIATE");
    rc = Run(dwThread, begin);
    if (rc != SQLITE_OK) return rc;
  }
  {
    Stmt st(lock, "INSERT INTO host_pending VALUES(?, ?, ?, ?)");
    st.Bind(static_cast<long long>(pending.nsu)).Bind(pending.type).Bind(pending.name).Bind(pending.when);
    rc = Run(dwThread, st);
  }
  if (rc == SQLITE_OK) {
    Stmt st(lock, "UPDATE cmd_answered SET state = ?, follow_up = '' WHERE name = ?");
    st.Bind(JOURNAL_KEPT).Bind(name);
    rc = Run(dwThread, st);
  }
  // Inside the caller's transaction a failure is only returned; undoing it is the caller's choice.
  if (!own) return rc;
  if (rc == SQLITE_OK) {
    Stmt commit(lock, "COMMIT");
    rc = Run(dwThread, commit);
    if (rc == SQLITE_OK) return rc;
  }
  // Reached when the insert, the update or the commit failed: rolling back drops the insert as
  // well, so neither change remains.
  sqlite3_exec(lock.db(), "ROLLBACK", nullptr, nullptr, nullptr);
  return rc;
}

std::vector<PendingAtHost> POS_PendingAtHost(unsigned dwThread) {
  std::vector<PendingAtHost> rows;
  SlotLock lock(dwThread);
  if (!lock.db()) return rows;
  Stmt st(lock, "SELECT nsu, type, name, stamp FROM host_pending ORDER BY rowid");
  int rc;
  // The loop ends on the first result that is not a row. SQLITE_DONE is the normal end; any other
  // code is logged below, and the rows read so far are still returned.
  while ((rc = RetryBusy(25, [&] { return st.Step(); }, [](int) {})) == SQLITE_ROW) {
    PendingAtHost p;
    p.nsu = static_cast<std::uint32_t>(st.ColumnInt(0));
    p.type = std::string(st.ColumnText(1));
    p.name = std::string(st.ColumnText(2));
    p.when = std::string(st.ColumnText(3));
    rows.push_back(std::move(p));
  }
  if (rc != SQLITE_DONE) Log(dwThread, "Journal: ERRO %d em sql_exec, query:%s", rc, st.Text().c_str());
  return rows;
}

std::vector<JournalRow> POS_JournalRows(unsigned dwThread) {
  std::vector<JournalRow> rows;
  SlotLock lock(dwThread);
  if (!lock.db()) return rows;
  Stmt st(lock, "SELECT name, hash, size, mtime, inode, device, state, answer, temp, follow_up FROM cmd_answered "
                "ORDER BY name");
  int rc;
  while ((rc = RetryBusy(25, [&] { return st.Step(); }, [](int) {})) == SQLITE_ROW) rows.push_back(RowOf(st));
  if (rc != SQLITE_DONE) Log(dwThread, "Journal: ERRO %d em sql_exec, query:%s", rc, st.Text().c_str());
  return rows;
}
