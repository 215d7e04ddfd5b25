// The programs the terminal starts (pppd, the price helper, a chain's
// transfer program) get what they are handed and nothing else: no
// descriptor the terminal holds (even one opened without close-on-exec, as a
// library may), and none of the ambient capabilities the service grants the
// terminal.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/capability.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/spawn.h"
#include "support/process.h"
#include "support/testing.h"

using testing_support::ReadAll;
using testing_support::TempDir;

namespace {

// The shell's own descriptors, one per line (listed by another program, so
// that the listing's own descriptor is not among them), then its ambient
// capabilities; `out` first moves its standard output where the report goes.
std::string Report(const std::string& out = "") {
  return (out.empty() ? "" : "exec " + out + "; ") +
         "ls -1 /proc/$$/fd; sed -n 's/^CapAmb:[[:space:]]*/amb /p' /proc/$$/status";
}

// CAP_LEASE raised into this thread's inheritable and ambient sets, as the
// service's AmbientCapabilities= gives it; dropped again at the end.
class AmbientLease {
 public:
  AmbientLease() {
    if (!Inheritable(true)) return;
    raised_ = ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_LEASE, 0, 0) == 0;
  }
  ~AmbientLease() {
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    Inheritable(false);
  }
  bool raised() const { return raised_; }

 private:
  static bool Inheritable(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    if (on)
      data[0].inheritable |= 1u << CAP_LEASE;
    else
      data[0].inheritable &= ~(1u << CAP_LEASE);
    return ::syscall(SYS_capset, &header, data) == 0;
  }
  bool raised_ = false;
};

TEST(Children, GetOnlyTheDescriptorsTheyAreHandedAndNoAmbientCapability) {
  AmbientLease lease;
  if (!lease.raised()) GTEST_SKIP() << "CAP_LEASE cannot be raised here";
  // Opened the way a library may open a file: without close-on-exec.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  TempDir dir;
  struct Way {
    const char* what;
    std::function<std::string()> run;  // the child's report
    const char* handed;                // what it must list
  } ways[] = {
      {"pppd's spawn, with its pipes on 1, 2 and 3",
       [&] {
         platform::UniqueFd r, w, cr, cw;
         EXPECT_TRUE(platform::MakePipe(&r, &w) && platform::MakePipe(&cr, &cw));
         platform::SpawnOptions options;
         options.fds = {{1, w.get()}, {2, w.get()}, {3, cr.get()}};
         pid_t pid = -1;
         EXPECT_EQ(platform::SpawnDetached("/bin/sh", {"-c", Report()}, options, &pid), 0);
         w.reset();
         std::string out;
         char buf[256];
         for (ssize_t n; (n = ::read(r.get(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
         int status = -1;
         testing_support::WaitFor([&] { return platform::ReapChild(pid, &status); }, 5000);
         return out;
       },
       "0\n1\n2\n3\n"},
      {"the price helper's, answering on 4",
       [&] {
         platform::ChildProcess child;
         int error = 0;
         EXPECT_TRUE(child.Start("/bin/sh", {"-c", Report(">&4")}, &error));
         std::string out;
         char c;
         while (child.Receive(&c, 1, platform::MonotonicMs() + 5000) == platform::ChildProcess::Io::kOk) out += c;
         child.Stop(1000);
         return out;
       },
       "0\n1\n2\n3\n4\n"},
      {"a transfer program's, waited for",
       [&] {
         const std::string file = dir.File("report");
         EXPECT_EQ(platform::SpawnAndWait("/bin/sh", {"-c", Report("> " + file)}), 0);
         return ReadAll(file);
       },
       "0\n1\n2\n"},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.what);
    EXPECT_EQ(w.run(), std::string(w.handed) + "amb 0000000000000000\n");
  }
  ::close(leaked);
}

TEST(Children, AProgramThatCannotRunIsAnErrorOfTheStart) {
  TempDir dir;
  int error = 0;
  EXPECT_EQ(platform::SpawnAndWait(dir.File("missing"), {}, &error), -1);
  EXPECT_EQ(error, ENOENT);
  platform::ChildProcess child;
  EXPECT_FALSE(child.Start(dir.File("missing"), {}, &error));
  EXPECT_EQ(error, ENOENT);
  pid_t pid = -1;
  platform::SpawnOptions options;
  EXPECT_EQ(platform::SpawnDetached(dir.File("missing"), {}, options, &pid), ENOENT);
}

}  // namespace
