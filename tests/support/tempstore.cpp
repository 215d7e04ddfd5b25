/*
 * Opens the test's store on slot 0 inside its own temporary directory, or closes every connection
 * and opens it again as a restart would; each failure becomes a test expectation naming the
 * directory.
 */
#include "support/tempstore.h"

#include "store/database.h"
#include "store/recordfile.h"

namespace testing_support {

bool OpenStoreIn(const TempDir& dir) {
  dir.UseAsWorkingDir();
  // Record files of an older installation are read as start-up reads them.
  POS_SetScrambling(true);
  const int set = POS_iSetStoreDir(dir.path());
  EXPECT_EQ(set, 0) << "store directory " << dir.path();
  // No open is tried when the store directory could not be set; the expectation above already
  // records why.
  if (set != 0) return false;
  const int open = POS_iDBOpen(0, nullptr);
  EXPECT_EQ(open, 0) << "opening the store in " << dir.path();
  return open == 0;
}

bool ReopenStore() {
  POS_DBClose(-1);
  const int open = POS_iDBOpen(0, nullptr);
  EXPECT_EQ(open, 0) << "opening the store again";
  return open == 0;
}

void TempStoreTest::SetUp() { ASSERT_TRUE(OpenStoreIn(dir)); }

void TempStoreTest::TearDown() { POS_DBClose(-1); }

}  // namespace testing_support
