#include <windows.h>

#include <utility>

#include "common/win32_error.hpp"
#include "host/instance_lock.hpp"

namespace velmo::host {

// "Local\" keeps the mutex to this user session; the system releases it when the process ends otherwise.
Result<InstanceLock> InstanceLock::claim() {
  HANDLE mutex = ::CreateMutexW(nullptr, TRUE, L"Local\\velmo-vpn-ui");
  const DWORD error = ::GetLastError();
  if (mutex == nullptr) return fail(win32Error("CreateMutex Local\\velmo-vpn-ui", error));
  // An existing mutex is opened without its ownership.
  const bool owned = error != ERROR_ALREADY_EXISTS;
  return InstanceLock(reinterpret_cast<std::intptr_t>(mutex), owned);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : _handle(std::exchange(other._handle, -1)), _owned(other._owned) {}

InstanceLock::~InstanceLock() {
  if (_handle == -1) return;
  HANDLE mutex = reinterpret_cast<HANDLE>(_handle);
  if (_owned) ::ReleaseMutex(mutex);
  ::CloseHandle(mutex);
}

}  // namespace velmo::host
