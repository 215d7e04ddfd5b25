// The screens' rules under test: a terminal directory with its store open,
// a fresh operator record, and the transaction under way cleared at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "base/state.h"
#include "store/database.h"
#include "store/recordfile.h"
#include "support/tempstore.h"
#include "support/testing.h"
#include "store/params.h"

// The pharmacy's permissions (FARM_FLAGS, 8 characters) while it lives.
class ScopedPermissions {
 public:
  explicit ScopedPermissions(const char* flags) {
    std::memcpy(kept_, Init().FARM_FLAGS, sizeof kept_);
    Set(flags);
  }
  ~ScopedPermissions() { std::memcpy(EditInit()->FARM_FLAGS, kept_, sizeof kept_); }
  ScopedPermissions(const ScopedPermissions&) = delete;
  ScopedPermissions& operator=(const ScopedPermissions&) = delete;
  void Set(const char* flags) { std::memcpy(EditInit()->FARM_FLAGS, flags, sizeof kept_); }

 private:
  char kept_[sizeof InitRec{}.FARM_FLAGS];
};

class FormsTest : public testing_support::TempStoreTest {
 protected:
  // Opens the store in `dir`; the operator record's next NSU is `nsu`.
  // Called from SetUp through ASSERT_NO_FATAL_FAILURE.
  void OpenStore(std::uint32_t nsu) {
    ASSERT_NO_FATAL_FAILURE(TempStoreTest::SetUp());
    *EditOper() = OperRec{};
    EditOper()->OPER_NSU = nsu;
  }
  void TearDown() override {
    TransactionContext() = LotRec{};
    TempStoreTest::TearDown();
  }
  // A convênio record of the table.
  static void AddConv(int recno, const char* code, const char* name, char tipo) {
    ConvRec c{};
    testing_support::PutField(c.CODIGO, code);
    testing_support::PutField(c.NOME, name);
    c.TIPO = tipo;
    ASSERT_EQ(POS_iFileWrite(0, FILE_CONV, recno, REC_LEN_CONV, &c), 0);
  }
};
