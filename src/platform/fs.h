// Files and directories: the only place above the C library that touches the
// file system. Paths are plain UTF-8/byte strings; directories are written
// with a trailing '/' where the terminal keeps them as prefixes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Owns a POSIX file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// An exclusive lock on a file (created when missing), held while the object
// lives; the system releases it when the process ends, however it ends.
class FileLock {
 public:
  // False with the system error in *error when given (EWOULDBLOCK: another
  // holder has it).
  bool Acquire(const std::string& path, int* error = nullptr);
  bool held() const { return fd_.valid(); }
  // Replaces the content of the locked file with `text` (who holds it, for
  // those who look without taking the lock): written at its start, then cut
  // to its length, so that a reader sees the old note or the whole new one.
  // False when nothing is held or the write failed.
  bool Note(std::string_view text);

 private:
  UniqueFd fd_;
};

// Whether an exclusive flock() lock is held on the file at path, told from
// the kernel's table of locks (/proc/locks) without opening or locking the
// file: taking the lock, even for a moment, could turn away a holder that
// starts at that moment. An entry is the file's when its device and inode
// are those stat gives; where the file system shows stat a device of its
// own (overlay, btrfs subvolumes), an entry of the same inode counts when its
// process is `pidHint` (the holder's own note in the file).
enum class LockState {
  kFree,
  kHeld,     // *pid: the holder as this process's namespace sees it (0 when not visible)
  kUnknown,  // the table cannot be read, or the file cannot be examined
};
LockState FileLockHolder(const std::string& path, int pidHint, int* pid);

// A file kept open for appending, as a log is written: each Append is one
// write of the whole text at the end of the file (O_APPEND), so that the
// texts of several writers never mix; a symbolic link at the path is not
// followed. The file is watched (inotify), so that telling whether it was
// moved or removed costs no look at its path while nothing happened to it.
class AppendingFile {
 public:
  // Opens (creating when missing) the file at path; false when it cannot.
  bool Open(const std::string& path);
  void Close();
  bool open() const { return fd_.valid(); }
  // Writes the whole text; false when it could not.
  bool Append(std::string_view data);
  // True when `path` no longer names the open file: it was removed, renamed
  // or replaced since it was opened.
  bool Gone(const std::string& path);

 private:
  bool StillAt(const std::string& path) const;

  UniqueFd fd_;
  UniqueFd watch_;
  int watched_ = -1;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
};

bool FileExists(const std::string& path);
bool IsRegularFile(const std::string& path);
bool IsDirectory(const std::string& path);
// Size in bytes, or -1 when the file cannot be examined.
std::int64_t FileSize(const std::string& path);

// Reads a whole file; false when it cannot be opened or read.
bool ReadFile(const std::string& path, std::string* out);
// Opens for reading a file that others put in a shared directory: a symbolic
// link at the path is not followed and only a regular file is opened (a FIFO
// or device is never opened in a way that could block or act on it). An
// invalid descriptor on failure, with the system error in *error (ELOOP for a
// link, EINVAL for anything else that is not a regular file).
UniqueFd OpenSharedFile(const std::string& path, int* error = nullptr);
// Reads such a file whole; false with the system error in *error.
bool ReadSharedFile(const std::string& path, std::string* out, int* error = nullptr);
// Writes a whole file in place (create or truncate); a symbolic link at the
// path is not followed.
bool WriteFile(const std::string& path, std::string_view data);
// Writes a whole file under an unpredictable temporary name in the same
// directory (created exclusively, never through a link) and renames it into
// place, so that a reader never sees half of it; a link at the path is
// replaced, not followed. `mode`: the file's permission bits (HandOverMode
// for a file handed to another program); by default those the process's
// file-creation mask leaves.
bool WriteFileAtomic(const std::string& path, std::string_view data, bool sync = false, int mode = -1);
// WriteFileAtomic for a file handed to another program (the automation
// software, the back office): its permission bits follow its directory
// (HandOverMode).
bool WriteHandOverFile(const std::string& path, std::string_view data);
// Writes data to a new file in dir whose name is `prefix` followed by 16
// unpredictable hexadecimal digits, created exclusively (never through a
// symbolic link) and synced to disk when asked; true with its path in *temp.
// On failure nothing is left and errno tells why. `mode` as for
// WriteFileAtomic.
bool WriteTempFile(const std::string& dir, const std::string& prefix, std::string_view data, bool sync,
                   std::string* temp, int mode = -1);
