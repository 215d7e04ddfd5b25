#include "store/database.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/sysinfo.h"
#include "store/connection.h"
#include "store/convert.h"
#include "base/records.h"
#include "store/recordfile.h"

namespace store {

namespace {

std::array<Slot, POS_DB_SLOTS> g_slots;

// Path of the open database; empty until an open succeeds, so that the lazy
// open of a slot never creates a database of its own.
std::mutex g_path_lock;
std::string g_db_path;

std::atomic<int> g_busy_limit_ms{60000};

// Set by POS_iDBOpenReadOnly: lazy opens of a slot are read-only too, with
// this busy wait.
std::atomic<bool> g_read_only{false};
std::atomic<int> g_read_only_busy_ms{0};

// The URI of a read-only look at the database at path. A running terminal
// keeps the database in WAL mode with its -wal and -shm files beside it: the
// index is opened read-only (readonly_shm), so that nothing of the writer's
// is touched. Without them the database file is all there is, and it is
// read as unchanging (immutable): a read-only connection on a WAL database
// would otherwise make an empty -wal file. A -journal file beside it (a
// writer of a rollback journal at work) leaves the ordinary read locks.
std::string ReadOnlyUri(const std::string& path) {
  std::string uri = "file:";
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      uri += hex;
    } else {
      uri.push_back(c);
    }
  }
  if (platform::FileExists(path + "-wal") && platform::FileExists(path + "-shm")) return uri + "?mode=ro&readonly_shm=1";
  if (platform::FileExists(path + "-journal")) return uri + "?mode=ro";
  return uri + "?mode=ro&immutable=1";
}

std::mutex g_info_lock;
DbVersion g_version{};
bool g_first_run = false;
std::string g_integrity;

std::string DbPath() {
  std::lock_guard<std::mutex> l(g_path_lock);
  return g_db_path;
}

void SetDbPath(const std::string& path) {
  std::lock_guard<std::mutex> l(g_path_lock);
  g_db_path = path;
}

}  // namespace

Slot& SlotOf(unsigned dwThread) { return g_slots[dwThread < POS_DB_SLOTS ? dwThread : POS_DB_SLOTS - 1]; }

int BusyLimitMs() { return g_busy_limit_ms.load(); }

sqlite3* OpenConnection(const std::string& path, bool create, std::string* error) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    *error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return nullptr;
  }
  // Every commit reaches the disk before the write returns.
  sqlite3_exec(db, "PRAGMA synchronous = FULL;", nullptr, nullptr, nullptr);
  // Each connection keeps at most 512 KiB of pages (SQLite's own default is
  // 2 MiB), so the terminal's connections hold 2.5 MiB at most however large
  // the database grows. A transaction's pages (the record tables, the
  // journal's index, the day's statistics) fit well in it, and a larger cache
  // would buy little: in WAL mode a connection drops its cached pages
  // whenever another connection has committed, which here is all the time.
  sqlite3_exec(db, "PRAGMA cache_size = -512;", nullptr, nullptr, nullptr);
  return db;
}

