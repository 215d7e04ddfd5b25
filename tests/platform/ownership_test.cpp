// Who may write a file: the kernel's rule (the owner's bits for the owner,
// the group's for a member, the others' for the rest; a directory also needs
// its search bit), the credentials of a running process, and the modes the
// terminal gives its own files.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/ownership.h"
#include "support/testing.h"

using testing_support::TempDir;

namespace {

// Each case names a caller, a file's owner, group and mode, and the expected answer, so
// WriteAllowed must look only at the bits of the one class the caller falls in. For example, the
// service (uid 998, in group 998) on file(1001, 998, 0640) is not the owner but is in the group,
// whose bits are 4, so it may not write. On file(998, 998, 0460) it is the owner, whose bits are
// 4, so the group's 6 does not help.
TEST(Ownership, WriteAccessFollowsTheBitsOfTheClassTheUserIsIn) {
  // The member's list carries 998 as a second group, which is what makes it a member of the shared
  // group in the directory cases.
  const platform::Credentials member{1001, {1001, 998}};
  const platform::Credentials service{998, {998}};
  const platform::Credentials stranger{1002, {1002}};
  const platform::Credentials root{0, {0}};
  // These build the records WriteAllowed reads; dir starts from file and only switches the kind,
  // so both go through the same fields.
  auto file = [](unsigned uid, unsigned gid, unsigned mode) {
    platform::Ownership o;
    o.uid = uid;
    o.gid = gid;
    o.mode = mode;
    o.regular = true;
    return o;
  };
  auto dir = [&](unsigned uid, unsigned gid, unsigned mode) {
    platform::Ownership o = file(uid, gid, mode);
    o.regular = false;
    o.directory = true;
    return o;
  };
  const struct {
    const char* what;
    platform::Credentials who;
    platform::Ownership owner;
    bool may;
  } cases[] = {
      {"a member's -wal as SQLite left it: the service, in the group, may not", service, file(1001, 998, 0640), false},
      {"the same made 0660: the service may", service, file(1001, 998, 0660), true},
      {"the owner's own 0640", member, file(1001, 998, 0640), true},
      {"an owner without the write bit is not helped by the group's", service, file(998, 998, 0460), false},
      {"a stranger with no bits for others", stranger, file(998, 998, 0660), false},
      {"a stranger where others may write", stranger, file(998, 998, 0662), true},
      {"root whatever the bits", root, file(998, 998, 0400), true},
      {"the shared directory for a member", member, dir(998, 998, 02770), true},
      {"a directory writable but not searchable", member, dir(998, 998, 02720), false},
  };
  // The case's text is printed on a mismatch, so a failure names the rule that broke.
  for (const auto& c : cases) EXPECT_EQ(platform::WriteAllowed(c.who, c.owner), c.may) << c.what;
}

// The credentials read for this process by its pid must agree with what the process itself
// reports: the effective uid, the effective gid first in the list, and every supplementary group
// somewhere in it.
TEST(Ownership, ARunningProcessIsKnownByItsEffectiveUserAndItsGroups) {
  platform::Credentials self;
  ASSERT_TRUE(platform::ProcessCredentials(static_cast<int>(::getpid()), &self));
  EXPECT_EQ(self.uid, ::geteuid());
  ASSERT_FALSE(self.gids.empty());
  EXPECT_EQ(self.gids[0], ::getegid());
  // Called with zero, getgroups returns only the count; the second call fills a vector of exactly
  // that size.
  std::vector<gid_t> groups(static_cast<std::size_t>(::getgroups(0, nullptr)));
  ASSERT_EQ(::getgroups(static_cast<int>(groups.size()), groups.data()), static_cast<int>(groups.size()));
  for (gid_t g : groups)
    EXPECT_NE(std::find(self.gids.begin(), self.gids.end(), g), self.gids.end()) << "group " << g;
  platform::Credentials none;
  // Pid 0 must give false rather than credentials.
  EXPECT_FALSE(platform::ProcessCredentials(0, &none));
}

// lstat reports a link's own mode, not its target's; the mask keeps the permission bits plus
// setuid, setgid and sticky, and a path that cannot be read gives 0.
unsigned ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode) & 07777 : 0;
}

// The predicate looks only at the current mode: 0644 has 4 for others and is changed, while 0640
// has 0 and is left alone.
bool OthersMayAccess(unsigned current, unsigned) { return (current & 0007) != 0; }

TEST(Ownership, FileModesChangeOnlyWhereAskedAndNeverThroughALink) {
  TempDir dir;
  const std::string narrow = dir.File("narrow"), open = dir.File("open"), link = dir.File("link");
  ASSERT_TRUE(platform::WriteFile(narrow, "x"));
  ASSERT_TRUE(platform::WriteFile(open, "x"));
  ASSERT_EQ(::chmod(narrow.c_str(), 0640), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0644), 0);
  ASSERT_EQ(::symlink(open.c_str(), link.c_str()), 0);
  unsigned was = 0;
  // was is not checked after a refusal; only the calls that change a mode are expected to fill it.
  EXPECT_FALSE(platform::ChangeFileMode(narrow, 0600, OthersMayAccess, &was)) << "nothing for others: left alone";
  EXPECT_FALSE(platform::ChangeFileMode(link, 0600, OthersMayAccess, &was)) << "a link is not followed";
  EXPECT_EQ(ModeOf(open), 0644u);
  // On a change the old mode comes back through was, here 0644, before the file becomes 0600.
  ASSERT_TRUE(platform::ChangeFileMode(open, 0600, OthersMayAccess, &was));
  EXPECT_EQ(was, 0644u);
  EXPECT_EQ(ModeOf(open), 0600u);
  EXPECT_EQ(ModeOf(narrow), 0640u);
  // At 0600 the predicate is false, so a second call reports no change.
  EXPECT_FALSE(platform::ChangeFileMode(open, 0600, OthersMayAccess, &was)) << "already so";

  // A new empty file takes what the creation mask leaves; never a second time.
  const unsigned before = platform::SetCreationMask(0007);
  // The old mask is put back before the ASSERT, so a failed creation cannot leave the mask changed
  // for the tests that follow.
  const bool made = platform::CreateEmptyFile(dir.File("new"));
  platform::SetCreationMask(before);
  ASSERT_TRUE(made);
  EXPECT_EQ(ModeOf(dir.File("new")), 0660u);
  int err = 0;
  // Creating an existing path fails and reports EEXIST through err instead of truncating or
  // reopening the file.
  EXPECT_FALSE(platform::CreateEmptyFile(dir.File("new"), &err));
  EXPECT_EQ(err, EEXIST);
  // The link points to an existing file, so this fails rather than creating through it.
  EXPECT_FALSE(platform::CreateEmptyFile(link, &err)) << "a link is not followed";
}

}  // namespace
