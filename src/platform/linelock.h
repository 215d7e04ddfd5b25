// The UUCP lock file of a serial line, as the dialling programs of Linux take
// and respect it: "LCK..<device>" in the lock directory (/run/lock), holding
// the pid of the program that uses the line as ten ASCII digits and a
// newline. The directory is writable by everyone, so what is found there is
// read with care: only a regular file of at most 128 bytes, never through a
// link, never a FIFO or a device (which could block the reader or never end);
// anything else counts as a lock of someone else.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

// The lock directory: /run/lock, or the directory ZOLT_TEST_LOCK_DIR names
// (the tests' own, so that they never touch the system's), or the one given
// to SetLineLockDir (empty: back to those).
std::string LineLockDir();
void SetLineLockDir(const std::string& dir);

// "LCK.." and the device's path under /dev with '/' as '_' ("LCK..ttyS0",
// "LCK..pts_3"); a device elsewhere gives its path after the root.
std::string LineLockName(const std::string& device);

class LineLock {
 public:
  enum class Result {
    kTaken,    // the line is ours (also when the directory took no file: see note)
    kHeld,     // a living program holds it (this one included, through another open)
    kForeign,  // the lock file is not a plain lock file: held by someone else
  };

  LineLock() = default;
  LineLock(const LineLock&) = delete;
  LineLock& operator=(const LineLock&) = delete;
  ~LineLock() { Release(); }

  // Takes the line's lock (the device's resolved path names it); a lock of a
  // program that is gone is removed first. *note receives what is worth a log
  // line (a stale lock removed, the holder, what is wrong with a foreign
  // file, a directory that took no lock file), empty when nothing is.
  Result Acquire(const std::string& device, std::string* note);
  // Removes the lock file when it is still ours.
  void Release();
  bool held() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace platform
