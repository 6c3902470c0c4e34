/*
 * Maps a suite number from the wire to the cipher, key length and hash that the rest of the
 * handshake works with.
 */
#include "proxycore/tls/cipher_suite.hpp"

#include <array>

namespace velmo::proxycore::tls {

const CipherSuite* findCipherSuite(uint16_t id) {
  // Static, so callers may keep the returned pointer and compare two of them to compare suites.
  static const std::array<CipherSuite, 3> suites{{
      {kAes128GcmSha256, "TLS_AES_128_GCM_SHA256", EVP_aes_128_gcm, 16, EVP_sha256},
      {kAes256GcmSha384, "TLS_AES_256_GCM_SHA384", EVP_aes_256_gcm, 32, EVP_sha384},
      {kChaCha20Poly1305Sha256, "TLS_CHACHA20_POLY1305_SHA256", EVP_chacha20_poly1305, 32, EVP_sha256},
  }};
  for (const CipherSuite& suite : suites) {
    if (suite.id == id) return &suite;
  }
  return nullptr;
}

}  // namespace velmo::proxycore::tls
