// Replacing a file whole: a file written in pieces under a hidden temporary
// name in its directory (created exclusively, never through a planted link)
// and renamed over the target only once it is complete and on disk; and the
// small steps that put a new executable in place of a running one (a second
// name for a file, its permission bits, a directory's entries made durable).
#pragma once

#include <string>
#include <string_view>

#include "platform/fs.h"

namespace platform {

class ReplacingFile {
 public:
  ReplacingFile() = default;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&& other) noexcept;
  // Removes the temporary file when Commit was not reached.
  ~ReplacingFile();

  // Creates the temporary file beside `path` with the given permission bits,
  // named `temp_prefix` and 16 random hexadecimal digits; false with the
  // system error in *error (when given).
  bool Open(const std::string& path, unsigned mode = 0644, int* error = nullptr,
            std::string_view temp_prefix = ".zolt-novo-");
  bool Write(std::string_view data, int* error = nullptr);
  // Flushes the data to disk, renames the temporary file over the target and
  // makes the rename durable. False (the target untouched, the temporary
  // removed) on failure.
  bool Commit(int* error = nullptr);
  // Drops what was written; the target is untouched.
  void Abandon();

  // A file staged for installation is checked through the same open file
  // that Place then puts in position, so that what was checked is what gets
  // installed, whoever writes the temporary name meanwhile.
  // Up to `size` bytes at `offset` (fewer at the end).
  bool ReadAt(std::int64_t offset, std::size_t size, std::string* out, int* error = nullptr) const;
  // The size written so far; -1 when nothing is open.
  std::int64_t Size() const;
  bool SetMode(unsigned mode, int* error = nullptr);
  // Gives the file the capabilities (security.capability) that the file at
  // `from` has; true when it has none. Needs the privilege to set them.
  bool CopyCapabilities(const std::string& from, int* error = nullptr);
  // Flushes the data and the file's attributes to disk.
  bool Sync(int* error = nullptr);
  // Renames the temporary file over the target, when its name still leads
  // to this very file (else EEXIST and nothing is renamed). The directory is
  // not synced: the caller does it once after its last rename.
  bool Place(int* error = nullptr);
  const std::string& temp_path() const { return tmp_; }
  const std::string& target() const { return path_; }

 private:
  UniqueFd fd_;
  std::string path_, tmp_;
};

// A second name for an existing file (a hard link), in the same file system.
bool LinkPath(const std::string& existing, const std::string& link, int* error = nullptr);
// The permission bits of a file (-1 when it cannot be examined), and setting
// them.
int FileMode(const std::string& path);
bool SetFileMode(const std::string& path, unsigned mode, int* error = nullptr);
// Makes the entries of a directory (renames, new and removed names) durable.
bool SyncDirectory(const std::string& dir);
// Removes a name; true when it is gone (also when it never existed).
bool RemovePath(const std::string& path, int* error = nullptr);

}  // namespace platform
