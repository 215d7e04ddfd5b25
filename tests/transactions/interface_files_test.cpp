// Files left for other software (interface, terminal identification,
// Rarurizi movement file) and the record-file copies.
#include "transactions/interface_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/state.h"
#include "platform/fs.h"
#include "store/database.h"
#include "store/recordfile.h"
#include "support/tempstore.h"
#include "support/testing.h"
#include "store/params.h"

using testing_support::ReadAll;
using testing_support::ReadLines;
using testing_support::ScopedClock;
using testing_support::TempDir;

namespace {

PrdRec Product(std::uint32_t nsu, std::uint8_t cls, const char* code, const char* name, std::uint16_t qty,
               std::uint32_t base) {
  // Code and name are copied without a terminator, truncated to the field size (40 for the name).
  PrdRec p{};
  p.PRD_NSUPOS = nsu;
  p.PRD_CONVTP = cls;
  std::memcpy(p.PRD_CODIGO, code, std::min<std::size_t>(std::strlen(code), sizeof p.PRD_CODIGO));
  std::memcpy(p.PRD_NOME, name, std::min<std::size_t>(std::strlen(name), 40));
  p.PRD_QTDAPROV = qty;
  p.PRD_PMC = base;
  // Each price is base plus a fixed step, so base 1000 gives 1000 through 1005 and the columns of
  // a file can be told apart.
  p.PRD_PFINAL = base + 1;
  p.PRD_PFABRICA = base + 2;
  p.PRD_PAQUISI = base + 3;
  p.PRD_VREPASSE = base + 4;
  p.PRD_PLOJA = base + 5;
  return p;
}

class InterfaceFiles : public testing_support::TempStoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempStoreTest::SetUp());
    // The fixed clock appears in the files as 20090326101502 and as 26/03/2009 10:15:02.
    clock.clock.SetLocal(2009, 3, 26, 10, 15, 2);
    TransactionContext() = LotRec{};
    *EditPfix() = PfixRec{};
  }
  void TearDown() override {
    TempStoreTest::TearDown();
    // Resets the address source so that the lambda set by TerminalIdentificationFile outlives no
    // test.
    SetHostLocalAddressSource(nullptr);
  }
  void Store(int file, const std::vector<PrdRec>& products) {
    // Appends after the records already in `file`, starting at index POS_iFileRecords.
    int base = POS_iFileRecords(2, file, REC_LEN_PRD);
    for (std::size_t i = 0; i < products.size(); ++i)
      ASSERT_EQ(POS_iFileWrite(2, file, base + static_cast<int>(i), REC_LEN_PRD, &products[i]), 0);
  }
  ScopedClock clock;
};

TEST_F(InterfaceFiles, InterfaceFileListsTheProductsOfTheTransaction) {
  // Without a trailing separator and with the directory missing, GenerateFile still produces the
  // file inside it.
  Settings().gszPathInterface = dir.path() + "interface";  // no trailing separator, not there yet
  TransactionContext().LOT_NSUHOST = 123;
  TransactionContext().LOT_NSUPOS = 4711;
  TransactionContext().LOT_CONVTP = TRANS_PBM;
  Store(FILE_PRD, {
                      Product(4711, TRANS_PBM, "7891234567890", "DIPIRONA 500MG", 2, 1000),
                      Product(4710, TRANS_PBM, "7890000000001", "OTHER NSU", 1, 10),
                      Product(4711, TRANS_CONV, "7890000000002", "OTHER CLASS", 1, 10),
                      Product(4711, TRANS_PBM, "123", "SHORT CODE", 12, 2590),
                  });
  GenerateFile(2);
  auto lines = ReadLines(dir.path() + "interface/00000123.txt");
  ASSERT_EQ(lines.size(), 3u);
  // The header is the host NSU in 12 digits, the timestamp, then 02, the two product lines that
  // match both NSU 4711 and class PBM.
  EXPECT_EQ(lines[0], "000000000123" "20090326101502" "02");
  EXPECT_EQ(lines[1], "7891234567890" "02" "0001000" "0001001" "0001002" "0001003" "0001004"
                      "DIPIRONA 500MG                          ");
  // Code "123" is right-aligned and zero-filled to 13 digits, and the name is padded with blanks
  // to 40 characters.
  EXPECT_EQ(lines[2], "0000000000123" "12" "0002590" "0002591" "0002592" "0002593" "0002594"
                      "SHORT CODE                              ");
  std::string all = ReadAll(dir.path() + "interface/00000123.txt");
  EXPECT_EQ(all.substr(all.size() - 2), "\r\n");
}

