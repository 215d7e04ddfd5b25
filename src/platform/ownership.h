// Who can change a file: its owner and permission bits, for the files the
// terminal trusts only when nobody else could have written them (the keys
// that sign its updates).
#pragma once

#include <cstddef>
#include <string>

namespace platform {

struct Ownership {
  unsigned uid = 0;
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

// True when only root can change it: owned by root, and neither its group
// nor others may write.
bool bOnlyRootWrites(const Ownership& owner);
// True when neither the group nor others may write it.
bool bOnlyOwnerWrites(const Ownership& owner);

}  // namespace platform
