#pragma once
// An exclusive lock on a state directory for one-time set-up steps (schema, journal mode, CA), which
// several servers and admin commands may start at the same moment. flock() is released by the kernel
// when the holder dies, so a crash never leaves the directory locked.

#include <filesystem>

namespace velmo::lab {

class StateDirectoryLock {
 public:
  // Blocks until the lock is held. Without a lock file (a directory that cannot be written) it holds
  // nothing, and the step that follows reports the real problem.
  explicit StateDirectoryLock(const std::filesystem::path& stateDir);
  StateDirectoryLock(const StateDirectoryLock&) = delete;
  StateDirectoryLock& operator=(const StateDirectoryLock&) = delete;
  ~StateDirectoryLock();

 private:
  int _fd;
};

}  // namespace velmo::lab
