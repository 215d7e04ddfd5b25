#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/fs.h"

#include "support/process.h"
#include "support/testing.h"

using namespace testing_support;

namespace {

TEST(ConfigProgram, AcceptsValidValuesAndRefusesInvalidOnes) {
  TempDir dir;
  const std::string exe = BuiltExecutable("zolt-pdv");
  struct Case {
    std::vector<std::string> pairs;
    int status;
    std::string err;
  } cases[] = {
      {{"terminal=123456789", "cnpj=11.222.333/0001-81"}, 0, ""},
      {{"terminal=123456788"}, 2, "Número do terminal inválido !\n"},
      {{"terminal=12345679", "cnpj=11222333000180"}, 2, "CNPJ Inválido !\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"config", "--workdir", dir.path()};
    args.insert(args.end(), c.pairs.begin(), c.pairs.end());
    std::string out, err;
    EXPECT_EQ(RunProgram(exe, args, 20000, &out, &err), c.status) << c.pairs[0];
    EXPECT_EQ(err, c.err);
  }
  std::string out, err;
  ASSERT_EQ(RunProgram(exe, {"config", "--workdir", dir.path()}, 20000, &out, &err), 0) << err;
  EXPECT_NE(out.find("Número do terminal: 123456789\n"), std::string::npos) << out;
  EXPECT_NE(out.find("CNPJ: 11.222.333/0001-81\n"), std::string::npos) << "the refused values were not stored";
  EXPECT_NE(out.find("Leitor Cód. Barras: Nenhum\n"), std::string::npos);
}

// The directories a configuration names, the defaults included, are made by
// the configuration that names them (the service would otherwise refuse its
// command directory while saying it is idle): the command and response ones
// where command files are in use, the interface one always; shared with the
// group as the terminal's directory is, also outside it.
TEST(ConfigProgram, MakesTheDirectoriesItNames) {
  TempDir dir;
  const std::string exe = BuiltExecutable("zolt-pdv");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const struct {
    const char* name;
    unsigned mode;       // of the terminal's directory, made beforehand
    const char* opmode;
    bool elsewhere;      // the interface directory outside the terminal's
    unsigned made;       // the mode of what is made
  } cases[] = {
      {"pdv", 0700, "1", false, 0700},
      {"counter", 0700, "0", false, 0700},
      {"shared", 02770, "1", true, 02770},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string work = dir.File(c.name) + "/";
    ASSERT_TRUE(platform::MakeDirs(work));
    ASSERT_EQ(::chmod(work.c_str(), c.mode), 0);
    const std::string interface = c.elsewhere ? dir.File(std::string(c.name) + "-int") : work + "INT";
    std::vector<std::string> args = {"config", "--workdir", work, "terminal=123456789", "link=2",
                                     "host=127.0.0.1:9100", std::string("opmode=") + c.opmode};
    if (c.elsewhere) args.push_back("interface-dir=" + interface);
    std::string out, err;
    ASSERT_EQ(RunProgram(exe, args, 20000, &out, &err), 0) << err;
    const bool files = std::string(c.opmode) != "0";
    for (const std::string& made : {work + "ENV", work + "REC", interface}) {
      const bool wanted = made == interface || files;
      struct stat st;
      ASSERT_EQ(::stat(made.c_str(), &st) == 0, wanted) << made;
      if (wanted) {
        EXPECT_EQ(st.st_mode & 07777, c.made) << made;
      }
    }
  }
}

}  // namespace
