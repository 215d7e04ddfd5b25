/*
 * Checks the machine-identity readers against text and directories the tests lay out, not against
 * the live system. It covers processor fields parsed from cpuinfo text, the about-box property
 * list, kernel release numbers, adapter hardware addresses read from a tree shaped like
 * /sys/class/net, and the machine GUID, read from a file or newly made. Each reader takes its
 * source as an argument, so every case feeds fixed input and compares the exact result.
 */
#include "platform/identity.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "support/testing.h"

using testing_support::TempDir;

namespace {

TEST(MachineIdentity, ProcessorFromCpuinfo) {
  // Only the first processor block is read: the second block's family 15 never shows up, and the
  // expected level stays 6.
  const char* intel =
      "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 167\n"
      "model name\t: Intel(R) Xeon(R) Processor\nstepping\t: 1\n\nprocessor\t: 1\ncpu family\t: 15\n";
  const char* amd = "cpu family\t: 23\nmodel\t\t: 49\nmodel name\t: AMD EPYC 7B12\nstepping\t: 0\n";
  struct Case {
    const char* text;
    const char* machine;
    // The type follows the machine name (x86_64 gives 8664, i686 586, i386 386), and the level is
    // the cpu family. The revision packs model and stepping: model 167, stepping 1 gives 167*256+1
    // = 42753.
    int type, level, revision;
  } cases[] = {
      {intel, "x86_64", 8664, 6, 167 * 256 + 1},
      {amd, "x86_64", 8664, 23, 49 * 256},  // "model name" is not "model"
      {intel, "i686", 586, 6, 167 * 256 + 1},
      {intel, "i386", 386, 6, 167 * 256 + 1},
      {"CPU implementer\t: 0x41\nCPU part\t: 0xd0c\n", "aarch64", 0, 0, 0},
      {"", "", 0, 0, 0},
  };
  // A machine with no family or model lines, such as aarch64, and empty text both give zeros.
  for (const Case& c : cases) {
    platform::CpuInfo info = platform::ParseCpuInfo(c.text, c.machine);
    EXPECT_EQ(info.type, c.type) << c.machine;
    EXPECT_EQ(info.level, c.level) << c.machine;
    EXPECT_EQ(info.revision, c.revision) << c.machine;
  }
}

// What the about box lists: the first processor's values without their
// blanks, the extensions that are announced whole, and the firmware names
// that have a value.
TEST(MachineIdentity, PropertiesForTheAboutBox) {
  TempDir dmi;
  ASSERT_TRUE(platform::WriteFile(dmi.File("sys_vendor"), "Fabricante X\n"));
  // A value of only blanks counts as no value, so "Placa" is absent from the wanted list.
  ASSERT_TRUE(platform::WriteFile(dmi.File("board_name"), "  \n"));
  ASSERT_TRUE(platform::WriteFile(dmi.File("bios_date"), "01/02/2020\n"));
  // The vendor loses its trailing blanks. In the flags, pni is listed as sse3, while fpu and sse4a
  // are left out. The second processor's microcode line is ignored.
  const char* cpuinfo =
      "processor\t: 0\nvendor_id\t: Vendedor  \nmodel name\t: Processador X 2.0GHz\ncpu family\t: 6\n"
      "model\t\t: 85\nstepping\t: 7\ncache size\t: 1024 KB\nflags\t\t: fpu sse sse2 pni ssse3 sse4a avx2\n\n"
      "processor\t: 1\nmicrocode\t: 0x99\n";
  std::vector<std::pair<std::string, std::string>> got;
  for (const platform::MachineProperty& p : platform::MachinePropertiesFrom(cpuinfo, dmi.path()))
    got.emplace_back(p.name, p.value);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Fabricante do Processador", "Vendedor"}, {"Processador", "Processador X 2.0GHz"},
      {"Família", "6"},                          {"Modelo", "85"},
      {"Revisão", "7"},                          {"Cache", "1024 KB"},
      {"Extensões", "sse sse2 sse3 ssse3 avx2"}, {"Fabricante do Sistema", "Fabricante X"},
      {"Data do BIOS", "01/02/2020"},
  };
  EXPECT_EQ(got, want);
  // Empty cpuinfo and a missing firmware directory give an empty list.
  EXPECT_TRUE(platform::MachinePropertiesFrom("", dmi.File("nowhere")).empty());
}

