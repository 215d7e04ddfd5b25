/*
 * Reads the facts that identify the machine from kernel files and turns them into fixed forms.
 * Most readers come in two parts: one that works on given text or a given directory, and a thin
 * wrapper that supplies /proc/cpuinfo, uname, /sys/class/net, /sys/class/dmi/id or
 * /etc/machine-id. CpuInfoField is the shared scanner of cpuinfo lines, and CpuInfoValue,
 * ParseCpuInfo and MachinePropertiesFrom build on it. GuidText gives both the machine identifier
 * and NewGuid the same 8-4-4-4-12 lower-case form.
 */
#include "platform/identity.h"

#include <sys/utsname.h>

#include <cctype>
#include <cstdio>
#include <random>

#include "platform/fs.h"

namespace platform {

namespace {

// Text of a "key : value" line of /proc/cpuinfo (first processor only), with
// the blanks around it removed; false when the key is not there.
bool CpuInfoField(std::string_view text, std::string_view key, std::string_view* out) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Because a blank line stops the scan, only the first processor's values are ever found; text
    // that starts with a blank line yields nothing.
    if (line.empty()) break;  // end of the first processor's block
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // The key is the text before the first colon, with trailing blanks removed, so "cpu family\t:
    // 6" matches "cpu family".
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
    if (name != key) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) value.remove_prefix(1);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
    *out = value;
    return true;
  }
  return false;
}

// Numeric value of a /proc/cpuinfo line.
bool CpuInfoValue(std::string_view text, std::string_view key, int* out) {
  std::string_view value;
  if (!CpuInfoField(text, key, &value)) return false;
  // Only a value starting with a digit counts, and digits are read up to the first non-digit, so
  // "3.10" gives 3; a value above 1000000 is refused, which keeps v from overflowing.
  if (value.empty() || !std::isdigit(static_cast<unsigned char>(value.front()))) return false;
  int v = 0;
  for (char c : value) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    v = v * 10 + (c - '0');
    if (v > 1000000) return false;
  }
  *out = v;
  return true;
}

bool ParseMac(std::string_view text, MacAddress* out) {
  unsigned b[6];
  // Takes at most the 17 characters of "aa:bb:cc:dd:ee:ff"; a shorter text fails before sscanf
  // runs.
  std::string s(text.substr(0, 17));
  if (text.size() < 17 || std::sscanf(s.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4],
                                      &b[5]) != 6)
    return false;
  for (int i = 0; i < 6; ++i) (*out)[i] = static_cast<std::uint8_t>(b[i]);
  return true;
}

// Removes only trailing whitespace, such as the newline that ends a sysfs file; leading blanks
// stay.
std::string Trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

std::string GuidText(const std::uint8_t b[16]) {
  // 40 bytes hold the 36 characters of the text form and its terminator.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return buf;
}

}  // namespace

CpuInfo ParseCpuInfo(std::string_view cpuinfo, std::string_view machine) {
  CpuInfo info;
  if (machine == "x86_64" || machine == "amd64") {
    info.type = 8664;
  } else if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86" && machine[1] >= '3' &&
             machine[1] <= '6') {
    // i586 and i686 both give 586; i386 gives 386, i486 gives 486.
    info.type = machine[1] == '3' ? 386 : machine[1] == '4' ? 486 : 586;
  }
  int family = 0, model = 0, stepping = 0;
  if (CpuInfoValue(cpuinfo, "cpu family", &family)) info.level = family;
  bool have_model = CpuInfoValue(cpuinfo, "model", &model);
  bool have_stepping = CpuInfoValue(cpuinfo, "stepping", &stepping);
  // model 158 and stepping 10 give 158*256+10 = 40458; when only one of the two is found, the
  // other counts as 0.
  if (have_model || have_stepping) info.revision = (model & 0xFF) * 256 + (stepping & 0xFF);
  return info;
}

CpuInfo GetCpuInfo() {
  std::string text;
  // An unreadable file gives empty text, so the fields stay 0 instead of the call failing.
  if (!ReadFile("/proc/cpuinfo", &text)) text.clear();
  struct utsname u;
  std::string machine;
  if (::uname(&u) == 0) machine = u.machine;
  return ParseCpuInfo(text, machine);
}

std::vector<MacAddress> GetAdapterMacsFrom(const std::string& net_dir, std::size_t max) {
  std::vector<MacAddress> macs;
  for (const std::string& name : ListDir(net_dir)) {
    // The count is checked before the next entry is examined, so at most max addresses come back,
    // and ListDir's byte order decides which.
    if (macs.size() >= max) break;
    std::string dir = JoinPath(net_dir, name);
    std::string text;
    // text is reused for each read; a missing type or addr_assign_type file does not exclude the
    // interface, but a missing address file does.
    if (ReadFile(JoinPath(dir, "type"), &text) && Trimmed(text) == "772") continue;  // loopback
    if (ReadFile(JoinPath(dir, "addr_assign_type"), &text) && Trimmed(text) == "1") continue;  // random
    if (!ReadFile(JoinPath(dir, "address"), &text)) continue;
    MacAddress mac;
    if (!ParseMac(Trimmed(text), &mac)) continue;
    bool zero = true;
    for (std::uint8_t b : mac) zero = zero && b == 0;
    if (zero) continue;
    macs.push_back(mac);
  }
  return macs;
}

std::vector<MacAddress> GetAdapterMacs(std::size_t max) { return GetAdapterMacsFrom("/sys/class/net", max); }

