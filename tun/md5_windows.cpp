// windows.h must come first: bcrypt.h uses its types without including it.
#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <string>

#include "tun/md5.hpp"

namespace velmo::tun {

namespace {

// Formats the status as eight hex digits, the form in which NTSTATUS codes are listed; with "0x"
// and the terminating zero that takes 11 of the 16 bytes.
Error ntError(const char* operation, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
  return Error(std::string("MD5: ") + operation + ": NTSTATUS " + code);
}

// Closes the handle on every return path of md5(). Copying is deleted because two owners would
// close the same handle twice.
class AlgorithmProvider {
 public:
  AlgorithmProvider() = default;
  AlgorithmProvider(const AlgorithmProvider&) = delete;
  AlgorithmProvider& operator=(const AlgorithmProvider&) = delete;
  ~AlgorithmProvider() {
    if (handle != nullptr) BCryptCloseAlgorithmProvider(handle, 0);
  }
  BCRYPT_ALG_HANDLE handle = nullptr;
};

}  // namespace

Result<Md5Digest> md5(std::span<const uint8_t> data) {
  AlgorithmProvider provider;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&provider.handle, BCRYPT_MD5_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) return fail(ntError("BCryptOpenAlgorithmProvider", status));
  Md5Digest digest{};
  // The null secret of length 0 asks for a plain hash, not an HMAC. The cast is needed because the
  // API declares its input pointer non-const.
  status = BCryptHash(provider.handle, nullptr, 0, const_cast<PUCHAR>(data.data()),
                      static_cast<ULONG>(data.size()), digest.data(), static_cast<ULONG>(digest.size()));
  if (!BCRYPT_SUCCESS(status)) return fail(ntError("BCryptHash", status));
  return digest;
}

}  // namespace velmo::tun
