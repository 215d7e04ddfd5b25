#include "store/recordfile.h"

#include <array>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/log.h"
#include "store/connection.h"
#include "store/database.h"
#include "store/legacy.h"

using namespace store;

namespace {

// ---------------------------------------------------------------------------
// Record cache: 2 500 entries shared by every thread. One lock makes each
// lookup-and-copy and each change atomic, so that no reader copies an entry
// that another thread is reusing. Each file has a generation, moved on by
// every eviction: a reader that fetched a record from the database puts it in
// only when no eviction of its file came in between (a record deleted
// meanwhile would otherwise come back from the cache).

class RecordCache {
 public:
  static constexpr int kEntries = 2500;

  RecordCache() : entries_(kEntries) { ResetFree(); }

  // True with the record copied when it is cached with this length; an entry
  // of another length is evicted.
  bool Get(int file, int recno, int length, void* out) {
    std::lock_guard<std::mutex> l(mu_);
    auto it = index_.find(Key(file, recno));
    if (it == index_.end()) return false;
    Entry& e = entries_[static_cast<std::size_t>(it->second)];
    if (e.length != length) {
      Free(it);
      return false;
    }
    std::memcpy(out, e.data.data(), static_cast<std::size_t>(length));
    return true;
  }

  // Generation of a file's entries, taken by a reader before it asks the
  // database.
  std::uint64_t Generation(int file) {
    std::lock_guard<std::mutex> l(mu_);
    return gen_[GenIndex(file)];
  }

  // Puts a record just written in, replacing what is cached for it.
  void PutWritten(int file, int recno, int length, const void* data) { Put(file, recno, length, data, true, 0); }

  // Puts a record read from the database in, only when nothing is cached for
  // it (a read must not overwrite a newer write) and the file has not been
  // evicted since `generation` was taken.
  void PutRead(int file, int recno, int length, const void* data, std::uint64_t generation) {
    Put(file, recno, length, data, false, generation);
  }

  void Evict(int file, int recno) {
    std::lock_guard<std::mutex> l(mu_);
    ++gen_[GenIndex(file)];
    auto it = index_.find(Key(file, recno));
    if (it != index_.end()) Free(it);
  }

  void EvictFile(int file) {
    std::lock_guard<std::mutex> l(mu_);
    ++gen_[GenIndex(file)];
    for (auto it = index_.begin(); it != index_.end();) {
      if (entries_[static_cast<std::size_t>(it->second)].file == file) {
        it = Free(it);
      } else {
        ++it;
      }
    }
  }

  void Clear() {
    std::lock_guard<std::mutex> l(mu_);
    for (std::uint64_t& g : gen_) ++g;
    for (Entry& e : entries_) e = Entry{};
    index_.clear();
    ResetFree();
  }

 private:
  // Nothing is cached when no entry is free.
  void Put(int file, int recno, int length, const void* data, bool replace, std::uint64_t generation) {
    std::lock_guard<std::mutex> l(mu_);
    if (!replace && gen_[GenIndex(file)] != generation) return;
    auto it = index_.find(Key(file, recno));
    int slot;
    if (it != index_.end()) {
      if (!replace) return;
      slot = it->second;
    } else {
      if (free_.empty()) return;
      slot = free_.back();
      free_.pop_back();
      index_.emplace(Key(file, recno), slot);
    }
    Entry& e = entries_[static_cast<std::size_t>(slot)];
    e.file = file;
    e.recno = recno;
    e.length = length;
    e.data.assign(static_cast<const char*>(data), static_cast<std::size_t>(length));
  }

  struct Entry {
    std::int32_t file = 0;  // 0 with recno 0: free
    std::int32_t recno = 0;
    std::int32_t length = 0;
    std::string data;
  };
  using Index = std::unordered_map<std::uint64_t, int>;

  static std::size_t GenIndex(int file) { return static_cast<std::size_t>(file) % kFiles; }

  static std::uint64_t Key(int file, int recno) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(file)) << 32) | static_cast<std::uint32_t>(recno);
  }

  Index::iterator Free(Index::iterator it) {
    Entry& e = entries_[static_cast<std::size_t>(it->second)];
    e = Entry{};
    free_.push_back(it->second);
    return index_.erase(it);
  }

  // Free entries are taken lowest index first.
  void ResetFree() {
    free_.clear();
    for (int i = kEntries - 1; i >= 0; --i) free_.push_back(i);
  }

  static constexpr std::size_t kFiles = 128;  // record files are 1..99

  std::mutex mu_;
  std::array<std::uint64_t, kFiles> gen_{};
  std::vector<Entry> entries_;
  Index index_;
  std::vector<int> free_;
};

RecordCache& Cache() {
  static RecordCache cache;
  return cache;
}

std::string g_store_dir;  // set once at start-up, before other threads run