TEST_F(InterfaceFiles, InterfaceFileWithoutProductsHasItsHeaderOnly) {
  Settings().gszPathInterface = dir.path() + "out/";
  TransactionContext().LOT_NSUHOST = 99999999;
  GenerateFile(2);
  // With no matching product the count is 00 and the header is still ended by CR LF.
  EXPECT_EQ(ReadAll(dir.path() + "out/99999999.txt"), "000099999999" "20090326101502" "00\r\n");
}

TEST_F(InterfaceFiles, TerminalIdentificationFile) {
  struct Case {
    const char* codpos;
    const char* cnpj;
    const char* address;
    const char* name;
    std::string expected;
  };
  const Case cases[] = {
      {"00001234", "12345678000190", "192.168.0.10", "POS_00001234.TXT",
       "Numero do Terminal: 00001234\r\n"
       "              CNPJ: 12.345.678/0001-90\r\n"
       "   Numero de Serie: ABC123\r\n"
       "                IP: 192.168.0.10\r\n"},
      {"1234", "12.345.678/0001-9", "", "POS_00001234.TXT",
       "Numero do Terminal: 00001234\r\n"
       "              CNPJ: 01.234.567/8000-19\r\n"
       "   Numero de Serie: ABC123\r\n"},
  };
  Settings().gszSerialNumber = "ABC123";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codpos);
    std::memset(EditPfix()->PFIX_CODPOS, 0, sizeof Pfix().PFIX_CODPOS);
    std::memcpy(EditPfix()->PFIX_CODPOS, c.codpos, std::strlen(c.codpos));
    Settings().gszCNPJ = c.cnpj;
    // The captureless lambda can read a static local; it is reassigned for each case before the
    // source is set.
    static std::string address;
    address = c.address;
    SetHostLocalAddressSource([](unsigned) { return address; });
    WriteTerminalIdFile(2);
    EXPECT_EQ(ReadAll(dir.path() + c.name), c.expected);
  }
  // Clears the settings so that later tests do not inherit them.
  Settings().gszSerialNumber = "";
  Settings().gszCNPJ = "";
}

TEST_F(InterfaceFiles, AppendAndCopyKeepRecordOrder) {
  Store(FILE_TPRD, {Product(1, 3, "A", "A", 1, 1), Product(1, 3, "B", "B", 1, 1)});
  Store(FILE_PRD, {Product(9, 3, "Z", "Z", 1, 1)});
  PrdRec buffer{};
  // AppendFile puts FILE_TPRD's A and B after FILE_PRD's Z; `buffer` serves as a one-record
  // scratch area.
  ASSERT_EQ(AppendFile(2, FILE_PRD, FILE_TPRD, REC_LEN_PRD, &buffer), 0);
  ASSERT_EQ(POS_iFileRecords(2, FILE_PRD, REC_LEN_PRD), 3);
  const char* order[] = {"Z", "A", "B"};
  for (int i = 0; i < 3; ++i) {
    PrdRec p{};
    ASSERT_EQ(POS_iFileRead(2, FILE_PRD, i, REC_LEN_PRD, &p), 0);
    EXPECT_EQ(p.PRD_CODIGO[0], order[i][0]) << i;
  }
  // CopyFile leaves FILE_TPRD holding FILE_PRD's three records, Z first.
  ASSERT_EQ(CopyFile(2, FILE_TPRD, FILE_PRD, REC_LEN_PRD, &buffer), 0);
  EXPECT_EQ(POS_iFileRecords(2, FILE_TPRD, REC_LEN_PRD), 3);
  PrdRec first{};
  ASSERT_EQ(POS_iFileRead(2, FILE_TPRD, 0, REC_LEN_PRD, &first), 0);
  EXPECT_EQ(first.PRD_CODIGO[0], 'Z');
}

