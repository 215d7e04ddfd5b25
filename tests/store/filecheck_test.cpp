/*
 * Drives the store's file-maintenance routines and checks what each one leaves behind.
 * CheckFileSize trims the transaction and product files, CheckFiles discards files whose contents
 * fail their checks, InitPOS and InitFiles reset record files and the in-memory PFIX, INIT and
 * OPER images, and FreeSpaceOf sizes free space. Each test fills files through the record API or
 * straight through SQL, runs one routine, then compares file sizes, record tags and the lines the
 * routine appended to the log. Records carry their write order in their first bytes, so the
 * renumbering after a trim can be traced.
 */
#include "store/filecheck.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/log.h"
#include "base/state.h"
#include "platform/fs.h"
#include "store/database.h"
#include "store/legacy.h"
#include "store/recordfile.h"
#include "store_fixture.h"
#include "support/testing.h"
#include "store/params.h"

using testing_support::ReadAll;

namespace {

// A record whose first bytes tell which one it was when written.
std::string Numbered(int n, int length) {
  // Pads to the full length with dots, then overwrites the start with "#n": n = 12 and length 5
  // give "#12..". The length must exceed the tag's size for the record to keep its length.
  std::string rec(static_cast<std::size_t>(length), '.');
  std::string tag = "#" + std::to_string(n);
  rec.replace(0, tag.size(), tag);
  return rec;
}

// Cuts at the first dot, so "#12.." gives "#12". A record with no dot comes back whole.
std::string Tag(const std::string& rec) { return rec.substr(0, rec.find('.')); }

// Fills a file with `count` numbered records in one transaction (the store
// would sync every record on its own).
void Fill(const std::string& db, int file, int count, int length) {
  // Rows go straight into files_pos and bypass the store, so the escaped text and rec_len must be
  // written the way the store itself writes them.
  RawDb raw(db);
  ASSERT_EQ(raw.Exec("BEGIN"), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw.get(), "INSERT INTO files_pos VALUES(?, ?, ?, ?)", -1, &st, nullptr), SQLITE_OK);
  for (int i = 0; i < count; ++i) {
    // PosEscape gives the stored text form of the raw bytes. Column 4 gets the unescaped length,
    // not the escaped text's size.
    std::string data = PosEscape(Numbered(i, length).data(), static_cast<std::size_t>(length));
    sqlite3_bind_int(st, 1, file);
    sqlite3_bind_int(st, 2, i);
    sqlite3_bind_text(st, 3, data.c_str(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 4, length);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    // Resetting lets the same prepared statement be rebound for the next row.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  ASSERT_EQ(raw.Exec("COMMIT"), SQLITE_OK);
}

// As the cases show, the limits are 500 transactions and 1000 products. Products are looked at
// only in a run where transactions are over their limit. A trim drops the oldest records and
// renumbers the rest from 0.
TEST_F(StoreTest, TransactionAndProductLimits) {
  struct Case {
    const char* name;
    int lots, prds;
    int lots_after, prds_after;
    bool trimmed;
  } cases[] = {
      {"transactions over the limit: both files trimmed", 503, 1003, 500, 1000, true},
      {"transactions at the limit: products are not looked at", 500, 1003, 500, 1003, false},
      {"few products: only transactions trimmed", 501, 10, 500, 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from emptied files, because all cases share the fixture's database.
    ASSERT_EQ(POS_iFileInit(0), 0);
    Fill(DbPath(), FILE_LOT, c.lots, 124);
    Fill(DbPath(), FILE_PRD, c.prds, 107);
    // Cached copies of the oldest records: a trim must not serve them under
    // their new numbers.
    EXPECT_EQ(Tag(ReadRec(FILE_LOT, 0, 124)), "#0");
    EXPECT_EQ(Tag(ReadRec(FILE_PRD, 0, 107)), "#0");
    // Only the text CheckFileSize appends after this point is searched, by cutting this prefix off
    // later.
    std::string before = ReadAll(LogFilePath());

    CheckFileSize(0);

    EXPECT_EQ(POS_iFileRecords(0, FILE_LOT, 0), c.lots_after);
    EXPECT_EQ(POS_iFileRecords(0, FILE_PRD, 0), c.prds_after);
    // A shift is the number of records dropped. In the first case 503 − 500 = 3, so record 0 now
    // carries "#3" and record 499 carries "#502".
    const int lot_shift = c.lots - c.lots_after, prd_shift = c.prds - c.prds_after;
    EXPECT_EQ(Tag(ReadRec(FILE_LOT, 0, 124)), "#" + std::to_string(lot_shift));
    EXPECT_EQ(Tag(ReadRec(FILE_LOT, c.lots_after - 1, 124)), "#" + std::to_string(c.lots - 1));
    EXPECT_EQ(Tag(ReadRec(FILE_PRD, 0, 107)), "#" + std::to_string(prd_shift));
    // Every case ends with 500 transaction records: 124 × 500 = 62000 bytes.
    EXPECT_EQ(Size(FILE_LOT), 124L * c.lots_after);

    std::string log = ReadAll(LogFilePath()).substr(before.size());
    EXPECT_NE(log.find("CheckFileSize: Usando " + std::to_string(c.lots) + " Registros"), std::string::npos);
    // The trim message counts the dropped records. In the middle case the shift is 0 and the
    // message must be absent.
    EXPECT_EQ(log.find("Ultrapassou Limite, limpando " + std::to_string(lot_shift) + " registros") !=
                  std::string::npos,
              c.trimmed);
    EXPECT_EQ(log.find("CheckFileSize: Finalizou compactacao") != std::string::npos, c.trimmed)
        << "VACUUM only after a trim";
  }
}

// The record lengths in the first four cases are ones the check rejects, so those files are
// removed. The other files keep their bytes. A case with a null line has no log line checked.
TEST_F(StoreTest, FileChecksDiscardDamagedFiles) {
  struct Case {
    int file;
    int records;
    int length;
    bool kept;
    const char* line;
  } cases[] = {
      {FILE_PFIX, 1, 73, false, "Config: FILE_PFIX  EXCLUIDO"},
      {FILE_INIT, 1, 283, false, "Config: FILE_INIT  EXCLUIDO"},
      {FILE_CONV, 1, 70, false, "Config: FILE_CONV  EXCLUIDO"},
      {FILE_UFS, 1, 7, false, "Config: FILE_UFS   EXCLUIDO"},
      {FILE_MOT, 2, 38, true, "Config: FILE_MOT   Verificado, 2 registros"},
      {FILE_PRES, 3, 21, true, "Config: FILE_PRES  Verificado, 3 registros"},
      {FILE_OPER, 0, 37, true, "Config: FILE_OPER  Verificado, 0 registros"},
      {FILE_LOT, 3, 124, true, "Config: FILE_LOT   Verificado, 3 registros"},
      {FILE_PRD, 1, 100, true, "Config: FILE_PRD   Verificado, 0 registros"},  // any readable size
      {FILE_CATEG, 2, 28, true, "Config: FILE_CATEG Verificado, 2 registros"},
      {FILE_TPRD, 1, 107, true, nullptr},  // working files stay while the database is in use
  };
  // Every case is written through the record API on thread 0, with records numbered from 0.
  for (const Case& c : cases)
    for (int i = 0; i < c.records; ++i) ASSERT_EQ(POS_iFileWrite(0, c.file, i, c.length, Numbered(i, c.length).data()), 0);
  RawDb raw(DbPath());
  ASSERT_EQ(raw.Exec("INSERT INTO files_pos VALUES(0, 0, 'x', 1)"), SQLITE_OK);  // goes with a damaged PFIX

  CheckFiles(0);

  std::string log = ReadAll(LogFilePath());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A kept file still holds records × length bytes. A discarded one reports size 0.
    EXPECT_EQ(Size(c.file), c.kept ? static_cast<long>(c.records) * c.length : 0);
    if (c.line) {
      EXPECT_NE(log.find(c.line), std::string::npos);
    }
  }
  // Nothing of file number 0 may remain after the check, including the row inserted directly.
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM files_pos WHERE file_num = 0"), 0);
  // TPRD is neither removed nor logged as removed.
  EXPECT_EQ(log.find("FILE_TPRD  EXCLUIDO"), std::string::npos);
}

// Files are written in one legacy scope and damaged on disk with no scope open. They are then
// checked in a fresh scope, so the check sees only what is on disk.
TEST_F(StoreTest, WithoutDatabaseDamagedLegacyFilesAreDiscarded) {
  {
    PosLegacyScope legacy(0);
    ASSERT_EQ(POS_iFileWrite(0, FILE_MOT, 0, 38, Numbered(0, 38).data()), 0);
    ASSERT_EQ(POS_iFileWrite(0, FILE_CONV, 0, 69, Numbered(0, 69).data()), 0);
    ASSERT_EQ(POS_iFileWrite(0, FILE_TLOT, 0, 124, Numbered(0, 124).data()), 0);
    ASSERT_EQ(POS_iFileWrite(0, FILE_TPRD, 0, 107, Numbered(0, 107).data()), 0);
  }
  // One byte changed on disk: the directory's checksum no longer matches.
  for (int file : {FILE_CONV, FILE_TLOT}) {
    std::string path = LegacyPath(file), data;
    ASSERT_TRUE(platform::ReadFile(path, &data));
    // XOR with 0x55 always changes the byte, whatever its value was.
    data[3] = static_cast<char>(data[3] ^ 0x55);
    ASSERT_TRUE(platform::WriteFile(path, data));
  }
  {
    PosLegacyScope legacy(0);
    CheckFiles(0);
  }
  std::string log = ReadAll(LogFilePath());
  EXPECT_NE(log.find("Config: FILE_CONV  EXCLUIDO"), std::string::npos);
  EXPECT_NE(log.find("Config: FILE_MOT   Verificado, 1 registros"), std::string::npos);
  EXPECT_NE(log.find("Config: FILE_TLOT  EXCLUIDO"), std::string::npos);
  EXPECT_EQ(log.find("Config: FILE_TPRD  EXCLUIDO"), std::string::npos);
  EXPECT_FALSE(platform::FileExists(LegacyPath(FILE_CONV)));
  EXPECT_FALSE(platform::FileExists(LegacyPath(FILE_TLOT)));
  // The working file TPRD and the undamaged MOT both stay on disk.
  EXPECT_TRUE(platform::FileExists(LegacyPath(FILE_TPRD)));
  EXPECT_TRUE(platform::FileExists(LegacyPath(FILE_MOT)));
}

TEST_F(StoreTest, InitializationsResetImagesAndFiles) {
  testing_support::ScopedClock clock;
  clock.clock.SetLocal(2009, 3, 26, 9, 51, 16);
  // The expected NSU comes from the day, hour, minute and second of the set clock. 26 × 86400 + 9
  // × 3600 + 51 × 60 + 16 = 2281876 seconds, and dividing by 3 with truncation gives 760625.
  const std::uint32_t nsu = (26 * 86400 + 9 * 3600 + 51 * 60 + 16) / 3;

  for (int file : {FILE_PFIX, FILE_INIT, FILE_CONV, FILE_OPER, FILE_LOT, FILE_TPRD})
    ASSERT_EQ(POS_iFileWrite(0, file, 0, 10, "0123456789"), 0);
  // The images are filled with byte patterns so that any field the routines fail to reset shows up
  // as nonzero.
  std::memset(&*EditPfix(), 0x11, sizeof(PfixRec));
  std::memset(&*EditInit(), 0x22, sizeof(InitRec));
  std::memset(&*EditOper(), 0x33, sizeof(OperRec));

  // InitPOS keeps PFIX and empties the working files. It rewrites INIT as 281 zero bytes and OPER
  // as 37 bytes holding a fresh NSU.
  EXPECT_EQ(InitPOS(0), 0);
  EXPECT_EQ(Size(FILE_PFIX), 10) << "PFIX stays";
  for (int file : {FILE_CONV, FILE_LOT, FILE_TPRD}) EXPECT_EQ(Size(file), 0) << file;
  EXPECT_EQ(Size(FILE_INIT), 281);
  EXPECT_EQ(Size(FILE_OPER), 37);
  OperRec oper;
  ASSERT_EQ(POS_iFileRead(0, FILE_OPER, 0, sizeof oper, &oper), 0);
  // The unary plus passes the field's value to the comparison instead of binding a reference to
  // the field.
  EXPECT_EQ(+oper.OPER_NSU, nsu);
  EXPECT_EQ(oper.OPER_ESTADO, 0);
  EXPECT_EQ(oper.OPER_DHINIT.day, 26);
  InitRec init;
  ASSERT_EQ(POS_iFileRead(0, FILE_INIT, 0, sizeof init, &init), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&init), sizeof init), std::string(sizeof init, '\0'));

