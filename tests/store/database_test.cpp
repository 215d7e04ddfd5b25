#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "store/database.h"
#include "store/recordfile.h"
#include "store/settings.h"
#include "store/sql.h"
#include "store/stats.h"
#include "store_fixture.h"
#include "support/testing.h"

namespace {

using testing_support::TempDir;

// A store directory without an open database.
class DbOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.UseAsWorkingDir();
    ASSERT_EQ(POS_iSetStoreDir(dir_.path()), 0);
  }
  void TearDown() override { POS_DBClose(-1); }
  std::string DbPath() const { return dir_.File(POS_DB_NAME); }
  std::vector<std::string> Aside() const {
    std::vector<std::string> out;
    for (const std::string& n : platform::ListDir(dir_.path()))
      if (n.rfind(std::string(POS_DB_NAME) + ".", 0) == 0) out.push_back(n);
    return out;
  }
  TempDir dir_;
};

TEST_F(DbOpenTest, FirstStartCreatesTheSchema) {
  testing_support::ScopedClock clock;
  clock.clock.SetLocal(2009, 3, 26, 9, 51, 16);
  ASSERT_EQ(POS_iDBOpen(0, nullptr), 0);
  EXPECT_TRUE(POS_bFirstRun());
  EXPECT_EQ(POS_IntegrityResult(), "ok");
  const DbVersion v = POS_DbVersion();
  EXPECT_STREQ(v.db_version, "POS-DB Versao 1.0   ");
  EXPECT_EQ(v.db_major, 1);
  EXPECT_EQ(v.db_minor, 0);
  EXPECT_STREQ(v.db_created, "Thu Mar 26 09:51:16 2009");
  EXPECT_STREQ(v.prog_version, "ZOLT 5.000 26/Mar/09");

  RawDb raw(DbPath());
  EXPECT_EQ(raw.Text("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master ORDER BY name)"),
            "cmd_answered,db_version,files_ini,files_ini_idx,files_pos,files_pos_idx,host_pending");
  EXPECT_EQ(raw.Text("SELECT db_version || '|' || db_major || '|' || db_minor || '|' || db_created || '|' || "
                     "prog_version FROM db_version"),
            "POS-DB Versao 1.0   |1|0|Thu Mar 26 09:51:16 2009|ZOLT 5.000 26/Mar/09");
  EXPECT_EQ(raw.Text("SELECT sql FROM sqlite_master WHERE name = 'files_pos'"),
            "CREATE TABLE files_pos(file_num INTEGER, recno INTEGER, file_data CHAR, rec_len INTEGER)");
  EXPECT_EQ(raw.Text("SELECT sql FROM sqlite_master WHERE name = 'files_ini_idx'"),
            "CREATE INDEX files_ini_idx ON files_ini ( ini_app, ini_key )");
  EXPECT_EQ(raw.Text("PRAGMA journal_mode"), "wal");

  POS_DBClose(-1);
  ASSERT_EQ(POS_iDBOpen(0, nullptr), 0);
  EXPECT_FALSE(POS_bFirstRun());
}

// Whatever else touches the file while the terminal starts, and wherever a
// start was stopped, the open ends with every record table and index.
TEST_F(DbOpenTest, RecordTablesAreWholeDespiteAReaderOrAStopAfterTheVersionRow) {
  const std::string kObjects = "files_ini,files_ini_idx,files_pos,files_pos_idx";
  auto objects = [&] {
    RawDb raw(DbPath());
    return raw.Text("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE name LIKE "
                    "'files%' ORDER BY name)");
  };
  {
    SCOPED_TRACE("a reader holds the empty file while the first open creates the schema");
    ASSERT_TRUE(platform::WriteFile(DbPath(), ""));
    auto reader = std::make_unique<RawDb>(DbPath());
    ASSERT_EQ(reader->Exec("BEGIN; SELECT COUNT(*) FROM sqlite_master;"), SQLITE_OK);
    std::thread release([&] {
      platform::SleepMs(300);
      reader->Exec("COMMIT;");
      reader.reset();
    });
    const int rc = POS_iDBOpen(0, nullptr);
    release.join();
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(objects(), kObjects);
    POS_DBClose(-1);
  }
  {
    SCOPED_TRACE("stopped after the version row, before the record tables");
    {
      RawDb raw(DbPath());
      ASSERT_EQ(raw.Exec("DROP TABLE files_pos; DROP TABLE files_ini;"), SQLITE_OK);
    }
    ASSERT_EQ(POS_iDBOpen(0, nullptr), 0);
    EXPECT_EQ(objects(), kObjects);
    ASSERT_EQ(POS_iFileWrite(0, FILE_LOT, 0, 4, "LOT1"), 0);
    char buf[5] = {};
    POS_CacheClear();
    ASSERT_EQ(POS_iFileRead(0, FILE_LOT, 0, 4, buf), 0);
    EXPECT_STREQ(buf, "LOT1");
  }
}