class Rarurizi : public InterfaceFiles {
 protected:
  void SetUp() override {
    InterfaceFiles::SetUp();
    Settings().gszPathRarurizi = dir.path() + "mov";
    ASSERT_TRUE(platform::MakeDirs(dir.path() + "RARURIZI/INI"));
    // The store file gives store code 42, which appears as 0042 in the header and 042 as the
    // movement file's extension.
    ASSERT_TRUE(platform::WriteFile(RaruriziStoreIniPath(), "[LOJA_ATUAL]\nLOJA=42\n"));
  }
  // A transfer program that records its arguments, one per line.
  void InstallTransferProgram() {
    ASSERT_TRUE(platform::MakeDirs(dir.path() + "DEDIDEV"));
    // The script appends each argument to args.txt, one per line, and exits with 3.
    std::string script = "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done >> \"" + dir.path() + "args.txt\"\nexit 3\n";
    ASSERT_TRUE(platform::WriteFile(RaruriziTransferProgram(), script));
    std::filesystem::permissions(RaruriziTransferProgram(), std::filesystem::perms::owner_all);
  }
  LotRec Trans(std::uint32_t nsu, std::uint32_t host) {
    LotRec t{};
    t.LOT_NSUPOS = nsu;
    t.LOT_NSUHOST = host;
    // The year counts from 1900 here: 109 appears as 2009 in the files.
    t.LOT_DATA_TRANS = Date6{109, 3, 26, 10, 15, 2};
    return t;
  }
  std::string MovementFile() const { return dir.path() + "mov/MD142603.042"; }
};

TEST_F(Rarurizi, TwoAuthorizationsOfADayShareOneMovementFile) {
  Store(FILE_PRD, {Product(7, 3, "7891234567890", "X", 2, 1895), Product(7, 3, "7890000000001", "REFUSED", 0, 10),
                   Product(8, 3, "7890000000002", "Y", 1, 100)});
  EXPECT_EQ(RaruriziStoreCode(), 42);
  ASSERT_EQ(iGravaMPRarurizi(2, Trans(7, 555)), 0);
  ASSERT_EQ(iGravaMPRarurizi(2, Trans(8, 556)), 0);
  // The refused product (quantity 0) is left out; each line carries the store price, base + 5, not
  // multiplied by the quantity: 1895 gives 19,00 and 100 gives 1,05.
  EXPECT_EQ(ReadAll(MovementFile()),
            "0042;00002;00002;014;26/03/2009 10:15:02\r\n"
            "26/03/2009 10:15:02;000000000555;7891234567890;000019,00\r\n"
            "26/03/2009 10:15:02;000000000556;7890000000002;000001,05\r\n");
}

TEST_F(Rarurizi, TransferProgramGetsTheFileNames) {
  InstallTransferProgram();
  Store(FILE_PRD, {Product(7, 3, "7891234567890", "X", 2, 1895)});
  // The transfer program's exit status 3 does not make the movement write fail.
  ASSERT_EQ(iGravaMPRarurizi(2, Trans(7, 555)), 0);
  EXPECT_EQ(ReadAll(dir.path() + "args.txt"), dir.path() + "mov\n" + dir.path() +
                                                  "ZOLT/QUORVIAN\nMD142603.042\nMD142603.042\nLD142603.042\n"
                                                  "NAO\nSIM\nNAO\nNAO\nGERARQTRANS\n");
}

TEST_F(Rarurizi, MissingTransferProgramOrStoreFileIsNotFatal) {
  platform::POS_iDeleteFile(RaruriziStoreIniPath());
  Store(FILE_PRD, {Product(7, 3, "7891234567890", "X", 1, 250)});
  // Without the store file the code is 0, so the header starts 0000 and the extension is .000;
  // base 250 gives 2,55.
  ASSERT_EQ(iGravaMPRarurizi(2, Trans(7, 555)), 0);
  EXPECT_EQ(ReadAll(dir.path() + "mov/MD142603.000"),
            "0000;00002;00001;014;26/03/2009 10:15:02\r\n"
            "26/03/2009 10:15:02;000000000555;7891234567890;000002,55\r\n");
}

}  // namespace
