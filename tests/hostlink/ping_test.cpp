// The link validation ping: the echo request's bytes, answers from loopback
// with their times, the one log line of a process that may not send ICMP,
// the line of each socket time-out that cannot be set, and the ping thread
// that follows a TCP connection.
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "base/log.h"
#include "hostlink/connection.h"
#include "hostlink/ping.h"
#include "hostlink/tcp.h"
#include "link_fixture.h"
#include "platform/icmp.h"
#include "store/params.h"

using namespace link_test;

namespace {

constexpr const char* kNotPermitted = "ICMP nao permitido";

// Whether this process can send ICMP echo requests at all.
bool IcmpAllowed() {
  platform::IcmpSocket s;
  return s.Open() == 0;
}

// Whether the group is in net.ipv4.ping_group_range.
bool GroupMayPing(unsigned gid) {
  std::ifstream in("/proc/sys/net/ipv4/ping_group_range");
  unsigned long low = 1, high = 0;
  if (!(in >> low >> high)) return false;
  return gid >= low && gid <= high;
}

TEST(Ping, EchoRequestIsFortyFourBytesWithItsChecksum) {
  unsigned char p[PING_PACKET_SIZE];
  BuildEchoRequest(0x1234, 7, 0x01020304, p);
  EXPECT_EQ(p[0], 8);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[4], 0x12);
  EXPECT_EQ(p[5], 0x34);
  EXPECT_EQ(p[6], 0x00);
  EXPECT_EQ(p[7], 0x07);
  std::uint32_t time = 0;
  std::memcpy(&time, p + 8, 4);
  EXPECT_EQ(time, 0x01020304u);
  for (int i = 12; i < PING_PACKET_SIZE; ++i) EXPECT_EQ(p[i], 'E') << i;
  // The one's complement sum of all 16-bit words, checksum included, is
  // all ones.
  std::uint32_t sum = 0;
  for (int i = 0; i < PING_PACKET_SIZE; i += 2) sum += static_cast<std::uint32_t>((p[i] << 8) | p[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  EXPECT_EQ(sum, 0xFFFFu);
}

TEST(Ping, ReplyTimeOutComesFromTheSettingWithinOneToTen) {
  struct Case {
    int setting, seconds;
  } cases[] = {{0, 2}, {1, 1}, {5, 5}, {10, 10}, {11, 2}, {255, 2}};
  for (const Case& c : cases) {
    EditPfix()->PFIX_PING_TO = static_cast<std::uint8_t>(c.setting);
    EXPECT_EQ(PingTimeoutSeconds(), c.seconds) << c.setting;
  }
  EditPfix()->PFIX_PING_TO = 0;
}

class PingTest : public LinkTest {};

TEST_F(PingTest, LoopbackAnswersAreLoggedWithTheirTimes) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    platform::POS_iDeleteFile(LogFilePath());
    int replied = iPing(kThread, host, 2, 2);
    EXPECT_EQ(LogCount(std::string("iPing: Acionada para : ") + host), 1);
    if (IcmpAllowed()) {
      EXPECT_EQ(replied, 1);
      EXPECT_EQ(LongLogCount("bytes from 127.0.0.1: icmp_seq = 0. time: "), 1);
      EXPECT_EQ(LogCount("iPing: non-echo type"), 0);
    } else {
      // This machine lets the process send no ICMP: one clear line.
      EXPECT_EQ(replied, 0);
      EXPECT_EQ(LongLogCount(kNotPermitted), 1);
    }
  }
  EXPECT_EQ(iPing(kThread, "nome.invalido.", 1, 1), 0);
  EXPECT_EQ(LogCount("iPing: Unable to resolve nome.invalido."), 1);
}

// A process without the right to raw sockets, whose group may or may not
// use ICMP datagram sockets: as root, a child that becomes nobody.
TEST_F(PingTest, ProcessWithoutIcmpRightsLogsOneClearLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop its rights";
  testing_support::TempDir childDir;
  ASSERT_EQ(::chmod(childDir.path().c_str(), 0777), 0);
  const unsigned nobody = 65534;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    UseWorkingDir(childDir.path());
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(3);
    ::_exit(iPing(kThread, "127.0.0.1", 1, 2) == 1 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  std::string log = testing_support::ReadAll(childDir.path() + platform::BaseName(LogFilePath()));
  if (GroupMayPing(nobody)) {
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(log.find("bytes from 127.0.0.1"), std::string::npos);
  } else {
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(log.find("iPing: WSASocket() failed: 10013"), std::string::npos) << log;
    EXPECT_NE(log.find(kNotPermitted), std::string::npos) << log;
  }
}

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kAuditArch = 0;
#endif

// From here on, setting the socket option `option` fails with EINVAL in
// this process (a seccomp filter on setsockopt); false when it could not
// be installed.
bool RefuseSocketOption(int option) {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 0, 5),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_setsockopt, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(option), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A socket that refuses one of its two time-outs: the line names the one
// that failed, and nothing is sent.
TEST_F(PingTest, RefusedTimeOutIsLoggedByName) {
  if (kAuditArch == 0) GTEST_SKIP() << "no seccomp filter written for this architecture";
  if (!IcmpAllowed()) GTEST_SKIP() << "this process may not open an ICMP socket";
  struct Case {
    int option;
    const char* line;
    const char* notLine;
  } cases[] = {
      {SO_RCVTIMEO, "iPing: failed to set recv timeout: 10022", "iPing: failed to set send timeout"},
      {SO_SNDTIMEO, "iPing: failed to set send timeout: 10022", "iPing: failed to set recv timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    testing_support::TempDir childDir;
    // The filter stays with the process that installs it: a child of its own.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      UseWorkingDir(childDir.path());
      if (!RefuseSocketOption(c.option)) ::_exit(3);
      ::_exit(iPing(kThread, "127.0.0.1", 1, 1) == 1 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "the filter could not be installed";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string log = testing_support::ReadAll(childDir.path() + platform::BaseName(LogFilePath()));
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_EQ(log.find(c.notLine), std::string::npos) << log;
    EXPECT_EQ(log.find("bytes from"), std::string::npos) << log;
  }
}

TEST_F(PingTest, ThreadFollowsTheTcpConnectionAndNeverTouchesIt) {
  LoopbackHost host([](HostConn& c, int) {
    c.Read(6);
    c.Write(kNpp1Accept);
    c.WaitClosed(10000);
  });
  EditInit()->COM_TIPOCON1 = LINK_TYPE_TCP;
  SetTel(EditInit()->COM_TEL1, host.Address(), sizeof Init().COM_TEL1);
  EditPfix()->PFIX_PING_COM = 1;
  EditPfix()->PFIX_PING_TO = 1;

  ASSERT_EQ(iTalkHost(kThread), 1);
  EXPECT_TRUE(PingRunning());
  // A round about every pause, for as long as the connection lasts.
  EXPECT_TRUE(testing_support::WaitFor([&] { return LogCount("iPing: Acionada para : 127.0.0.1") >= 3; }, 10000) ||
              LongLogCount(kNotPermitted) == 1);
  EXPECT_EQ(LinkState(kThread), CONN_CONNECT);

  CloseHost(kThread);
  EXPECT_FALSE(PingRunning());
  platform::SleepMs(300);  // a round under way may still end
  int rounds = LogCount("iPing: Acionada para : 127.0.0.1");
  platform::SleepMs(300);
  EXPECT_EQ(LogCount("iPing: Acionada para : 127.0.0.1"), rounds);
  if (!IcmpAllowed()) {
    EXPECT_EQ(LongLogCount(kNotPermitted), 1);  // said once, not every second
  }
}

}  // namespace
