// Reading back what a test left in the open store.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "store/recordfile.h"

namespace testing_support {

// Every record of `file` in the open store, in their order; each read is checked.
template <class Rec>
std::vector<Rec> StoredRecords(int file, int length) {
  std::vector<Rec> out;
  for (int i = 0; i < POS_iFileRecords(0, file, length); ++i) {
    Rec rec{};
    EXPECT_EQ(POS_iFileRead(0, file, i, length, &rec), 0);
    out.push_back(rec);
  }
  return out;
}

}  // namespace testing_support
