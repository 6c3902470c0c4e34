#pragma once
// The TLS 1.3 cipher suites this client offers and accepts.

#include <openssl/evp.h>

#include <cstdint>
#include <string_view>

namespace velmo::proxycore::tls {

struct CipherSuite {
  uint16_t id;
  std::string_view name;
  const EVP_CIPHER* (*cipher)();
  size_t keyLength;
  const EVP_MD* (*hash)();

  [[nodiscard]] size_t hashLength() const { return static_cast<size_t>(EVP_MD_get_size(hash())); }
};

inline constexpr uint16_t kAes128GcmSha256 = 0x1301;
inline constexpr uint16_t kAes256GcmSha384 = 0x1302;
inline constexpr uint16_t kChaCha20Poly1305Sha256 = 0x1303;

// nullptr for any suite other than the three above.
[[nodiscard]] const CipherSuite* findCipherSuite(uint16_t id);

}  // namespace velmo::proxycore::tls
