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
