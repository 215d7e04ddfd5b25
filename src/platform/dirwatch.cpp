#include "platform/dirwatch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace platform {

namespace {

// A new file: written and closed, moved in, created (a link); the directory
// itself removed or moved away ends the watch.
constexpr std::uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::atomic<bool> gLeasesRefused{false};

}  // namespace

DirWatch::DirWatch()
    : notify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

bool DirWatch::Watch(const std::string& dir) {
  if (watched_ >= 0) ::inotify_rm_watch(notify_.get(), watched_);
  watched_ = -1;
  if (!notify_.valid()) return false;
  watched_ = ::inotify_add_watch(notify_.get(), dir.c_str(), kEvents);
  Drain();
  return watched_ >= 0;
}

void DirWatch::Drain() {
  alignas(struct inotify_event) char events[4096];
  ssize_t n;
  while (notify_.valid() && (n = ::read(notify_.get(), events, sizeof events)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(events + at);
      // The directory went away (or its watch did): nothing is watched now.
      if (e->wd == watched_ && (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))) {
        if (!(e->mask & IN_IGNORED)) ::inotify_rm_watch(notify_.get(), watched_);
        watched_ = -1;
      }
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
    }
  }
  std::uint64_t count;
  while (wake_.valid() && ::read(wake_.get(), &count, sizeof count) > 0) {
  }
}

bool DirWatch::Wait(int timeout_ms) {
  struct pollfd fds[2] = {{notify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
  int rc;
  do rc = ::poll(fds, 2, timeout_ms < 0 ? 0 : timeout_ms);
  while (rc < 0 && errno == EINTR);
  if (rc <= 0) return false;
  Drain();
  return true;
}

void DirWatch::Wake() {
  const std::uint64_t one = 1;
  if (wake_.valid() && ::write(wake_.get(), &one, sizeof one) < 0) {
    // Full (woken already) or closed: nothing more to do.
  }
}

FileWriters WritersOf(const std::string& path) {
  if (gLeasesRefused) return FileWriters::kUnknown;
  static std::once_flag ignore;
  std::call_once(ignore, [] { ::signal(SIGIO, SIG_IGN); });
  // Without blocking: a writer's own lease on the file would otherwise hold
  // the open until it ends.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return errno == EWOULDBLOCK ? FileWriters::kSome : FileWriters::kUnknown;
  if (::fcntl(fd.get(), F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
    return FileWriters::kNone;
  }
  return errno == EAGAIN ? FileWriters::kSome : FileWriters::kUnknown;
}

void SetLeasesRefusedForTesting(bool refused) { gLeasesRefused = refused; }

}  // namespace platform
