// Files in directories that others can write to: a link or a special file
// planted under a name the terminal writes or reads is never followed or
// opened, and a file outside is never touched.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/filereplace.h"
#include "platform/fs.h"
#include "platform/spawn.h"
#include "support/process.h"
#include "support/testing.h"

using testing_support::ReadAll;
using testing_support::TempDir;

namespace {

bool IsLink(const std::string& path) {
  platform::FileStat st;
  return platform::StatEntry(path, &st) && st.symlink;
}

// Every writer that replaces a file whole: a link at the target and links
// under the temporary names the terminal used to take (a name and a counter)
// lead to a file outside, which stays as it was; the target becomes a
// regular file with the new text.
TEST(ReplacingFiles, PlantedLinksAreNeitherFollowedNorOverwritten) {
  struct Writer {
    const char* what;
    std::function<bool(const std::string&)> write;
  } writers[] = {
      {"WriteFileAtomic", [](const std::string& p) { return platform::WriteFileAtomic(p, "novo", true); }},
      {"ReplacingFile",
       [](const std::string& p) {
         platform::ReplacingFile f;
         return f.Open(p) && f.Write("novo") && f.Commit();
       }},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.what);
    TempDir outside, shared;
    const std::string victim = outside.File("victim");
    ASSERT_TRUE(platform::WriteFile(victim, "original"));
    const std::string target = shared.File("answer.txt");
    ASSERT_EQ(::symlink(victim.c_str(), target.c_str()), 0);
    for (int n = 0; n < 20; ++n) {
      for (const std::string& name :
           {".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n) + "-answer.txt",
            ".zolt-novo-" + std::to_string(::getpid()) + "-" + std::to_string(n) + "-answer.txt"}) {
        ASSERT_EQ(::symlink(victim.c_str(), shared.File(name).c_str()), 0);
      }
    }
    ASSERT_TRUE(w.write(target));
    EXPECT_EQ(ReadAll(victim), "original");
    EXPECT_FALSE(IsLink(target));
    EXPECT_EQ(ReadAll(target), "novo");
  }
}

// The back office and the automation software scan their directories for
// the final names ("*.txt", "*.TXT"): a file being written must not match
// them, so the name it is written under keeps no part of the final name.
TEST(ReplacingFiles, NamesWrittenUnderMatchNoScanOfTheFinalNames) {
  TempDir shared;
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, shared.path().c_str(), IN_CREATE | IN_MOVED_TO), 0);
  for (const char* name : {"000000123456.txt", "POS_12345678.TXT"})
    ASSERT_TRUE(platform::WriteFileAtomic(shared.File(name), "conteudo\r\n"));
  std::vector<std::string> created, moved;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      (e->mask & IN_CREATE ? created : moved).push_back(e->name);
      p += sizeof(inotify_event) + e->len;
    }
  }
  ::close(watch);
  EXPECT_EQ(moved, (std::vector<std::string>{"000000123456.txt", "POS_12345678.TXT"}));
  ASSERT_EQ(created.size(), 2u);
  for (const std::string& name : created) {
    EXPECT_EQ(name[0], '.') << name;
    EXPECT_EQ(name.find("txt"), std::string::npos) << name;
    EXPECT_EQ(name.find("TXT"), std::string::npos) << name;
    EXPECT_EQ(name.find("123456"), std::string::npos) << name;
  }
}

// Writers in place and appenders refuse a link at the path.
TEST(ReplacingFiles, InPlaceWritersRefuseALink) {
  TempDir outside, shared;
  const std::string victim = outside.File("victim");
  ASSERT_TRUE(platform::WriteFile(victim, "original"));
  const std::string path = shared.File("file");
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
  EXPECT_FALSE(platform::WriteFile(path, "x"));
  EXPECT_FALSE(platform::AppendFile(path, "x"));
  EXPECT_FALSE(platform::WriteFileAt(path, 2, "x"));
  EXPECT_EQ(ReadAll(victim), "original");
}

// Reading from a shared directory: only a regular file, never through a
// link, and a FIFO or device is not opened (nothing blocks).
// A staged file is read back and put in place through its open
// descriptor: a file planted under its temporary name meanwhile (another
// run, another writer of the directory) is never installed.
TEST(ReplacingFiles, StagedFileIsPlacedOnlyWhileItsNameLeadsToIt) {
  TempDir dir;
  const std::string target = dir.File("alvo");
  ASSERT_TRUE(platform::WriteFile(target, "antes"));

  platform::ReplacingFile staged;
  ASSERT_TRUE(staged.Open(target, 0600, nullptr, ".alvo_new-"));
  ASSERT_TRUE(staged.Write("verificado"));
  std::string read;
  ASSERT_TRUE(staged.ReadAt(3, 100, &read));
  EXPECT_EQ(read, "ificado");
  EXPECT_EQ(staged.Size(), 10);
  ASSERT_TRUE(platform::WriteFile(dir.File("outro"), "nao verificado"));
  ASSERT_TRUE(platform::RenamePath(dir.File("outro"), staged.temp_path()));
  int err = 0;
  EXPECT_FALSE(staged.Place(&err));
  EXPECT_EQ(err, EEXIST);
  EXPECT_EQ(ReadAll(target), "antes");

  platform::ReplacingFile other;
  ASSERT_TRUE(other.Open(target, 0600, nullptr, ".alvo_new-"));
  ASSERT_TRUE(other.Write("novo"));
  ASSERT_TRUE(other.SetMode(0750));
  const std::string temp = other.temp_path();
  ASSERT_TRUE(other.Place());
  EXPECT_EQ(ReadAll(target), "novo");
  EXPECT_EQ(platform::FileMode(target), 0750);
  EXPECT_FALSE(platform::FileExists(temp));
}

