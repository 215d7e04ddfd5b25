/*
 * Tests the database-backed record store. It covers how record bytes are escaped into files_pos
 * rows, reads of missing records, the per-record read cache and its invalidation, record numbers
 * and counts, and parameter checks. It also covers retries while another connection holds the
 * database and the lazy reopening of per-thread connections. The helpers call the store on thread
 * 0 unless given another thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "base/log.h"
#include "store/database.h"
#include "store/recordfile.h"
#include "store_fixture.h"
#include "support/testing.h"

namespace {

std::string Read(int file, int recno, int length, unsigned dwThread = 0, int* rc_out = nullptr) {
  // The buffer is prefilled with 0xAA so that bytes the read leaves alone stand out. rc_out is
  // optional.
  std::string buf(static_cast<std::size_t>(length), '\xAA');
  int rc = POS_iFileRead(dwThread, file, recno, length, buf.data());
  if (rc_out) *rc_out = rc;
  return buf;
}

int Write(int file, int recno, const std::string& data, unsigned dwThread = 0) {
  return POS_iFileWrite(dwThread, file, recno, static_cast<int>(data.size()), data.data());
}

TEST_F(StoreTest, RecordBytesAreStoredEscapedAndReadBackExactly) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string stored;
  };
  // The cases show the escapes: NUL becomes "\0", an apostrophe "\." and a backslash "\\". Every
  // other byte passes unchanged, high bytes included, and rec_len keeps the unescaped length.
  const Case cases[] = {
      {"plain text", "ABC 123", "ABC 123"},
      {"NUL apostrophe backslash", std::string("a\0b'c\\d", 7), "a\\0b\\.c\\\\d"},
      {"backslash followed by zero", "\\0", "\\\\0"},
      {"only special bytes", std::string("\0\0''\\\\", 6), "\\0\\0\\.\\.\\\\\\\\"},
      {"high bytes kept", "\xC7\xE3o\xFF\x80", "\xC7\xE3o\xFF\x80"},
  };
  RawDb raw(DbPath());
  int recno = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Write(40, recno, c.bytes), 0);
    EXPECT_EQ(raw.Text("SELECT file_data FROM files_pos WHERE file_num = 40 AND recno = " + std::to_string(recno)),
              c.stored);
    EXPECT_EQ(raw.Int("SELECT rec_len FROM files_pos WHERE file_num = 40 AND recno = " + std::to_string(recno)),
              static_cast<long long>(c.bytes.size()));
    // Clearing the cache forces the read to decode the stored text.
    POS_CacheClear();
    EXPECT_EQ(Read(40, recno, static_cast<int>(c.bytes.size())), c.bytes);
    ++recno;
  }
}

TEST(PosEscapeTest, UnescapeDropsUnknownEscapesAndStopsAtCapacity) {
  struct Case {
    std::string text;
    std::size_t capacity;
    std::string expected;
  };
  const Case cases[] = {
      {"a\\xb", 10, "ab"},                      // unknown escape: both characters dropped
      {"ab\\", 10, "ab"},                       // dangling backslash
      {"\\0\\.\\\\", 10, std::string("\0'\\", 3)},
      {"abcdef", 4, "abcd"},                    // capacity
      {"\\0\\0\\0", 2, std::string("\0\0", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out(16, '#');
    // PosUnescape returns the number of bytes written. The '#' left just past that count shows
    // nothing more was written, and capacity caps the output: "abcdef" with 4 gives "abcd".
    std::size_t n = PosUnescape(c.text, out.data(), c.capacity);
    EXPECT_EQ(out.substr(0, n), c.expected);
    EXPECT_EQ(out[n], '#');
  }
}

TEST_F(StoreTest, MissingRecordsReadAsZeroBytes) {
  for (int r = 0; r < 3; ++r) ASSERT_EQ(Write(FILE_CONV, r, std::string(69, 'C')), 0);
  int rc = -1;
  // A missing record reads as zeros and still returns 0, both in a file that has records and in
  // one that has none.
  EXPECT_EQ(Read(FILE_CONV, 5, 69, 0, &rc), std::string(69, '\0'));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Read(FILE_MOT, 0, 38, 0, &rc), std::string(38, '\0'));
  EXPECT_EQ(rc, 0);
  // The zeros a missing record read put in the cache give way to its write.
  ASSERT_EQ(Write(FILE_CONV, 5, std::string(69, 'N')), 0);
  EXPECT_EQ(Read(FILE_CONV, 5, 69), std::string(69, 'N'));
}

// A cache entry answers only reads of its own length. A read of another length goes to the
// database and replaces the entry, and POS_CacheEvict drops the entry.
TEST_F(StoreTest, CacheServesSameLengthAndIsRefreshedOnLengthChange) {
  RawDb raw(DbPath());
  ASSERT_EQ(Write(41, 0, "AAAAAAAAAA"), 0);
  // Changed behind the store's back: the cache still answers reads of the
  // length it holds.
  ASSERT_EQ(raw.Exec("UPDATE files_pos SET file_data = 'BBBBBBBBBBBB', rec_len = 12 WHERE file_num = 41"), SQLITE_OK);
  EXPECT_EQ(Read(41, 0, 10), "AAAAAAAAAA");
  // Another length goes to the database and replaces the entry.
  EXPECT_EQ(Read(41, 0, 12), "BBBBBBBBBBBB");
  ASSERT_EQ(raw.Exec("UPDATE files_pos SET file_data = 'CCCCCCCCCCCC' WHERE file_num = 41"), SQLITE_OK);
  EXPECT_EQ(Read(41, 0, 12), "BBBBBBBBBBBB");
  POS_CacheEvict(41, 0);
  EXPECT_EQ(Read(41, 0, 12), "CCCCCCCCCCCC");
}

TEST_F(StoreTest, DeletedFilesAreNotServedFromTheCache) {
  ASSERT_EQ(Write(FILE_TPRD, 0, std::string(107, 'P')), 0);
  ASSERT_EQ(Write(FILE_DEP, 0, std::string(24, 'D')), 0);
  ASSERT_EQ(Read(FILE_TPRD, 0, 107), std::string(107, 'P'));
  // Deleting one file drops only that file's cache entries. POS_iFileInit empties the whole store,
  // other files included.
  ASSERT_EQ(POS_iFileDel(0, FILE_TPRD), 0);
  EXPECT_EQ(Read(FILE_TPRD, 0, 107), std::string(107, '\0'));
  EXPECT_EQ(Read(FILE_DEP, 0, 24), std::string(24, 'D'));
  ASSERT_EQ(POS_iFileInit(0), 0);
  EXPECT_EQ(Read(FILE_DEP, 0, 24), std::string(24, '\0'));
}

// The next record number is the highest record number plus one, or 0 for an empty file.
TEST_F(StoreTest, LastRecnoAndRecordCounts) {
  int next = -1;
  ASSERT_EQ(POS_iFileLastRecno(0, FILE_LOT, &next), 0);
  EXPECT_EQ(next, 0);
  for (int r = 0; r < 5; ++r) ASSERT_EQ(Write(FILE_LOT, r, std::string(124, 'L')), 0);
  ASSERT_EQ(POS_iFileLastRecno(0, FILE_LOT, &next), 0);
  EXPECT_EQ(next, 5);
  RawDb raw(DbPath());
  ASSERT_EQ(raw.Exec("DELETE FROM files_pos WHERE file_num = 9 AND recno = 2"), SQLITE_OK);
  ASSERT_EQ(POS_iFileLastRecno(0, FILE_LOT, &next), 0);
  // Removing a row below the highest one leaves the next number at 5.
  EXPECT_EQ(next, 5);

  for (int r = 0; r < 3; ++r) ASSERT_EQ(Write(FILE_CATEG, r, std::string(28, 'K')), 0);
  ASSERT_EQ(Write(FILE_UFS, 0, "SP"), 0);
  ASSERT_EQ(Write(FILE_UFS, 1, "RJ"), 0);
  ASSERT_EQ(Write(FILE_UFS, 2, "MG"), 0);
  ASSERT_EQ(Write(FILE_UFS, 3, "X"), 0);  // 7 bytes in all
  long size = 0;
  ASSERT_EQ(POS_iFileSize(0, FILE_UFS, &size), 0);
  EXPECT_EQ(size, 7);
  ASSERT_EQ(POS_iFileSize(0, FILE_MOT, &size), 0);
  EXPECT_EQ(size, 0);

  struct Case {
    int file, length;
    std::uint16_t expected;
  };
  // Length 0 uses the file's own record length. A given length divides the file size: CATEG's 3 ×
  // 28 = 84 bytes / 14 = 6. LOT is counted by its next record number whatever the length, and file
  // numbers out of range give 0.
  const Case cases[] = {
      {FILE_CATEG, 0, 0},   // no length of its own
      {FILE_CATEG, 28, 3},
      {FILE_CATEG, 14, 6},
      {FILE_LOT, 0, 5},     // counted by the next record number, gap included
      {FILE_LOT, 7, 5},
      {FILE_UFS, 0, 3},     // 7 / 2
      {FILE_MOT, 0, 0},     // empty
      {0, 28, 0},
      {100, 28, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "file " << c.file << " length " << c.length);
    EXPECT_EQ(POS_iFileRecords(0, c.file, c.length), c.expected);
  }
}

// Reads and writes take file numbers 1 to 99 and record numbers of 0 or more. Deletion also
// accepts 0 and 100 as no-ops. A 247-character store directory is refused.
TEST_F(StoreTest, ParameterErrors) {
  char buf[8] = {};
  int next = 0;
  long size = 0;
  EXPECT_EQ(POS_iFileRead(0, 0, 0, 8, buf), POS_BADPARAM);
  EXPECT_EQ(POS_iFileRead(0, 100, 0, 8, buf), POS_BADPARAM);
  EXPECT_EQ(POS_iFileRead(0, 1, -1, 8, buf), POS_BADPARAM);
  EXPECT_EQ(POS_iFileWrite(0, 0, 0, 8, buf), POS_BADPARAM);
  EXPECT_EQ(POS_iFileWrite(0, 100, 0, 8, buf), POS_BADPARAM);
  EXPECT_EQ(POS_iFileLastRecno(0, 100, &next), POS_BADPARAM);
  EXPECT_EQ(POS_iFileSize(0, 0, &size), POS_BADPARAM);
  EXPECT_EQ(POS_iFileDel(0, 101), POS_BADPARAM);
  EXPECT_EQ(POS_iFileDel(0, -1), POS_BADPARAM);
  EXPECT_EQ(POS_iFileDel(0, 0), 0);
  EXPECT_EQ(POS_iFileDel(0, 100), 0);
  EXPECT_EQ(POS_iSetStoreDir(std::string(247, 'd')), POS_BADPARAM);
}

TEST_F(StoreTest, BusyDatabaseIsRetriedUntilItFrees) {
  ASSERT_EQ(Write(FILE_OPER, 0, std::string(37, 'a')), 0);
  RawDb holder(DbPath());
  ASSERT_EQ(holder.Exec("BEGIN IMMEDIATE"), SQLITE_OK);
  // The lock is released after 300 ms, and the thread-2 write must succeed by retrying until then.
  // The log still records the busy attempt.
  std::thread release([&] {
    platform::SleepMs(300);
    holder.Exec("COMMIT");
  });
  EXPECT_EQ(Write(FILE_OPER, 0, std::string(37, 'b'), 2), 0);
  release.join();
  POS_CacheClear();
  EXPECT_EQ(Read(FILE_OPER, 0, 37), std::string(37, 'b'));
  EXPECT_NE(testing_support::ReadAll(LogFilePath()).find("POS_iFileWrite: ERRO 1 5 em sql_exec"), std::string::npos);
}

TEST_F(StoreTest, WriteThatStaysBusyFailsWithFiveAndLeavesNoTrace) {
  ASSERT_EQ(Write(FILE_OPER, 0, std::string(37, 'a'), 2), 0);
  // With a 300 ms limit and the lock never released in time, the write returns 5, and the
  // 30-second check bounds how long it took.
  POS_SetBusyLimitMs(300);
  RawDb holder(DbPath());
  ASSERT_EQ(holder.Exec("BEGIN IMMEDIATE"), SQLITE_OK);
  const std::int64_t start = platform::MonotonicMs();
  EXPECT_EQ(Write(FILE_OPER, 0, std::string(37, 'b'), 2), 5);
  EXPECT_LT(platform::MonotonicMs() - start, 30000);  // bounded, not for ever
  holder.Exec("ROLLBACK");
  // Neither the cache nor the database holds the bytes that were not written.
  EXPECT_EQ(Read(FILE_OPER, 0, 37, 2), std::string(37, 'a'));
  POS_CacheClear();
  EXPECT_EQ(Read(FILE_OPER, 0, 37, 2), std::string(37, 'a'));
}

TEST_F(StoreTest, SlotReopensLazilyAfterClose) {
  ASSERT_EQ(Write(42, 0, "first"), 0);
  // Closing thread 3's connection must not stop its next call, which reopens it. After
  // POS_DBClose(-1), a thread-0 read must still work.
  POS_DBClose(3);
  POS_CacheClear();
  EXPECT_EQ(Read(42, 0, 5, 3), "first");
  ASSERT_EQ(Write(42, 1, "second", 3), 0);
  POS_DBClose(-1);
  POS_CacheClear();
  EXPECT_EQ(Read(42, 1, 6, 0), "second");
}

}  // namespace
