/*
 * Runs the built terminal program in headless mode inside a temporary directory and stops it with
 * SIGTERM once its statistics table exists. The external sqlite3 command-line tool then has to
 * open the database left behind, pass an integrity check, and show the expected schema, version
 * row and a single statistics row. The test is skipped where the tool is not installed.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "platform/fs.h"
#include "store/database.h"
#include "store/stats.h"
#include "store_fixture.h"
#include "support/process.h"
#include "support/testing.h"

namespace {

constexpr const char* kSqliteTool = "/usr/bin/sqlite3";

// Passes the database path and the SQL to the tool as arguments, with a 10-second limit, and
// reports stderr if the exit code is not 0. It returns stdout, where each row ends in a newline
// and columns are split by "|".
std::string Tool(const std::string& db, const std::string& sql) {
  std::string out, err;
  EXPECT_EQ(testing_support::RunProgram(kSqliteTool, {db, sql}, 10000, &out, &err), 0) << err;
  return out;
}

TEST(HeadlessStoreTest, RunLeavesADatabaseTheSqliteToolOpens) {
  if (!platform::FileExists(kSqliteTool)) GTEST_SKIP() << "sqlite3 tool not installed";
  testing_support::TempDir dir;
  const std::string db = dir.File(POS_DB_NAME);
  // Today's date is read both before and after the run, so a run that crosses midnight still
  // matches one of them.
  const std::string day_before = EstToday();

  testing_support::ChildProcess terminal;
  ASSERT_TRUE(terminal.Start(testing_support::BuiltExecutable("zolt-pdv"), {"--headless", "--workdir", dir.path()},
                             dir.File("out.txt"), dir.File("err.txt")));
  // Up once its statistics table exists.
  ASSERT_TRUE(testing_support::WaitFor(
      [&] {
        if (!platform::FileExists(db)) return false;
        RawDb raw(db);
        // The count is asked for as text, so "1" means the table exists.
        return raw.Text("SELECT COUNT(*) FROM sqlite_master WHERE name = 'ESTATIS'") == "1";
      },
      30000))
      << testing_support::ReadAll(dir.File("err.txt"));
  // The program must exit with status 0 after SIGTERM, which shows it shut down on the signal
  // rather than being killed.
  ASSERT_TRUE(terminal.Signal(SIGTERM));
  int status = -1;
  ASSERT_TRUE(terminal.Wait(30000, &status));
  EXPECT_EQ(status, 0) << testing_support::ReadAll(dir.File("err.txt"));
  const std::string day_after = EstToday();

  EXPECT_EQ(Tool(db, "SELECT db_version, db_major, db_minor, length(db_created), prog_version FROM db_version;"),
            "POS-DB Versao 1.0   |1|0|24|ZOLT 5.000 26/Mar/09\n");
  EXPECT_EQ(Tool(db, "SELECT name FROM sqlite_master ORDER BY name;"),
            "ESTATIS\ncmd_answered\ndb_version\nfiles_ini\nfiles_ini_idx\nfiles_pos\nfiles_pos_idx\nhost_pending\n");
  EXPECT_EQ(Tool(db, "PRAGMA integrity_check;"), "ok\n");
  const std::string row = Tool(db, "SELECT EST_DATA, length(EST_INFO), EST_SENT FROM ESTATIS;");
  // The single row must hold an 86-byte info field and EST_SENT 0.
  EXPECT_TRUE(row == day_before + "|86|0\n" || row == day_after + "|86|0\n") << row;

  RawDb raw(db);
  EXPECT_EQ(raw.Text("SELECT sql FROM sqlite_master WHERE name = 'ESTATIS'"), EstStoredCreate());
  EXPECT_EQ(raw.Text("SELECT db_created FROM db_version").size(), 24u);
}

}  // namespace
