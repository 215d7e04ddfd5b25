/*
 * Checks that a write the store reported as done survives a SIGKILL. A child copy of this test
 * binary runs the disabled test and writes records and a setting for as long as it runs, appending
 * one acknowledgement line per successful write. Over six rounds the parent starts the child,
 * waits for ten new acknowledgements, kills it after a random delay and checks the database's
 * integrity. Finally it reopens the store and checks every acknowledged record and the setting.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>

#include "base/state.h"
#include "platform/fs.h"
#include "store/database.h"
#include "store/recordfile.h"
#include "store/settings.h"
#include "store_fixture.h"
#include "support/process.h"
#include "support/testing.h"

namespace {

constexpr const char* kChildEnv = "ZOLT_STORE_CRASH_DIR";
constexpr int kLen = 124;

std::string RecordFor(int recno) {
  std::string r(kLen, '\0');
  // The fill depends on both recno and offset, so no two records look alike; snprintf then writes
  // only 12 bytes (R, eight digits, quote, backslash, NUL), leaving bytes 12 to 123 as filled.
  for (int i = 0; i < kLen; ++i) r[static_cast<std::size_t>(i)] = static_cast<char>((recno * 31 + i * 7) & 0xFF);
  std::snprintf(r.data(), 16, "R%08d'\\", recno);
  return r;
}

// Run as a child process only: writes records (and a setting) for ever and
// reports each write that returned 0 on the acknowledgement file, one line
// per write, flushed to the kernel before the next write starts.
TEST(StoreCrashChild, DISABLED_WriteUntilKilled) {
  const char* dir = std::getenv(kChildEnv);
  if (!dir) GTEST_SKIP() << "only run by the crash test";
  UseWorkingDir(dir);
  ASSERT_EQ(POS_iSetStoreDir(dir), 0);
  ASSERT_EQ(POS_iDBOpen(0, nullptr), 0);
  // The ack file is opened for appending, so lines from every round add up in one file.
  std::FILE* ack = std::fopen((std::string(dir) + "acks.txt").c_str(), "a");
  ASSERT_NE(ack, nullptr);
  int next = 0;
  // A restarted child takes its start from POS_iFileLastRecno instead of 0, so each round
  // continues numbering from the records earlier children stored.
  ASSERT_EQ(POS_iFileLastRecno(2, FILE_LOT, &next), 0);
  for (int recno = next;; ++recno) {
    const std::string rec = RecordFor(recno);
    if (POS_iFileWrite(2, FILE_LOT, recno, kLen, rec.data()) == 0) {
      std::fprintf(ack, "R %d\n", recno);
      std::fflush(ack);
    }
    if (POS_WriteProfileInt(2, "Crash", "Last", recno, nullptr) == 0) {
      std::fprintf(ack, "S %d\n", recno);
      std::fflush(ack);
    }
  }
}

TEST(StoreCrashTest, AcknowledgedWritesSurviveSigkill) {
  testing_support::TempDir dir;
  const std::string ack_path = dir.File("acks.txt");
  ASSERT_EQ(::setenv(kChildEnv, dir.path().c_str(), 1), 0);
  std::mt19937 rng(std::random_device{}());

  auto ack_lines = [&] { return testing_support::ReadLines(ack_path, "\n").size(); };
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    // Lines left by earlier rounds are counted first, so the wait below looks only for
    // acknowledgements from this child.
    const std::size_t before = platform::FileExists(ack_path) ? ack_lines() : 0;
    testing_support::ChildProcess child;
    ASSERT_TRUE(child.Start(platform::ExecutablePath(),
                            {"--gtest_filter=StoreCrashChild.DISABLED_WriteUntilKilled",
                             "--gtest_also_run_disabled_tests"},
                            dir.File("child.out"), dir.File("child.err")));
    ASSERT_TRUE(testing_support::WaitFor([&] { return ack_lines() >= before + 10; }, 30000))
        << testing_support::ReadAll(dir.File("child.out"));
    // A random delay of 0 to 299 ms makes the kill land at a different point of a write in each
    // round.
    platform::SleepMs(static_cast<std::int64_t>(rng() % 300));
    ASSERT_TRUE(child.Signal(SIGKILL));
    int status = 0;
    ASSERT_TRUE(child.Wait(10000, &status));
    EXPECT_EQ(status, 128 + SIGKILL);

    RawDb raw(dir.File(POS_DB_NAME));
    ASSERT_EQ(raw.Text("PRAGMA integrity_check"), "ok");
  }

  // Every acknowledged write is there.
  std::set<int> records;
  int last_setting = -1;
  for (const std::string& line : testing_support::ReadLines(ack_path, "\n")) {
    // Shorter lines cannot hold a letter, a space and a number; the number is parsed from after "R
    // " or "S ".
    if (line.size() < 3) continue;
    const int n = std::atoi(line.c_str() + 2);
    if (line[0] == 'R') records.insert(n);
    if (line[0] == 'S') last_setting = std::max(last_setting, n);
  }
  ASSERT_GE(records.size(), 60u);
  UseWorkingDir(dir.path());
  ASSERT_EQ(POS_iSetStoreDir(dir.path()), 0);
  ASSERT_EQ(POS_iDBOpen(0, nullptr), 0);
  for (int recno : records) {
    std::string back(kLen, '#');
    ASSERT_EQ(POS_iFileRead(0, FILE_LOT, recno, kLen, back.data()), 0);
    ASSERT_EQ(back, RecordFor(recno)) << "record " << recno;
  }
  // The check uses at-least because the setting may have committed just before the kill, before
  // its acknowledgement line was written.
  EXPECT_GE(static_cast<int>(POS_uiGetProfileInt(0, "Crash", "Last", -1, nullptr)), last_setting);
  EXPECT_EQ(POS_IntegrityResult(), "ok");
  POS_DBClose(-1);
}

}  // namespace