sqlite3* OpenReadOnlyConnection(const std::string& path, int busyMs, int* code, std::string* error) {
  // The -wal and -shm files come and go with the terminal: a look that
  // chose its way just before they went is tried again.
  int rc = SQLITE_CANTOPEN;
  for (int attempt = 0; attempt < 3; ++attempt) {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    rc = sqlite3_open_v2(ReadOnlyUri(path).c_str(), &db, flags, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_busy_timeout(db, busyMs);
      sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      // The first read opens the file for real (header, WAL index).
      rc = sqlite3_exec(db, "PRAGMA query_only = 1; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) return db;
    }
    *error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    if ((rc & 0xff) != SQLITE_CANTOPEN && (rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_CORRUPT) break;
    platform::SleepMs(50);
  }
  *code = rc;
  return nullptr;
}

void CloseSlot(Slot& slot) {
  if (slot.query) {
    sqlite3_finalize(slot.query);
    slot.query = nullptr;
  }
  slot.query_row = false;
  for (auto& [sql, cached] : slot.stmts) sqlite3_finalize(cached.stmt);
  slot.stmts.clear();
  if (slot.db) sqlite3_close(slot.db);
  slot.db = nullptr;
  slot.held = false;
  slot.holding = false;
}

SlotLock::SlotLock(unsigned dwThread) : slot_(SlotOf(dwThread)), lock_(slot_.mu) {
  if (slot_.db || slot_.aside) return;
  const std::string path = DbPath();
  if (path.empty()) return;
  slot_.error.clear();
  if (g_read_only) {
    int code = 0;
    slot_.db = OpenReadOnlyConnection(path, g_read_only_busy_ms, &code, &slot_.error);
  } else {
    slot_.db = OpenConnection(path, false, &slot_.error);
  }
}

Stmt::Stmt(SlotLock& lock, const char* sql) : slot_(lock.slot()), sql_(sql) { slot_.error.clear(); }

Stmt::~Stmt() {
  if (!stmt_) return;
  if (cached_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    auto it = slot_.stmts.find(sql_);
    if (it != slot_.stmts.end()) it->second.in_use = false;
  } else {
    sqlite3_finalize(stmt_);
  }
}

Stmt& Stmt::Bind(long long value) {
  values_.emplace_back(value);
  return *this;
}

Stmt& Stmt::Bind(std::string_view text) {
  values_.emplace_back(text);
  return *this;
}

int Stmt::Prepare() {
  if (stmt_) return SQLITE_OK;
  if (!slot_.db) return SQLITE_MISUSE;
  auto it = slot_.stmts.find(sql_);
  if (it != slot_.stmts.end() && !it->second.in_use) {
    stmt_ = it->second.stmt;
    it->second.in_use = true;
    cached_ = true;
  } else {
    int rc = sqlite3_prepare_v3(slot_.db, sql_, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
    if (rc != SQLITE_OK) {
      slot_.error = sqlite3_errmsg(slot_.db);
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
      return rc;
    }
    if (it == slot_.stmts.end()) {
      slot_.stmts[sql_] = {stmt_, true};
      cached_ = true;
    }
  }
  int index = 1;
  for (const SqlValue& v : values_) {
    if (const long long* n = std::get_if<long long>(&v)) {
      sqlite3_bind_int64(stmt_, index, *n);
    } else {
      std::string_view t = std::get<std::string_view>(v);
      sqlite3_bind_text(stmt_, index, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
    }
    ++index;
  }
  return SQLITE_OK;
}

int Stmt::Step() {
  int rc = Prepare();
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) return rc;
  // The step's error code comes back from the reset; the statement is then
  // ready to be stepped again.
  rc = sqlite3_reset(stmt_);
  if (rc == SQLITE_OK) rc = SQLITE_ERROR;
  slot_.error = sqlite3_errmsg(slot_.db);
  return rc;
}

int Stmt::Run() {
  int rc;
  do rc = Step();
  while (rc == SQLITE_ROW);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

void Stmt::Reset() {
  if (stmt_) sqlite3_reset(stmt_);
}

Stmt& Stmt::Secret() {
  secret_.resize(values_.size(), false);
  if (!secret_.empty()) secret_.back() = true;
  return *this;
}

std::string Stmt::Text() const { return RenderSql(sql_, values_, secret_); }

bool Stmt::ColumnNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::string_view Stmt::ColumnText(int col) const {
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  if (!p) return {};
  return std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

long long Stmt::ColumnInt(int col) const { return sqlite3_column_int64(stmt_, col); }

std::string RenderSql(std::string_view sql, const std::vector<SqlValue>& values, const std::vector<bool>& secret) {
  std::string out;
  std::size_t next = 0;
  for (char c : sql) {
    if (c != '?' || next >= values.size()) {
      out.push_back(c);
      continue;
    }
    const bool hidden = next < secret.size() && secret[next];
    const SqlValue& v = values[next++];
    if (hidden) {
      out += "'****'";
    } else if (const long long* n = std::get_if<long long>(&v)) {
      out += std::to_string(*n);
    } else {
      out.push_back('\'');
      out += std::get<std::string_view>(v);
      out.push_back('\'');
    }
  }
  return out;
}

}  // namespace store

using namespace store;

namespace {

constexpr const char* kDbHeader = "SQLite format 3";  // and its NUL: 16 bytes
constexpr std::size_t kDbHeaderSize = 16;
constexpr const char* kDbVersionText = "POS-DB Versao 1.0   ";

// The 24-character local time text of the C library ("Thu Mar 26 09:51:16 2009").
std::string CTimeText() {
  static const char* kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  platform::LocalTime t = platform::NowLocal();
  char text[64];
  std::snprintf(text, sizeof text, "%s %s%3d %02d:%02d:%02d %d", kDays[(t.weekday % 7 + 7) % 7],
                kMonths[(t.month + 11) % 12], t.day, t.hour, t.minute, t.second, t.year);
  return std::string(text).substr(0, 24);
}

void CopyText(char* dst, std::size_t cap, std::string_view src) {
  const std::size_t n = std::min(cap - 1, src.size());
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// A file whose header is not that of the database is the only copy of
// whatever it holds: it is renamed aside with a time-stamped suffix, with its
// journal companions, and never deleted. False when it cannot be renamed
// (the open then fails and the file stays as it is).
bool RenameAside(unsigned dwThread, const std::string& path) {
  platform::LocalTime t = platform::NowLocal();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, ".%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  std::string target = path + stamp;
  for (int n = 1; platform::FileExists(target); ++n) target = path + stamp + "-" + std::to_string(n);
  if (!platform::RenamePath(path, target)) {
    Log(dwThread, "POS_iDBOpen: %s nao e um banco de dados e nao pode ser renomeado para %s", path.c_str(),
        target.c_str());
    return false;
  }
  Log(dwThread, "POS_iDBOpen: %s nao e um banco de dados, renomeado para %s", path.c_str(), target.c_str());
  for (const char* companion : {"-wal", "-shm", "-journal"}) {
    if (platform::FileExists(path + companion)) platform::RenamePath(path + companion, target + companion);
  }
  return true;
}

// Checks the first bytes of an existing, non-empty file. 0 when it is a
// database (or absent or empty) or a foreign file renamed aside, 1 after a
// logged failure to read it or to rename a foreign file.
int CheckHeader(unsigned dwThread, const std::string& path, bool* first_run) {
  const std::int64_t size = platform::FileSize(path);
  *first_run = size < 0;
  if (size <= 0) return 0;
  std::string head;
  if (!platform::ReadFileAt(path, 0, kDbHeaderSize, &head)) {
    if (!platform::IsRegularFile(path)) {
      Log(dwThread, "POS_iDBOpen: Falha ao abrir %s", path.c_str());
    } else {
      Log(dwThread, "POS_iDBOpen: Falha ao ler %s", path.c_str());
    }
    return 1;
  }
  // A file shorter than the header cannot be a database either.
  if (head.size() < kDbHeaderSize || std::memcmp(head.data(), kDbHeader, kDbHeaderSize) != 0)
    return RenameAside(dwThread, path) ? 0 : 1;
  return 0;
}

// Runs a statement on slot 0 outside the record operations (open only).
int Exec(sqlite3* db, const char* sql, std::string* error) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK && error) *error = msg ? msg : sqlite3_errstr(rc);
  sqlite3_free(msg);
  return rc;
}

// Reads the version row: 0 with a row read, another code otherwise.
int ReadVersion(sqlite3* db, DbVersion* v, bool* have_row) {
  *have_row = false;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT db_version, db_major, db_minor, db_created, prog_version FROM db_version", -1,
                              &st, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) {
    *have_row = true;
    auto text = [&](int col) {
      const unsigned char* p = sqlite3_column_text(st, col);
      return std::string_view(p ? reinterpret_cast<const char*>(p) : "");
    };
    CopyText(v->db_version, sizeof v->db_version, text(0));
    v->db_major = sqlite3_column_int(st, 1);
    v->db_minor = sqlite3_column_int(st, 2);
    CopyText(v->db_created, sizeof v->db_created, text(3));
    CopyText(v->prog_version, sizeof v->prog_version, text(4));
    rc = SQLITE_OK;
  } else if (rc == SQLITE_DONE) {
    rc = SQLITE_OK;
  }
  sqlite3_finalize(st);
  return rc;
}

int InsertVersion(sqlite3* db, DbVersion* v) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, "INSERT INTO db_version VALUES(?, ?, ?, ?, ?)", -1, &st, nullptr);
  if (rc != SQLITE_OK) return rc;
  const std::string created = CTimeText();
  sqlite3_bind_text(st, 1, kDbVersionText, -1, SQLITE_STATIC);
  sqlite3_bind_int(st, 2, 1);
  sqlite3_bind_int(st, 3, 0);
  sqlite3_bind_text(st, 4, created.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 5, PROG_VERSION, -1, SQLITE_STATIC);
  rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return rc;
  CopyText(v->db_version, sizeof v->db_version, kDbVersionText);
  v->db_major = 1;
  v->db_minor = 0;
  CopyText(v->db_created, sizeof v->db_created, created);
  CopyText(v->prog_version, sizeof v->prog_version, PROG_VERSION);
  return SQLITE_OK;
}

std::string IntegrityCheck(sqlite3* db) {
  std::string result;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check;", -1, &st, nullptr) != SQLITE_OK) return sqlite3_errmsg(db);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const unsigned char* p = sqlite3_column_text(st, 0);
    if (!result.empty()) result += "; ";
    result += p ? reinterpret_cast<const char*>(p) : "";
  }
  if (rc != SQLITE_DONE) result = sqlite3_errmsg(db);
  sqlite3_finalize(st);
  return result;
}

