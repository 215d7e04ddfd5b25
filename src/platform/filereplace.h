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
