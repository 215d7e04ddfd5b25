/*
 * Builds installations in the layouts of two older versions (plain files plus an ini for one, a
 * scrambled legacy store plus a legacy ini for the other) and checks what the conversion run by
 * the first database open makes of them. Each test fills a temporary directory through Legacy(),
 * Plain() and LegacyIniPut(), then calls Open() exactly once; from that point it can only read the
 * converted records, settings and log. The third test checks that converting again, when nothing
 * old is left, keeps what the new store already holds.
 */
#include "store/convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/log.h"
#include "base/state.h"
#include "platform/fs.h"
#include "store/database.h"
#include "store/legacy.h"
#include "store/recordfile.h"
#include "base/records.h"
#include "store/settings.h"
#include "store_fixture.h"
#include "support/tempstore.h"
#include "support/testing.h"

using testing_support::ReadAll;
using testing_support::TempDir;

namespace {

// An installation of an older version laid out in a terminal directory; the
// database is opened (and so the conversion run) by Open().
class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.UseAsWorkingDir();
    ASSERT_EQ(POS_iSetStoreDir(dir_.path()), 0);
    // Scrambling is switched on for every test before any legacy file is written, so Legacy() and
    // the open that follows use the same mode.
    POS_SetScrambling(true);
  }
  // Closing here lets the next test open a fresh database in its own directory.
  void TearDown() override { POS_DBClose(-1); }
  void Open() { ASSERT_TRUE(testing_support::OpenStoreIn(dir_)); }

  // A legacy record file of the scrambled store.
  void Legacy(int file, const std::string& bytes) {
    ASSERT_EQ(LegacyFileWrite(file, 0, static_cast<int>(bytes.size()), bytes.data()), 0) << file;
  }
  void Plain(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(platform::WriteFile(dir_.File(name), bytes));
  }
  std::string Setting(const char* section, const char* key) {
    return GetProfileString(0, section, key, "<absent>");
  }
  // Old files still in the directory.
  std::vector<std::string> OldFiles() {
    std::vector<std::string> old;
    for (const std::string& f : platform::ListDir(dir_.path()))
      if (f.rfind("file", 0) == 0) old.push_back(f);
    return old;
  }

  TempDir dir_;
};

// The 73-byte PFIX of both older versions.
std::string OldPfix() {
  // Filling with 0xEE makes any byte the conversion copies by mistake stand out against the zeros
  // it should write.
  std::string o(73, '\xEE');  // bytes not carried over are 0xEE
  o.replace(0, 8, "12345678");
  o.replace(8, 20, "0800123456          ");
  o.replace(28, 9, "PREF00001");
  o[37] = 1;
  o[38] = 0x02, o[39] = 0x01;  // dial-tone wait 258
  o[40] = 3;
  o.replace(41, 15, "NIU0000000RENPA");
  o[56] = static_cast<char>(1234 & 0xFF), o[57] = static_cast<char>(1234 >> 8);
  o[62] = 2;
  const char stamp[6] = {109, 3, 26, 9, 51, 16};
  o.replace(63, 6, stamp, 6);
  return o;
}

// cons_prec is the one field that depends on the source: 0 for the plain-file installation, 1 for
// the scrambled store.
void ExpectConvertedPfix(const std::string& rec, int cons_prec) {
  PfixRec p;
  ASSERT_EQ(rec.size(), sizeof p);
  std::memcpy(&p, rec.data(), sizeof p);
  EXPECT_EQ(std::string(p.PFIX_CODPOS, 8), "12345678");
  EXPECT_EQ(std::string(p.PFIX_TEL1, 20), "0800123456          ");
  EXPECT_EQ(std::string(p.PFIX_PREF, 9), "PREF00001");
  EXPECT_EQ(p.PFIX_DIAL, 1);
  EXPECT_EQ(+p.PFIX_TOUTDT, 258);
  EXPECT_EQ(p.PFIX_LINHA, 3);
  EXPECT_EQ(std::string(p.PFIX_NIURPAC, 15), "NIU0000000RENPA");
  EXPECT_EQ(+p.PFIX_SENHA, 1234);
  // PFIX_FSPACE is 0 even though the old bytes at that place were 0xEE, so those bytes are not
  // carried over.
  EXPECT_EQ(+p.PFIX_FSPACE, 0u);
  EXPECT_EQ(p.PFIX_OPMODE, 2);
  EXPECT_EQ(p.PFIX_CONS_PREC, cons_prec);
  EXPECT_EQ(p.PFIX_PRESENTATION, 0);
  EXPECT_EQ(p.PFIX_LAYOUT_CMD, 0);
  EXPECT_EQ(p.PFIX_PING_COM, 0);
  EXPECT_EQ(p.PFIX_PING_TO, 0);
  EXPECT_EQ(std::memcmp(&p.PFIX_DATA, "\x6d\x03\x1a\x09\x33\x10", 6), 0);
}

