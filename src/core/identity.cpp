/*
 * Derives the terminal's system serial number and keeps its identity values in the registry key
 * file. POS_iSerialNumber gathers CPU, volume, adapter and OS-version inputs and passes them to
 * SerialNumberFrom. It caches the 16-character result until ResetSerialNumberCache clears it.
 * ReadRegistry copies three of the key's values into Settings(), falls back to the computed
 * serial, and records the machine GUID. SaveCurrentStatus writes values back with a start or stop
 * stamp, making up a GUID first if none was read. The GUID and the serial cache are each guarded
 * by their own mutex.
 */
#include "core/identity.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/crc64.h"
#include "base/log.h"
#include "base/state.h"
#include "base/textformat.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/registry.h"

namespace {

// The machine GUID, read at start-up or made up for the rest of the run when
// it cannot be read.
std::mutex gGuidMutex;
// Empty until ReadRegistry reads the GUID or EnsureMachineGuid makes one.
std::string gMachineGuid;

std::mutex gSerialMutex;
std::string gSerialCache;  // empty until computed

// Value names of the key, in the order they are read and logged.
const char* const kValueNames[] = {"CNPJ",         "Installation", "MachineGuid", "ProductId", "SerialNumber",
                                   "CodPos",       "LastStart",    "LastStop",    "Stopped"};

// At most n characters of s; shorter text is returned whole.
std::string Cut(const std::string& s, std::size_t n) { return s.size() > n ? s.substr(0, n) : s; }

std::string TimeOfDay() {
  platform::LocalTime t = platform::NowLocal();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return buf;
}

// Reads the machine GUID; when it cannot be read a new one is made for the
// rest of the run.
void EnsureMachineGuid() {
  std::lock_guard<std::mutex> lock(gGuidMutex);
  // A GUID already read or made is kept, so a made-up one stays the same for the whole run.
  if (!gMachineGuid.empty()) return;
  if (!platform::ReadMachineGuid(&gMachineGuid)) gMachineGuid = platform::NewGuid();
}

}  // namespace

std::string RegistryPath() { return WorkingDir() + "quorvian_pos.reg"; }

// Builds digits least significant first by inserting at the front. 36 gives "10"; for 0 the loop
// never runs and the text is empty.
std::string Base36(std::uint32_t value) {
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s;
  while (value != 0) {
    s.insert(s.begin(), kDigits[value % 36]);
    value /= 36;
  }
  return s;
}

