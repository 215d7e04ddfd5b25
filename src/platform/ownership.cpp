#include "platform/ownership.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"

namespace platform {

namespace {

void Fill(const struct stat& st, Ownership* out) {
  out->uid = st.st_uid;
  out->mode = st.st_mode & 07777;
  out->directory = S_ISDIR(st.st_mode);
  out->regular = S_ISREG(st.st_mode);
}

bool Fail(int* error, int err) {
  if (error) *error = err;
  errno = err;
  return false;
}

}  // namespace

bool GetOwnership(const std::string& path, Ownership* out, int* error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(error, errno);
  Fill(st, out);
  return true;
}

bool ReadOwnedFile(const std::string& path, std::size_t max, std::string* out, Ownership* owner, int* error) {
  int err = 0;
  UniqueFd fd = OpenSharedFile(path, &err);
  if (!fd.valid()) return Fail(error, err);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Fail(error, errno);
  if (static_cast<std::size_t>(st.st_size) > max) return Fail(error, EFBIG);
  Fill(st, owner);
  out->clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(error, errno);
    }
    if (n == 0) break;
    out->append(buf, static_cast<std::size_t>(n));
    if (out->size() > max) return Fail(error, EFBIG);
  }
  return true;
}

bool bOnlyRootWrites(const Ownership& owner) { return owner.uid == 0 && bOnlyOwnerWrites(owner); }

bool bOnlyOwnerWrites(const Ownership& owner) { return (owner.mode & 022) == 0; }

}  // namespace platform