TEST_F(DbOpenTest, ForeignFileIsRenamedAsideAndAFreshDatabaseCreated) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"text", "numterminal=1234\r\nthis is not a database at all\r\n"},
      {"shorter than a header", "abc"},
      {"older format", std::string("** This file contains an SQLite 2.1 database **\0", 48) + std::string(100, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(POS_iSetStoreDir(dir.path()), 0);
    const std::string path = dir.File(POS_DB_NAME);
    ASSERT_TRUE(platform::WriteFile(path, c.content));
    ASSERT_EQ(POS_iDBOpen(0, nullptr), 0);
    EXPECT_FALSE(POS_bFirstRun());
    ASSERT_EQ(POS_iFileWrite(0, 1, 0, 3, "new"), 0);
    std::vector<std::string> aside;
    for (const std::string& n : platform::ListDir(dir.path()))
      if (n.rfind(std::string(POS_DB_NAME) + ".", 0) == 0 && n.find("-wal") == std::string::npos &&
          n.find("-shm") == std::string::npos)
        aside.push_back(n);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(testing_support::ReadAll(dir.File(aside[0])), c.content);
    POS_DBClose(-1);
  }
}

// A foreign file may be the only copy of what it holds: when it cannot be
// renamed aside (here the time-stamped name is longer than a file name may
// be), the open fails and the file is left as it was.
TEST_F(DbOpenTest, ForeignFileThatCannotBeRenamedIsKeptAndTheOpenFails) {
  const std::string name(245, 'z');
  const std::string content = "dados de outro programa";
  ASSERT_TRUE(platform::WriteFile(dir_.File(name), content));
  EXPECT_EQ(POS_iDBOpen(0, name.c_str()), 1);
  EXPECT_EQ(testing_support::ReadAll(dir_.File(name)), content);
  EXPECT_EQ(platform::ListDir(dir_.path()).size(), 2u) << "the file and the log, nothing else";
  EXPECT_NE(testing_support::ReadAll(LogFilePath()).find("nao pode ser renomeado"), std::string::npos);
}

TEST_F(DbOpenTest, ZeroLengthFileIsOpenedAsAnEmptyDatabase) {
  ASSERT_TRUE(platform::WriteFile(DbPath(), ""));
  ASSERT_EQ(POS_iDBOpen(0, nullptr), 0);
  EXPECT_FALSE(POS_bFirstRun());
  EXPECT_TRUE(Aside().empty());
  EXPECT_EQ(POS_DbVersion().db_major, 1);
  EXPECT_EQ(POS_iFileWrite(0, 1, 0, 2, "ok"), 0);
}

