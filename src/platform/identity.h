// Facts that identify the machine: processor type, level and revision, the
// network adapters' hardware addresses, the kernel version and the machine's
// own identifier. They feed the terminal's system serial number and the
// registry key, so each reading must give the same answer at every start.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Processor as the terminal has always described it: type (386, 486, 586 for
// 32-bit x86, 8664 for x86-64, 0 otherwise), level (the family) and revision
// (model * 256 + stepping).
struct CpuInfo {
  int type = 0;
  int level = 0;
  int revision = 0;
};
// Reads /proc/cpuinfo and the machine name of the kernel; zeros for what is
// not known.
CpuInfo GetCpuInfo();
// The part of GetCpuInfo that reads the text of /proc/cpuinfo and the
// kernel's machine name (uname -m).
CpuInfo ParseCpuInfo(std::string_view cpuinfo, std::string_view machine);

using MacAddress = std::array<std::uint8_t, 6>;
// Hardware addresses of up to `max` network interfaces of /sys/class/net, in
// interface-name order. Loopback interfaces, interfaces without an address
// and interfaces whose address the kernel made up at random (it changes every
// time the interface is created) are left out.
std::vector<MacAddress> GetAdapterMacs(std::size_t max);
// Same over another directory laid out like /sys/class/net (tests).
std::vector<MacAddress> GetAdapterMacsFrom(const std::string& net_dir, std::size_t max);

// Processor and firmware properties by name, for the operator's eyes (the
// about box): vendor, model, family, revision, cache, cores, extensions from
// /proc/cpuinfo, then the system, board and BIOS names and dates of the
// firmware tables. Only the properties that have a value.
struct MachineProperty {
  std::string name;
  std::string value;
};
std::vector<MachineProperty> MachineProperties();
// Same from a /proc/cpuinfo text and a directory laid out like
// /sys/class/dmi/id (tests).
std::vector<MachineProperty> MachinePropertiesFrom(std::string_view cpuinfo, const std::string& dmi_dir);

// Major and minor number of the running kernel; false when unknown.
bool GetOsVersion(unsigned* major, unsigned* minor);
// "6.18.44-generic" -> 6, 18; false when the text does not start with a number.
bool ParseOsRelease(std::string_view release, unsigned* major, unsigned* minor);

// The machine identifier of /etc/machine-id in the usual text form of a
// GUID (8-4-4-4-12 lower-case hexadecimal digits); false when unreadable.
bool ReadMachineGuid(std::string* out);
// Reads a machine-id file (tests use their own).
bool ReadMachineGuidFrom(const std::string& path, std::string* out);
// A new random (version 4) GUID in the same text form.
std::string NewGuid();

}  // namespace platform