bool ParseOsRelease(std::string_view release, unsigned* major, unsigned* minor) {
  std::size_t i = 0;
  // Reads the digits at i and advances i past them; once the value reaches 100000, later digits
  // are skipped rather than added, so it cannot overflow.
  auto number = [&](unsigned* v) {
    if (i >= release.size() || !std::isdigit(static_cast<unsigned char>(release[i]))) return false;
    *v = 0;
    while (i < release.size() && std::isdigit(static_cast<unsigned char>(release[i]))) {
      if (*v < 100000) *v = *v * 10 + static_cast<unsigned>(release[i] - '0');
      ++i;
    }
    return true;
  };
  unsigned ma = 0, mi = 0;
  if (!number(&ma)) return false;
  if (i < release.size() && release[i] == '.') {
    ++i;
    // A missing or non-numeric minor ("6" or "6.rc1") gives 0 rather than failure.
    if (!number(&mi)) mi = 0;
  }
  *major = ma;
  *minor = mi;
  return true;
}

bool GetOsVersion(unsigned* major, unsigned* minor) {
  struct utsname u;
  if (::uname(&u) != 0) return false;
  return ParseOsRelease(u.release, major, minor);
}

std::vector<MachineProperty> MachinePropertiesFrom(std::string_view cpuinfo, const std::string& dmi_dir) {
  std::vector<MachineProperty> props;
  struct CpuField {
    const char* label;
    const char* key;
  };
  static constexpr CpuField kCpu[] = {
      {"Fabricante do Processador", "vendor_id"}, {"Processador", "model name"}, {"Família", "cpu family"},
      {"Modelo", "model"},   {"Revisão", "stepping"},  {"Microcódigo", "microcode"},
      {"Cache", "cache size"}, {"Núcleos", "cpu cores"}, {"Frequência (MHz)", "cpu MHz"},
  };
  // Results keep the table's order, and a key that is missing or has an empty value adds nothing.
  for (const CpuField& f : kCpu) {
    std::string_view value;
    if (CpuInfoField(cpuinfo, f.key, &value) && !value.empty()) props.push_back({f.label, std::string(value)});
  }
  // The instruction-set extensions the processor announces, of those that
  // tell one generation from another.
  std::string_view flags;
  if (CpuInfoField(cpuinfo, "flags", &flags)) {
    static constexpr const char* kExtensions[] = {"mmx",  "sse",  "sse2", "pni",     "ssse3", "sse4_1", "sse4_2",
                                                  "avx",  "avx2", "aes",  "avx512f", "sha_ni", "neon"};
    std::string found;
    for (const char* ext : kExtensions) {
      std::size_t at = 0;
      const std::string_view name(ext);
      // A match counts only as a whole blank-separated word, so "sse" inside "sse2" is passed over
      // and the search resumes after it.
      while ((at = flags.find(name, at)) != std::string_view::npos) {
        const bool starts = at == 0 || flags[at - 1] == ' ';
        const bool ends = at + name.size() == flags.size() || flags[at + name.size()] == ' ';
        if (starts && ends) {
          if (!found.empty()) found += ' ';
          // pni is how the kernel lists SSE3, so it is reported as sse3.
          found += name == "pni" ? "sse3" : ext;
          break;
        }
        at += name.size();
      }
    }
    if (!found.empty()) props.push_back({"Extensões", found});
  }
  struct DmiField {
    const char* label;
    const char* file;
  };
  static constexpr DmiField kDmi[] = {
      {"Fabricante do Sistema", "sys_vendor"}, {"Produto", "product_name"},     {"Fabricante da Placa", "board_vendor"},
      {"Placa", "board_name"},                 {"Fabricante do BIOS", "bios_vendor"}, {"Versão do BIOS", "bios_version"},
      {"Data do BIOS", "bios_date"},
  };
  for (const DmiField& f : kDmi) {
    std::string text;
    // Each DMI file is trimmed of trailing blanks; a missing file or one holding only blanks adds
    // nothing.
    if (ReadFile(JoinPath(dmi_dir, f.file), &text) && !(text = Trimmed(text)).empty())
      props.push_back({f.label, text});
  }
  return props;
}

std::vector<MachineProperty> MachineProperties() {
  std::string cpuinfo;
  if (!ReadFile("/proc/cpuinfo", &cpuinfo)) cpuinfo.clear();
  return MachinePropertiesFrom(cpuinfo, "/sys/class/dmi/id");
}

bool ReadMachineGuidFrom(const std::string& path, std::string* out) {
  std::string text;
  if (!ReadFile(path, &text)) return false;
  text = Trimmed(text);
  // Exactly 32 characters are required, so text with dashes or of another length is refused.
  if (text.size() != 32) return false;
  std::uint8_t b[16];
  for (int i = 0; i < 16; ++i) {
    unsigned v;
    std::string pair = text.substr(static_cast<std::size_t>(i) * 2, 2);
    // Both characters are checked with isxdigit, since %2x alone would also accept a sign or stop
    // after one digit.
    if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1])) ||
        std::sscanf(pair.c_str(), "%2x", &v) != 1)
      return false;
    b[i] = static_cast<std::uint8_t>(v);
  }
  *out = GuidText(b);
  return true;
}

bool ReadMachineGuid(std::string* out) { return ReadMachineGuidFrom("/etc/machine-id", out); }

std::string NewGuid() {
  std::random_device rd;
  std::uint8_t b[16];
  // Each random_device draw fills four bytes, least significant byte first.
  for (int i = 0; i < 16; i += 4) {
    unsigned v = rd();
    for (int k = 0; k < 4; ++k) b[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  // The high half of byte 6 becomes 4, marking a random version 4 identifier.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  // The two top bits of byte 8 become binary 10, the variant that version 4 identifiers use.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return GuidText(b);
}

}  // namespace platform