TEST_F(ConvertTest, Version33PlainFilesAndIni) {
  Plain("file1.pos", OldPfix());
  std::string init(391, 'Z');
  init[4] = '2';
  init.replace(5, 50, std::string("10.1.1.1:3000") + std::string(37, ' '));
  Plain("file2.pos", init);
  for (const char* name : {"file3.pos", "file45.pos", "file99.pos"}) Plain(name, "old");
  Plain("zolt.ini",
        "[Scanner]\r\nPort=2\r\nSpeed=4800\r\n[POSKit]\r\nPrnDev=Epson TM\r\n[Diretorios]\r\nComando=/x/ENV\r\n"
        "Resposta=\r\n");

  Open();

  // The old record is 73 bytes and the converted one is 74, so the conversion grows the record
  // rather than copying it byte for byte.
  ExpectConvertedPfix(ReadRec(FILE_PFIX, 0, 74), 0);
  EXPECT_EQ(Size(FILE_PFIX), 74);
  InitRec i;
  std::string rec = ReadRec(FILE_INIT, 0, sizeof i);
  std::memcpy(&i, rec.data(), sizeof i);
  EXPECT_EQ(i.COM_TIPOCON1, '2');
  EXPECT_EQ(std::string(i.COM_TEL1, 13), "10.1.1.1:3000");
  EXPECT_EQ(std::string(i.COM_VERSAO, 4), std::string(4, '\0')) << "only the link is taken";
  EXPECT_EQ(std::string(i.FARM_ID, 15), std::string(15, '\0'));
  // The file3, file45 and file99 leftovers are removed as well, even though only file1 and file2
  // are converted.
  EXPECT_TRUE(OldFiles().empty()) << OldFiles()[0];
  EXPECT_EQ(Setting("Scanner", "Port"), "2");
  EXPECT_EQ(Setting("Scanner", "Speed"), "4800");
  EXPECT_EQ(Setting("POSKit", "PrnDev"), "Epson TM");
  EXPECT_EQ(Setting("Diretorios", "Comando"), "/x/ENV");
  EXPECT_EQ(Setting("Diretorios", "Resposta"), "<absent>") << "empty values are not copied";
  EXPECT_NE(ReadAll(LogFilePath()).find("ConvertFilesV1: localizado arquivo da vers"), std::string::npos);
}