TEST(SharedFiles, OnlyRegularFilesAreRead) {
  TempDir outside, shared;
  ASSERT_TRUE(platform::WriteFile(outside.File("secret"), "segredo"));
  ASSERT_TRUE(platform::WriteFile(shared.File("plain"), "comando"));
  ASSERT_EQ(::symlink(outside.File("secret").c_str(), shared.File("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(shared.File("fifo").c_str(), 0644), 0);
  ASSERT_TRUE(platform::MakeDirs(shared.File("dir")));
  const bool device = ::mknod(shared.File("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  struct Case {
    const char* name;
    bool read;
    int error;
  } cases[] = {{"plain", true, 0},    {"link", false, ELOOP}, {"fifo", false, EINVAL},
               {"dir", false, EINVAL}, {"null", false, EINVAL}, {"missing", false, ENOENT}};
  for (const Case& c : cases) {
    if (std::string(c.name) == "null" && !device) continue;  // making a device needs root
    SCOPED_TRACE(c.name);
    std::string text = "?";
    int error = 0;
    EXPECT_EQ(platform::ReadSharedFile(shared.File(c.name), &text, &error), c.read);
    EXPECT_EQ(error, c.error);
    if (c.read) {
      EXPECT_EQ(text, "comando");
    }
  }
}

}  // namespace

// The directory lock: its holder's note replaces what the file held, and
// the kernel's lock table tells an exclusive holder (this process) from a
// shared one or none, while the file is neither opened nor locked by the
// look.
TEST(DirectoryLock, HolderIsToldWithoutTakingTheLock) {
  TempDir dir;
  const std::string path = dir.File("zolt_pdv.lck");
  int pid = -1;
  EXPECT_EQ(platform::FileLockHolder(path, 0, &pid), platform::LockState::kUnknown) << "no file yet";
  {
    platform::FileLock lock;
    ASSERT_TRUE(lock.Acquire(path));
    ASSERT_TRUE(lock.Note("123456 1700000000\n"));
    ASSERT_TRUE(lock.Note("77 1800000000\n"));
    EXPECT_EQ(ReadAll(path), "77 1800000000\n") << "a shorter note leaves nothing of the longer one";
    EXPECT_EQ(platform::FileLockHolder(path, 0, &pid), platform::LockState::kHeld);
    EXPECT_EQ(pid, platform::ProcessId());
    platform::FileLock second;
    EXPECT_FALSE(second.Acquire(path)) << "still held after the look";
  }
  EXPECT_EQ(platform::FileLockHolder(path, platform::ProcessId(), &pid), platform::LockState::kFree);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_SH), 0);
  EXPECT_EQ(platform::FileLockHolder(path, 0, &pid), platform::LockState::kFree) << "a shared lock holds nothing";
  ::close(fd);
  platform::FileLock unlocked;
  EXPECT_FALSE(unlocked.Note("1 2\n")) << "nothing held, nothing written";
}

namespace {

// Run by the test below in a copy of this program: replaces its own file, as
// an update does, then says which path it runs from.
TEST(ExecutablePathChild, DISABLED_ReplaceOwnFileThenTell) {
  const char* own = std::getenv("ZOLT_TEST_OWN_FILE");
  ASSERT_NE(own, nullptr);
  const std::string path = own;
  ASSERT_TRUE(platform::CopyFile(path, path + ".novo"));
  ASSERT_TRUE(platform::RenamePath(path + ".novo", path));
  std::printf("caminho: %s|\n", platform::ExecutablePath().c_str());
  std::printf("diretorio: %s|\n", platform::ExecutableDir().c_str());
}

// Once an update has put a new file under the running executable's name,
// the kernel calls the running image "PATH (deleted)"; the terminal's own
// path is still PATH, the file on disk that a later update compares and
// replaces.
TEST(ExecutablePath, NamesTheFileOnDiskAfterItWasReplaced) {
  TempDir dir;
  const std::string copy = dir.File("programa");
  ASSERT_TRUE(platform::CopyFile(platform::ExecutablePath(), copy));
  ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
  std::string out, err;
  ASSERT_EQ(testing_support::RunProgram("/usr/bin/env",
                                        {"ZOLT_TEST_OWN_FILE=" + copy, copy,
                                         "--gtest_filter=ExecutablePathChild.DISABLED_ReplaceOwnFileThenTell",
                                         "--gtest_also_run_disabled_tests"},
                                        60000, &out, &err),
            0)
      << out << err;
  EXPECT_NE(out.find("caminho: " + copy + "|\n"), std::string::npos) << out;
  EXPECT_NE(out.find("diretorio: " + dir.path() + "|\n"), std::string::npos) << out;
}

}  // namespace
