#include "platform/registry.h"

#include <ini.h>
#include <cctype>

#include <cerrno>
#include <mutex>

#include "platform/fs.h"

namespace platform {

namespace {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string OneLine(std::string_view v) {
  std::string s;
  for (char c : v)
    if (c != '\r' && c != '\n') s.push_back(c);
  return s;
}

}  // namespace

bool RegistryKey::Open(const std::string& path, int* error) {
  values_.clear();
  std::string text;
  errno = 0;
  if (!ReadFile(path, &text)) {
    if (error) *error = errno ? errno : EIO;
    return false;
  }
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string name = line.substr(0, eq);
    if (!Has(name)) values_.emplace_back(name, line.substr(eq + 1));
  }
  return true;
}

bool RegistryKey::Get(std::string_view name, std::string* value) const {
  for (const auto& [n, v] : values_)
    if (SameName(n, name)) {
      *value = v;
      return true;
    }
  return false;
}

bool RegistryKey::Has(std::string_view name) const {
  std::string ignored;
  return Get(name, &ignored);
}

void RegistryKey::Set(std::string_view name, std::string_view value) {
  std::string n = OneLine(name);
  for (auto& [existing, v] : values_)
    if (SameName(existing, n)) {
      v = OneLine(value);
      return;
    }
  n.erase(0, n.find_first_not_of('='));
  if (n.empty()) return;
  values_.emplace_back(n.substr(0, n.find('=')), OneLine(value));
}

bool RegistryKey::Save(const std::string& path, int* error) const {
  std::string text;
  for (const auto& [n, v] : values_) text += n + "=" + v + "\n";
  errno = 0;
  if (WriteFileAtomic(path, text, true)) return true;
  if (error) *error = errno ? errno : EIO;
  return false;
}

namespace {

struct IniQuery {
  std::string_view section, key;
  std::string value;
  bool found = false;
};

int IniHandler(void* user, const char* section, const char* name, const char* value) {
  auto* q = static_cast<IniQuery*>(user);
  if (!q->found && SameName(section, q->section) && SameName(name, q->key)) {
    q->value = value;
    q->found = true;
  }
  return 1;
}

}  // namespace

bool IniReadString(const std::string& path, std::string_view section, std::string_view key, std::string* out) {
  // The library reads lines of 200 bytes unless told otherwise (values of
  // the settings go up to 2 000 characters), and by default takes "; ..."
  // after a value as a comment and indented lines as continuations, which
  // the private-profile reader does not.
  static std::once_flag once;
  std::call_once(once, [] {
    ini_use_stack = false;
    ini_initial_alloc = 4096;
    ini_max_line = 4096;
    ini_allow_inline_comments = false;
    ini_allow_multiline = false;
  });
  IniQuery q{section, key, {}, false};
  if (ini_parse(path.c_str(), IniHandler, &q) < 0) return false;
  if (!q.found) return false;
  // One pair of enclosing quotes is removed, as the private-profile reader does.
  std::string& v = q.value;
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  *out = v;
  return true;
}

}  // namespace platform
