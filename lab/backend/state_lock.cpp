/*
 * Takes an exclusive flock on state.lock in the constructor and gives it up by closing the
 * descriptor in the destructor; the file itself stays.
 */
#include "lab/backend/state_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace velmo::lab {

StateDirectoryLock::StateDirectoryLock(const std::filesystem::path& stateDir)
    : _fd(::open((stateDir / "state.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
  if (_fd >= 0) ::flock(_fd, LOCK_EX);
}

StateDirectoryLock::~StateDirectoryLock() {
  if (_fd >= 0) ::close(_fd);
}

}  // namespace velmo::lab
