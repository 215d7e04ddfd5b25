/*
 * Keeps RegistryKey values as an ordered list of name and value pairs loaded from and saved to a
 * Name=Value file, and reads and edits INI files line by line as text. Names compare without
 * regard to case through SameName, and both Open and Set keep a single entry per name, so Get, Has
 * and Save agree on it. The INI functions share SplitLines, SectionOf and KeyOf; IniWriteString
 * rewrites the whole file with CRLF line ends and keeps a byte-order mark it found.
 */
#include "platform/registry.h"

#include <cctype>
#include <cerrno>
#include <cstddef>

#include "platform/fs.h"

namespace platform {

namespace {

// Folds case one byte at a time with std::tolower; bytes of multi-byte characters are compared as
// they stand.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Drops CR and LF anywhere, not only at the ends: "a\r\nb" becomes "ab".
std::string OneLine(std::string_view v) {
  std::string s;
  for (char c : v)
    if (c != '\r' && c != '\n') s.push_back(c);
  return s;
}

}  // namespace

bool RegistryKey::Open(const std::string& path, int* error) {
  // Cleared first, so a failed Open leaves the key empty rather than holding older values.
  values_.clear();
  std::string text;
  // Cleared so that a ReadFile failure that sets no errno reports EIO rather than a stale code.
  errno = 0;
  if (!ReadFile(path, &text)) {
    if (error) *error = errno ? errno : EIO;
    return false;
  }
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = OneLine(std::string_view(text).substr(pos, end - pos));  // CRs are never part of a value
    pos = end + 1;
    std::size_t eq = line.find('=');
    // Lines without '=' or with an empty name, such as "=x", are skipped.
    if (eq == std::string::npos || eq == 0) continue;
    std::string name = line.substr(0, eq);
    // The first occurrence wins: "Port=1" followed by "PORT=2" keeps 1 under the spelling "Port".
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
  // The name as the file keeps it (one line, up to its first '=', none in
  // front), so that a value set is the one looked up and read back.
  std::string n = OneLine(name);
  // Strips leading '=' and cuts at the next one: "==a=b" becomes "a"; a name of only '=' signs
  // becomes empty and is ignored.
  n.erase(0, n.find_first_not_of('='));
  n = n.substr(0, n.find('='));
  if (n.empty()) return;
  for (auto& [existing, v] : values_)
    if (SameName(existing, n)) {
      // Replacing keeps the stored spelling of the name and its place in the file.
      v = OneLine(value);
      return;
    }
  values_.emplace_back(n, OneLine(value));
}

bool RegistryKey::Save(const std::string& path, int* error) const {
  std::string text;
  // Values are written in the order they were loaded or first set.
  for (const auto& [n, v] : values_) text += n + "=" + v + "\n";
  errno = 0;
  if (WriteFileAtomic(path, text, true)) return true;
  if (error) *error = errno ? errno : EIO;
  return false;
}

namespace {

// Plain INI text as the private-profile functions read and write it: a line
// "[name]" opens a section, "key=value" is a value, ";" at the start of a
// line is a comment; blanks around names and values do not count.
constexpr std::string_view kBlanks = " \t\r\v\f";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // " a b \t" trims to "a b"; blanks inside stay.
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    // Only one trailing CR is removed, so CRLF files parse like LF files.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// Section name of a "[name]" line, or false.
bool SectionOf(std::string_view line, std::string_view* name) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return false;
  // Without ']' the rest of the line is the name, so "[Main" names Main; text after ']' is
  // ignored.
  std::size_t close = line.find(']');
  *name = Trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  return true;
}

bool KeyOf(std::string_view line, std::string_view* key, std::string_view* value) {
  std::string_view t = Trim(line);
  // A ';' counts only as the first non-blank character: "a=b ;c" gives the value "b ;c".
  if (t.empty() || t.front() == ';') return false;
  std::size_t eq = t.find('=');
  if (eq == std::string_view::npos) return false;
  *key = Trim(t.substr(0, eq));
  *value = Trim(t.substr(eq + 1));
  return true;
}

// The file's text without a leading UTF-8 byte-order mark (*bom tells
// whether there was one).
bool ReadIniText(const std::string& path, std::string* text, bool* bom) {
  if (!ReadFile(path, text)) return false;
  *bom = text->compare(0, kUtf8Bom.size(), kUtf8Bom) == 0;
  if (*bom) text->erase(0, kUtf8Bom.size());
  return true;
}

}  // namespace

bool IniReadString(const std::string& path, std::string_view section, std::string_view key, std::string* out) {
  std::string text;
  bool bom = false;
  if (!ReadIniText(path, &text, &bom)) return false;
  bool in_section = false;
  for (const std::string& line : SplitLines(text)) {
    std::string_view name, k, v;
    if (SectionOf(line, &name)) {
      // Every header updates in_section, so a key missing from the first matching section is still
      // found in a later section of the same name.
      in_section = SameName(name, section);
    } else if (in_section && KeyOf(line, &k, &v) && SameName(k, key)) {
      // One pair of enclosing quotes is removed, as the private-profile reader does.
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      *out = std::string(v);
      return true;
    }
  }
  return false;
}

bool IniWriteString(const std::string& path, std::string_view section, std::string_view key, std::string_view value) {
  std::string text;
  bool bom = false;
  // A missing or unreadable file is taken as empty, so the write creates it.
  if (!ReadIniText(path, &text, &bom)) text.clear();
  std::vector<std::string> lines = SplitLines(text);
  const std::string entry = std::string(key) + "=" + std::string(value);
  std::size_t section_line = lines.size(), last_in_section = lines.size();
  bool in_section = false, done = false;
  for (std::size_t i = 0; i < lines.size() && !done; ++i) {
    std::string_view name, k, v;
    if (SectionOf(lines[i], &name)) {
      // Stops at the header after the first matching section, so a later section of the same name
      // is never edited.
      if (in_section) break;
      in_section = SameName(name, section);
      if (in_section) section_line = last_in_section = i;
    } else if (in_section) {
      if (KeyOf(lines[i], &k, &v) && SameName(k, key)) {
        lines[i] = entry;
        done = true;
      } else if (!Trim(lines[i]).empty()) {
        // Blank lines are not counted, so with "[A]", "a=1", "" a new key goes right after "a=1",
        // before the blank line; comment lines do count.
        last_in_section = i;
      }
    }
  }
  if (!done) {
    if (section_line == lines.size()) {
      // A blank line separates a new section from text that does not already end blank.
      if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
      lines.push_back("[" + std::string(section) + "]");
      lines.push_back(entry);
    } else {
      // Other lines are kept as they were, comments and spacing included.
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_in_section) + 1, entry);
    }
  }
  std::string out = bom ? std::string(kUtf8Bom) : std::string();
  // Every line is written with CRLF, also in a file that used LF.
  for (const std::string& l : lines) out += l + "\r\n";
  return WriteFileAtomic(path, out);
}

}  // namespace platform
