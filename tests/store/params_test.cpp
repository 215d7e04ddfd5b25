/*
 * Covers the OPER, INIT and PFIX parameter records. Tests trace NewNsu's numbering and stamping,
 * error handling while the database stays locked, and PFIX date stamps that are stored whatever
 * their validity. Each test edits the in-memory image, writes it, and reads the stored record back
 * past the cache.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base/date6.h"
#include "base/log.h"
#include "base/state.h"
#include "store/params.h"
#include "store/recordfile.h"
#include "store_fixture.h"
#include "support/testing.h"

namespace {

OperRec StoredOper() {
  // Clearing the cache makes the read show the database row, not the cached image.
  POS_CacheClear();
  OperRec oper{};
  EXPECT_EQ(POS_iFileRead(0, FILE_OPER, 0, sizeof oper, &oper), 0);
  return oper;
}

// NewNsu adds 1 to the stored NSU, goes from 999999 back to 1, and restarts at 1 when the value is
// out of range. Classes 0 and 5 become TRANS_INIT in LOT_CONVTP, while the other classes are kept.
// It also stamps OPER_DHINIT from the clock and stores OPER.
TEST_F(StoreTest, NewNsuCountsWrapsAndSetsTheClass) {
  testing_support::ScopedClock clock;
  clock.clock.SetLocal(2031, 5, 10, 22, 30, 15);
  struct Case {
    std::uint32_t before;
    int cls;
    std::uint32_t nsu;
    int convtp;
  };
  const Case cases[] = {
      {41, TRANS_PBM, 42, TRANS_PBM},
      {999998, TRANS_CONV, 999999, TRANS_CONV},
      {999999, TRANS_SALDO, 1, TRANS_SALDO},  // wraps
      {0, TRANS_INIT, 1, TRANS_INIT},
      {1000005, 0, 1, TRANS_INIT},            // out of range: starts again; other classes are 1
      {7, 5, 8, TRANS_INIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    *EditOper() = OperRec{};
    EditOper()->OPER_NSU = c.before;
    EXPECT_EQ(NewNsu(2, c.cls), c.nsu);
    EXPECT_EQ(TransactionContext().LOT_CONVTP, c.convtp);
    const OperRec stored = StoredOper();
    EXPECT_EQ(+stored.OPER_NSU, c.nsu);
    // The year field counts from 1900, as the Date6 cases further down also show.
    EXPECT_EQ(stored.OPER_DHINIT.year, 131);
    EXPECT_EQ(stored.OPER_DHINIT.hour, 22);
    EXPECT_EQ(stored.OPER_DHINIT.second, 15);
  }
}

TEST_F(StoreTest, FailedWritesAreReportedAndGiveNoNsu) {
  testing_support::RecordingUi ui;
  testing_support::ScopedUi use(&ui);
  *EditOper() = OperRec{};
  EditOper()->OPER_NSU = 10;
  ASSERT_EQ(WriteOper(2), 0);
  // Another connection holds the write lock through BEGIN IMMEDIATE, so every write stays busy
  // past the 200 ms limit.
  POS_SetBusyLimitMs(200);
  RawDb holder(DbPath());
  ASSERT_EQ(holder.Exec("BEGIN IMMEDIATE"), SQLITE_OK);
  EXPECT_EQ(NewNsu(2, TRANS_PBM), 0u);
  EXPECT_EQ(WriteInit(2), 1);
  EXPECT_EQ(WritePfix(2), 1);
  holder.Exec("ROLLBACK");
  EXPECT_EQ(+StoredOper().OPER_NSU, 10u);
  const std::string log = testing_support::ReadAll(LogFilePath());
  // 5 is SQLite's SQLITE_BUSY code.
  EXPECT_NE(log.find("WriteOper: Erro 5"), std::string::npos);
  EXPECT_NE(log.find("Error: Erro Gravação de Operação"), std::string::npos);
  EXPECT_NE(log.find("WriteInit: Erro 5"), std::string::npos);
  EXPECT_NE(log.find("WritePfix: Erro 5"), std::string::npos);
}

// WritePfix stores the stamp even when Date6Check rejects it. The check is applied only to the
// value read back.
TEST_F(StoreTest, PfixDateStampKeepsItsValidity) {
  struct Case {
    Date6 stamp;
    int check;
  };
  const Case cases[] = {
      {{109, 2, 30, 10, 0, 0}, DATE6_BAD_DATE},    // 2009-02-30
      {{108, 2, 29, 10, 61, 0}, DATE6_BAD_TIME},   // 2008-02-29 10:61
      {{108, 2, 29, 23, 59, 59}, 0},
      {{109, 13, 1, 0, 0, 0}, DATE6_BAD_DATE},
      {{0, 0, 0, 0, 0, 0}, DATE6_BAD_DATE},        // an absent record reads as zeros
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.stamp.year) << "-" << int(c.stamp.month) << "-" << int(c.stamp.day));
    *EditPfix() = PfixRec{};
    std::memcpy(EditPfix()->PFIX_CODPOS, "00012345", 8);
    EditPfix()->PFIX_DATA = c.stamp;
    // The read-back must match the in-memory image byte for byte.
    ASSERT_EQ(WritePfix(0), 0);
    POS_CacheClear();
    PfixRec back{};
    ASSERT_EQ(POS_iFileRead(0, FILE_PFIX, 0, sizeof back, &back), 0);
    EXPECT_EQ(std::memcmp(&back, &static_cast<const PfixRec&>(Pfix()), sizeof back), 0);
    EXPECT_EQ(Date6Check(back.PFIX_DATA), c.check);
  }
}

}  // namespace
