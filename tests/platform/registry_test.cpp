#include "platform/registry.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "support/testing.h"

using testing_support::ReadAll;
using testing_support::TempDir;

namespace {

TEST(RegistryKeyFile, ValuesSurviveSaveAndOpen) {
  TempDir dir;
  std::string path = dir.File("key.reg");
  platform::RegistryKey key;
  EXPECT_FALSE(key.Open(path)) << "no key yet";
  key.Set("SerialNumber", "6208NNTWT10DYYJA");
  key.Set("Stopped", "0");
  key.Set("CNPJ", "11222333000181\r\nStopped=1");  // a line break cannot forge another value
  key.Set("stopped", "1");                          // names ignore case
  int error = 0;
  ASSERT_TRUE(key.Save(path, &error)) << error;
  EXPECT_EQ(ReadAll(path), "SerialNumber=6208NNTWT10DYYJA\nStopped=1\nCNPJ=11222333000181Stopped=1\n");
  EXPECT_EQ(platform::ListDir(dir.path()).size(), 1u) << "no temporary file left behind";

  platform::RegistryKey again;
  ASSERT_TRUE(again.Open(path));
  std::string v;
  ASSERT_TRUE(again.Get("STOPPED", &v));
  EXPECT_EQ(v, "1");
  ASSERT_TRUE(again.Get("SerialNumber", &v));
  EXPECT_EQ(v, "6208NNTWT10DYYJA");
  EXPECT_FALSE(again.Has("CodPos"));
  EXPECT_EQ(again.values().size(), 3u);
}

// A name is looked up as the file keeps it (up to its first '=', none in
// front), and a value is read back without the CRs a file may hold, so that
// what was set is what is read after saving and opening again.
TEST(RegistryKeyFile, NamesAndValuesReadBackAsSet) {
  TempDir dir;
  const std::string path = dir.File("key.reg");
  ASSERT_TRUE(platform::WriteFile(path, "Stopped=1\r\r\nCodPos=12\r34\r\n"));
  platform::RegistryKey key;
  ASSERT_TRUE(key.Open(path));
  std::string v;
  ASSERT_TRUE(key.Get("Stopped", &v));
  EXPECT_EQ(v, "1");
  ASSERT_TRUE(key.Get("CodPos", &v));
  EXPECT_EQ(v, "1234");
  key.Set("=Stopped=x", "0");  // the name the file would keep is "Stopped"
  key.Set("Novo=1", "a");
  key.Set("novo", "b");
  EXPECT_EQ(key.values().size(), 3u);
  int error = 0;
  ASSERT_TRUE(key.Save(path, &error)) << error;
  platform::RegistryKey again;
  ASSERT_TRUE(again.Open(path));
  EXPECT_EQ(again.values(), key.values());
  ASSERT_TRUE(again.Get("stopped", &v));
  EXPECT_EQ(v, "0");
  ASSERT_TRUE(again.Get("NOVO", &v));
  EXPECT_EQ(v, "b");
}

TEST(RegistryKeyFile, SaveFailureGivesTheSystemError) {
  TempDir dir;
  platform::RegistryKey key;
  key.Set("Stopped", "1");
  int error = 0;
  EXPECT_FALSE(key.Save(dir.File("missing/key.reg"), &error));
  EXPECT_NE(error, 0);
}

TEST(IniFile, ReadsLikeThePrivateProfileReader) {
  TempDir dir;
  std::string path = dir.File("ZOLT.INI");
  std::string long_value(3000, 'x');
  ASSERT_TRUE(platform::WriteFile(path,
                                  "; comentario\r\n[Outra]\r\nnumterminal=1\r\n[QUORVIAN]\r\nNumTerminal = 12345678 \r\n"
                                  "cnpj=11.222.333/0001-81\r\nnumterminal=999\r\nlongo=" +
                                      long_value + "\r\nvazio=\r\nip=\"10.0.0.1:5000\"\r\n  dir=C:\\a;b\r\n"));
  struct Case {
    const char* section;
    const char* key;
    bool found;
    std::string value;
  } cases[] = {
      {"quorvian", "numterminal", true, "12345678"},  // case ignored, blanks trimmed, first one wins
      {"quorvian", "cnpj", true, "11.222.333/0001-81"},
      {"quorvian", "longo", true, long_value},
      {"quorvian", "vazio", true, ""},
      {"quorvian", "ip", true, "10.0.0.1:5000"},  // quotes removed
      {"quorvian", "dir", true, "C:\\a;b"},         // ";" inside a value is kept
      {"quorvian", "port", false, ""},
      {"outra", "numterminal", true, "1"},
      {"nenhuma", "numterminal", false, ""},
  };
  for (const Case& c : cases) {
    std::string v = "unchanged";
    ASSERT_EQ(platform::IniReadString(path, c.section, c.key, &v), c.found) << c.section << "/" << c.key;
    if (c.found) {
      EXPECT_EQ(v, c.value) << c.key;
    }
  }
  std::string v;
  EXPECT_FALSE(platform::IniReadString(dir.File("none.ini"), "quorvian", "ip", &v));
}

TEST(IniFile, WritesWhatItReadsAndKeepsTheRest) {
  TempDir dir;
  const std::string path = dir.File("zolt.ini");
  // Saved by an editor that marks UTF-8: the mark is skipped and kept.
  ASSERT_TRUE(platform::WriteFile(path, "\xEF\xBB\xBF[Quorvian]\r\nNumTerminal = 00012345 \r\nip=\"10.0.0.1\"\r\n"
                                        "; nota\r\n\r\n[Other]\r\nip=x\r\n"));
  std::string v;
  ASSERT_TRUE(platform::IniReadString(path, "quorvian", "numterminal", &v));
  EXPECT_EQ(v, "00012345");
  ASSERT_TRUE(platform::IniWriteString(path, "quorvian", "IP", "10.0.0.2"));  // replaced where it stands
  ASSERT_TRUE(platform::IniWriteString(path, "quorvian", "cnpj", "123"));     // after the section's last line
  ASSERT_TRUE(platform::IniWriteString(path, "New", "k", "v"));               // a new section at the end
  EXPECT_EQ(ReadAll(path),
            "\xEF\xBB\xBF[Quorvian]\r\nNumTerminal = 00012345 \r\nIP=10.0.0.2\r\n; nota\r\ncnpj=123\r\n\r\n"
            "[Other]\r\nip=x\r\n\r\n[New]\r\nk=v\r\n");
  const struct {
    const char *section, *key, *value;
  } cases[] = {{"quorvian", "ip", "10.0.0.2"}, {"QUORVIAN", "CNPJ", "123"}, {"other", "IP", "x"}, {"new", "K", "v"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::IniReadString(path, c.section, c.key, &v)) << c.section << "/" << c.key;
    EXPECT_EQ(v, c.value) << c.section << "/" << c.key;
  }
  EXPECT_TRUE(platform::IniWriteString(dir.File("novo.ini"), "s", "k", "v"));
  EXPECT_EQ(ReadAll(dir.File("novo.ini")), "[s]\r\nk=v\r\n");
  EXPECT_FALSE(platform::IniWriteString(dir.File("missing/x.ini"), "s", "k", "v"));
}

}  // namespace