bool ValidFile(int file) { return file >= 1 && file <= 99; }

// Runs a one-row query with the busy retry; each failure logged with `what`.
int QueryOne(Stmt& st, unsigned dwThread, int pause_ms, const char* what) {
  auto log = [&](int rc) { Log(dwThread, "%s: ERRO %d em sql_exec, query:%s", what, rc, st.Text().c_str()); };
  int rc = RetryBusy(pause_ms, [&] { return st.Step(); }, log);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    if (rc != SQLITE_BUSY) log(rc);
  }
  return rc;
}

// Ends a write transaction that failed part-way.
void Rollback(SlotLock& lock) { sqlite3_exec(lock.db(), "ROLLBACK", nullptr, nullptr, nullptr); }

}  // namespace

void POS_CacheEvict(int file, int recno) { Cache().Evict(file, recno); }
void POS_CacheEvictFile(int file) { Cache().EvictFile(file); }
void POS_CacheClear() { Cache().Clear(); }

int POS_iSetStoreDir(const std::string& dir) {
  if (dir.size() > 246) return POS_BADPARAM;
  g_store_dir = dir;
  if (!g_store_dir.empty() && g_store_dir.back() != '/') g_store_dir.push_back('/');
  return 0;
}

const std::string& POS_StoreDir() { return g_store_dir; }

int POS_iFileLastRecno(unsigned dwThread, int file, int* next) {
  if (!ValidFile(file)) return POS_BADPARAM;
  SlotLock lock(dwThread);
  if (!lock.db()) return 0;
  Stmt st(lock, "SELECT MAX(recno) FROM files_pos WHERE file_num = ?");
  st.Bind(file);
  int rc = QueryOne(st, dwThread, 50, "POS_iFileLastRecno");
  if (rc == SQLITE_ROW) {
    *next = st.ColumnNull(0) ? 0 : static_cast<int>(st.ColumnInt(0)) + 1;
    return 0;
  }
  if (rc == SQLITE_DONE) {
    *next = 0;
    return 0;
  }
  return rc;
}

int POS_iFileSize(unsigned dwThread, int file, long* bytes) {
  if (!ValidFile(file)) return POS_BADPARAM;
  SlotLock lock(dwThread);
  if (!lock.db()) return LegacyFileSize(file, bytes);
  Stmt st(lock, "SELECT SUM(rec_len) FROM files_pos WHERE file_num = ?");
  st.Bind(file);
  int rc = QueryOne(st, dwThread, 50, "POS_iFileSize");
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
    *bytes = (rc == SQLITE_ROW && !st.ColumnNull(0)) ? static_cast<long>(st.ColumnInt(0)) : 0;
    return 0;
  }
  return rc;
}

int POS_iFileDel(unsigned dwThread, int file) {
  if (file < 0 || file > 100) return POS_BADPARAM;
  SlotLock lock(dwThread);
  if (!lock.db()) return LegacyFileDel(file);
  Stmt st(lock, "DELETE FROM files_pos WHERE file_num = ?");
  st.Bind(file);
  auto log = [&](int rc) { Log(dwThread, "POS_iFileDel: ERRO %d em sql_exec, query:%s", rc, st.Text().c_str()); };
  int rc = RetryBusy(25, [&] { return st.Run(); }, log);
  if (rc != SQLITE_OK && rc != SQLITE_BUSY) log(rc);
  // The file's records are gone: so are their cached copies.
  Cache().EvictFile(file);
  return rc;
}

int POS_iFileInit(unsigned dwThread) {
  SlotLock lock(dwThread);
  if (!lock.db()) return LegacyFileInit();
  Stmt st(lock, "DELETE FROM files_pos");
  auto log = [&](int rc) { Log(dwThread, "POS_iFileInit: ERRO %d em sql_exec, query:%s", rc, st.Text().c_str()); };
  int rc = RetryBusy(25, [&] { return st.Run(); }, log);
  if (rc != SQLITE_OK && rc != SQLITE_BUSY) log(rc);
  Cache().Clear();
  return rc;
}

int POS_iFileRead(unsigned dwThread, int file, int recno, int length, void* buffer) {
  if (!ValidFile(file) || recno < 0 || length < 0 || (length > 0 && !buffer)) return POS_BADPARAM;
  SlotLock lock(dwThread);
  if (!lock.db()) return LegacyFileRead(file, static_cast<long long>(recno) * length, length, buffer);
  if (Cache().Get(file, recno, length, buffer)) return 0;
  const std::uint64_t generation = Cache().Generation(file);

  std::memset(buffer, 0, static_cast<std::size_t>(length));
  Stmt st(lock, "SELECT file_data FROM files_pos WHERE file_num = ? AND recno = ?");
  st.Bind(file).Bind(recno);
  int rc = QueryOne(st, dwThread, 100, "POS_iFileRead");
  if (rc == SQLITE_ROW) {
    PosUnescape(st.ColumnText(0), buffer, static_cast<std::size_t>(length));
  } else if (rc != SQLITE_DONE) {
    return rc;
  }
  // A missing record reads as zero bytes; that is cached as well, and the
  // next write of it replaces the entry.
  Cache().PutRead(file, recno, length, buffer, generation);
  return 0;
}

