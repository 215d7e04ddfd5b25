// The lock files of the serial lines: the terminal takes a line's lock with
// its pid before it opens the line and gives it back after, clears the lock
// of a program that is gone, and reads what others leave in the (world-
// writable) lock directory without ever following a link, blocking on a FIFO
// or reading without end: anything but a plain lock file is a line in use.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>

#include "platform/linelock.h"
#include "platform/serial.h"
#include "support/testing.h"

using testing_support::ReadAll;
using testing_support::TempDir;

namespace {

// A pseudo-terminal to stand for a serial line, and a lock directory of the
// test's own.
class LineLockFile : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetLineLockDir(locks_.path());
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    device_ = ::ptsname(master_);
    lock_ = locks_.File(platform::LineLockName(device_));
  }
  void TearDown() override {
    platform::SetLineLockDir("");
    if (master_ >= 0) ::close(master_);
  }

  // Opens the line in a thread of its own, waiting at most 10 s: an open
  // that hangs on what it found in the lock directory fails the test instead
  // of hanging it (a FIFO there is then opened for writing, which lets a
  // blocked reader go).
  platform::SerialError OpenBounded(platform::SerialPort* port) {
    auto open = std::async(std::launch::async, [&] { return port->Open(device_, 9600); });
    if (open.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "opening the line hangs on " << lock_;
      int fd = ::open(lock_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    return open.get();
  }

  // The pid of a process that has ended and been collected.
  static pid_t GonePid() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
  }

  static std::string AsciiPid(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
  }

  TempDir locks_;
  int master_ = -1;
  std::string device_, lock_;
};

TEST_F(LineLockFile, TakenWithOurPidWhileTheLineIsOpenAndRemovedAfter) {
  EXPECT_EQ(platform::LineLockName("/dev/ttyS0"), "LCK..ttyS0");
  EXPECT_EQ(platform::LineLockName("/dev/pts/3"), "LCK..pts_3");

  platform::SerialPort port;
  ASSERT_EQ(OpenBounded(&port), platform::SerialError::kNone);
  // Ten ASCII digits and a newline, readable by every program that checks
  // the line.
  EXPECT_EQ(ReadAll(lock_), AsciiPid(::getpid()));
  struct stat st;
  ASSERT_EQ(::lstat(lock_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Another open in the same process is refused and leaves the lock alone.
  platform::SerialPort second;
  EXPECT_EQ(OpenBounded(&second), platform::SerialError::kInUse);
  second.Close();
  EXPECT_EQ(ReadAll(lock_), AsciiPid(::getpid()));

  port.Close();
  EXPECT_NE(::access(lock_.c_str(), F_OK), 0);
  // Nothing else is left in the directory (no temporary names).
  EXPECT_EQ(::rmdir(locks_.path().c_str()), 0);
  ASSERT_EQ(::mkdir(locks_.path().c_str(), 0700), 0);
}

TEST_F(LineLockFile, WhatOthersLeaveUnderTheLocksNameDecidesTheLine) {
  TempDir outside;
  const std::string victim = outside.File("victim");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
    platform::SerialError open;
    const char* note;   // in the note for the log
    bool kept;          // what was planted is still there afterwards
  } cases[] = {
      {"a living program's lock",
       [](const std::string& p) { ASSERT_TRUE(platform::WriteFile(p, AsciiPid(1))); },
       platform::SerialError::kInUse, "Linha em uso pelo processo 1", true},
      {"a living program's binary lock",
       [](const std::string& p) {
         int pid = 1;
         ASSERT_TRUE(platform::WriteFile(p, std::string(reinterpret_cast<char*>(&pid), sizeof pid)));
       },
       platform::SerialError::kInUse, "Linha em uso pelo processo 1", true},
      {"the lock of a program that is gone",
       [](const std::string& p) { ASSERT_TRUE(platform::WriteFile(p, AsciiPid(GonePid()))); },
       platform::SerialError::kNone, "Trava antiga removida", false},
      {"a lock without a pid",
       [](const std::string& p) { ASSERT_TRUE(platform::WriteFile(p, "lixo\n")); },
       platform::SerialError::kNone, "Trava antiga removida", false},
      {"a link to /dev/zero",
       [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
       platform::SerialError::kInUse, "(link simbólico)", true},
      {"a link to a stale lock elsewhere",
       [&](const std::string& p) {
         ASSERT_TRUE(platform::WriteFile(victim, AsciiPid(GonePid())));
         ASSERT_EQ(::symlink(victim.c_str(), p.c_str()), 0);
       },
       platform::SerialError::kInUse, "(link simbólico)", true},
      {"a FIFO",
       [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); },
       platform::SerialError::kInUse, "(FIFO)", true},
      {"a file of more than 128 bytes",
       [](const std::string& p) { ASSERT_TRUE(platform::WriteFile(p, AsciiPid(1) + std::string(200, ' '))); },
       platform::SerialError::kInUse, "(mais de 128 bytes)", true},
      {"a directory",
       [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); },
       platform::SerialError::kInUse, "(diretório)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant(lock_);
    struct stat planted;
    ASSERT_EQ(::lstat(lock_.c_str(), &planted), 0);

    platform::SerialPort port;
    EXPECT_EQ(OpenBounded(&port), c.open);
    EXPECT_NE(port.lock_note().find(c.note), std::string::npos) << port.lock_note();

    struct stat after;
    if (c.kept) {
      // Someone else's: left exactly as it was, and the line not opened.
      EXPECT_FALSE(port.is_open());
      ASSERT_EQ(::lstat(lock_.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, planted.st_ino);
    } else {
      // Taken over: the lock is now ours while the line is open.
      EXPECT_TRUE(port.is_open());
      EXPECT_EQ(ReadAll(lock_), AsciiPid(::getpid()));
    }
    port.Close();
    ::unlink(lock_.c_str());
    ::rmdir(lock_.c_str());
  }
  // The file behind the link was never touched.
  EXPECT_NE(ReadAll(victim).find('\n'), std::string::npos);
  EXPECT_EQ(ReadAll(victim).size(), 11u);
}

TEST_F(LineLockFile, ADirectoryThatTakesNoLockLeavesTheLineUsable) {
  // A system without the lock directory (or a sandbox that keeps it read
  // only): the line is used all the same, and the note says why it has no
  // lock file.
  platform::SetLineLockDir(locks_.File("missing"));
  platform::SerialPort port;
  EXPECT_EQ(OpenBounded(&port), platform::SerialError::kNone);
  EXPECT_NE(port.lock_note().find("Trava da linha nao criada"), std::string::npos) << port.lock_note();
}

}  // namespace
