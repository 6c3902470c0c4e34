/*
 * Takes a per-session file lock without waiting and keeps its descriptor in a handle that closes
 * it on destruction. A lock held elsewhere still counts as success and shows only in the owned
 * flag; errors stand for a path, open or flock that failed.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "host/instance_lock.hpp"
#include "host/session_runtime_linux.hpp"

namespace velmo::host {

// An flock, unlike a file that merely exists, goes with its process: a crashed instance leaves no lock.
Result<InstanceLock> InstanceLock::claim() {
  auto path = sessionRuntimeFile("velmo-vpn-ui.lock");
  if (!path) return fail(path.error().wrap("single-instance lock"));
  const int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(Error::fromErrno("open " + path->string(), errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock(fd, true);
  // Saved first, because close may overwrite errno.
  const int error = errno;
  if (error == EWOULDBLOCK) return InstanceLock(fd, false);
  ::close(fd);
  return fail(Error::fromErrno("flock " + path->string(), error));
}

// The source is left with -1, which its destructor skips, so the descriptor is closed once.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : _handle(std::exchange(other._handle, -1)), _owned(other._owned) {}

InstanceLock::~InstanceLock() {
  if (_handle >= 0) ::close(static_cast<int>(_handle));
}

}  // namespace velmo::host
