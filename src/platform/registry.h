// The terminal's registry key, kept as a small text file of "Name=Value"
// lines in the terminal's directory (names compare without regard to case,
// as registry value names do), and plain INI files read and written with the
// rules of the private-profile functions: sections and keys compare without
// regard to case and the first occurrence of a key wins.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class RegistryKey {
 public:
  // Reads the key file; false when it does not exist or cannot be read (the
  // key then starts empty), with the system error in *error when given.
  bool Open(const std::string& path, int* error = nullptr);
  bool Get(std::string_view name, std::string* value) const;
  bool Has(std::string_view name) const;
  // Sets a value (line breaks are dropped, so that one value stays one line).
  void Set(std::string_view name, std::string_view value);
  // Writes every value through a temporary file renamed into place; false
  // with the system error in *error when it cannot be written.
  bool Save(const std::string& path, int* error) const;
  const std::vector<std::pair<std::string, std::string>>& values() const { return values_; }

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

// Value of `key` in `section` of a plain INI file; false when the file, the
// section or the key is missing. Leading and trailing blanks and one pair of
// enclosing quotes are removed; ";" starts a comment only at a line's start;
// a UTF-8 byte-order mark at the start of the file is skipped.
bool IniReadString(const std::string& path, std::string_view section, std::string_view key, std::string* out);
// Sets `key` in `section`, creating the file, the section or the key as
// needed (a new key goes after the section's last value); the file is
// replaced as a whole. False when it cannot be written.
bool IniWriteString(const std::string& path, std::string_view section, std::string_view key, std::string_view value);

}  // namespace platform
