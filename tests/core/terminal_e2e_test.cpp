#include <gtest/gtest.h>
#include <signal.h>

#include "support/process.h"
#include "platform/fs.h"
#include "support/testing.h"

using namespace testing_support;

TEST(TerminalProcess, HeadlessWritesBannerAndStopsOnSigterm) {
  TempDir dir;
  ChildProcess child;
  ASSERT_TRUE(child.Start(BuiltExecutable("zolt-pdv"), {"--headless", "--workdir", dir.path()}));
  std::string log;
  auto banner_written = [&] {
    for (const std::string& f : platform::ListDir(dir.path()))
      if (f.size() == 14 && f.substr(10) == ".F00") log = dir.File(f);
    return !log.empty() && ReadAll(log).find("Checksum Exec: ") != std::string::npos;
  };
  ASSERT_TRUE(WaitFor(banner_written, 10000));
  std::string text = ReadAll(log);
  EXPECT_NE(text.find("\r\n\r\n"), std::string::npos) << "blank line before the separator";
  EXPECT_NE(text.find(std::string(50, '_')), std::string::npos);
  EXPECT_NE(text.find(">> Launching..."), std::string::npos);
  EXPECT_NE(text.find(">> ZOLT 5.000 26/Mar/09 - "), std::string::npos);
  EXPECT_NE(text.find(">> Computer Name: "), std::string::npos);
  ASSERT_TRUE(child.Signal(SIGTERM));
  int status = -1;
  ASSERT_TRUE(child.Wait(15000, &status));
  EXPECT_EQ(status, 0);
}

TEST(TerminalProcess, RefusesUnknownOptions) {
  std::string err;
  EXPECT_EQ(RunProgram(BuiltExecutable("zolt-pdv"), {"--bogus"}, 10000, nullptr, &err), 2);
  EXPECT_NE(err.find("--bogus"), std::string::npos);
}
