#pragma once
// One client per user session. The first start holds the lock for as long as it runs (the system lets go of
// it when the process ends in any way); a later start finds it held.
#include <cstdint>

#include "common/result.hpp"

namespace velmo::host {

class InstanceLock {
 public:
  // The session's lock: owned by this process, or held by a running instance. An error when the lock
  // could not be checked at all.
  [[nodiscard]] static Result<InstanceLock> claim();

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  // False when another instance of this session runs.
  [[nodiscard]] bool owned() const { return _owned; }

 private:
  InstanceLock(std::intptr_t handle, bool owned) : _handle(handle), _owned(owned) {}

  std::intptr_t _handle;  // the lock file's descriptor, or the mutex's HANDLE; -1 once moved from
  bool _owned;
};

}  // namespace velmo::host
