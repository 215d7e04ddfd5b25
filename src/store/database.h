// The database file "zolt_pdv.pos": open with the schema check and creation,
// one connection per thread slot (0-4, the thread index), close; the version
// record read at start-up; the first-run mark; the escaping that keeps record
// bytes and setting values as text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr const char* POS_DB_NAME = "zolt_pdv.pos";
constexpr int POS_DB_SLOTS = 5;

// Version row of the database, as read (or written) by the open.
struct DbVersion {
  char db_version[21];
  int db_major;
  int db_minor;
  char db_created[25];
  char prog_version[21];
};

// Opens the database in the store directory (name null: "zolt_pdv.pos"):
// closes every slot, checks the file header (a foreign file is renamed aside;
// when it cannot be, the open fails and the file is left alone),
// reads or creates the version row (a new one runs the conversion of older
// installations), runs the start-up checks and opens every slot. 0, or 1 when
// it failed (the reason is logged).
int POS_iDBOpen(unsigned dwThread, const char* name);
// Opens the database of the store directory for reading only, into the slot
// of dwThread, to look at a terminal's data from another process while it may
// be running: nothing is checked, created, converted or written. No file
// appears beside the database (one in WAL mode without its -wal file is read
// as it is on disk), the shared-memory index of a running terminal is only
// read, the connection never checkpoints, and a busy database is waited for
// at most busyMs per statement. Slots opened lazily afterwards are read-only
// as well, until the next POS_iDBOpen. 0; 1 when there is no database file
// (or it is not a regular file); otherwise the SQLite code, with the reason
// in *error.
int POS_iDBOpenReadOnly(unsigned dwThread, int busyMs, std::string* error);
// Closes slot 0..4, or all of them with -1; other values do nothing.
void POS_DBClose(int slot);

// The version row of the last successful open.
DbVersion POS_DbVersion();
// True when the last open found no database file (a first run).
bool POS_bFirstRun();
// Library version text, for the configuration log.
const char* POS_SqliteVersion();
// Result of "PRAGMA integrity_check" at the last open ("ok" when sound).
std::string POS_IntegrityResult();

// A worker's writes held together: while a thread holds, its record and
// setting writes join one write transaction on its slot, stored as one commit
// at the points it chooses (before a request leaves, before it waits, at its
// end). No other connection writes while one is open, so a holder commits
// before anything that may wait long.
// Starts holding on the slot of dwThread and opens the transaction (unless
// one is already open on it, which the writes then join).
void POS_HoldStart(unsigned dwThread);
// Commits what is held; the next POS_HoldResume opens a new transaction. 0
// when nothing was held or it is stored; else the SQLite code, logged, with
// nothing of it stored (the record cache forgets it).
int POS_iHoldCommit(unsigned dwThread);
// Opens the transaction again after a commit, when the slot holds.
void POS_HoldResume(unsigned dwThread);
// Commits what is held and stops holding; POS_iHoldCommit's result.
int POS_iHoldEnd(unsigned dwThread);
// A fault-injection point of the store: the process is killed (SIGKILL)
// when it reaches the point ZOLT_KILL_AT names in its environment, so that
// a test can stop the terminal at an exact step of a transaction (after its
// NSU is committed, after its request left, after the answer came, after the
// answer is stored). Without the variable it does nothing.
void POS_KillPoint(const char* step);

// Whether a write could be made now on the slot of dwThread: the database's
// write lock is taken and let go at once (nothing is written or synced). 0,
// or the SQLite code (logged) of the refusal.
int POS_iWriteCheck(unsigned dwThread);
// Whether the slot of dwThread is inside a write transaction.
bool POS_bInTransaction(unsigned dwThread);

// How long a statement is repeated while the database answers busy before the
// busy code (5) is returned; 60 000 ms unless changed (tests shorten it).
void POS_SetBusyLimitMs(int ms);
int POS_BusyLimitMs();

// While it lives, the slot of dwThread is treated as having no connection, so
// record and setting operations on it take the legacy back end (used to read
// the files of older installations). The connection is put back afterwards.
class PosLegacyScope {
 public:
  explicit PosLegacyScope(unsigned dwThread);
  ~PosLegacyScope();
  PosLegacyScope(const PosLegacyScope&) = delete;
  PosLegacyScope& operator=(const PosLegacyScope&) = delete;

 private:
  unsigned slot_;
};

// Record bytes as stored text: NUL becomes "\0", the apostrophe "\." and the
// backslash "\\"; every other byte is kept.
std::string PosEscape(const void* data, std::size_t length);
// The reverse, writing at most `capacity` bytes; a backslash followed by any
// other character drops both. Returns the number of bytes written.
std::size_t PosUnescape(std::string_view text, void* out, std::size_t capacity);
