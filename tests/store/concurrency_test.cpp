#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "store/database.h"
#include "store/recordfile.h"
#include "store/settings.h"
#include "store_fixture.h"

namespace {

constexpr int kThreads = POS_DB_SLOTS;
constexpr int kFile = 30;        // each thread its own records
constexpr int kSharedFile = 31;  // one record every thread rewrites
constexpr int kLen = 107;

std::string RecordFor(int thread, int i) {
  std::string r(kLen, '\0');
  std::snprintf(r.data(), r.size(), "T%d-%06d-'\\", thread, i);
  r[kLen - 1] = static_cast<char>(i & 0xFF);
  return r;
}

TEST_F(StoreTest, FiveSlotsWriteAndReadAtOnceWithoutLoss) {
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<int> written(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const unsigned slot = static_cast<unsigned>(t);
      int i = 0;
      while (!stop.load()) {
        const int recno = t * 100000 + i;
        const std::string rec = RecordFor(t, i);
        if (POS_iFileWrite(slot, kFile, recno, kLen, rec.data()) != 0) ++failures;
        if (POS_iFileWrite(slot, kSharedFile, 0, kLen, rec.data()) != 0) ++failures;
        // Read back from the database, not from the cache.
        POS_CacheEvict(kFile, recno);
        std::string back(kLen, '#');
        if (POS_iFileRead(slot, kFile, recno, kLen, back.data()) != 0 || back != rec) ++failures;

        const std::string key = "K" + std::to_string(t) + "-" + std::to_string(i % 20);
        const std::string value = "v'" + std::to_string(i);
        if (POS_WriteProfileString(slot, "Conc", key.c_str(), value.c_str(), nullptr) != 0) ++failures;
        if (POS_WriteProfileString(slot, "Conc", "Shared", value.c_str(), nullptr) != 0) ++failures;
        if (GetProfileString(slot, "Conc", key.c_str(), "") != value) ++failures;
        ++i;
      }
      written[static_cast<std::size_t>(t)] = i;
    });
  }
  platform::SleepMs(3000);
  stop = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);

  // Everything is there after the cache is gone, once.
  POS_CacheClear();
  RawDb raw(DbPath());
  int total = 0;
  for (int t = 0; t < kThreads; ++t) {
    const int n = written[static_cast<std::size_t>(t)];
    ASSERT_GT(n, 0) << "thread " << t;
    total += n;
    for (int i = 0; i < n; ++i) {
      std::string back(kLen, '#');
      ASSERT_EQ(POS_iFileRead(0, kFile, t * 100000 + i, kLen, back.data()), 0);
      ASSERT_EQ(back, RecordFor(t, i)) << "thread " << t << " record " << i;
    }
    for (int k = 0; k < 20 && k < n; ++k) {
      const int last = k + ((n - 1 - k) / 20) * 20;  // the last i written with this key
      EXPECT_EQ(GetProfileString(0, "Conc", ("K" + std::to_string(t) + "-" + std::to_string(k)).c_str(), ""),
                "v'" + std::to_string(last));
    }
  }
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM files_pos WHERE file_num = 30"), total);
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM files_pos WHERE file_num = 31"), 1);
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM files_ini WHERE ini_key = 'Shared'"), 1);
  EXPECT_EQ(raw.Text("PRAGMA integrity_check"), "ok");
}

// A reader on another connection that fetched a record from the database
// just before the file was deleted must not put it back into the cache after
// the deletion: the record would then be served for ever although it is gone.
// The reader alternates two lengths, so that every read misses the cache and
// goes to the database; the deletion meets it there again and again.
TEST_F(StoreTest, ARecordDeletedWhileAnotherThreadReadsItIsNotServedAgain) {
  constexpr int kTable = 32;
  const std::string rec(16, 'r');
  int stale = 0;
  for (int round = 0; round < 300 && stale == 0; ++round) {
    ASSERT_EQ(POS_iFileWrite(2, kTable, 0, 16, rec.data()), 0);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      char buf[16];
      for (int i = 0; !stop.load(); ++i) POS_iFileRead(1, kTable, 0, 15 + (i & 1), buf);
    });
    platform::SleepMs(1);
    ASSERT_EQ(POS_iFileDel(2, kTable), 0);
    stop = true;
    reader.join();
    for (int length : {15, 16}) {
      std::string back(static_cast<std::size_t>(length), '#');
      ASSERT_EQ(POS_iFileRead(2, kTable, 0, length, back.data()), 0);
      if (back != std::string(static_cast<std::size_t>(length), '\0')) ++stale;
    }
  }
  EXPECT_EQ(stale, 0) << "a deleted record came back from the cache";
}

}  // namespace
