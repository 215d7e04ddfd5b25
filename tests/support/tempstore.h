// A store of the test's own: a fresh terminal directory that is the working
// and the store directory, the database open in it on slot 0 as start-up
// opens it, and every connection closed at the end. Fixtures that need more
// derive from TempStoreTest and call its SetUp and TearDown around theirs.
#pragma once

#include <gtest/gtest.h>

#include "support/testing.h"

namespace testing_support {

// Makes `dir` the working and the store directory and opens the store in it;
// false (with the reason as a test failure) when it cannot.
bool OpenStoreIn(const TempDir& dir);

// Closes the store's connections and opens the database again, as a restart
// finds it.
bool ReopenStore();

class TempStoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TempDir dir;
};

}  // namespace testing_support