TEST(MachineIdentity, KernelVersion) {
  struct Case {
    const char* release;
    bool ok;
    unsigned major, minor;
  } cases[] = {
      {"6.18.44-fc-v1607", true, 6, 18}, {"5.10.0-23-amd64", true, 5, 10}, {"4", true, 4, 0},
      {"3.x", true, 3, 0},                {"", false, 0, 0},               {"linux-6.1", false, 0, 0},
  };
  // The result starts at 99 so a reader that leaves it untouched is seen. "4" and "3.x" give a
  // minor of 0, and text that does not begin with a digit fails.
  for (const Case& c : cases) {
    unsigned major = 99, minor = 99;
    ASSERT_EQ(platform::ParseOsRelease(c.release, &major, &minor), c.ok) << c.release;
    if (!c.ok) continue;
    EXPECT_EQ(major, c.major) << c.release;
    EXPECT_EQ(minor, c.minor) << c.release;
  }
}

// Lays out a directory like /sys/class/net.
void AddInterface(const TempDir& dir, const std::string& name, const std::string& address, const char* type = "1",
                  const char* assign = "0") {
  std::string d = dir.File(name);
  ASSERT_TRUE(platform::MakeDirs(d));
  ASSERT_TRUE(platform::WriteFile(d + "/address", address + "\n"));
  ASSERT_TRUE(platform::WriteFile(d + "/type", std::string(type) + "\n"));
  // Passing nullptr writes no addr_assign_type file, as on older kernels.
  if (assign) {
    ASSERT_TRUE(platform::WriteFile(d + "/addr_assign_type", std::string(assign) + "\n"));
  }
}

TEST(MachineIdentity, AdapterAddressesSkipWhatDoesNotIdentifyTheMachine) {
  TempDir net;
  AddInterface(net, "lo", "00:00:00:00:00:00", "772");
  AddInterface(net, "eth1", "0a:1b:2c:3d:4e:5f");
  AddInterface(net, "eth0", "02:fc:00:00:00:01");
  AddInterface(net, "ifb0", "2a:78:b7:76:d1:da", "1", "1");  // made up at each creation
  AddInterface(net, "tun0", "");                              // no hardware address
  AddInterface(net, "wlan0", "00:00:00:00:00:00");
  AddInterface(net, "br0", "11:22:33:44:55:66", "1", nullptr);  // older kernels: no assign type

  // Loopback (type 772), all-zero addresses, an empty address and an assigned type of 1 are all
  // skipped. What remains comes back in name order.
  std::vector<platform::MacAddress> macs = platform::GetAdapterMacsFrom(net.path(), 5);
  ASSERT_EQ(macs.size(), 3u);
  EXPECT_EQ(macs[0], (platform::MacAddress{0x11, 0x22, 0x33, 0x44, 0x55, 0x66})) << "name order: br0 first";
  EXPECT_EQ(macs[1], (platform::MacAddress{0x02, 0xFC, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_EQ(macs[2], (platform::MacAddress{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}));

  // Six more valid adapters make nine in all, but only the first five are returned.
  for (int i = 0; i < 6; ++i) AddInterface(net, "enp" + std::to_string(i), "00:00:00:00:00:0" + std::to_string(i + 1));
  EXPECT_EQ(platform::GetAdapterMacsFrom(net.path(), 5).size(), 5u) << "at most five adapters";
  EXPECT_TRUE(platform::GetAdapterMacsFrom(net.File("missing"), 5).empty());
}

TEST(MachineIdentity, MachineGuid) {
  TempDir dir;
  std::string guid;
  // The 32 hex digits are split into groups of 8-4-4-4-12.
  ASSERT_TRUE(platform::WriteFile(dir.File("machine-id"), "3d1219c7c4c5404aaa1f6d2a48adfda4\n"));
  ASSERT_TRUE(platform::ReadMachineGuidFrom(dir.File("machine-id"), &guid));
  EXPECT_EQ(guid, "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4");

  // Empty text, text that is not hex and hex with bad digits are all refused.
  for (const char* bad : {"", "uninitialized\n", "3d1219c7c4c5404aaa1f6d2a48adfdzz\n"}) {
    ASSERT_TRUE(platform::WriteFile(dir.File("machine-id"), bad));
    EXPECT_FALSE(platform::ReadMachineGuidFrom(dir.File("machine-id"), &guid)) << bad;
  }
  EXPECT_FALSE(platform::ReadMachineGuidFrom(dir.File("none"), &guid));

  std::string a = platform::NewGuid(), b = platform::NewGuid();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  EXPECT_EQ(a[8], '-');
  // In the 36-character form, index 14 holds the version digit and index 19 holds the variant,
  // which is one of 8, 9, a or b.
  EXPECT_EQ(a[14], '4') << "version 4";
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos) << "RFC variant";
}

}  // namespace