int POS_iFileWrite(unsigned dwThread, int file, int recno, int length, const void* buffer) {
  if (!ValidFile(file) || recno < 0 || length < 0 || (length > 0 && !buffer)) return POS_BADPARAM;
  SlotLock lock(dwThread);
  if (!lock.db()) return LegacyFileWrite(file, static_cast<long long>(recno) * length, length, buffer);

  // The write lock of the database is taken first, so that the lookup and the
  // write below are one step for every other connection (no second row for
  // a record) and writers put their bytes in the cache in the order of their
  // writes.
  // Inside a transaction the caller opened (one initialization response is
  // stored as a whole), the write joins it.
  const bool own = sqlite3_get_autocommit(lock.db()) != 0;
  Stmt begin(lock, "BEGIN IMMEDIATE");
  auto log1 = [&](int rc, const Stmt& s) {
    Log(dwThread, "POS_iFileWrite: ERRO 1 %d em sql_exec, query:%s", rc, s.Text().c_str());
  };
  int rc = own ? RetryBusy(25, [&] { return begin.Run(); }, [&](int code) { log1(code, begin); }) : SQLITE_OK;
  if (rc != SQLITE_OK) {
    if (rc != SQLITE_BUSY) log1(rc, begin);
    return rc;
  }
  Cache().PutWritten(file, recno, length, buffer);

  auto fail = [&](int code) {
    if (own) Rollback(lock);
    Cache().Evict(file, recno);
    return code;
  };
  bool exists = false;
  {
    Stmt st(lock, "SELECT file_data FROM files_pos WHERE file_num = ? AND recno = ?");
    st.Bind(file).Bind(recno);
    rc = RetryBusy(25, [&] { return st.Step(); }, [](int) {});
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      log1(rc, st);
      return fail(rc);
    }
    exists = rc == SQLITE_ROW;
  }

  const std::string data = PosEscape(buffer, static_cast<std::size_t>(length));
  auto log2 = [&](int code, const Stmt& s) {
    Log(dwThread, "POS_iFileWrite: ERRO 2 %d em sql_exec, query:%s", code, s.Text().c_str());
  };
  {
    Stmt st(lock, exists ? "UPDATE files_pos SET file_data = ?, rec_len = ? WHERE file_num = ? AND recno = ?"
                         : "INSERT INTO files_pos VALUES(?, ?, ?, ?)");
    if (exists) {
      st.Bind(data).Bind(length).Bind(file).Bind(recno);
    } else {
      st.Bind(file).Bind(recno).Bind(data).Bind(length);
    }
    rc = RetryBusy(25, [&] { return st.Run(); }, [&](int code) { log2(code, st); });
    if (rc != SQLITE_OK) {
      if (rc != SQLITE_BUSY) log2(rc, st);
      return fail(rc);
    }
  }
  if (!own) return 0;
  Stmt commit(lock, "COMMIT");
  rc = RetryBusy(25, [&] { return commit.Run(); }, [&](int code) { log2(code, commit); });
  if (rc != SQLITE_OK) {
    if (rc != SQLITE_BUSY) log2(rc, commit);
    return fail(rc);
  }
  return 0;
}

std::uint16_t POS_iFileRecords(unsigned dwThread, int file, int record_length) {
  if (!ValidFile(file)) return 0;
  if (file == 9 || file == 10 || file == 12) {
    int next = 0;
    if (POS_iFileLastRecno(dwThread, file, &next) != 0) return 0;
    return static_cast<std::uint16_t>(next);
  }
  if (record_length == 0) {
    switch (file) {
      case 1: record_length = 74; break;
      case 2: record_length = 281; break;
      case 4: record_length = 69; break;
      case 5: record_length = 2; break;
      case 6: record_length = 38; break;
      case 7: record_length = 21; break;
      case 8: record_length = 37; break;
      case 14: record_length = 24; break;
      default: return 0;
    }
  }
  if (record_length < 0) return 0;
  long size = 0;
  if (POS_iFileSize(dwThread, file, &size) != 0 || size <= 0) return 0;
  return static_cast<std::uint16_t>(size / record_length);
}

bool ReadEveryRecord(unsigned dwThread, int file, int length) {
  std::vector<char> buf(static_cast<std::size_t>(length));
  const int count = POS_iFileRecords(dwThread, file, length);
  for (int i = 0; i < count; ++i)
    if (POS_iFileRead(dwThread, file, i, length, buf.data()) != 0) return false;
  return true;
}
