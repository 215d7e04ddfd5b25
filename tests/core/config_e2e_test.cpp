#include <gtest/gtest.h>

#include <string>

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

}  // namespace