TEST_F(ConvertTest, Version41ScrambledStore) {
  Legacy(FILE_PFIX, OldPfix());
  std::string init(283, '\0');
  for (int k = 0; k < 283; ++k) init[static_cast<std::size_t>(k)] = static_cast<char>('A' + k % 26);
  Legacy(FILE_INIT, init);
  Legacy(FILE_TAPI, "0123456789");
  // 140 bytes is two whole records of 69 (138 bytes) plus 2 stray bytes, so the file does not fit
  // the record size.
  Legacy(FILE_CONV, std::string(140, 'C'));  // not a whole number of 69-byte records
  Legacy(FILE_UFS, "SPRJMG");
  std::string oper(47, '\xEE');
  oper[0] = 1;
  const char nsu[4] = {0x3F, 0x42, 0x0F, 0x00};  // 999 999
  oper.replace(1, 4, nsu, 4);
  // Each pair is a little-endian 16-bit value: 7,0 gives 7 (read back as OPER_CC_PBM) and 9,0
  // gives 9 (OPER_CC_CON).
  oper[13] = 7, oper[14] = 0, oper[15] = 9, oper[16] = 0;
  // Four 6-byte stamps: the third byte is read back as the day and the fourth as the hour, for
  // example the first stamp gives OPER_DHINIT.hour 8.
  const char dates[24] = {109, 3, 26, 8, 0, 0, 109, 3, 26, 9, 0, 0, 109, 3, 25, 7, 0, 0, 109, 3, 24, 20, 0, 0};
  oper.replace(17, 24, dates, 24);
  oper[41] = 1, oper[42] = 2, oper[43] = 3, oper[44] = 4;
  Legacy(FILE_OPER, oper);
  std::string lots;
  for (char c : {'a', 'b', 'c'}) lots += std::string(124, c);
  Legacy(FILE_LOT, lots);
  Legacy(FILE_TLOT, std::string(124, 't'));
  const std::string ini = dir_.File("file000.pos");
  ASSERT_TRUE(LegacyIniPut(ini, "RAS", "Password", "uxy"));  // kept raised by 4
  ASSERT_TRUE(LegacyIniPut(ini, "RAS", "Compress", "off"));
  ASSERT_TRUE(LegacyIniPut(ini, "Scanner", "Port", "3"));
  ASSERT_TRUE(LegacyIniPut(ini, "Modem", "DeviceID", "2"));

  Open();

  ExpectConvertedPfix(ReadRec(FILE_PFIX, 0, 74), 1);
  // The 283-byte legacy INIT record is cut to 281 bytes; the first 281 bytes are kept unchanged.
  EXPECT_EQ(ReadRec(FILE_INIT, 0, 281), init.substr(0, 281));
  EXPECT_EQ(Size(FILE_INIT), 281);
  EXPECT_EQ(ReadRec(FILE_TAPI, 0, 10), "0123456789");
  EXPECT_EQ(Size(FILE_CONV), 0) << "dropped without conversion";
  // UFS records are 2 bytes long, so record 2 starts at offset 4 of "SPRJMG" and reads "MG".
  EXPECT_EQ(ReadRec(FILE_UFS, 2, 2), "MG");
  OperRec o;
  std::string rec = ReadRec(FILE_OPER, 0, sizeof o);
  std::memcpy(&o, rec.data(), sizeof o);
  EXPECT_EQ(o.OPER_ESTADO, 1);
  EXPECT_EQ(+o.OPER_NSU, 999999u);
  EXPECT_EQ(+o.OPER_CC_PBM, 7);
  EXPECT_EQ(+o.OPER_CC_CON, 9);
  EXPECT_EQ(o.OPER_DHINIT.hour, 8);
  EXPECT_EQ(o.OPER_DHTRAN.hour, 9);
  EXPECT_EQ(o.OPER_TRINIT.day, 25);
  EXPECT_EQ(o.OPER_TRFECH.hour, 20);
  // Bytes 1, 2, 3, 4 read as a little-endian 32-bit value give 0x04030201.
  EXPECT_EQ(+o.OPER_LASTCHECK, 0x04030201u);
  EXPECT_EQ(POS_iFileRecords(0, FILE_LOT, 0), 3);
  EXPECT_EQ(ReadRec(FILE_LOT, 1, 124), std::string(124, 'b'));
  EXPECT_EQ(Size(FILE_TLOT), 0) << "working files are not carried over";
  EXPECT_EQ(Setting("RAS", "Password"), "qtu");
  EXPECT_EQ(Setting("RAS", "Compress"), "off");
  EXPECT_EQ(Setting("Scanner", "Port"), "3");
  EXPECT_EQ(Setting("Modem", "DeviceID"), "2");
  EXPECT_EQ(Setting("RAS", "User"), "<absent>");
  EXPECT_TRUE(OldFiles().empty()) << OldFiles()[0];

  std::string log = ReadAll(LogFilePath());
  for (const char* line : {"ConvertFilesV1: localizado arquivo FILE_PFIX da vers", "ConvertOneFile: 9 Convertido 3",
                           "ConvertOneFile: 5 Convertido 3", "DeleteOneFile : 4 EXCLUIDO", "DeleteOneFile : 100 EXCLUI",
                           "DeleteOneFile : 0 EXCLUIDO"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  // File 4 shows up in the log only as deleted, never as converted.
  EXPECT_EQ(log.find("ConvertOneFile: 4 Convertido"), std::string::npos);
}

TEST_F(ConvertTest, NothingToConvertLeavesTheStoreAlone) {
  Open();  // a new installation
  EXPECT_EQ(Setting("RAS", "Password"), "<absent>") << "the default password is not shifted";
  EXPECT_EQ(POS_WriteProfileString(0, "RAS", "Password", "segredo", SettingsFile().c_str()), 0);
  ASSERT_EQ(POS_iFileWrite(0, FILE_LOT, 0, 4, "LOT0"), 0);
  POS_DBClose(-1);
  {
    RawDb raw(dir_.File(POS_DB_NAME));
    // A minor version other than 0 makes the next open treat the version row as foreign, so it
    // rebuilds the row and runs the conversion again over the data already in the new store.
    ASSERT_EQ(raw.Exec("UPDATE db_version SET db_minor = 1"), SQLITE_OK);
  }
  Open();  // the version row is rebuilt and the conversion runs again
  EXPECT_EQ(POS_DbVersion().db_minor, 0);
  // The password written through SettingsFile() is read back unchanged, so a conversion with no
  // old files does not shift or replace it.
  EXPECT_EQ(Setting("RAS", "Password"), "segredo");
  EXPECT_EQ(ReadRec(FILE_LOT, 0, 4), "LOT0");
  EXPECT_TRUE(OldFiles().empty());
}

}  // namespace