// The database and the -wal and -shm files SQLite makes beside it take every
// bit the file-creation mask leaves: in a directory shared with a group
// (mask 0007) the group writes them too, whoever of its members made them.
TEST_F(DbOpenTest, NewDatabaseAndItsCompanionsFollowTheCreationMask) {
  const struct {
    unsigned mask;
    unsigned mode;
  } cases[] = {{0007, 0660}, {0077, 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    POS_DBClose(-1);
    for (const char* suffix : {"", "-wal", "-shm"}) platform::POS_iDeleteFile(DbPath() + suffix);
    const unsigned before = platform::SetCreationMask(c.mask);
    const int rc = POS_iDBOpen(0, nullptr);
    platform::SetCreationMask(before);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(POS_bFirstRun());
    ASSERT_EQ(POS_iFileWrite(0, 1, 0, 2, "ok"), 0);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      struct stat st;
      ASSERT_EQ(::stat((DbPath() + suffix).c_str(), &st), 0) << suffix;
      EXPECT_EQ(st.st_mode & 07777, c.mode) << suffix;
    }
  }
}

TEST_F(DbOpenTest, OtherVersionRowIsDroppedAndRebuiltKeepingTheRecords) {
  ASSERT_EQ(POS_iDBOpen(0, nullptr), 0);
  ASSERT_EQ(POS_iFileWrite(0, FILE_LOT, 0, 4, "LOT0"), 0);
  ASSERT_EQ(POS_WriteProfileString(0, "Misc", "CNPJ", "1", nullptr), 0);
  POS_DBClose(-1);
  {
    RawDb raw(DbPath());
    ASSERT_EQ(raw.Exec("UPDATE db_version SET db_minor = 1, db_version = 'POS-DB Versao 1.1   '"), SQLITE_OK);
  }
  ASSERT_EQ(POS_iDBOpen(0, nullptr), 0);
  EXPECT_EQ(POS_DbVersion().db_minor, 0);
  RawDb raw(DbPath());
  EXPECT_EQ(raw.Text("SELECT db_version || db_major || db_minor FROM db_version"), "POS-DB Versao 1.0   10");
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM db_version"), 1);
  char buf[5] = {};
  POS_CacheClear();
  ASSERT_EQ(POS_iFileRead(0, FILE_LOT, 0, 4, buf), 0);
  EXPECT_STREQ(buf, "LOT0");
  EXPECT_EQ(GetProfileString(0, "Misc", "CNPJ", ""), "1");
}

TEST_F(DbOpenTest, UnusablePathFailsTheOpen) {
  ASSERT_EQ(POS_iSetStoreDir(dir_.path() + "missing/dir/"), 0);
  EXPECT_EQ(POS_iDBOpen(0, nullptr), 1);
  EXPECT_NE(testing_support::ReadAll(LogFilePath()).find("POS_iDBOpen: Falha '"), std::string::npos);
}

// Names, sizes and times of the files of a directory.
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& name : platform::ListDir(dir)) {
    platform::FileStat st;
    if (platform::StatEntry(dir + name, &st))
      out.push_back(name + " " + std::to_string(st.size) + " " + std::to_string(st.mtime_ns));
  }
  return out;
}

