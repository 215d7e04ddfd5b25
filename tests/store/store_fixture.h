// The store's tests: a store of the test's own, with the busy limit put back
// at the end.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "base/state.h"
#include "store/database.h"
#include "store/recordfile.h"
#include "support/tempstore.h"
#include "support/testing.h"

class StoreTest : public testing_support::TempStoreTest {
 protected:
  void TearDown() override {
    TempStoreTest::TearDown();
    POS_SetBusyLimitMs(60000);
  }
  std::string DbPath() const { return dir.File(POS_DB_NAME); }
};

// A record as the store reads it on slot 0 (a missing record reads as zero
// bytes).
inline std::string ReadRec(int file, int recno, int length) {
  std::string buf(static_cast<std::size_t>(length), '\xAA');
  EXPECT_EQ(POS_iFileRead(0, file, recno, length, buf.data()), 0);
  return buf;
}

// Size of a record file as the store gives it on slot 0.
inline long Size(int file) {
  long size = -1;
  EXPECT_EQ(POS_iFileSize(0, file, &size), 0);
  return size;
}

// A plain connection to the database file, outside the store, for looking
// at what it keeps and for holding its locks.
class RawDb {
 public:
  explicit RawDb(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;
  sqlite3* get() const { return db_; }
  int Exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
  // First column of the first row as text ("<null>" for NULL, "<none>" without a row).
  std::string Text(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    std::string out = "<none>";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* p = sqlite3_column_text(st, 0);
      out = p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st, 0)))
              : "<null>";
    }
    sqlite3_finalize(st);
    return out;
  }
  long long Int(const std::string& sql) { return std::stoll(Text(sql)); }

 private:
  sqlite3* db_ = nullptr;
};