// Whether the record tables and their indexes are all there.
bool HasRecordTables(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  int count = 0;
  if (sqlite3_prepare_v2(db,
                         "SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                         "('files_pos', 'files_pos_idx', 'files_ini', 'files_ini_idx')",
                         -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    count = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  return count == 4;
}

// Locks every slot for the open, in slot order.
struct AllSlots {
  AllSlots() {
    for (unsigned i = 0; i < POS_DB_SLOTS; ++i) SlotOf(i).mu.lock();
  }
  ~AllSlots() {
    for (unsigned i = POS_DB_SLOTS; i-- > 0;) SlotOf(i).mu.unlock();
  }
  AllSlots(const AllSlots&) = delete;
  AllSlots& operator=(const AllSlots&) = delete;
};

}  // namespace

int POS_iDBOpen(unsigned dwThread, const char* name) {
  AllSlots hold;
  for (unsigned i = 0; i < POS_DB_SLOTS; ++i) CloseSlot(SlotOf(i));
  SetDbPath("");
  g_read_only = false;
  const std::string path = POS_StoreDir() + (name && *name ? name : POS_DB_NAME);

  bool first_run = false;
  if (CheckHeader(dwThread, path, &first_run) != 0) return 1;
  // SQLite would make a new database 0644 less the file-creation mask: in a
  // directory shared with a group (mask 0007) the group could not write it,
  // nor the -wal and -shm files, which take the database's mode. Made here
  // with every bit the mask leaves, it is opened as an empty database.
  if (first_run) platform::CreateEmptyFile(path);

  Slot& main = SlotOf(0);
  DbVersion version{};
  bool ready = false;
  bool converted = false;
  for (int attempt = 0; attempt < 3 && !ready; ++attempt) {
    std::string error;
    main.db = OpenConnection(path, true, &error);
    if (!main.db) {
      Log(dwThread, "POS_iDBOpen: Falha '%s' ao abrir %s", error.c_str(), path.c_str());
      return 1;
    }
    // The schema work of the open waits for whoever reads the file at that
    // moment (a status look, the sqlite3 tool): a create refused as busy
    // would leave the database without one of its tables for good.
    sqlite3_busy_timeout(main.db, BusyLimitMs());
    bool have_row = false;
    if (ReadVersion(main.db, &version, &have_row) == SQLITE_OK && have_row && version.db_major == 1 &&
        version.db_minor == 0) {
      ready = true;
      break;
    }
    if (Exec(main.db,
             "CREATE TABLE db_version(db_version CHAR(20), db_major INTEGER, db_minor INTEGER, db_created DATETIME, "
             "prog_version CHAR(20))",
             nullptr) == SQLITE_OK) {
      int rc = InsertVersion(main.db, &version);
      if (rc != SQLITE_OK)
        Log(dwThread, "POS_iDBOpen: Falha %s ao executar %s", sqlite3_errmsg(main.db),
            "INSERT INTO db_version VALUES(...)");
      SetDbPath(path);
      ConvertFilesV1(0);
      converted = true;
      ready = true;
      break;
    }
    const char* kDrop = "DROP TABLE db_version";
    if (Exec(main.db, kDrop, &error) != SQLITE_OK) {
      Log(dwThread, "POS_iDBOpen: Falha %s ao executar %s", error.c_str(), kDrop);
      CloseSlot(main);
      return 1;
    }
    CloseSlot(main);
  }
  if (!ready) {
    Log(dwThread, "POS_iDBOpen: Falha ao criar db_version em %s", path.c_str());
    CloseSlot(main);
    return 1;
  }

  // A start stopped between the version row and the record tables left a
  // database without them: their creation (and the conversion of the older
  // files it goes with) is done now.
  if (!converted && !HasRecordTables(main.db)) {
    Log(dwThread, "POS_iDBOpen: tabelas de registros ausentes em %s, criando", path.c_str());
    SetDbPath(path);
    ConvertFilesV1(0);
  }

  // The journal of answered commands (store/journal.h), in every database.
  {
    std::string error;
    const char* kJournal =
        "CREATE TABLE IF NOT EXISTS cmd_answered(name TEXT PRIMARY KEY, hash TEXT, size INTEGER, mtime INTEGER, "
        "inode INTEGER, device INTEGER, state INTEGER, answer TEXT, temp TEXT, follow_up TEXT) WITHOUT ROWID";
    if (Exec(main.db, kJournal, &error) != SQLITE_OK)
      Log(dwThread, "POS_iDBOpen: Falha %s ao executar %s", error.c_str(), kJournal);
    // The transactions left pending at the host (store/journal.h).
    const char* kPending = "CREATE TABLE IF NOT EXISTS host_pending(nsu INTEGER, type TEXT, name TEXT, stamp TEXT)";
    if (Exec(main.db, kPending, &error) != SQLITE_OK)
      Log(dwThread, "POS_iDBOpen: Falha %s ao executar %s", error.c_str(), kPending);
  }

  // Start-up checks; none of them fails the open.
  std::string integrity = IntegrityCheck(main.db);
  if (integrity != "ok") Log(dwThread, "POS_iDBOpen: integrity_check: %s", integrity.c_str());
  Exec(main.db, "PRAGMA journal_mode = WAL;", nullptr);
  Exec(main.db, "VACUUM;", nullptr);
  // From here on a busy database is retried (and logged) by each write.
  sqlite3_busy_timeout(main.db, 0);

  SetDbPath(path);
  for (unsigned i = 1; i < POS_DB_SLOTS; ++i) {
    Slot& s = SlotOf(i);
    std::string error;
    if (!s.db) s.db = OpenConnection(path, false, &error);
    if (!s.db) Log(dwThread, "POS_iDBOpen: Falha '%s' ao abrir %s", error.c_str(), path.c_str());
  }
  POS_CacheClear();
  {
    std::lock_guard<std::mutex> l(g_info_lock);
    g_version = version;
    g_first_run = first_run;
    g_integrity = integrity;
  }
  return 0;
}

int POS_iDBOpenReadOnly(unsigned dwThread, int busyMs, std::string* error) {
  AllSlots hold;
  for (unsigned i = 0; i < POS_DB_SLOTS; ++i) CloseSlot(SlotOf(i));
  SetDbPath("");
  const std::string path = POS_StoreDir() + POS_DB_NAME;
  platform::FileStat st;
  if (!platform::StatEntry(path, &st) || !st.regular) {
    *error = "sem banco de dados " + path;
    return 1;
  }
  g_read_only = true;
  g_read_only_busy_ms = busyMs;
  int code = 0;
  Slot& slot = SlotOf(dwThread);
  slot.error.clear();
  slot.db = OpenReadOnlyConnection(path, busyMs, &code, error);
  if (!slot.db) return code;
  SetDbPath(path);
  POS_CacheClear();
  return 0;
}

void POS_DBClose(int slot) {
  if (slot == -1) {
    for (unsigned i = 0; i < POS_DB_SLOTS; ++i) POS_DBClose(static_cast<int>(i));
    return;
  }
  if (slot < 0 || slot >= POS_DB_SLOTS) return;
  Slot& s = SlotOf(static_cast<unsigned>(slot));
  std::lock_guard<std::recursive_mutex> l(s.mu);
  CloseSlot(s);
}

DbVersion POS_DbVersion() {
  std::lock_guard<std::mutex> l(g_info_lock);
  return g_version;
}

bool POS_bFirstRun() {
  std::lock_guard<std::mutex> l(g_info_lock);
  return g_first_run;
}

std::string POS_IntegrityResult() {
  std::lock_guard<std::mutex> l(g_info_lock);
  return g_integrity;
}

const char* POS_SqliteVersion() { return sqlite3_libversion(); }

namespace {

// Opens the held transaction of a slot that holds and has none open.
void OpenHeld(unsigned dwThread, SlotLock& lock) {
  Slot& slot = lock.slot();
  if (!slot.holding || slot.held || !lock.db() || !sqlite3_get_autocommit(lock.db())) return;
  Stmt begin(lock, "BEGIN IMMEDIATE");
  const int rc = RetryBusy(25, [&] { return begin.Run(); }, [](int) {});
  if (rc != SQLITE_OK) {
    // Without it every write stands on its own, as without holding.
    Log(dwThread, "POS_HoldStart: ERRO %d em sql_exec, query:%s", rc, begin.Text().c_str());
    return;
  }
  slot.held = true;
}

}  // namespace

void POS_HoldStart(unsigned dwThread) {
  SlotLock lock(dwThread);
  lock.slot().holding = true;
  OpenHeld(dwThread, lock);
}

void POS_HoldResume(unsigned dwThread) {
  SlotLock lock(dwThread);
  OpenHeld(dwThread, lock);
}

int POS_iHoldCommit(unsigned dwThread) {
  SlotLock lock(dwThread);
  Slot& slot = lock.slot();
  if (!slot.held) return 0;
  slot.held = false;
  if (!lock.db()) return 0;
  int rc;
  {
    Stmt commit(lock, "COMMIT");
    rc = RetryBusy(25, [&] { return commit.Run(); }, [](int) {});
    if (rc == SQLITE_OK) return 0;
    Log(dwThread, "POS_iHoldCommit: ERRO %d em sql_exec, query:%s (%s), nada foi gravado", rc, commit.Text().c_str(),
        slot.error.c_str());
  }
  sqlite3_exec(lock.db(), "ROLLBACK", nullptr, nullptr, nullptr);
  // What the cache was given was not stored: it is read again.
  POS_CacheClear();
  return rc;
}

int POS_iHoldEnd(unsigned dwThread) {
  const int rc = POS_iHoldCommit(dwThread);
  SlotLock lock(dwThread);
  lock.slot().holding = false;
  return rc;
}

void POS_KillPoint(const char* step) {
  static const std::string wanted = platform::EnvironmentValue("ZOLT_KILL_AT");
  if (!wanted.empty() && wanted == step) platform::KillSelf();
}

int POS_iWriteCheck(unsigned dwThread) {
  SlotLock lock(dwThread);
  if (!lock.db()) return SQLITE_CANTOPEN;
  // Inside a write transaction the lock is held already.
  if (!sqlite3_get_autocommit(lock.db())) return SQLITE_OK;
  Stmt begin(lock, "BEGIN IMMEDIATE");
  const int rc = RetryBusy(25, [&] { return begin.Run(); }, [](int) {});
  if (rc != SQLITE_OK) {
    Log(dwThread, "POS_iWriteCheck: ERRO %d em sql_exec, query:%s", rc, begin.Text().c_str());
    return rc;
  }
  sqlite3_exec(lock.db(), "ROLLBACK", nullptr, nullptr, nullptr);
  return SQLITE_OK;
}

bool POS_bInTransaction(unsigned dwThread) {
  SlotLock lock(dwThread);
  return lock.db() && !sqlite3_get_autocommit(lock.db());
}

void POS_SetBusyLimitMs(int ms) { g_busy_limit_ms.store(ms); }
int POS_BusyLimitMs() { return g_busy_limit_ms.load(); }

PosLegacyScope::PosLegacyScope(unsigned dwThread) : slot_(dwThread) {
  Slot& s = SlotOf(slot_);
  std::lock_guard<std::recursive_mutex> l(s.mu);
  s.aside = true;
}

PosLegacyScope::~PosLegacyScope() {
  Slot& s = SlotOf(slot_);
  std::lock_guard<std::recursive_mutex> l(s.mu);
  s.aside = false;
}

std::string PosEscape(const void* data, std::size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(length + length / 8 + 4);
  for (std::size_t i = 0; i < length; ++i) {
    switch (p[i]) {
      case '\0': out += "\\0"; break;
      case '\'': out += "\\."; break;
      case '\\': out += "\\\\"; break;
      default: out.push_back(static_cast<char>(p[i]));
    }
  }
  return out;
}

std::size_t PosUnescape(std::string_view text, void* out, std::size_t capacity) {
  unsigned char* dst = static_cast<unsigned char*>(out);
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size() && n < capacity; ++i) {
    char c = text[i];
    if (c != '\\') {
      dst[n++] = static_cast<unsigned char>(c);
      continue;
    }
    if (++i >= text.size()) break;
    switch (text[i]) {
      case '0': dst[n++] = '\0'; break;
      case '.': dst[n++] = '\''; break;
      case '\\': dst[n++] = '\\'; break;
      default: break;  // an unknown escape drops both characters
    }
  }
  return n;
}