// A look from another process: whatever the state the terminal left the
// database in (running with its WAL, closed, or ended by a crash with its
// WAL and index behind), the read-only open sees every commit, writes
// nothing, makes no file and keeps no writer from committing.
TEST_F(StoreTest, ReadOnlyOpenSeesEveryCommitAndChangesNothing) {
  struct Case {
    const char* name;
    bool writer_stays;  // a terminal's connection stays open throughout
    bool crashed;       // the files as a crash leaves them, in a directory of their own
  } cases[] = {{"running", true, false}, {"closed", false, false}, {"crashed", false, true}};
  UseWorkingDir("");  // the refusals are not logged into the directory looked at
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(POS_iSetStoreDir(dir.path()), 0);
    ASSERT_EQ(POS_iDBOpen(0, nullptr), 0);
    ASSERT_EQ(POS_iFileDel(0, FILE_LOT), 0);
    POS_DBClose(-1);
    auto writer = std::make_unique<RawDb>(DbPath());
    ASSERT_EQ(writer->Exec("INSERT INTO files_pos VALUES(9, 0, 'vivo', 4)"), SQLITE_OK);
    std::string where = dir.path();
    if (c.crashed) {
      where = dir.File(std::string("crash-") + c.name + "/");
      ASSERT_TRUE(platform::MakeDirs(where));
      for (const char* suffix : {"", "-wal", "-shm"})
        ASSERT_TRUE(platform::CopyFile(DbPath() + suffix, where + POS_DB_NAME + suffix)) << suffix;
    }
    if (!c.writer_stays) writer.reset();
    ASSERT_EQ(POS_iSetStoreDir(where), 0);

    const std::vector<std::string> before = Files(where);
    std::string error;
    ASSERT_EQ(POS_iDBOpenReadOnly(0, 500, &error), 0) << error;
    EXPECT_EQ(ReadRec(FILE_LOT, 0, 4), "vivo");
    const char rec[4] = {'n', 'o', 'v', 'o'};
    EXPECT_NE(POS_iFileWrite(0, FILE_LOT, 1, 4, rec), 0) << "refused";
    EXPECT_NE(POS_WriteProfileString(0, "Misc", "X", "1", nullptr), 0) << "refused";
    EXPECT_EQ(Files(where), before) << "nothing written or made";
    if (c.writer_stays) {
      // The terminal commits while the look is open; the next read sees it.
      EXPECT_EQ(writer->Exec("INSERT INTO files_pos VALUES(9, 2, 'mais', 4)"), SQLITE_OK);
      EXPECT_EQ(ReadRec(FILE_LOT, 2, 4), "mais");
      writer.reset();
    }
    POS_DBClose(-1);
    if (!c.writer_stays) {
      EXPECT_EQ(Files(where), before) << "nothing left by the close";
    }
  }
  ASSERT_EQ(POS_iSetStoreDir(dir.File("crash-crashed/nothing/")), 0);
  std::string error;
  EXPECT_EQ(POS_iDBOpenReadOnly(0, 500, &error), 1) << "no database";
}

TEST_F(StoreTest, StatisticsTableIsCreatedOnceAndRecreatedWhenItsTextDiffers) {
  RawDb raw(DbPath());
  EstCheckTables(0);
  const std::string stored = raw.Text("SELECT sql FROM sqlite_master WHERE name = 'ESTATIS'");
  EXPECT_EQ(stored, EstStoredCreate());
  EXPECT_EQ(stored.substr(0, 35), "CREATE TABLE ESTATIS(    /* Tabela ");
  EXPECT_NE(stored.find("*/\r\nEST_DATA      smalldate,  /* Data desta transacao"), std::string::npos);
  ASSERT_EQ(raw.Exec("INSERT INTO ESTATIS (EST_DATA, EST_INFO) VALUES ('2031-05-10', 'AB')"), SQLITE_OK);

  // The same text: the table and its rows stay.
  EstCheckTables(0);
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM ESTATIS"), 1);

  // Other spacing: dropped (rows lost) and created again with the exact text.
  ASSERT_EQ(raw.Exec("DROP TABLE ESTATIS"), SQLITE_OK);
  ASSERT_EQ(raw.Exec("create table ESTATIS(EST_DATA smalldate, EST_INFO TEXT, EST_SENT BYTE DEFAULT 0)"), SQLITE_OK);
  ASSERT_EQ(raw.Exec("INSERT INTO ESTATIS (EST_DATA, EST_INFO) VALUES ('2031-05-10', 'AB')"), SQLITE_OK);
  EstCheckTables(0);
  EXPECT_EQ(raw.Text("SELECT sql FROM sqlite_master WHERE name = 'ESTATIS'"), EstStoredCreate());
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM ESTATIS"), 0);
}

