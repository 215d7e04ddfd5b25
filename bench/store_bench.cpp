// Record and setting operations of the store against a bare SQLite
// insert/select of the same size, on the same kind of file (WAL, synchronous
// FULL), in the same run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "base/state.h"
#include "store/database.h"
#include "store/recordfile.h"
#include "store/settings.h"

namespace {

// The same record length is used for the store and for the bare table, so both move equal amounts
// of data.
constexpr int kLen = 124;  // a transaction record

// mkdtemp replaces the XXXXXX in place with a unique suffix. The trailing "/" lets file names be
// appended directly, as BareDb does with "bare.db". Passing an error_code to remove_all keeps the
// destructor from throwing.
struct BenchDir {
  BenchDir() {
    std::string tmpl = "/tmp/zolt-bench-XXXXXX";
    path = ::mkdtemp(tmpl.data());
    path += "/";
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

// A store opened in a fresh directory for one benchmark.
struct OpenStore {
  // The working and store directories are set before the store is opened. The NUL at byte 3 and
  // the quote at byte 9 give every record bytes the store must escape, which the bare comparison
  // skips. Records 0 to 99 are written here so that reads find data.
  OpenStore() {
    UseWorkingDir(dir.path);
    POS_iSetStoreDir(dir.path);
    POS_SetScrambling(true);
    POS_iDBOpen(0, nullptr);
    record.assign(kLen, 'r');
    record[3] = '\0';
    record[9] = '\'';
    for (int i = 0; i < 100; ++i) POS_iFileWrite(2, FILE_LOT, i, kLen, record.data());
  }
  // Members are destroyed after this body runs, so the directory is removed only once the store is
  // closed.
  ~OpenStore() { POS_DBClose(-1); }
  BenchDir dir;
  std::string record;
};

void BM_StoreCachedRead(benchmark::State& state) {
  OpenStore s;
  char buf[kLen];
  // This read, outside the loop, loads record 7, so each timed read of it can be served from the
  // cache.
  POS_iFileRead(2, FILE_LOT, 7, kLen, buf);
  for (auto _ : state) {
    POS_iFileRead(2, FILE_LOT, 7, kLen, buf);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_StoreCachedRead);

void BM_StoreUncachedRead(benchmark::State& state) {
  OpenStore s;
  char buf[kLen];
  int i = 0;
  for (auto _ : state) {
    const int recno = i++ % 100;
    // Evicting the record first forces each read of records 0 to 99 in turn to reach the database.
    POS_CacheEvict(FILE_LOT, recno);
    POS_iFileRead(2, FILE_LOT, recno, kLen, buf);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_StoreUncachedRead);

void BM_StoreRecordWrite(benchmark::State& state) {
  OpenStore s;
  int i = 0;
  for (auto _ : state) {
    // Bytes that differ from the stored ones: an unchanged record costs no
    // disk write at all.
    s.record[20] = static_cast<char>(i);
    // Record numbers cycle over 0 to 199, half of them beyond the 100 written at setup. Writes are
    // timed in wall time because waiting for the disk does not count as CPU time.
    POS_iFileWrite(2, FILE_LOT, i++ % 200, kLen, s.record.data());
  }
}
BENCHMARK(BM_StoreRecordWrite)->UseRealTime();

void BM_StoreSettingRead(benchmark::State& state) {
  OpenStore s;
  POS_WriteProfileString(2, "Diretorios", "Comando", "/var/lib/zolt/ENV", nullptr);
  char buf[265];
  for (auto _ : state) {
    POS_dwGetProfileString(2, "Diretorios", "Comando", "", buf, sizeof buf, nullptr);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_StoreSettingRead);

void BM_StoreSettingWrite(benchmark::State& state) {
  OpenStore s;
  int i = 0;
  // The value grows on every iteration, so no write repeats the stored value.
  for (auto _ : state) POS_WriteProfileInt(2, "Tela", "LEFT", i++, nullptr);
}
BENCHMARK(BM_StoreSettingWrite)->UseRealTime();

// The same work on a bare connection: one prepared statement, no cache, no
// escaping, no lookup before the write.
struct BareDb {
  BareDb() {
    sqlite3_open((dir.path + "bare.db").c_str(), &db);
    // These are the same journal and sync settings the store's file uses, for a fair comparison.
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE t(file_num INTEGER, recno INTEGER, file_data CHAR, rec_len INTEGER);"
                     "CREATE INDEX t_idx ON t ( file_num, recno );",
                 nullptr, nullptr, nullptr);
    data.assign(kLen, 'r');
  }
  ~BareDb() { sqlite3_close(db); }
  BenchDir dir;
  sqlite3* db = nullptr;
  std::string data;
};

void BM_BareInsert(benchmark::State& state) {
  BareDb b;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(b.db, "INSERT INTO t VALUES(?, ?, ?, ?)", -1, &st, nullptr);
  int i = 0;
  for (auto _ : state) {
    sqlite3_bind_int(st, 1, 9);
    sqlite3_bind_int(st, 2, i++);
    sqlite3_bind_text(st, 3, b.data.data(), kLen, SQLITE_STATIC);
    sqlite3_bind_int(st, 4, kLen);
    // Without an explicit transaction, each step commits on its own, with a full sync.
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
}
BENCHMARK(BM_BareInsert)->UseRealTime();

void BM_BareSelect(benchmark::State& state) {
  BareDb b;
  // The 100 rows go in within one transaction so that setup stays short. Timed selects then cycle
  // over recno 0 to 99, like the uncached store read.
  sqlite3_exec(b.db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(b.db, "INSERT INTO t VALUES(9, ?, ?, 124)", -1, &ins, nullptr);
  for (int i = 0; i < 100; ++i) {
    sqlite3_bind_int(ins, 1, i);
    sqlite3_bind_text(ins, 2, b.data.data(), kLen, SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(b.db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(b.db, "SELECT file_data FROM t WHERE file_num = ? AND recno = ?", -1, &st, nullptr);
  char buf[kLen];
  int i = 0;
  for (auto _ : state) {
    sqlite3_bind_int(st, 1, 9);
    sqlite3_bind_int(st, 2, i++ % 100);
    if (sqlite3_step(st) == SQLITE_ROW)
      std::memcpy(buf, sqlite3_column_text(st, 0), static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
    sqlite3_reset(st);
    benchmark::DoNotOptimize(buf);
  }
  sqlite3_finalize(st);
}
BENCHMARK(BM_BareSelect);

}  // namespace

BENCHMARK_MAIN();