bool AppendFile(const std::string& path, std::string_view data);
// Reads up to `size` bytes at `offset` (fewer at the end of the file); false
// when the file cannot be opened or read.
bool ReadFileAt(const std::string& path, std::int64_t offset, std::size_t size, std::string* out);
// Writes data at `offset`, creating the file when missing (a gap before the
// offset reads as zero bytes); false on failure.
bool WriteFileAt(const std::string& path, std::int64_t offset, std::string_view data);

// Entries of a directory (names only, no "." and ".."), in byte order.
std::vector<std::string> ListDir(const std::string& dir);
bool MakeDirs(const std::string& dir);
// True when a file can be created in the directory (tried with a temporary
// file, removed at once); false with the system error in *error.
bool DirectoryWritable(const std::string& dir, int* error = nullptr);
// Permission bits of a file handed to another program (the automation
// software) through `dir`: read and write for the owner, and read for the
// directory's group and for others as far as the directory lets them in
// (write too for a group that may write there); 0600 when the directory
// cannot be examined.
unsigned HandOverMode(const std::string& dir);
// Whether a directory is shared with its group the way the package makes the
// terminal's (the set-group-ID bit: what is made there keeps its group).
bool GroupSharedDirectory(const std::string& dir);
// Gives a directory the set-group-ID bit (what is made in it keeps its
// group), never through a link; false when it cannot.
bool ShareWithGroup(const std::string& dir);
// The permission bits the process's new files and directories do not get
// (the file-creation mask); returns the mask before.
unsigned SetCreationMask(unsigned mask);
// Sets the permission bits of a regular file (never through a link) to
// `mode` when `wanted` says so of the bits it has; true with the bits it had
// in *was when they were changed (false also when the process may not change
// them: the file is another user's).
bool ChangeFileMode(const std::string& path, unsigned mode, bool (*wanted)(unsigned current, unsigned mode),
                    unsigned* was);
// Creates an empty file with every bit the file-creation mask leaves
// (exclusively, never through a link); false with the system error in *error
// (EEXIST when something is there).
bool CreateEmptyFile(const std::string& path, int* error = nullptr);
// Whether this process may list the directory and open what is in it; false
// with the system error in *error.
bool MayReadDirectory(const std::string& dir, int* error = nullptr);
// Whether this process may write to the file or directory (its effective
// user and groups, as an open would be judged); false with the system error
// in *error.
bool MayWrite(const std::string& path, int* error = nullptr);
bool RenamePath(const std::string& from, const std::string& to);
bool CopyFile(const std::string& from, const std::string& to);
// Removes a disk file; always succeeds from the caller's point of view.
int POS_iDeleteFile(const std::string& path);

// What is known of a directory entry (symbolic links followed): its kind, and
// its size, modification time and identity, which tell whether a file is
// still being written.
struct FileStat {
  bool regular = false;
  bool directory = false;
  bool symlink = false;  // only from StatEntry
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};
// False with the system error in *error (when given) when the entry cannot
// be examined.
bool StatPath(const std::string& path, FileStat* out, int* error = nullptr);
// The same for the entry itself: a symbolic link is described as a link, not
// followed.
bool StatEntry(const std::string& path, FileStat* out, int* error = nullptr);

// dir + name, with exactly one '/' between them.
std::string JoinPath(std::string_view dir, std::string_view name);
// The directory with a trailing '/'.
std::string WithTrailingSlash(std::string_view dir);
// The part after the last '/', '\\' or ':'.
std::string BaseName(std::string_view path);

// The absolute form of an existing path with links and "." / ".." resolved;
// the path unchanged when it cannot be resolved.
std::string ResolvedPath(const std::string& path);

// Absolute path of the running executable, and its directory with a trailing '/'.
std::string ExecutablePath();
std::string ExecutableDir();

// Free space of the file system holding path, and its id (used as the volume
// serial number).
struct VolumeInfo {
  std::uint64_t free_blocks = 0;
  std::uint64_t block_size = 0;
  std::uint32_t serial = 0;
};
bool GetVolumeInfo(const std::string& path, VolumeInfo* out);

}  // namespace platform