  // InitFiles then empties every file, PFIX included, and resets the images in memory. PFIX gets
  // fixed values and no date stamp, OPER keeps the NSU, and INIT is cleared.
  EXPECT_EQ(InitFiles(0), 0);
  for (int file : {FILE_PFIX, FILE_INIT, FILE_OPER}) EXPECT_EQ(Size(file), 0) << "every file emptied";
  EXPECT_EQ(+Pfix().PFIX_SENHA, 4817);
  EXPECT_EQ(std::string(Pfix().PFIX_TEL1, 20), PROG_VERSION);
  EXPECT_EQ(Pfix().PFIX_OPMODE, 0);
  EXPECT_EQ(Pfix().PFIX_DATA.year, 0) << "PFIX is not stamped: the start-up sees it as new";
  EXPECT_EQ(+Oper().OPER_NSU, nsu);
  EXPECT_EQ(Init().COM_TIPOCON1, '\0');
  std::uint32_t space = 1;
  EXPECT_EQ(iFreeSpace(&space), 0);
  // PFIX_FSPACE must equal the figure iFreeSpace reports at test time.
  EXPECT_EQ(+Pfix().PFIX_FSPACE, space);
  std::string log = ReadAll(LogFilePath());
  EXPECT_NE(log.find("Config: Inicializando POS"), std::string::npos);
  EXPECT_NE(log.find("Config: Inicializando Arquivos"), std::string::npos);
}

// The cases expect the block count to be divided by 1000 with truncation, then multiplied by the
// block size in 32 bits. 4000 / 1000 × 512 = 2048, and 999 blocks give 0.
TEST(FreeSpace, ThousandsOfBytesIn32Bits) {
  struct Case {
    std::uint64_t blocks, block_size;
    std::uint32_t expected;
  } cases[] = {
      {26214400, 4096, 26214u * 4096u},  // 100 GiB free in 4 KiB blocks
      {999, 4096, 0},                     // under a thousand blocks
      {4000, 512, 2048},
      {2000000000, 4096, static_cast<std::uint32_t>(2000000ull * 4096ull)},  // wraps as it always has
  };
  // In the last case 2000000 × 4096 = 8192000000. That exceeds 32 bits, and the expected value is
  // taken modulo 2^32.
  for (const Case& c : cases) EXPECT_EQ(FreeSpaceOf(c.blocks, c.block_size), c.expected) << c.blocks;
}

}  // namespace
