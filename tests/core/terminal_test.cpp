// The terminal's command line: where it works when no --workdir is given.
#include "core/terminal.h"

#include <gtest/gtest.h>

namespace {

TEST(TerminalOptions, WithoutWorkdirThePackagedTerminalUsesThePackagesDirectory) {
  const struct {
    const char* exe_dir;
    const char* workdir;
  } cases[] = {
      {"/usr/bin/", "/var/lib/zolt-pdv/"},  // installed by the package
      {"/usr/bin", "/var/lib/zolt-pdv/"},
      {"/opt/zolt-pdv/", "/opt/zolt-pdv/"},  // unpacked into a directory of its own
      {"/tmp/unpacked/usr/bin/", "/tmp/unpacked/usr/bin/"},  // the package's files unpacked elsewhere
      {"/usr/local/bin/", "/usr/local/bin/"},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultWorkingDirFor(c.exe_dir), c.workdir) << c.exe_dir;
}

}  // namespace
