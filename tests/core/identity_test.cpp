/*
 * Checks how the terminal's identity is built and kept. The serial number is derived from fixed
 * machine inputs, with known answers and the intermediate values it logs, and its base-36 digits
 * are tested alone. The About box text and this machine's own serial number come next. The
 * registry status key is written at start and stop, and read back into the settings globals. The
 * registry tests share a fixture that zeroes the parameter record and sets a fixed clock, so every
 * stamp and stored value is predictable.
 */
#include "core/identity.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/log.h"
#include "base/state.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "support/testing.h"
#include "store/params.h"

using namespace testing_support;

namespace {

// Expected values come from an independent implementation of the hashing
// (CRC-64 with the Jones polynomial, base 36, the two XOR constants).
TEST(SystemSerialNumber, KnownAnswers) {
  // Each test builds its own temporary directory and works inside it, so nothing it writes
  // outlives the test.
  TempDir dir;
  dir.UseAsWorkingDir();
  struct Case {
    SerialInputs in;
    const char* serial;
  } cases[] = {
      {{{8664, 6, 42753}, 0x4FCBF9A2, "02:FC:00:00:00:01 0A:1B:2C:3D:4E:5F", true, 6, 18}, "6208NNTWT10DYYJA"},
      {{{586, 6, 2049}, 0x1234ABCD, "", true, 5, 1}, "510THLBTH0KAMDMY"},
      {{{0, 0, 0}, 0, "", false, 7, 7}, "001SSZBSY066NOIZ"},  // version unknown: 0 and 0
  };
  // Each case must give exactly the 16 characters listed, from the inputs alone.
  for (const Case& c : cases) EXPECT_EQ(SerialNumberFrom(0, c.in), c.serial);

  // Only the first case's intermediate values are checked in the log. The 64-bit hashes appear as
  // signed decimals. The serial "6208NNTWT10DYYJA" ends with szHash1 "8NNTWT" followed by szHash2
  // "10DYYJA", after the three characters "620".
  std::string log = ReadAll(LogFilePath());
  for (const char* line : {"POS_iSerialNumber szCPU:8664 0006 42753", "POS_iSerialNumber llCPUHash:-1351012576308181279",
                           "POS_iSerialNumber szBuf:4FCBF9A2 02:FC:00:00:00:01 0A:1B:2C:",  // 60 a line
                           "POS_iSerialNumber llHashHash:-9149916326187189706",
                           "POS_iSerialNumber szHash1:8NNTWT, szHash2:10DYYJA", "POS_iSerialNumber szBuf:1234ABCD"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST(SystemIdentification, TextOfTheAboutBox) {
  // Each pair becomes "name: value" and a newline, then the MAC line follows. The CPU String is
  // every value joined with no separator: "X 2.0" + "1024 KB" gives "X 2.01024 KB". There is no
  // newline at the end, and both fixed lines are still written when there are no pairs.
  EXPECT_EQ(SystemIdText({{"Processador", "X 2.0"}, {"Cache", "1024 KB"}}, "00:11:22:33:44:55 66:77:88:99:AA:BB"),
            "Processador: X 2.0\nCache: 1024 KB\nMAC Address: 00:11:22:33:44:55 66:77:88:99:AA:BB\n"
            "CPU String: X 2.01024 KB");
  EXPECT_EQ(SystemIdText({}, ""), "MAC Address: \nCPU String: ");
}

TEST(SystemSerialNumber, Base36) {
  struct Case {
    std::uint32_t v;
    const char* text;
  } cases[] = {{0, ""}, {9, "9"}, {35, "Z"}, {36, "10"}, {1295, "ZZ"}, {0xFFFFFFFFu, "1Z141Z3"}};
  for (const Case& c : cases) EXPECT_EQ(Base36(c.v), c.text) << c.v;
}

TEST(SystemSerialNumber, ThisMachineGivesSixteenStableCharacters) {
  TempDir dir;
  dir.UseAsWorkingDir();
  std::string first, second, cut;
  // A buffer of 20 holds all 16 characters; the only characters allowed are digits and capital
  // letters.
  ASSERT_EQ(POS_iSerialNumber(20, &first), 0);
  ASSERT_EQ(first.size(), 16u);
  for (char c : first) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) << first;
  // Without clearing the cache, the second call could return the stored value and prove nothing
  // about computing it again.
  ResetSerialNumberCache();
  ASSERT_EQ(POS_iSerialNumber(20, &second), 0);
  EXPECT_EQ(first, second) << "computed again from the machine";
  // A buffer of 15 keeps only the first 15 characters rather than failing.
  ASSERT_EQ(POS_iSerialNumber(15, &cut), 0);
  EXPECT_EQ(cut, first.substr(0, 15));
}

// Returns "<absent>" both when the key cannot be opened and when the name is missing. Tests can
// then tell an unwritten value from one written empty.
std::string Value(const std::string& name) {
  platform::RegistryKey key;
  std::string v;
  if (!key.Open(RegistryPath()) || !key.Get(name, &v)) return "<absent>";
  return v;
}

class RegistryStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.UseAsWorkingDir();
    // The parameter record is zeroed whole, so the terminal code starts as zero bytes until a test
    // copies its eight characters in.
    std::memset(&*EditPfix(), 0, sizeof(PfixRec));
    Settings().gszCNPJ = "";
    Settings().gszCodPosReg = "";
    Settings().gszSerialNumber = "6208NNTWT10DYYJA";
    // A fixed local time makes the time stamps exact; only the time of day is expected in
    // LastStart and LastStop.
    clock.clock.SetLocal(2009, 3, 26, 9, 51, 16);
  }
  TempDir dir;
  ScopedClock clock;
};

TEST_F(RegistryStatus, StartAndStopStamps) {
  std::memcpy(EditPfix()->PFIX_CODPOS, "        ", 8);
  SaveCurrentStatus(0, STATUS_START);
  EXPECT_EQ(Value("SerialNumber"), "6208NNTWT10DYYJA");
  EXPECT_EQ(Value("Stopped"), "0");
  EXPECT_EQ(Value("LastStart"), "09:51:16");
  EXPECT_EQ(Value("CodPos"), "<absent>") << "blank terminal code is not written";
  EXPECT_EQ(Value("CNPJ"), "<absent>") << "empty CNPJ is not written";

  // Later starts keep the first serial number even when the machine changed.
  Settings().gszSerialNumber = "7300000000000000";
  std::memcpy(EditPfix()->PFIX_CODPOS, "12345678", 8);
  Settings().gszCNPJ = "11222333000181";
  clock.clock.SetLocal(2009, 3, 26, 18, 0, 5);
  // The stop writes Stopped and LastStop and leaves LastStart from the start before it.
  SaveCurrentStatus(0, STATUS_STOP);
  EXPECT_EQ(Value("SerialNumber"), "6208NNTWT10DYYJA");
  EXPECT_EQ(Value("Stopped"), "1");
  EXPECT_EQ(Value("LastStop"), "18:00:05");
  EXPECT_EQ(Value("LastStart"), "09:51:16");
  EXPECT_EQ(Value("CodPos"), "12345678");
  EXPECT_EQ(Value("CNPJ"), "11222333000181");
  std::string log = ReadAll(LogFilePath());
  EXPECT_NE(log.find("Saving current status"), std::string::npos);
  EXPECT_NE(log.find("Registry: Lido SerialNumber:6208NNTWT10DYYJA - nada a gravar"), std::string::npos);
}

TEST_F(RegistryStatus, NoSerialNumberIsNeverStoredEmpty) {
  Settings().gszSerialNumber = "";  // the volume could not be read
  SaveCurrentStatus(0, STATUS_START);
  EXPECT_EQ(Value("SerialNumber"), "<absent>");
  EXPECT_EQ(Value("Stopped"), "0");
}

TEST_F(RegistryStatus, UnreadableKeyIsNotOverwritten) {
  // A directory at the key's path cannot be loaded. The save must log the failure and leave the
  // directory in place instead of replacing it.
  ASSERT_TRUE(platform::MakeDirs(RegistryPath()));  // something that cannot be read as a file
  SaveCurrentStatus(0, STATUS_START);
  EXPECT_TRUE(platform::IsDirectory(RegistryPath()));
  EXPECT_NE(ReadAll(LogFilePath()).find("Failed to create Status key ("), std::string::npos);
}

TEST_F(RegistryStatus, ReadIntoTheIdentityGlobals) {
  // Without a key: CNPJ and code cleared, serial number computed.
  Settings().gszCNPJ = "old";
  Settings().gszCodPosReg = "old";
  Settings().gszSerialNumber = "";
  // With no key, ReadRegistry returns 0, clears CNPJ and terminal code, and computes the serial
  // number for this machine.
  EXPECT_EQ(ReadRegistry(0), 0);
  EXPECT_EQ(Settings().gszCNPJ.get(), "");
  EXPECT_EQ(Settings().gszCodPosReg.get(), "");
  std::string computed;
  ASSERT_EQ(POS_iSerialNumber(20, &computed), 0);
  EXPECT_EQ(Settings().gszSerialNumber.get(), computed);

  // The key is filled in memory and saved to the same path the code under test reads.
  platform::RegistryKey key;
  key.Set("CNPJ", "11222333000181");
  key.Set("SerialNumber", "KEPTFROMFIRSTRUN");
  key.Set("CodPos", "12345678");
  key.Set("Installation", "2009-03-26");
  int error;
  ASSERT_TRUE(key.Save(RegistryPath(), &error));
  // With a key present it returns 1 and takes the stored serial number instead of computing one.
  // Installation is only logged.
  EXPECT_EQ(ReadRegistry(0), 1);
  EXPECT_EQ(Settings().gszCNPJ.get(), "11222333000181");
  EXPECT_EQ(Settings().gszSerialNumber.get(), "KEPTFROMFIRSTRUN");
  EXPECT_EQ(Settings().gszCodPosReg.get(), "12345678");
  std::string log = ReadAll(LogFilePath());
  for (const char* line : {"Registry: Lido CNPJ:11222333000181", "Registry: Lido Installation:2009-03-26",
                           "Registry: Lido SerialNumber:KEPTFROMFIRSTRUN", "Registry: Lido CodPos:12345678"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

}  // namespace
