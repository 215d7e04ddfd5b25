// Reads arbitrary bytes as the terminal's plain INI files and registry key
// file, and writes values into them. The input is split at the first two
// NUL bytes into a section name, a key name and the file's text; the value
// written is the key reversed. Every value asked of any text must come back
// without crashing; a value written (with names and value the writer takes:
// one line each, no "=" or "]" that would end them) must read back as
// written, and so must a registry value set, saved and opened again; what
// else the file held keeps its value.
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/state.h"
#include "platform/fs.h"
#include "platform/registry.h"

namespace {

std::string gDir;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Blanks at either end do not count in names and values.
std::string Trimmed(std::string_view s) {
  const std::string_view blanks = " \t\r\v\f";
  const std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(blanks) - first + 1));
}

// A name or value as the writer takes it: one line of printable bytes
// without the characters that would end it.
std::string Usable(std::string_view s, std::string_view forbidden) {
  std::string out;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= ' ' && forbidden.find(c) == std::string_view::npos) out.push_back(c);
  return Trimmed(out);
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string Part(std::string_view* rest) {
  const std::size_t nul = rest->find('\0');
  std::string part(rest->substr(0, nul));
  rest->remove_prefix(nul == std::string_view::npos ? rest->size() : nul + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  UseWorkingDir("/dev/null/");
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zolt-fuzz-ini-XXXXXX";
  const char* made = ::mkdtemp(tmpl.data());
  if (!made) std::abort();
  gDir = std::string(made) + "/";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string section = Part(&rest), key = Part(&rest);
  const std::string text(rest);
  const std::string ini = gDir + "file.ini", reg = gDir + "key.reg";
  if (!platform::WriteFile(ini, text) || !platform::WriteFile(reg, text)) return 0;

  // Any question of any text.
  std::string value, before;
  (void)platform::IniReadString(ini, section, key, &value);
  const bool hadOther = platform::IniReadString(ini, "LOJA_ATUAL", "LOJA", &before);
  platform::RegistryKey k;
  Check(k.Open(reg));
  (void)k.Get(key, &value);

  // A value written reads back; another key keeps its value.
  const std::string s = Usable(section, "[];"), n = Usable(key, "=[;");
  std::string v(key.rbegin(), key.rend());
  v = Usable(v, "\"'");
  if (!s.empty() && !n.empty()) {
    Check(platform::IniWriteString(ini, s, n, v));
    std::string back;
    Check(platform::IniReadString(ini, s, n, &back));
    Check(back == v);
    std::string other;
    const bool same = SameName(s, "LOJA_ATUAL") && SameName(n, "LOJA");  // it may be that key itself
    if (hadOther && !same) Check(platform::IniReadString(ini, "LOJA_ATUAL", "LOJA", &other) && other == before);
  }

  // A registry value set, saved and opened again.
  k.Set(key, v);
  int error = 0;
  Check(k.Save(reg, &error));
  platform::RegistryKey again;
  Check(again.Open(reg));
  Check(again.values().size() == k.values().size());
  for (const auto& [name, val] : k.values()) {
    std::string got;
    Check(again.Get(name, &got) && got == val);
  }
  return 0;
}
