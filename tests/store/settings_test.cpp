/*
 * Checks the settings store's string, integer and listing calls against rows written through the
 * store itself. String reads must return the stored value or the caller's default, cut to fit the
 * buffer. Integer reads take the leading digits. Writes keep one escaped row per section and key,
 * and refused writes are logged with password values masked. The full listing stops at the last
 * whole row that fits. Results are read back through the store or through a separate SQLite
 * connection (RawDb) on the same database file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "store/settings.h"
#include "store_fixture.h"

namespace {

TEST_F(StoreTest, StringReadsGiveTheValueOrTheDefault) {
  const std::string ini = SettingsFile();
  ASSERT_EQ(POS_WriteProfileString(0, "Misc", "CNPJ", "12345678000199", ini.c_str()), 0);
  // An empty value is stored on purpose, so the table below can show that an empty row reads as
  // the default.
  ASSERT_EQ(POS_WriteProfileString(0, "POSKit", "PrnDev", "", ini.c_str()), 0);
  ASSERT_EQ(POS_WriteProfileString(0, "RAS", "Password", "it's a\\b", ini.c_str()), 0);

  struct Case {
    const char* section;
    const char* key;
    const char* def;
    int size;
    const char* out;
    int result;
  };
  // The result is the number of characters copied when the stored value is used, but size itself
  // when the default is used. For example, the 14-character CNPJ into 6 bytes gives "12345" and 5,
  // while the default URL into 255 bytes gives 255. A null default with no row gives "" and 0.
  const Case cases[] = {
      {"Misc", "CNPJ", "x", 23, "12345678000199", 14},
      {"Misc", "CNPJ", "x", 6, "12345", 5},                   // cut to size - 1
      {"Misc", "URLDownload", "http://h/atualiza/", 255, "http://h/atualiza/", 255},  // default: size
      {"Misc", "URLDownload", nullptr, 255, "", 0},           // neither value nor default
      {"POSKit", "PrnDev", "nenhuma", 260, "nenhuma", 260},   // stored empty reads as the default
      {"RAS", "Password", "qzx", 257, "it's a\\b", 8},        // apostrophe and backslash kept
      {"misc", "CNPJ", "case", 23, "case", 23},               // names match exactly
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key + " size " + std::to_string(c.size));
    // Prefilled with '#' so that a missing terminator would make the string comparison below fail.
    std::string out(static_cast<std::size_t>(c.size), '#');
    EXPECT_EQ(POS_dwGetProfileString(0, c.section, c.key, c.def, out.data(), c.size, ini.c_str()), c.result);
    EXPECT_STREQ(out.c_str(), c.out);
  }
  // The row was written on slot 0, and reading it with 2 as the first argument must give the same
  // text.
  EXPECT_EQ(GetProfileString(2, "RAS", "Password", "qzx"), "it's a\\b");
}

// A write the database refuses is logged with its statement; the value of a
// password is not in it, whether the row was new or not.
TEST_F(StoreTest, RefusedWriteOfAPasswordLogsItsStatementWithoutTheValue) {
  const std::string ini = SettingsFile();
  RawDb raw(DbPath());
  // With both triggers, every insert and every update of files_ini is aborted, so each write below
  // is refused whether or not its row exists.
  ASSERT_EQ(raw.Exec("CREATE TRIGGER no_insert BEFORE INSERT ON files_ini BEGIN SELECT RAISE(ABORT, 'recusado'); END;"
                     "CREATE TRIGGER no_update BEFORE UPDATE ON files_ini BEGIN SELECT RAISE(ABORT, 'recusado'); END;"),
            SQLITE_OK);
  EXPECT_NE(POS_WriteProfileString(0, "RAS", "Password", "Segredo-3141", ini.c_str()), 0);
  EXPECT_NE(POS_WriteProfileString(0, "RAS", "User", "fulano", ini.c_str()), 0);
  // Once inserts are allowed again, the password row can be created; the next write then hits an
  // existing row and is refused as an update.
  ASSERT_EQ(raw.Exec("DROP TRIGGER no_insert"), SQLITE_OK);
  ASSERT_EQ(POS_WriteProfileString(0, "RAS", "Password", "Segredo-3141", ini.c_str()), 0);
  EXPECT_NE(POS_WriteProfileString(0, "RAS", "Password", "Outro-2718", ini.c_str()), 0);

  // The statements as logged, blanks aside (a line's last blanks are not kept).
  auto blankless = [](std::string s) {
    // Spaces are removed from both sides, so the match does not depend on how the logged statement
    // was spaced.
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
  };
  const std::string log = blankless(testing_support::JoinedLog());
  EXPECT_EQ(log.find("Segredo-3141"), std::string::npos);
  EXPECT_EQ(log.find("Outro-2718"), std::string::npos);
  // Both the value and the length column show '****' for a password, in the refused insert and in
  // the refused update.
  EXPECT_NE(log.find(blankless("INSERT INTO files_ini VALUES('RAS', 'Password', '****', '****')")), std::string::npos);
  EXPECT_NE(log.find(blankless("UPDATE files_ini SET ini_str = '****', rec_len = '****' WHERE ini_app = 'RAS'")),
            std::string::npos);
  // Other values keep showing what was refused.
  EXPECT_NE(log.find(blankless("INSERT INTO files_ini VALUES('RAS', 'User', 'fulano', 6)")), std::string::npos);
}

TEST_F(StoreTest, IntegerReadsTakeTheLeadingDigits) {
  struct Case {
    const char* stored;  // null: key never written
    int def;
    unsigned expected;
  };
  // Leading blanks are skipped, a non-digit first character gives 0, an empty or missing value
  // gives the default, and "-1" comes back as 0xFFFFFFFF in the unsigned result.
  const Case cases[] = {
      {"12ab", 5, 12u}, {"ab12", 5, 0u}, {"", 5, 5u}, {nullptr, 7, 7u},
      {"  42", 5, 42u}, {"-1", 5, 0xFFFFFFFFu}, {"0", 5, 0u}, {"300000", 5, 300000u},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own key (K0, K1, ...), so a case with no write cannot read a value left
    // by an earlier case.
    const std::string key = "K" + std::to_string(n++);
    SCOPED_TRACE(c.stored ? c.stored : "(missing)");
    if (c.stored) {
      ASSERT_EQ(POS_WriteProfileString(0, "Tela", key.c_str(), c.stored, nullptr), 0);
    }
    EXPECT_EQ(POS_uiGetProfileInt(0, "Tela", key.c_str(), c.def, nullptr), c.expected);
  }
  ASSERT_EQ(POS_WriteProfileInt(0, "Tela", "LEFT", -20, nullptr), 0);
  // A negative integer written through the store reads back as -20 once the unsigned result is
  // cast to int.
  EXPECT_EQ(static_cast<int>(POS_uiGetProfileInt(0, "Tela", "LEFT", 0, nullptr)), -20);
}

TEST_F(StoreTest, SettingRowsAreEscapedAndKeptOnePerKey) {
  ASSERT_EQ(POS_WriteProfileString(0, "Diretorios", "Comando", "C:\\Quorvian\\ENV", nullptr), 0);
  // The same section and key written from slot 1 replaces the row from slot 0 instead of adding a
  // second one.
  ASSERT_EQ(POS_WriteProfileString(1, "Diretorios", "Comando", "D'Agua", nullptr), 0);
  RawDb raw(DbPath());
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM files_ini WHERE ini_app = 'Diretorios' AND ini_key = 'Comando'"), 1);
  // The apostrophe is stored as "\.". rec_len stays 6, the length of "D'Agua" as given, not of the
  // 7-character stored text.
  EXPECT_EQ(raw.Text("SELECT ini_str FROM files_ini WHERE ini_key = 'Comando'"), "D\\.Agua");
  EXPECT_EQ(raw.Int("SELECT rec_len FROM files_ini WHERE ini_key = 'Comando'"), 6);
}

TEST_F(StoreTest, ListingStopsAtTheLastRowThatFits) {
  // Rows in section/key order: "A: k1=v1\r" ... each 9 characters.
  for (int i = 1; i <= 9; ++i) {
    const std::string key = "k" + std::to_string(i), value = "v" + std::to_string(i);
    ASSERT_EQ(POS_WriteProfileString(0, "A", key.c_str(), value.c_str(), nullptr), 0);
  }
  ASSERT_EQ(POS_WriteProfileString(0, "B", "q", "it's", nullptr), 0);
  char big[1000];
  const int all = POS_dwGetPrivateProfile(0, big, sizeof big);
  EXPECT_EQ(std::string(big, static_cast<std::size_t>(all)).substr(0, 18), "A: k1=v1\rA: k2=v2\r");
  // The B row shows the stored, escaped text, so its 4-character value makes an 11-character row.
  EXPECT_EQ(std::string(big + all - 11, 11), "B: q=it\\.s\r");  // the stored text, as kept

  struct Case {
    int size, length;
  };
  // Nine 9-character A rows (81) plus the 11-character B row make 92. Size 93 holds all 92 plus
  // the terminator, and size 92 holds only the 81 of the A rows. Size 10 holds one row, and size 9
  // holds none, since no room is left for the terminator.
  const Case cases[] = {{100, 92}, {93, 92}, {92, 81}, {10, 9}, {9, 0}, {1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    char buf[128];
    // The '#' fill makes the check that buf[length] is '\0' prove the call wrote a terminator.
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(POS_dwGetPrivateProfile(0, buf, c.size), c.length);
    EXPECT_EQ(buf[c.length], '\0');
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(c.length)), std::string(big, static_cast<std::size_t>(c.length)));
  }

  // A long row is cut but keeps its line end.
  ASSERT_EQ(POS_WriteProfileString(0, "C", "long", std::string(400, 'x').c_str(), nullptr), 0);
  char buf[2000];
  const int n = POS_dwGetPrivateProfile(0, buf, sizeof buf);
  // The 400-character value adds only 249 characters to the listing, and the cut row still ends in
  // '\r'.
  ASSERT_EQ(n, all + 249);
  EXPECT_EQ(buf[n - 1], '\r');
}

}  // namespace
