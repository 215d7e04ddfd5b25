// Waiting for something to do in a directory: the changes that bring a new
// file into it (written and closed, moved in, created) wake the waiter
// (inotify), and so does another thread that has something for it. Also
// whether anyone still has a file open for writing, told by a read lease.
#pragma once

#include <string>

#include "platform/fs.h"

namespace platform {

class DirWatch {
 public:
  DirWatch();
  DirWatch(const DirWatch&) = delete;
  DirWatch& operator=(const DirWatch&) = delete;

  // Watches `dir` in place of the directory watched so far; false when it
  // cannot be watched (the waiter then only has its time-outs and wakes).
  bool Watch(const std::string& dir);
  // Whether a directory is being watched (it was not removed or moved away
  // since Watch).
  bool watching() const { return watched_ >= 0; }
  // Waits at most timeout_ms for a change in the directory or a Wake(); true
  // when one of them came. What came is taken, so the next wait waits again.
  bool Wait(int timeout_ms);
  // Ends the current (or the next) Wait at once; from any thread.
  void Wake();

 private:
  void Drain();

  UniqueFd notify_;
  UniqueFd wake_;
  int watched_ = -1;
};

// Whether a file is open for writing by anyone.
enum class FileWriters {
  kNone,     // nobody has it open for writing
  kSome,     // someone does
  kUnknown,  // cannot be told here (no read lease on this file or file system)
};
// Tells it with a read lease, taken and given back at once; a symbolic link
// is not followed. SIGIO is ignored from the first call on (a lease broken
// while held would raise it).
FileWriters WritersOf(const std::string& path);
// Test seam: leases are refused while set, as on a file system without
// them.
void SetLeasesRefusedForTesting(bool refused);

}  // namespace platform