TEST_F(StoreTest, DailyRowIsFiledUnderTheLocalDate) {
  testing_support::ScopedClock clock;
  clock.clock.SetLocal(2031, 5, 10, 23, 45, 0);  // evening: the UTC date is already the next day
  EstCheckTables(0);
  EstLoad(0);
  EstCount(EST_C_AUTO);
  EstCount(EST_C_AUTO);
  EstCount(EST_C_RETRANS);
  EstSave(2);
  RawDb raw(DbPath());
  EXPECT_EQ(raw.Text("SELECT EST_DATA || '|' || EST_SENT || '|' || length(EST_INFO) FROM ESTATIS"), "2031-05-10|0|86");
  // "20310510" and its NUL, then the counters, little-endian.
  const std::string info = raw.Text("SELECT EST_INFO FROM ESTATIS");
  EXPECT_EQ(info.substr(0, 18), "323033313035313000");
  EXPECT_EQ(info.substr(18, 8), "00000200");  // initializations 0, authorizations 2
  EXPECT_EQ(info.substr(82, 4), "0100");      // retransmissions 1

  EstCount(EST_C_VENDA);
  EstSave(0);  // same day: the row is updated
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM ESTATIS"), 1);

  // A restart takes the day's counts back.
  EstLoad(1);
  EstatisData d = EstSnapshot();
  EXPECT_EQ(+d.EST_AUTO, 2);
  EXPECT_EQ(+d.EST_VENDA, 1);
  EXPECT_EQ(+d.EST_RETRANS, 1);
  EXPECT_STREQ(d.EST_DATE, "20310510");

  // Next day: a new row, the counts carried over.
  clock.clock.SetLocal(2031, 5, 11, 0, 5, 0);
  EstSave(0);
  EXPECT_EQ(raw.Text("SELECT group_concat(EST_DATA, ',') FROM (SELECT EST_DATA FROM ESTATIS ORDER BY EST_DATA)"),
            "2031-05-10,2031-05-11");
  EstLoad(0);
  EXPECT_EQ(+EstSnapshot().EST_AUTO, 2);
}

TEST_F(StoreTest, CountersAreSafeFromManyThreads) {
  EstLoad(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 5000; ++i) {
        EstCount(EST_C_TX);
        EstCount(EST_C_RX);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(+EstSnapshot().EST_TX, 20000);
  EXPECT_EQ(+EstSnapshot().EST_RX, 20000);
}

TEST_F(StoreTest, StatementInterfaceCopiesColumnsByType) {
  ASSERT_EQ(iDb_Query(2, "SELECT 'abcdef', ?, '123xyz', NULL, ?, ''", {std::string_view("k\0z", 3), 77}), SQLITE_OK);
  ASSERT_EQ(iDb_Step(2), DB_ROW);
  struct Case {
    int column, type, size;
    int rc, length;
    std::string bytes;
  };
  const Case cases[] = {
      {1, DB_TYPE_TEXT, 10, 0, 6, std::string("abcdef\0###", 10)},  // terminated, rest untouched
      {1, DB_TYPE_TEXT, 4, 0, 6, std::string("abc\0", 4)},       // cut, length of the whole text
      {2, DB_TYPE_BYTES, 4, 0, 4, std::string("k\0z\0", 4)},     // raw bytes
      {6, DB_TYPE_BYTES, 4, 0, 4, std::string(4, '\0')},         // an empty value: no bytes
      {3, DB_TYPE_INT, 4, 0, 4, std::string("\x7B\0\0\0", 4)},   // leading digits: 123
      {5, DB_TYPE_INT, 4, 0, 4, std::string("\x4D\0\0\0", 4)},
      {4, DB_TYPE_TEXT, 4, 0, -1, std::string(4, '\0')},         // NULL
      {1, 9, 4, -1, 99, std::string(4, '#')},                    // unknown type
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "column " << c.column << " type " << c.type);
    std::string out(static_cast<std::size_t>(c.size), '#');
    int length = 99;
    EXPECT_EQ(iDb_GetData(2, c.column, c.type, out.data(), c.size, &length), c.rc);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(out, c.bytes);
  }
  EXPECT_EQ(iDb_Step(2), DB_DONE);
  EXPECT_EQ(iDb_Finalize(2), SQLITE_OK);

  EXPECT_NE(iDb_Exec(2, "INSERT INTO no_such_table VALUES (1)"), SQLITE_OK);
  char error[64] = {};
  iDB_GetError(2, error, sizeof error);
  EXPECT_STREQ(error, "no such table: no_such_table");
  EXPECT_NE(testing_support::ReadAll(LogFilePath()).find("iDB_GetError: no such table"), std::string::npos);
}

}  // namespace
