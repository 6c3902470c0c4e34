#pragma once
// HKDF (RFC 5869) over OpenSSL's HMAC, for the TLS 1.3 key schedule and REALITY's auth key.

#include <openssl/evp.h>

#include <cstdint>
#include <span>

#include "proxycore/crypto/secret.hpp"

namespace velmo::proxycore {

[[nodiscard]] SecretBytes hmac(const EVP_MD* md, std::span<const uint8_t> key, std::span<const uint8_t> data);
[[nodiscard]] SecretBytes hkdfExtract(const EVP_MD* md, std::span<const uint8_t> salt,
                                      std::span<const uint8_t> inputKeyMaterial);
[[nodiscard]] SecretBytes hkdfExpand(const EVP_MD* md, std::span<const uint8_t> pseudoRandomKey,
                                     std::span<const uint8_t> info, size_t length);

}  // namespace velmo::proxycore
