#include "platform/dirwatch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/fs.h"
#include "support/testing.h"

using testing_support::TempDir;

namespace {

// Bound of every wait that should end at once.
constexpr int kLong = 10000;

TEST(DirWatch, NewFilesAndWakesEndTheWaitOthersDoNot) {
  TempDir dir;
  const std::string watched = dir.File("cmd");
  ASSERT_TRUE(platform::MakeDirs(watched));
  platform::DirWatch watch;
  ASSERT_TRUE(watch.Watch(watched));
  EXPECT_FALSE(watch.Wait(0));

  // A file written in place and closed; one renamed in whole from beside
  // the directory. Each wakes the waiter once: what came is taken.
  ASSERT_TRUE(platform::WriteFile(watched + "/a.txt", "97"));
  EXPECT_TRUE(watch.Wait(kLong));
  EXPECT_FALSE(watch.Wait(0));
  ASSERT_TRUE(platform::WriteFile(dir.File("b.txt"), "97"));
  ASSERT_TRUE(platform::RenamePath(dir.File("b.txt"), watched + "/b.txt"));
  EXPECT_TRUE(watch.Wait(kLong));
  EXPECT_FALSE(watch.Wait(0));

  // Removing a file (as the terminal does with a handled command) and
  // writing beside the directory wake nobody.
  platform::POS_iDeleteFile(watched + "/a.txt");
  ASSERT_TRUE(platform::WriteFile(dir.File("c.txt"), "97"));
  EXPECT_FALSE(watch.Wait(0));

  // Another thread's wake, before or during the wait.
  watch.Wake();
  EXPECT_TRUE(watch.Wait(kLong));
  std::thread waker([&] { watch.Wake(); });
  EXPECT_TRUE(watch.Wait(kLong));
  waker.join();

  // The directory moved away: no longer watched, until it is watched again.
  EXPECT_TRUE(watch.watching());
  ASSERT_TRUE(platform::RenamePath(watched, dir.File("old")));
  watch.Wait(kLong);
  EXPECT_FALSE(watch.watching());
  ASSERT_TRUE(platform::MakeDirs(watched));
  ASSERT_TRUE(watch.Watch(watched));
  ASSERT_TRUE(platform::WriteFile(watched + "/d.txt", "97"));
  EXPECT_TRUE(watch.Wait(kLong));

  EXPECT_FALSE(watch.Watch(dir.File("missing")));
  EXPECT_FALSE(watch.watching());
}

TEST(DirWatch, WritersOfAFileAreToldByALease) {
  TempDir dir;
  const std::string path = dir.File("cmd.txt");
  ASSERT_TRUE(platform::WriteFile(path, "0001"));
  if (platform::WritersOf(path) == platform::FileWriters::kUnknown) GTEST_SKIP() << "no read leases here";

  struct Case {
    const char* what;
    int flags;  // how another descriptor holds the file; -1 none
    platform::FileWriters expected;
  } cases[] = {
      {"closed", -1, platform::FileWriters::kNone},
      {"open for reading", O_RDONLY, platform::FileWriters::kNone},
      {"open for writing", O_WRONLY, platform::FileWriters::kSome},
      {"open for appending", O_WRONLY | O_APPEND, platform::FileWriters::kSome},
      {"open for reading and writing", O_RDWR, platform::FileWriters::kSome},
  };
  for (const Case& c : cases) {
    platform::UniqueFd held(c.flags < 0 ? -1 : ::open(path.c_str(), c.flags | O_CLOEXEC));
    ASSERT_EQ(held.valid(), c.flags >= 0) << c.what;
    EXPECT_EQ(platform::WritersOf(path), c.expected) << c.what;
  }

  // A link is not followed; a missing file cannot be told.
  ASSERT_EQ(::symlink(path.c_str(), dir.File("link").c_str()), 0);
  EXPECT_EQ(platform::WritersOf(dir.File("link")), platform::FileWriters::kUnknown);
  EXPECT_EQ(platform::WritersOf(dir.File("missing")), platform::FileWriters::kUnknown);

  platform::SetLeasesRefusedForTesting(true);
  EXPECT_EQ(platform::WritersOf(path), platform::FileWriters::kUnknown);
  platform::SetLeasesRefusedForTesting(false);
}

}  // namespace
