// A response directory that refuses the answer of an approved authorization:
// removed, not writable, full. The answer waits (the command file stays, the
// failure is logged once) and is written as soon as the directory works
// again; the host sees the authorization once and the terminal stores it
// once.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "e2e/e2e_fixture.h"
#include "platform/clock.h"
#include "platform/fs.h"

using namespace e2e;
using testing_support::ReadAll;
using testing_support::WaitFor;

namespace {

// Lets this process mount: as it is, or else in a user and mount namespace
// of its own, which the terminal and the simulator started afterwards share.
bool MayMount(const std::string& probe) {
  if (::mount("tmpfs", probe.c_str(), "tmpfs", 0, "size=16k") == 0) return ::umount2(probe.c_str(), MNT_DETACH) == 0;
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  auto put = [](const char* path, const std::string& text) { return platform::WriteFile(path, text); };
  if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return false;
  if (::mount("tmpfs", probe.c_str(), "tmpfs", 0, "size=16k") != 0) return false;
  return ::umount2(probe.c_str(), MNT_DETACH) == 0;
}

class ResponseDir : public E2eTest {
 protected:
  void TearDown() override {
    E2eTest::TearDown();
    if (mounted_) ::umount2(Dir("REC").c_str(), MNT_DETACH);
  }

  int StoredTransactions() { return std::atoi(Query("SELECT COUNT(*) FROM files_pos WHERE file_num = 9").c_str()); }
  int Count(const std::string& text) {
    const std::string log = TerminalLog();
    int n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  // An authorization sent while the response directory refuses its answer;
  // `repair` makes the directory work again once the answer is seen waiting.
  void ApprovedWhileTheDirectoryRefuses(const std::string& id, const std::function<void()>& repair) {
    const std::string name = id + ".aut";
    const int requests = Requests("0100");
    const int stored = StoredTransactions();
    Send(name, File({AuthHeader(id), AuthItem(kLosartana)}));
    const std::string waiting = "Resposta de " + name + " mantida no registro";
    ASSERT_TRUE(WaitFor([&] { return Count(waiting) > 0; }, 60000)) << id;
    EXPECT_EQ(Requests("0100"), requests + 1) << id;
    EXPECT_EQ(StoredTransactions(), stored + 1) << id;
    // Several passes later the command is still there, not carried out again,
    // and the failure was logged once.
    platform::SleepMs(2000);
    EXPECT_TRUE(platform::FileExists(platform::JoinPath(Dir("ENV"), name))) << id;
    EXPECT_EQ(Count(waiting), 1) << id;
    EXPECT_LE(Count("Could not write file " + platform::JoinPath(Dir("REC"), name)), 1) << id;
    EXPECT_LE(Count("Erro na abertura do arquivo:" + platform::JoinPath(Dir("REC"), name)), 1) << id;

    repair();
    std::optional<std::string> r = Await(name, 30000);
    ASSERT_TRUE(r.has_value()) << id;
    EXPECT_EQ(r->substr(0, 8), id + "01OK") << *r;
    // The back office's interface file comes with the answer.
    EXPECT_TRUE(platform::FileExists(platform::JoinPath(Dir("INT"), r->substr(59, 8) + ".txt"))) << *r;
    EXPECT_EQ(Requests("0100"), requests + 1) << id << ": sent to the host again";
    EXPECT_EQ(StoredTransactions(), stored + 1) << id << ": stored again";
    EXPECT_EQ(Count("Read line:" + id + "01"), 1) << id << ": carried out again";
  }

  bool mounted_ = false;
};

}  // namespace

TEST_F(ResponseDir, AnswerWaitsUntilTheDirectoryWorksAndTheCommandRunsOnce) {
  const bool mountable = MayMount(dir_.path());
  StartAll();
  ASSERT_FALSE(Authorize("A000", {kMetformina}).empty());  // the day's initialization

  // Removed, then made again.
  std::filesystem::remove_all(Dir("REC"));
  ApprovedWhileTheDirectoryRefuses("R001", [&] { ASSERT_TRUE(platform::MakeDirs(Dir("REC"))); });

  if (!mountable) GTEST_SKIP() << "no tmpfs can be mounted here: not writable and full are not tried";
  ASSERT_EQ(::mount("tmpfs", Dir("REC").c_str(), "tmpfs", 0, "size=64k,mode=0755"), 0) << std::strerror(errno);
  mounted_ = true;

  // Not writable.
  ASSERT_EQ(::mount(nullptr, Dir("REC").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
  ApprovedWhileTheDirectoryRefuses("R002", [&] {
    ASSERT_EQ(::mount(nullptr, Dir("REC").c_str(), nullptr, MS_REMOUNT, "size=64k"), 0) << std::strerror(errno);
  });

  // Full: every block taken by another file.
  const std::string filler = platform::JoinPath(Dir("REC"), "filler");
  std::FILE* f = std::fopen(filler.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const std::string block(4096, 'x');
  while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
  }
  std::fclose(f);
  ApprovedWhileTheDirectoryRefuses("R003", [&] { platform::POS_iDeleteFile(filler); });
}
