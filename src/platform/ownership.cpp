/*
 * Reads file ownership and process or user credentials, and applies the kernel's owner, group,
 * other rule to them. Fill copies a stat result into Ownership keeping only permission bits, and
 * Fail stores an error both in *error and in errno before returning false, so callers may use
 * either. ReadOwnedFile takes the ownership from fstat of the descriptor it reads, so the bits
 * reported belong to the same file as the bytes returned, even if the path is replaced meanwhile.
 */
#include "platform/ownership.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "platform/fs.h"

namespace platform {

namespace {

void Fill(const struct stat& st, Ownership* out) {
  out->uid = st.st_uid;
  out->gid = st.st_gid;
  // 07777 keeps the set-id, sticky and rwx bits and drops the file-type bits, which the two flags
  // below carry instead.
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
  // Rejects a file that is already too big before reading any of it.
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
    // Checked again as bytes arrive, since the file can grow after fstat or report a size of 0
    // while having content.
    if (out->size() > max) return Fail(error, EFBIG);
  }
  return true;
}

bool ProcessCredentials(int pid, Credentials* out) {
  std::string status;
  if (pid <= 0 || !ReadFile("/proc/" + std::to_string(pid) + "/status", &status)) return false;
  // "Uid:\treal\teffective\tsaved\tfs", the same for "Gid:", then
  // "Groups:\tg1 g2 ...".
  Credentials c;
  bool uid = false, gid = false;
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string key;
    unsigned real = 0, effective = 0;
    fields >> key;
    // The effective IDs decide access, so the real ID is read only to reach the effective one.
    if (key == "Uid:" && (fields >> real >> effective)) {
      c.uid = effective;
      uid = true;
    } else if (key == "Gid:" && (fields >> real >> effective)) {
      // Inserted at the front so gids[0] is the primary group whatever order the lines come in.
      c.gids.insert(c.gids.begin(), effective);
      gid = true;
    } else if (key == "Groups:") {
      for (unsigned g; fields >> g;) c.gids.push_back(g);
    }
  }
  if (!uid || !gid) return false;
  *out = std::move(c);
  return true;
}

bool UserCredentials(unsigned uid, Credentials* out) {
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  // A passwd entry too large for the 16384-byte buffer makes getpwuid_r fail, and the user then
  // counts as unknown.
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // With more than 64 groups getgrouplist returns -1 and sets count to the number needed, so the
  // second call gets a buffer of that size; if it still fails, only the primary group is kept.
  if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) count = 0;
  }
  out->uid = uid;
  // The primary group goes first and is skipped in the list below so it is not counted twice.
  out->gids.assign(1, pw.pw_gid);
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<std::size_t>(i)] != pw.pw_gid) out->gids.push_back(groups[static_cast<std::size_t>(i)]);
  return true;
}

bool WriteAllowed(const Credentials& who, const Ownership& owner) {
  if (who.uid == 0) return true;
  // The owner's bits alone count for the owner, the group's for a member.
  unsigned shift = 0;
  if (who.uid == owner.uid) {
    shift = 6;
  } else if (std::find(who.gids.begin(), who.gids.end(), owner.gid) != who.gids.end()) {
    shift = 3;
  }
  const unsigned bits = (owner.mode >> shift) & 07;
  // A directory needs write and search; a group member of a 0775 directory gets 7 & 03 = 03 and
  // may, while for 0755 it gets 5 & 03 = 1 and may not.
  return owner.directory ? (bits & 03) == 03 : (bits & 02) != 0;
}

std::string GroupName(unsigned gid) {
  struct group gr;
  struct group* found = nullptr;
  std::vector<char> buf(16384);
  if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found) return gr.gr_name;
  return std::to_string(gid);
}

bool OnlyRootWrites(const Ownership& owner) { return owner.uid == 0 && OnlyOwnerWrites(owner); }

// 022 is the write bit of the group and of others.
bool OnlyOwnerWrites(const Ownership& owner) { return (owner.mode & 022) == 0; }

}  // namespace platform
