// windows.h must come first: bcrypt.h uses its types without including it.
#include <windows.h>

#include <bcrypt.h>

#include <system_error>

#include "common/secure_random.hpp"

namespace velmo {

Result<> secureRandom(std::span<uint8_t> out) {
  NTSTATUS status =
      BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) {
    return fail(Error("BCryptGenRandom: NTSTATUS " + std::to_string(static_cast<unsigned long>(status))));
  }
  return {};
}

}  // namespace velmo
