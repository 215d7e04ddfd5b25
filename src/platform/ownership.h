// Who can change a file: its owner and permission bits, for the files the
// terminal trusts only when nobody else could have written them (the keys
// that sign its updates); and who may write a file, for telling whether the
// terminal's user can write its database.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

struct Ownership {
  unsigned uid = 0;
  unsigned gid = 0;
  unsigned mode = 0;  // permission bits (07777)
  bool directory = false;
  bool regular = false;
};

// The owner and bits of an entry (a symbolic link followed); false with the
// system error in *error (when given).
bool GetOwnership(const std::string& path, Ownership* out, int* error = nullptr);

// Reads at most `max` bytes of a regular file, never through a symbolic link,
// with the owner and bits of the very file that was read. False with the
// system error in *error (ELOOP for a link, EINVAL for anything that is not a
// regular file, EFBIG for a file over `max`).
bool ReadOwnedFile(const std::string& path, std::size_t max, std::string* out, Ownership* owner,
                   int* error = nullptr);

// A user with its groups, as the kernel judges its access to a file.
struct Credentials {
  unsigned uid = 0;
  std::vector<unsigned> gids;  // the primary group and the others
};
// The effective user and groups of a running process (/proc/PID/status);
// false when they cannot be read.
bool ProcessCredentials(int pid, Credentials* out);
// A user as the user database knows it: its primary group and the groups it
// is a member of; false when the user is unknown.
bool UserCredentials(unsigned uid, Credentials* out);
// Whether `who` may write what `owner` describes (for a directory: make and
// remove entries in it, which also needs the search bit). Root always may.
bool WriteAllowed(const Credentials& who, const Ownership& owner);

// The name of a group, or its number as text when it has none.
std::string GroupName(unsigned gid);

// True when only root can change it: owned by root, and neither its group
// nor others may write.
bool OnlyRootWrites(const Ownership& owner);
// True when neither the group nor others may write it.
bool OnlyOwnerWrites(const Ownership& owner);

}  // namespace platform