std::string AdapterAddresses() {
  std::string out;
  for (const platform::MacAddress& m : platform::GetAdapterMacs(5)) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

std::string SerialNumberFrom(unsigned dwThread, const SerialInputs& in) {
  char cpu[64];
  std::snprintf(cpu, sizeof cpu, "%04d %04d %04d", in.cpu.type, in.cpu.level, in.cpu.revision);
  Log(dwThread, "POS_iSerialNumber szCPU:%s", cpu);
  std::uint64_t cpu_hash = Crc64(cpu, std::char_traits<char>::length(cpu));
  Log(dwThread, "POS_iSerialNumber llCPUHash:%lld", static_cast<long long>(cpu_hash));

  char vol[16];
  // The volume serial, as 8 hex digits plus a blank, is followed by the adapters text; that text
  // is hashed and combined with the CPU hash by XOR.
  std::snprintf(vol, sizeof vol, "%08X ", in.volume_serial);
  std::string buf = vol + in.adapters;
  Log(dwThread, "POS_iSerialNumber szBuf:%s", buf.c_str());
  std::uint64_t hash = Crc64(buf.data(), buf.size()) ^ cpu_hash;
  Log(dwThread, "POS_iSerialNumber llHashHash:%lld", static_cast<long long>(hash));

  // Each 32-bit half, after its XOR, takes at most 7 base-36 digits because 36^7 exceeds 2^32, so
  // padding to 7 gives a fixed width.
  std::string h1 = Base36(static_cast<std::uint32_t>(hash >> 32) ^ 0x9E3779B9u);
  std::string h2 = Base36(static_cast<std::uint32_t>(hash) ^ 0xE6359A60u);
  Log(dwThread, "POS_iSerialNumber szHash1:%s, szHash2:%s", h1.c_str(), h2.c_str());

  // One hexadecimal digit each: kernel minor numbers go past 15, and the
  // serial number keeps its 16 characters.
  unsigned major = in.have_os_version ? in.os_major & 0xF : 0;
  unsigned minor = in.have_os_version ? in.os_minor & 0xF : 0;
  char head[8];
  // For OS version 10.0 the head is "A0"; its 2 characters plus the two 7-digit halves make the 16
  // characters.
  std::snprintf(head, sizeof head, "%1X%1X", major, minor);
  return head + ZeroPadded(h1, 7) + ZeroPadded(h2, 7);
}

int POS_iSerialNumber(std::size_t max_len, std::string* out) {
  std::lock_guard<std::mutex> lock(gSerialMutex);
  // Computed once. A volume read failure returns before the cache is filled, so a later call tries
  // again.
  if (gSerialCache.empty()) {
    SerialInputs in;
    in.cpu = platform::GetCpuInfo();
    platform::VolumeInfo vol;
    if (!platform::GetVolumeInfo(platform::ExecutablePath(), &vol)) {
      out->clear();
      return POS_SERIAL_NOVOLUME;
    }
    in.volume_serial = vol.serial;
    in.adapters = AdapterAddresses();
    in.have_os_version = platform::GetOsVersion(&in.os_major, &in.os_minor);
    // Logged under THREAD_GUI, whichever thread asks first.
    gSerialCache = SerialNumberFrom(THREAD_GUI, in);
  }
  *out = Cut(gSerialCache, max_len);
  return 0;
}

void ResetSerialNumberCache() {
  std::lock_guard<std::mutex> lock(gSerialMutex);
  gSerialCache.clear();
}

int ReadRegistry(unsigned dwThread) {
  platform::RegistryKey key;
  // Set to 1 for any value present in the key, even one that fills no setting.
  int any = 0;
  bool have_serial = false;
  if (key.Open(RegistryPath())) {
    for (const char* name : kValueNames) {
      std::string value;
      if (!key.Get(name, &value)) continue;
      Log(dwThread, "Registry: Lido %s:%s", name, value.c_str());
      any = 1;
      std::string n = name;
      if (n == "CNPJ") {
        Settings().gszCNPJ = Cut(value, 22);
      } else if (n == "SerialNumber" && !value.empty()) {
        Settings().gszSerialNumber = Cut(value, 49);
        have_serial = true;
      } else if (n == "CodPos") {
        Settings().gszCodPosReg = Cut(value, 8);
      }
    }
  } else {
    // Without a readable key, the CNPJ and terminal code are cleared; the serial is still computed
    // below.
    Settings().gszCNPJ = "";
    Settings().gszCodPosReg = "";
  }
  if (!have_serial) {
    std::string serial;
    // 20 is more than the serial's 16 characters, so it is copied whole; on -9 the serial is
    // empty.
    POS_iSerialNumber(20, &serial);
    Settings().gszSerialNumber = serial;
  }
  std::string guid;
  // A GUID read here replaces any earlier value. If the read fails, the global is left as it was
  // for EnsureMachineGuid to fill.
  if (platform::ReadMachineGuid(&guid)) {
    Log(dwThread, "Registry: Lido MachineGuid:%s", guid.c_str());
    std::lock_guard<std::mutex> lock(gGuidMutex);
    gMachineGuid = guid;
  }
  return any;
}

void SaveCurrentStatus(unsigned dwThread, int status) {
  std::string path = RegistryPath();
  Log(dwThread, "Saving current status");
  Log(dwThread, "Creating key: %s", path.c_str());
  platform::RegistryKey key;
  int error = 0;
  // A key that cannot be opened because its file does not exist yet starts empty and is created by
  // Save below.
  if (!key.Open(path, &error) && platform::FileExists(path)) {
    // The key exists but cannot be read: rewriting it would lose its values.
    Log(dwThread, "Failed to create Status key (%lu)", static_cast<unsigned long>(error));
    return;
  }
  EnsureMachineGuid();
  if (!Settings().gszCNPJ.empty()) key.Set("CNPJ", Settings().gszCNPJ.get());
  std::string serial;
  // A SerialNumber already in the key is never overwritten.
  if (key.Get("SerialNumber", &serial)) {
    Log(dwThread, "Registry: Lido SerialNumber:%s - nada a gravar", serial.c_str());
  } else if (!Settings().gszSerialNumber.empty()) {
    key.Set("SerialNumber", Settings().gszSerialNumber.get());
  }
  // CodPos is written only when the terminal code starts with a digit; strnlen keeps the copy
  // within the field when the field has no terminator.
  if (std::isdigit(static_cast<unsigned char>(Pfix().PFIX_CODPOS[0])))
    key.Set("CodPos", std::string(Pfix().PFIX_CODPOS, strnlen(Pfix().PFIX_CODPOS, sizeof Pfix().PFIX_CODPOS)));
  // Any status other than STATUS_START is stamped as a stop.
  key.Set(status == STATUS_START ? "LastStart" : "LastStop", TimeOfDay());
  key.Set("Stopped", status == STATUS_START ? "0" : "1");
  if (!key.Save(path, &error)) Log(dwThread, "Failed to create Status key (%lu)", static_cast<unsigned long>(error));
}

// Example: properties A=x and B=y give "A: x\nB: y\nMAC Address: " followed by the adapters, then
// "\nCPU String: xy".
std::string SystemIdText(const std::vector<platform::MachineProperty>& properties, const std::string& adapters) {
  std::string text, joined;
  for (const platform::MachineProperty& p : properties) {
    text += p.name + ": " + p.value + "\n";
    joined += p.value;
  }
  return text + "MAC Address: " + adapters + "\nCPU String: " + joined;
}
