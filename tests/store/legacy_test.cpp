/*
 * Tests the legacy back end, which keeps record files as block-scrambled disk files and settings
 * in a scrambled ini file. It checks the scramble and CRC primitives against fixed vectors and
 * round trips, then covers block rewrites, gaps, damaged files, raw files with scrambling off, and
 * the settings fallback. PosLegacyScope sets the thread's database connection aside. For the
 * scope's lifetime, the store's public calls land on the legacy files instead.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "store/database.h"
#include "store/legacy.h"
#include "store/recordfile.h"
#include "store/settings.h"
#include "store_fixture.h"
#include "support/testing.h"

namespace {

// Writes two uppercase hex digits per byte, high nibble first: {0x0A, 0xF3} gives "0AF3".
std::string Hex(const std::vector<std::uint8_t>& v) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (std::uint8_t b : v) {
    s.push_back(d[b >> 4]);
    s.push_back(d[b & 15]);
  }
  return s;
}

// Scrambles into a separate buffer of the same size as the text.
std::vector<std::uint8_t> Scrambled(int tweak, const std::string& text) {
  std::vector<std::uint8_t> out(text.size());
  PosScramble(tweak, reinterpret_cast<const std::uint8_t*>(text.data()), out.data(), text.size());
  return out;
}

// Values computed independently from the arithmetic definition of the
// scrambling (32-bit wrapping products, truncating division).
TEST(PosScrambleTest, KnownVectors) {
  struct Case {
    int tweak;
    std::string plain;
    const char* scrambled;
  };
  // The "RAS" and "Password" vectors reappear in the settings test as the section and key names
  // found on disk.
  const Case cases[] = {
      {0, "ABCDEFGH", "8E80C1CE460363C4"},
      {0, std::string(8, '\0'), "CF608A8F8B145FDC"},
      {1, "ABCDEFGH", "D3E698F6EADDA575"},
      {8, std::string(8, '\0'), "A1CCD113E3AC1FAA"},
      {200, "ABCDEFGH", "4056D52AFD31925A"},
      {255, std::string(8, '\0'), "F6B992937951C362"},
      {256, "ABCDEFGH", "8E80C1CE460363C4"},  // only the low 8 bits of the tweak count
      {5, "RAS", "E75824"},
      {18, "Password", "6C026339EF8E4DFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tweak);
    EXPECT_EQ(Hex(Scrambled(c.tweak, c.plain)), c.scrambled);
  }
  // Name tweaks ignore case and equal the tweaks paired with the same names in the vectors.
  EXPECT_EQ(PosNameTweak("RAS"), 5);
  EXPECT_EQ(PosNameTweak("ras"), 5);
  EXPECT_EQ(PosNameTweak("Password"), 18);
}

TEST(PosScrambleTest, UnscrambleInvertsScrambleForEveryTweak) {
  // A fixed seed gives the same random lengths (1 to 40) and bytes on every run.
  std::mt19937 rng(7);
  for (int tweak = 0; tweak < 256; ++tweak) {
    std::vector<std::uint8_t> plain(1 + rng() % 40), mid(plain.size()), back(plain.size());
    for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
    PosScramble(tweak, plain.data(), mid.data(), plain.size());
    PosUnscramble(tweak, mid.data(), back.data(), plain.size());
    ASSERT_EQ(back, plain) << "tweak " << tweak;
  }
}

TEST(PosCrcTest, Xmodem) {
  const std::string check = "123456789";
  // 0x31C3 is the standard CRC-16/XMODEM check value for "123456789".
  EXPECT_EQ(PosCrc16(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0x31C3);
}

// The legacy back end, reached as the conversion reaches it: the thread's
// connection set aside.
class LegacyTest : public StoreTest {
 protected:
  // Returns the file's raw, still scrambled bytes as stored on disk.
  std::string Disk(int file) { return testing_support::ReadAll(LegacyPath(file)); }
};

// Storage works in 8-byte blocks. A 5-byte write at offset 13 spans bytes 13 to 17, so it rewrites
// block 8–15 and adds block 16–23. The disk file grows from 16 to 24 bytes while the logical size
// becomes 18.
TEST_F(LegacyTest, BlockWriteAtOffset13RewritesTheTwoBlocksItCovers) {
  PosLegacyScope legacy(0);
  ASSERT_EQ(LegacyFileWrite(20, 0, 16, "ABCDEFGHIJKLMNOP"), 0);
  const std::string before = Disk(20);
  ASSERT_EQ(before.size(), 16u);
  ASSERT_EQ(LegacyFileWrite(20, 13, 5, "12345"), 0);
  const std::string after = Disk(20);
  ASSERT_EQ(after.size(), 24u);
  EXPECT_EQ(after.substr(0, 8), before.substr(0, 8));   // block 0-7 untouched
  EXPECT_EQ(after.substr(8, 5), before.substr(8, 5));   // same bytes, same stream
  EXPECT_NE(after.substr(13, 3), before.substr(13, 3)); // rewritten
  long size = 0;
  ASSERT_EQ(POS_iFileSize(0, 20, &size), 0);
  EXPECT_EQ(size, 18);
  char back[18];
  ASSERT_EQ(LegacyFileRead(20, 0, 18, back), 0);
  EXPECT_EQ(std::string(back, 18), "ABCDEFGHIJKLM12345");
  EXPECT_EQ(LegacyFileCheck(20), 0);
  // Blocks are scrambled as stored: the disk never holds the plain bytes.
  EXPECT_EQ(after.find("ABCD"), std::string::npos);
}

// Record calls address offset recno × length in a legacy file. Writing record 2 before record 1
// leaves record 1 as a gap.
TEST_F(LegacyTest, RecordsThroughTheStoreWithoutConnection) {
  PosLegacyScope legacy(0);
  const std::string rec0(124, 'x'), rec2 = std::string("a\0b'c", 5) + std::string(119, 'z');
  ASSERT_EQ(POS_iFileWrite(0, FILE_LOT, 0, 124, rec0.data()), 0);
  ASSERT_EQ(POS_iFileWrite(0, FILE_LOT, 2, 124, rec2.data()), 0);
  long size = 0;
  ASSERT_EQ(POS_iFileSize(0, FILE_LOT, &size), 0);
  EXPECT_EQ(size, 3 * 124);
  std::string buf(124, '\0');
  ASSERT_EQ(POS_iFileRead(0, FILE_LOT, 2, 124, buf.data()), 0);
  EXPECT_EQ(buf, rec2);
  ASSERT_EQ(POS_iFileRead(0, FILE_LOT, 1, 124, buf.data()), 0);
  EXPECT_EQ(buf, std::string(124, '\0'));  // the gap reads as zero bytes
  // Here a read past the end fails, whereas the database back end returns zeros for a missing
  // record.
  EXPECT_EQ(POS_iFileRead(0, FILE_LOT, 3, 124, buf.data()), POS_LEGACY_IO);
  EXPECT_EQ(POS_iFileRead(0, FILE_UFS, 0, 2, buf.data()), POS_LEGACY_IO);  // no such file
  int next = 77;
  EXPECT_EQ(POS_iFileLastRecno(0, FILE_LOT, &next), 0);
  // The legacy back end leaves next untouched instead of computing a number.
  EXPECT_EQ(next, 77);

  // The database itself was not touched.
  RawDb raw(DbPath());
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM files_pos"), 0);
}

// One flipped bit breaks the file's check, and the file refuses writes until it is deleted. After
// deletion it counts as empty, passes the check and accepts writes again.
TEST_F(LegacyTest, DamagedFileIsRefusedForWritesAndDeletionClearsItsEntries) {
  PosLegacyScope legacy(0);
  ASSERT_EQ(LegacyFileWrite(FILE_CONV, 0, 69, std::string(69, 'C').data()), 0);
  std::string disk = Disk(FILE_CONV);
  disk[3] = static_cast<char>(disk[3] ^ 0x01);
  ASSERT_TRUE(platform::WriteFile(LegacyPath(FILE_CONV), disk));
  EXPECT_EQ(LegacyFileCheck(FILE_CONV), POS_LEGACY_IO);
  EXPECT_EQ(LegacyFileWrite(FILE_CONV, 69, 69, std::string(69, 'D').data()), POS_LEGACY_IO);

  ASSERT_EQ(POS_iFileDel(0, FILE_CONV), 0);
  EXPECT_FALSE(platform::FileExists(LegacyPath(FILE_CONV)));
  long size = -1;
  ASSERT_EQ(POS_iFileSize(0, FILE_CONV, &size), 0);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(LegacyFileCheck(FILE_CONV), 0);
  EXPECT_EQ(LegacyFileWrite(FILE_CONV, 0, 69, std::string(69, 'E').data()), 0);
}

TEST_F(LegacyTest, FileRemovedBehindTheDirectoryCountsAsEmpty) {
  PosLegacyScope legacy(0);
  ASSERT_EQ(LegacyFileWrite(FILE_MOT, 0, 38, std::string(38, 'M').data()), 0);
  // The file is removed directly, so the directory still lists it.
  platform::POS_iDeleteFile(LegacyPath(FILE_MOT));
  long size = -1;
  ASSERT_EQ(LegacyFileSize(FILE_MOT, &size), 0);
  EXPECT_EQ(size, 0);
  ASSERT_EQ(LegacyFileInit(), 0);
  EXPECT_FALSE(platform::FileExists(LegacyPath(1)));
}

// With scrambling off the file holds plain bytes. Record 2 of length 4 sits at offset 8 behind
// zero bytes, and the size is exactly 12, not rounded up to a block.
TEST_F(LegacyTest, UnscrambledFilesAreRawAndPaddedWithZeros) {
  PosLegacyScope legacy(0);
  POS_SetScrambling(false);
  ASSERT_EQ(POS_iFileWrite(0, 30, 2, 4, "WXYZ"), 0);
  EXPECT_EQ(Disk(30), std::string(8, '\0') + "WXYZ");
  long size = 0;
  ASSERT_EQ(POS_iFileSize(0, 30, &size), 0);
  EXPECT_EQ(size, 12);
  // The setting outlives this test, so it is switched back on here.
  POS_SetScrambling(true);
}

TEST_F(LegacyTest, SettingsFallBackToTheScrambledIniFile) {
  const std::string ini = SettingsFile();
  {
    PosLegacyScope legacy(0);
    // While the scope holds the connection aside, these writes go to the ini file.
    ASSERT_EQ(POS_WriteProfileString(0, "RAS", "Password", "qzx", ini.c_str()), 0);
    ASSERT_EQ(POS_WriteProfileInt(0, "Modem", "DeviceID", 3, ini.c_str()), 0);
    char out[32];
    EXPECT_EQ(POS_dwGetProfileString(0, "RAS", "Password", "default", out, sizeof out, ini.c_str()), 3);
    EXPECT_STREQ(out, "qzx");
    // A missing key copies the default and returns sizeof out, 32, not the default's length.
    EXPECT_EQ(POS_dwGetProfileString(0, "RAS", "User", "user", out, sizeof out, ini.c_str()),
              static_cast<int>(sizeof out));
    EXPECT_STREQ(out, "user");
    EXPECT_EQ(POS_uiGetProfileInt(0, "Modem", "DeviceID", 9, ini.c_str()), 3u);
    EXPECT_EQ(POS_uiGetProfileInt(0, "Modem", "ContryArea", 9, ini.c_str()), 9u);
  }
  // Names and values are kept scrambled, in hexadecimal.
  const std::string text = testing_support::ReadAll(ini);
  // The value is scrambled with the key's tweak, 18.
  EXPECT_NE(text.find("[E75824]"), std::string::npos) << text;
  EXPECT_NE(text.find("6C026339EF8E4DFF=" + Hex(Scrambled(18, "qzx"))), std::string::npos) << text;
  EXPECT_EQ(text.find("qzx"), std::string::npos);
  // With its connection back, the thread reads the database, not the file.
  EXPECT_EQ(GetProfileString(0, "RAS", "Password", "db-default"), "db-default");
}

}  // namespace
