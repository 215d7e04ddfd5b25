// `zolt-pdv update` as a publisher's staging runs it: a copy of the built
// terminal in a directory of its own, the keys and the test server's
// authority named by ZOLT_UPDATE_KEYS and ZOLT_UPDATE_CA, an update server
// over HTTPS. What it did is on stdout and in its exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/filereplace.h"
#include "platform/fs.h"
#include "store/database.h"
#include "store/recordfile.h"
#include "store/settings.h"
#include "support/process.h"
#include "support/testing.h"
#include "support/update_server.h"

using namespace testing_support;

namespace {

// The update server's address in the terminal's settings, as the host
// would have sent it.
void StoreDownloadUrl(const std::string& workdir, const std::string& url) {
  ASSERT_TRUE(platform::MakeDirs(workdir));
  POS_SetScrambling(true);
  ASSERT_EQ(POS_iSetStoreDir(workdir), 0);
  ASSERT_EQ(POS_iDBOpen(0, nullptr), 0);
  EXPECT_EQ(POS_WriteProfileString(0, "Misc", "URLDownload", url.c_str(), SettingsFile().c_str()), 0);
  POS_DBClose(-1);
}

TEST(UpdateProgram, InstallsASignedNewerExecutableAndRefusesTheRest) {
  UpdateTestServer server;
  ASSERT_TRUE(server.Start()) << "the test update server (python3, openssl, minisign)";
  TempDir root;
  root.UseAsWorkingDir();
  const std::string exe = root.File("bin/zolt-pdv");
  ASSERT_TRUE(platform::MakeDirs(root.File("bin")));
  ASSERT_TRUE(platform::CopyFile(BuiltExecutable("zolt-pdv"), exe));
  ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
  const std::string installed = ReadAll(exe);
  const std::string work = root.File("terminal/");
  StoreDownloadUrl(work, server.Url("/atualiza/"));

  auto update = [&](bool keys, std::string* out) {
    std::vector<std::string> args = {"ZOLT_UPDATE_CA=" + TestPki().ca, exe, "update", "--workdir", work};
    if (keys) args.insert(args.begin(), "ZOLT_UPDATE_KEYS=" + TestPki().keys);
    std::string err;
    const int status = RunProgram("/usr/bin/env", args, 60000, out, &err);
    EXPECT_EQ(err, "");
    return status;
  };
  const std::string next = "#!/bin/sh\necho 5.0.1.0\n";
  struct Case {
    const char* name;
    void (*publish)(UpdateTestServer&, const std::string& next);
    bool keys;
    int status;
    const char* out;
  };
  const Case refused[] = {
      {"tampered", [](UpdateTestServer& s, const std::string& n) {
         s.Publish("zolt-pdv", n, "5.0.1.0");
         s.Put("/atualiza/zolt-pdv", n + "rm -rf /\n");
       },
       true, 1, "Atualização recusada: checksum de zolt-pdv não confere\n"},
      {"unsigned", [](UpdateTestServer& s, const std::string& n) {
         s.Publish("zolt-pdv", n, "5.0.1.0");
         s.Remove("/atualiza/versao.dat.minisig");
         s.Remove("/atualiza/zolt-pdv.minisig");
       },
       true, 1, "Atualização recusada: sem assinatura (versao.dat.minisig)\n"},
      {"older", [](UpdateTestServer& s, const std::string& n) { s.Publish("zolt-pdv", n, "4.0.0.0"); }, true, 1,
       "Atualização recusada: versão 4.0.0.0 anterior à atual 5.0.0.0\n"},
      {"same", [](UpdateTestServer& s, const std::string& n) { s.Publish("zolt-pdv", n, "5.0.0.0"); }, true, 0,
       "Nenhuma versão nova: 5.0.0.0 é a atual\n"},
      {"no trusted key", [](UpdateTestServer& s, const std::string& n) { s.Publish("zolt-pdv", n, "5.0.1.0"); },
       false, 1, "Atualização automática desativada: nenhuma chave de assinatura\n"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    c.publish(server, next);
    std::string out;
    EXPECT_EQ(update(c.keys, &out), c.status);
    EXPECT_EQ(out, c.out);
    EXPECT_TRUE(ReadAll(exe) == installed) << "the executable was replaced";
    EXPECT_FALSE(platform::FileExists(exe + "_new"));
    EXPECT_FALSE(platform::FileExists(exe + "_old"));
  }

  ASSERT_TRUE(server.Publish("zolt-pdv", next, "5.0.1.0"));
  std::string out;
  EXPECT_EQ(update(true, &out), 0);
  EXPECT_EQ(out, "Versão 5.0.1.0 instalada; reinicie o programa para usá-la\n");
  EXPECT_EQ(ReadAll(exe), next);
  EXPECT_EQ(platform::FileMode(exe), 0755);
  EXPECT_TRUE(ReadAll(exe + "_old") == installed) << "the previous executable is kept as _old";

  // A bad argument.
  std::string err;
  EXPECT_EQ(RunProgram(BuiltExecutable("zolt-pdv"), {"update", "--depressa"}, 20000, nullptr, &err), 2);
  EXPECT_EQ(err, "zolt-pdv update: parâmetro inválido: --depressa\nuso: zolt-pdv update [--workdir DIR]\n");
}

}  // namespace
